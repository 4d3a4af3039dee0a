#include "launcher/ui/core/task.h"

#include "base/error.h"

namespace zv::ui {

TaskHandle start_task(const std::shared_ptr<LoopExecutor>& loop, TaskFactory factory) {
    if (!factory) throw Error("Page.run_task is required.");
    auto holder = std::make_shared<TaskFactory>(std::move(factory));
    auto body = [holder](const std::shared_ptr<detail::TaskState>& state) {
        Task<> task;
        try {
            task = (*holder)();
        } catch (...) {
            state->finish(std::current_exception());
            return;
        }
        auto frame = task.release();
        if (!frame) {
            state->finish(nullptr);
            return;
        }
        frame.promise().state = state;
        frame.resume();
    };
    return TaskHandle(zv::detail::start_on_loop(loop, std::move(body), holder));
}

bool SleepAwaiter::suspend(std::coroutine_handle<> frame) {
    if (_state->is_cancel_requested()) return false;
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
