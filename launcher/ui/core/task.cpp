/*
 * Runs coroutine tasks on a loop and carries their cancel and outcome between threads. start_task
 * posts the first step, and the coroutine then runs on the loop while handles read its flags under
 * the state's mutex. A cancel is a request: it sets a flag and posts a wake-up, and the task ends
 * as cancelled when an await sees the flag and TaskCancelled leaves its body. finish records the
 * outcome and then runs the done callbacks.
 */
#include "launcher/ui/core/task.h"

#include <stdexcept>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

namespace detail {

// The task may have ended between the cancel and this posted call, hence the check. The interrupt
// is moved out before it runs, because a sleep's wake-up clears that field and would otherwise
// destroy the function being executed.
void TaskState::deliver_cancel() {
    {
        std::lock_guard lock(mutex);
        if (finished) return;
    }
    if (interrupt) {
        auto wake = std::move(interrupt);
        interrupt = nullptr;
        wake();
    }
}

void TaskState::finish(std::exception_ptr failure) {
    bool is_cancel = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TaskCancelled&) {
            is_cancel = true;
        } catch (...) {
        }
    }
    // The callbacks are swapped out and run without the lock: a callback may ask the handle for
    // done() or error(), which take the same non-recursive mutex.
    std::vector<std::function<void(const TaskHandle&)>> pending;
    {
        std::lock_guard lock(mutex);
        finished = true;
        cancelled = is_cancel;
        if (!is_cancel) error = failure;
        pending.swap(callbacks);
    }
    interrupt = nullptr;
    auto factory = std::move(keep_alive);  // released once the callbacks have run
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

}  // namespace detail

void TaskHandle::cancel() const {
    if (!_state) return;
    {
        std::lock_guard lock(_state->mutex);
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
    state->loop->post([state, callback = std::move(callback)]() { callback(TaskHandle(state)); });
}

TaskHandle start_task(const std::shared_ptr<LoopExecutor>& loop, TaskFactory factory) {
    if (!loop || !factory) throw std::runtime_error("Page.run_task is required.");
    auto state = std::make_shared<detail::TaskState>();
    state->loop = loop;
    auto holder = std::make_shared<TaskFactory>(std::move(factory));
    // A coroutine lambda reads its captures from the closure, not from its frame, so the factory
    // must live until finish, long after this first call returns.
    state->keep_alive = holder;
    bool posted = loop->post([state, holder]() {
        bool cancelled_early = false;
        {
            std::lock_guard lock(state->mutex);
            cancelled_early = state->cancel_requested;
        }
        // A task cancelled before it started never runs its body.
        if (cancelled_early) {
            state->finish(std::make_exception_ptr(TaskCancelled()));
            return;
        }
        Task<> task;
        try {
            task = (*holder)();
        } catch (...) {
            state->finish(std::current_exception());
            return;
        }
        // From here the frame no longer belongs to a Task, whose destructor would destroy it while
        // suspended; the final awaiter destroys it when the body ends.
        auto frame = task.release();
        if (!frame) {
            state->finish(nullptr);
            return;
        }
        frame.promise().state = state;
        frame.resume();
    });
    if (!posted) throw std::runtime_error("Page.run_task is required.");
    return TaskHandle(state);
}

bool SleepAwaiter::suspend(std::coroutine_handle<> frame) {
    if (_state->is_cancel_requested()) return false;
    // Shared by the timer and the cancel, so the frame resumes once. A sleep of 5000 ms cancelled
    // after 200 resumes at 200 and throws; the timer's call at 5000 finds true and leaves the
    // frame alone.
    auto fired = std::make_shared<bool>(false);
    std::weak_ptr<detail::TaskState> weak = _state;
    auto wake = [fired, frame, weak]() {
        if (*fired) return;
        *fired = true;
        if (auto state = weak.lock()) state->interrupt = nullptr;
        frame.resume();
    };
    _state->interrupt = wake;
    bool posted = _ms <= 0 ? _state->loop->post(wake) : _state->loop->post_after(_ms, wake);
    if (!posted) {
        _state->interrupt = nullptr;
        return false;
    }
    return true;
}

void SleepAwaiter::await_resume() {
    if (_state->is_cancel_requested()) throw TaskCancelled();
}

}  // namespace zv::ui
