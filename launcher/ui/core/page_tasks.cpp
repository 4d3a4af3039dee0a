/*
 * Tracks the loop tasks of one page and decides whether a late result may still touch it. begin()
 * raises a key's generation and hands out a token, run() starts and records a task under it, and
 * invalidate() or close() raises generations so that older tokens stop matching. The state sits in
 * a shared Core behind one mutex; done callbacks and PageGuard hold it weakly, so neither keeps a
 * registry alive. Callers take tasks out under the lock and cancel them once it is released.
 */
#include "launcher/ui/core/page_tasks.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

namespace {

// Ids start at 1, so a default token, whose owner id is 0, matches no registry.
std::uint64_t next_owner_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// A runtime_error from cancelling is swallowed, so one task cannot stop close() from cancelling
// the rest.
void cancel_quietly(const TaskHandle& handle) {
    try {
        handle.cancel();
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

PageSessionTasks::PageSessionTasks(Page& page) : PageSessionTasks(page.loop()) {}

PageSessionTasks::PageSessionTasks(std::shared_ptr<LoopExecutor> loop)
    : _core(std::make_shared<Core>()) {
    _core->loop = std::move(loop);
    _core->owner_id = next_owner_id();
}

PageSessionTasks::~PageSessionTasks() = default;

bool PageSessionTasks::Core::is_current_locked(const SessionTaskToken& token) const {
    if (closed || token.owner_id != owner_id) return false;
    auto found = generations.find(token.key);
    // A key that was never begun counts as generation 0. After two begin() calls the key stands at
    // 2, so the token with 1 is stale.
    std::uint64_t current = found == generations.end() ? 0 : found->second;
    return current == token.generation;
}

// Forgets the key's task and returns its handle for the caller to cancel after unlocking. The
// mutex must be held.
std::optional<TaskHandle> PageSessionTasks::Core::take_keyed_locked(const std::string& key) {
    auto found = keyed.find(key);
    if (found == keyed.end()) return std::nullopt;
    std::uintptr_t id = found->second;
    keyed.erase(found);
    auto task = tasks.find(id);
    if (task == tasks.end()) return std::nullopt;
    TaskHandle handle = task->second;
    tasks.erase(task);
    return handle;
}

std::optional<SessionTaskToken> PageSessionTasks::begin(const std::string& key) {
    std::optional<TaskHandle> previous;
    SessionTaskToken token;
    {
        std::lock_guard lock(_core->mutex);
        if (_core->closed) return std::nullopt;
        // The generation goes up before the old task is cancelled, so whatever that task still
        // delivers already carries a stale token.
        std::uint64_t generation = ++_core->generations[key];
        previous = _core->take_keyed_locked(key);
        token = SessionTaskToken{_core->owner_id, key, generation};
    }
    if (previous) cancel_quietly(*previous);
    return token;
}

void PageSessionTasks::invalidate(const std::string& key) {
    std::optional<TaskHandle> previous;
    {
        std::lock_guard lock(_core->mutex);
        ++_core->generations[key];
        previous = _core->take_keyed_locked(key);
    }
    if (previous) cancel_quietly(*previous);
}

bool PageSessionTasks::is_current(const SessionTaskToken& token) const {
    std::lock_guard lock(_core->mutex);
    return _core->is_current_locked(token);
}

std::optional<TaskHandle> PageSessionTasks::run(TaskFactory task,
                                                std::optional<SessionTaskToken> token) {
    {
        std::lock_guard lock(_core->mutex);
        if (_core->closed || (token && !_core->is_current_locked(*token))) return std::nullopt;
    }
    TaskHandle handle;
    try {
        // Started without the lock held, so the registry may close or the token go stale
        // meanwhile; that is why both are checked again below.
        handle = start_task(_core->loop, std::move(task));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (!handle) return std::nullopt;
    bool stale = false;
    {
        std::lock_guard lock(_core->mutex);
        if (_core->closed || (token && !_core->is_current_locked(*token))) {
            stale = true;
        } else {
            _core->tasks[handle.id()] = handle;
            // A second run with the same token takes over the key, while the earlier task stays in
            // `tasks` and is still cancelled by close().
            if (token) _core->keyed[token->key] = handle.id();
        }
    }
    if (stale) {
        cancel_quietly(handle);
        // The caller gets the handle of the cancelled task here, not an empty result.
        return handle;
    }
    std::weak_ptr<Core> weak = _core;
    std::optional<std::string> key = token ? std::optional<std::string>(token->key) : std::nullopt;
    std::uintptr_t id = handle.id();
    handle.add_done_callback([weak, key, id](const TaskHandle&) {
        auto core = weak.lock();
        if (!core) return;
        std::lock_guard lock(core->mutex);
        core->tasks.erase(id);
        if (key) {
            // The key may already belong to a newer task; comparing ids keeps an older task's end
            // from removing that entry.
            auto found = core->keyed.find(*key);
            if (found != core->keyed.end() && found->second == id) core->keyed.erase(found);
        }
    });
    return handle;
}

void PageSessionTasks::close() {
    std::vector<TaskHandle> taken;
    {
        std::lock_guard lock(_core->mutex);
        if (_core->closed) return;
        _core->closed = true;
        for (auto& [id, handle] : _core->tasks) taken.push_back(handle);
        _core->tasks.clear();
        _core->keyed.clear();
        // With `closed` set, the registry already rejects its tokens; the generations move on as
        // well.
        for (auto& [key, generation] : _core->generations) ++generation;
    }
    for (const auto& handle : taken) cancel_quietly(handle);
}

bool PageSessionTasks::closed() const {
    std::lock_guard lock(_core->mutex);
    return _core->closed;
}

PageGuard PageSessionTasks::guard(std::optional<SessionTaskToken> token, QObject* anchor) const {
    PageGuard guard;
    guard._core = _core;
    // The guard shares ownership of the loop but not of the Core, so `outlive` can still be
    // delivered after the registry is gone.
    guard._loop = _core->loop;
    guard._token = std::move(token);
    guard._anchor = anchor;
    // A null QPointer looks the same whether no anchor was given or the anchor was deleted; this
    // flag tells the two apart.
    guard._anchored = anchor != nullptr;
    return guard;
}

bool PageGuard::alive() const {
    if (_anchored && !_anchor) return false;
    auto core = _core.lock();
    if (!core) return false;
    std::lock_guard lock(core->mutex);
    if (core->closed) return false;
    return !_token || core->is_current_locked(*_token);
}

void PageGuard::deliver(std::function<void()> fn) const {
    if (!_loop) return;
    // On the loop the call happens inside deliver(), before it returns; from another thread it is
    // queued.
    if (_loop->in_loop()) {
        fn();
        return;
    }
    if (!_loop->post(std::move(fn))) Logger::debug("Late page result dropped: the loop is gone");
}

void PageGuard::run_guarded(const std::function<void()>& on_page,
                            const std::function<void()>& outlive) const {
    // Asked right before the call, on the loop that frees pages, so it cannot go stale.
    try {
        if (alive()) on_page();
    } catch (...) {
        Logger::error("Page result failed: " + exception_text(std::current_exception()));
    }
    // A separate try block, so an exception from `on_page` does not keep `outlive` from running.
    try {
        outlive();
    } catch (...) {
        Logger::error("Page result failed: " + exception_text(std::current_exception()));
    }
}

}  // namespace zv::ui
