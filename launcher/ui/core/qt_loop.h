#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/ui/core/task.h"

class QObject;

namespace zv::ui {

// The window's event loop as a LoopExecutor: queued calls name `context`, so they are dropped
// once it is deleted. Created on the GUI thread; post() may be called from any thread.
class QtLoop final : public LoopExecutor, public std::enable_shared_from_this<QtLoop> {
public:
    static std::shared_ptr<QtLoop> create(QObject* context);
    ~QtLoop() override;

    bool post(std::function<void()> fn) override;
    bool post_after(int ms, std::function<void()> fn) override;
    bool in_loop() const override;

    // The run_blocking workers out now are counted, so that the window's end and a restart
    // can wait for the work its pages began (a build's settings being written, say).
    void work_started() override;
    void work_finished() override;
    // The window's end began: the first call starts the clock of finish_work.
    void mark_ending();
    // Waits until no worker is out, for at most `limit` from the end's start (started now
    // when it was not), and then, whatever the bound, until no durable write (a store's save)
    // runs on another thread; true when no worker is out.
    bool finish_work(std::chrono::milliseconds limit);
    // Without holding the loop: runs `then` on it once no worker is out, or once `limit` has
    // passed from now, whichever comes first, and no durable write runs; `idle` says whether
    // no worker is out then.
    void when_work_done(std::chrono::milliseconds limit, std::function<void(bool idle)> then);
    bool work_out() const;

private:
    struct IdleWaiter;

    QtLoop(QObject* context);
    static void run_guarded(const std::function<void()>& fn);
    void tell_waiting();
    static void tell_waiting_for_writes();
    void fire(const std::shared_ptr<IdleWaiter>& waiter);

    mutable std::mutex _mutex;
    QObject* _context;  // guarded; nulled when the context is destroyed
    std::thread::id _loop_thread;

    mutable std::mutex _work_mutex;
    std::condition_variable _work_idle;
    int _work_out = 0;                                             // guarded by _work_mutex
    std::optional<std::chrono::steady_clock::time_point> _ending;  // guarded by _work_mutex
    std::vector<std::shared_ptr<IdleWaiter>> _idle_waiters;        // guarded by _work_mutex
};

}  // namespace zv::ui
