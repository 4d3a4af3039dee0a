#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/outcome.h"

namespace zv {

// The UI loop as the core sees it, and the one task handle of the core's callback functions
// and the window's coroutines (launcher/ui/core/task.h builds its coroutines on these).

// Ends a task that was cancelled: thrown at the task's next suspension point.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

// The loop tasks run on (the window's event loop in the program). Thread-safe.
class LoopExecutor {
public:
    virtual ~LoopExecutor() = default;
    // Queues the function for a later loop turn; false when the loop is gone. Exceptions the
    // function raises are logged, never unwound through the loop.
    virtual bool post(std::function<void()> fn) = 0;
    // As post, but after at least `ms` milliseconds.
    virtual bool post_after(int ms, std::function<void()> fn) = 0;
    // True on the thread that runs the loop.
    virtual bool in_loop() const = 0;
    // Told around each run_blocking worker, before it starts and after it posted its result,
    // so a loop can tell when nothing is out (the headless test loop waits for that).
    virtual void work_started() {}
    virtual void work_finished() {}
};

class TaskHandle;

namespace detail {

// Shared by a task's handle, its body and (for coroutines) its frames and awaiters. The mutex
// guards the fields other threads read or write; the rest is touched on the loop only.
struct TaskState : std::enable_shared_from_this<TaskState> {
    std::shared_ptr<LoopExecutor> loop;

    mutable std::mutex mutex;
    bool finished = false;
    bool cancel_requested = false;
    bool cancelled = false;  // ended by TaskCancelled
    std::exception_ptr error;
    std::vector<std::function<void(const TaskHandle&)>> callbacks;

    // Loop only: wakes the awaiter the task is suspended in, when that awaiter ends early on
    // a cancel (a timer does; run_blocking does not).
    std::function<void()> interrupt;
    // What the task's body needs kept (a coroutine lambda's captures live in its factory), so
    // it lives as long as the task does.
    std::shared_ptr<void> keep_alive;

    bool is_cancel_requested() const {
        std::lock_guard lock(mutex);
        return cancel_requested;
    }
    void deliver_cancel();
    // Ends the task with its error (TaskCancelled for a cancel) and runs its done callbacks.
    void finish(std::exception_ptr failure);
};

// A task state on `loop` whose `start` is queued there; raises Error "Page.run_task is
// required." when there is no loop or it refuses the post. `start` skips a task cancelled
// before its turn (finishing it as cancelled) and otherwise runs `body`, which owns the finish.
using TaskBody = std::function<void(const std::shared_ptr<TaskState>&)>;
std::shared_ptr<TaskState> start_on_loop(const std::shared_ptr<LoopExecutor>& loop, TaskBody body,
                                         std::shared_ptr<void> keep_alive = nullptr);

}  // namespace detail

// A handle on a task started on the UI loop. Cheap to copy; usable from any thread.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : _state(std::move(state)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(_state); }
    // Identity of the task, for maps.
    std::uintptr_t id() const noexcept { return reinterpret_cast<std::uintptr_t>(_state.get()); }

    // Asks the task to end: a task not started yet never starts, a coroutine waiting in a timer
    // wakes with TaskCancelled, one waiting for run_blocking gets it once its worker is done;
    // a plain function that already runs finishes normally.
    void cancel() const;
    bool done() const;
    // True when the task ended by the cancel.
    bool cancelled() const;
    // The error the task ended with (not TaskCancelled), or null.
    std::exception_ptr error() const;
    // Runs on the loop once the task ended (on a later turn when it already has).
    void add_done_callback(std::function<void(const TaskHandle&)> callback) const;

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) noexcept {
        return a._state == b._state;
    }

private:
    std::shared_ptr<detail::TaskState> _state;
};

// Posts `fn` onto the loop from any thread as a task. Its error is logged, never passed on.
// Raises Error "Page.run_task is required." when there is no loop or it is gone.
TaskHandle post_task(const std::shared_ptr<LoopExecutor>& loop, std::function<void()> fn);

// Runs `work` on a new worker thread named `name` (through run_detached), counted on the loop
// as run_blocking's workers are, so that the window's end and a restart wait for it. Its error
// is reported as run_detached reports one.
void run_counted(const std::shared_ptr<LoopExecutor>& loop, std::string name,
                 std::function<void()> work);

// Runs `work` on a new worker thread (one per call, through run_detached) and then, on the
// loop, `done` with the error the work raised or a null pointer. The worker holds the loop
// and the two functions, nothing else; they must hold shared_ptr to what they use. Without a
// loop `done` runs on the worker; when the loop is gone by then it is dropped (DEBUG line).
void run_blocking(std::shared_ptr<LoopExecutor> loop, std::function<void()> work,
                  std::function<void(std::exception_ptr)> done);

// The typed form of run_blocking: `then` receives the work's value or error on the loop.
template <class Work, class Then>
void run_blocking_with(std::shared_ptr<LoopExecutor> loop, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    auto slot = std::make_shared<std::optional<Outcome<Result>>>();
    run_blocking(
        std::move(loop),
        [slot, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                slot->emplace(Outcome<void>::success());
            } else {
                slot->emplace(Outcome<Result>::success(work()));
            }
        },
        [slot, then = std::move(then)](std::exception_ptr error) mutable {
            if (error) {
                then(Outcome<Result>::failure(error));
            } else {
                then(std::move(**slot));
            }
        });
}

// On the loop runs `callback` at once; from another thread posts it as a task without waiting
// and answers its handle; when the loop is gone (the post is refused) drops it with a DEBUG
// line, never running it on the caller. Without a loop at all it runs at once here.
std::optional<TaskHandle> invoke_on_ui(const std::shared_ptr<LoopExecutor>& loop,
                                       std::function<void()> callback);

}  // namespace zv
