#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

#include "base/outcome.h"
#include "launcher/ui/core/task.h"

namespace zv::ui {

class Page;
class PageGuard;

// Names one keyed task of one PageSessionTasks.
struct SessionTaskToken {
    std::uint64_t owner_id = 0;
    std::string key;
    std::uint64_t generation = 0;

    friend bool operator==(const SessionTaskToken&, const SessionTaskToken&) = default;
};

// A page's registry of loop tasks, so that hiding the page cancels its work and late results
// are dropped by their token. Thread-safe: one re-entrant lock, and tasks are cancelled only
// after it is released.
class PageSessionTasks {
public:
    explicit PageSessionTasks(Page& page);
    explicit PageSessionTasks(std::shared_ptr<LoopExecutor> loop);
    ~PageSessionTasks();
    PageSessionTasks(const PageSessionTasks&) = delete;
    PageSessionTasks& operator=(const PageSessionTasks&) = delete;

    // A token for the key's next generation (absent once closed); cancels the key's task.
    std::optional<SessionTaskToken> begin(const std::string& key);
    // Makes every token of the key stale and cancels its task; works after close() too.
    void invalidate(const std::string& key);
    bool is_current(const SessionTaskToken& token) const;
    // Starts the task; absent when closed, when the token is stale, or when the loop is gone.
    std::optional<TaskHandle> run(TaskFactory task,
                                  std::optional<SessionTaskToken> token = std::nullopt);
    // Cancels every task and makes every token stale; final.
    void close();
    bool closed() const;

    // The one check of late work (see PageGuard): alive while this registry exists and is
    // open, the token (when given) is current and the anchor (when given, such as the page's
    // root widget) is not deleted.
    PageGuard guard(std::optional<SessionTaskToken> token = std::nullopt,
                    QObject* anchor = nullptr) const;

private:
    friend class PageGuard;

    struct Core {
        std::shared_ptr<LoopExecutor> loop;
        std::uint64_t owner_id = 0;
        mutable std::recursive_mutex mutex;
        bool closed = false;
        std::map<std::string, std::uint64_t> generations;
        std::map<std::uintptr_t, TaskHandle> tasks;
        std::map<std::string, std::uintptr_t> keyed;

        bool is_current_locked(const SessionTaskToken& token) const;
        std::optional<TaskHandle> take_keyed_locked(const std::string& key);
    };

    std::shared_ptr<Core> _core;
};

// What a late result, an avatar callback or a load completion checks before it touches its
// page. A page is freed at the second switch after it was hidden, so a continuation never
// holds the page's `this` unguarded: it is wrapped here and runs only while the page lives,
// is shown and its work is current. Effects that must happen either way (a notice,
// unmark_pending, finishing a feedback operation, going to another page) go in `outlive`,
// which runs whether or not the page is still there and must not touch it.
//
// Everything runs on the UI loop (pages are freed there, so the check cannot go stale before
// the call); a wrapped callback called from a worker posts itself there first. When the loop
// itself is gone, nothing runs. Copies are cheap and may go to any thread.
class PageGuard {
public:
    // Never alive.
    PageGuard() = default;

    // UI loop.
    bool alive() const;
    const std::shared_ptr<LoopExecutor>& loop() const { return _loop; }

    // A callable for any thread: on the loop `on_page(args...)` while alive().
    template <class OnPage>
    auto wrap(OnPage on_page) const {
        return wrap(std::move(on_page), [](auto&&...) {});
    }
    // As above; then `outlive(args...)` runs always, after `on_page` when that ran.
    template <class OnPage, class Outlive>
    auto wrap(OnPage on_page, Outlive outlive) const {
        return [guard = *this, on_page = std::make_shared<OnPage>(std::move(on_page)),
                outlive = std::make_shared<Outlive>(std::move(outlive))](auto&&... args) {
            guard.deliver([on_page, outlive, guard,
                           values = std::make_tuple(std::decay_t<decltype(args)>(
                               std::forward<decltype(args)>(args))...)]() mutable {
                guard.run_guarded([&] { std::apply(*on_page, values); },
                                  [&] { std::apply(*outlive, values); });
            });
        };
    }

    // Runs `work` on a worker thread (run_blocking), then on the loop `on_page(outcome)` while
    // alive() and `outlive(outcome)` always; the outcome holds the work's value or error.
    template <class Work, class OnPage, class Outlive>
    void run_blocking(Work work, OnPage on_page, Outlive outlive) const {
        // The outcome waits in a slot that both parts read, whichever of them runs.
        using Result = std::invoke_result_t<Work&>;
        auto slot = std::make_shared<std::optional<Outcome<Result>>>();
        auto done = wrap([slot, on_page = std::move(on_page)]() mutable { on_page(**slot); },
                         [slot, outlive = std::move(outlive)]() mutable { outlive(**slot); });
        zv::run_blocking_with(_loop, std::move(work),
                              [slot, done = std::move(done)](Outcome<Result> outcome) mutable {
                                  slot->emplace(std::move(outcome));
                                  done();
                              });
    }
    template <class Work, class OnPage>
    void run_blocking(Work work, OnPage on_page) const {
        run_blocking(std::move(work), std::move(on_page), [](auto&) {});
    }

private:
    friend class PageSessionTasks;

    // Runs `fn` on the loop: now when called there, else posted (dropped when the loop is gone).
    void deliver(std::function<void()> fn) const;
    // On the loop: `on_page` while alive, then `outlive`; errors are logged, never unwound.
    void run_guarded(const std::function<void()>& on_page,
                     const std::function<void()>& outlive) const;

    std::weak_ptr<const PageSessionTasks::Core> _core;
    std::shared_ptr<LoopExecutor> _loop;
    std::optional<SessionTaskToken> _token;
    QPointer<QObject> _anchor;
    bool _anchored = false;
};

}  // namespace zv::ui
