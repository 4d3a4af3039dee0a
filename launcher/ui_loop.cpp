/*
 * Runs functions as tasks on a UI loop, and runs slow work on worker threads whose outcome comes
 * back to that loop. post_task wraps a function through start_on_loop, and the TaskState made
 * there is shared by the posted closure and the handles until finish records the outcome and runs
 * the done callbacks. Cancelling sets a flag under the state's mutex and posts deliver_cancel, so
 * the waiting side is woken from a loop turn. run_blocking goes the other way: run_counted starts
 * a worker, which posts the result to the loop before its count is released.
 */
#include "launcher/ui_loop.h"

#include <utility>

#include "base/background.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace detail {

void TaskState::deliver_cancel() {
    {
        std::lock_guard lock(mutex);
        // The task may have ended between the cancel call and this loop turn; there is then
        // nothing left to wake.
        if (finished) return;
    }
    if (interrupt) {
        // Moved out and cleared before the call, because the woken code may finish the task or set
        // a new interrupt, either of which would otherwise replace the function while it runs.
        auto wake = std::move(interrupt);
        interrupt = nullptr;
        wake();
    }
}

void TaskState::finish(std::exception_ptr failure) {
    bool is_cancel = false;
    if (failure) {
        // An exception_ptr does not show its type, so it is rethrown here just to tell a cancel
        // from a real error.
        try {
            std::rethrow_exception(failure);
        } catch (const TaskCancelled&) {
            is_cancel = true;
        } catch (...) {
        }
    }
    std::vector<std::function<void(const TaskHandle&)>> pending;
    {
        // The flag and the callback list change under one lock, so a concurrent add_done_callback
        // either lands in the list taken here or sees finished and posts its callback itself. The
        // callbacks run after the lock is released, since handle.done() inside one would lock this
        // non-recursive mutex again.
        std::lock_guard lock(mutex);
        finished = true;
        cancelled = is_cancel;
        // A cancelled task keeps a null error, so callers tell the two endings apart by
        // cancelled() and error().
        if (!is_cancel) error = failure;
        pending.swap(callbacks);
    }
    interrupt = nullptr;
    auto kept = std::move(keep_alive);  // released once the callbacks have run
    if (failure && !is_cancel) Logger::error("UI task failed: " + exception_text(failure));
    TaskHandle handle(shared_from_this());
    for (auto& callback : pending) {
        try {
            callback(handle);
        } catch (...) {
            Logger::error("UI task done callback failed: " +
                          exception_text(std::current_exception()));
        }
    }
}

std::shared_ptr<TaskState> start_on_loop(const std::shared_ptr<LoopExecutor>& loop, TaskBody body,
                                         std::shared_ptr<void> keep_alive) {
    if (!loop || !body) throw Error("Page.run_task is required.");
    auto state = std::make_shared<TaskState>();
    state->loop = loop;
    state->keep_alive = std::move(keep_alive);
    bool posted = loop->post([state, body = std::move(body)]() {
        // A task cancelled before it started never runs its body.
        if (state->is_cancel_requested()) {
            state->finish(std::make_exception_ptr(TaskCancelled()));
            return;
        }
        body(state);
    });
    // A refused post gives the same error as a missing loop, so a caller never receives a handle
    // whose task cannot start.
    if (!posted) throw Error("Page.run_task is required.");
    return state;
}

}  // namespace detail

void TaskHandle::cancel() const {
    if (!_state) return;
    {
        std::lock_guard lock(_state->mutex);
        // A second cancel, or one after the end, changes nothing, so deliver_cancel is posted at
        // most once per task.
        if (_state->finished || _state->cancel_requested) return;
        _state->cancel_requested = true;
    }
    auto state = _state;
    state->loop->post([state]() { state->deliver_cancel(); });
}

bool TaskHandle::done() const {
    if (!_state) return false;
    std::lock_guard lock(_state->mutex);
    return _state->finished;
}

bool TaskHandle::cancelled() const {
    if (!_state) return false;
    std::lock_guard lock(_state->mutex);
    return _state->cancelled;
}

std::exception_ptr TaskHandle::error() const {
    if (!_state) return nullptr;
    std::lock_guard lock(_state->mutex);
    return _state->error;
}

void TaskHandle::add_done_callback(std::function<void(const TaskHandle&)> callback) const {
    if (!_state || !callback) return;
    {
        std::lock_guard lock(_state->mutex);
        if (!_state->finished) {
            _state->callbacks.push_back(std::move(callback));
            return;
        }
    }
    auto state = _state;
    // Posted even when the caller is already on the loop, so the callback never runs inside
    // add_done_callback.
    if (!state->loop->post(
            [state, callback = std::move(callback)]() { callback(TaskHandle(state)); })) {
        Logger::debug("UI task callback dropped: the UI loop is gone");
    }
}

TaskHandle post_task(const std::shared_ptr<LoopExecutor>& loop, std::function<void()> fn) {
    if (!fn) throw Error("Page.run_task is required.");
    return TaskHandle(detail::start_on_loop(
        loop, [fn = std::move(fn)](const std::shared_ptr<detail::TaskState>& state) {
            std::exception_ptr failure;
            try {
                fn();
            } catch (...) {
                // The error goes to finish instead of leaving the closure; otherwise the task
                // would never be marked finished and its callbacks would not run.
                failure = std::current_exception();
            }
            state->finish(failure);
        }));
}

void run_counted(const std::shared_ptr<LoopExecutor>& loop, std::string name,
                 std::function<void()> work) {
    // Told done however the work ends; the loop is kept alive by the worker until then.
    struct Counted {
        explicit Counted(std::shared_ptr<LoopExecutor> counting) : loop(std::move(counting)) {
            if (loop) loop->work_started();
        }
        ~Counted() {
            if (loop) loop->work_finished();
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        std::shared_ptr<LoopExecutor> loop;
    };
    // Built before the thread starts, so work_started comes ahead of anything the worker does.
    auto counted = std::make_shared<Counted>(loop);
    try {
        run_detached(std::move(name), [counted, work = std::move(work)]() mutable {
            // The worker's share ends with this body, by return or by exception, and not whenever
            // the closure happens to be destroyed. work_finished follows once the share held by
            // run_counted is gone too.
            auto done = std::move(counted);
            if (work) work();
        });
    } catch (...) {
        counted.reset();
        throw;
    }
}

void run_blocking(std::shared_ptr<LoopExecutor> loop, std::function<void()> work,
                  std::function<void(std::exception_ptr)> done) {
    run_counted(loop, "run_blocking",
                [loop, work = std::move(work), done = std::move(done)]() mutable {
                    std::exception_ptr error;
                    try {
                        if (work) work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    if (!loop) {
                        if (done) done(error);
                        return;
                    }
                    // The post happens inside the counted work, so the result is already queued
                    // when the loop is told that the work finished.
                    if (done && !loop->post([done = std::move(done), error]() { done(error); })) {
                        Logger::debug("UI call dropped: the UI loop is gone");
                    }
                });
}

std::optional<TaskHandle> invoke_on_ui(const std::shared_ptr<LoopExecutor>& loop,
                                       std::function<void()> callback) {
    if (!callback) return std::nullopt;
    if (!loop || loop->in_loop()) {
        // Run directly, the callback's exception reaches the caller, whereas the error of a posted
        // one is only logged by finish.
        callback();
        return std::nullopt;
    }
    try {
        return post_task(loop, std::move(callback));
    } catch (const Error&) {
        // The window is going away: the call is dropped, never run on this worker.
        Logger::debug("UI call dropped: the UI loop is gone");
        return std::nullopt;
    }
}

}  // namespace zv
