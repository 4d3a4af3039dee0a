#pragma once

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher/ui_loop.h"

namespace zv::ui {

// The task handle, its state, the loop and TaskCancelled are the core's (launcher/ui_loop.h):
// the window's coroutines and the core's callback functions hand out the same handle.

template <class T = void>
class Task;

namespace detail {

using zv::detail::TaskState;

struct PromiseCore {
    std::shared_ptr<TaskState> state;
    std::coroutine_handle<> continuation;  // the awaiting task's frame; empty for a root task
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> frame) noexcept {
        PromiseCore& promise = frame.promise();
        if (promise.continuation) return promise.continuation;
        // A root task: its frame is ours to end.
        auto state = promise.state;
        auto failure = promise.exception;
        frame.destroy();
        if (state) state->finish(failure);
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class T>
struct Promise : PromiseCore {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    FinalAwaiter final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct Promise<void> : PromiseCore {
    Task<void> get_return_object() noexcept;
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseCore>;

}  // namespace detail

// The coroutine type of the window's handlers. It starts when run_task starts it or when
// another task awaits it (then it belongs to that task: same handle, same cancel).
// g++ 12 destroys a lambda or a braced aggregate made inside a co_await operand twice (a
// captured shared_ptr is released twice): name the callable first, e.g.
// `std::function<int()> work = [...] {...}; co_await run_blocking(std::move(work));`.
// tests/floors/awaited_temporaries_test.cpp checks the tree for it.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> frame) : _frame(frame) {}
    Task(Task&& other) noexcept : _frame(std::exchange(other._frame, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (_frame) _frame.destroy();
            _frame = std::exchange(other._frame, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (_frame) _frame.destroy();
    }

    bool await_ready() const noexcept { return !_frame; }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> caller) noexcept {
        _frame.promise().state = caller.promise().state;
        _frame.promise().continuation = caller;
        return _frame;
    }
    T await_resume() {
        auto& promise = _frame.promise();
        if (promise.exception) std::rethrow_exception(promise.exception);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

    // For the runner: hands the frame over.
    std::coroutine_handle<promise_type> release() noexcept { return std::exchange(_frame, {}); }

private:
    std::coroutine_handle<promise_type> _frame;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

using TaskFactory = std::function<Task<>()>;

// Starts the task on the loop (from any thread): the factory runs there, on a later turn.
// Raises Error (a std::runtime_error) "Page.run_task is required." when the loop is gone.
TaskHandle start_task(const std::shared_ptr<LoopExecutor>& loop, TaskFactory factory);

// co_await run_blocking(fn): runs fn through the core's run_blocking (a new worker thread) and
// resumes on the loop with its value, or raises its error there. A task cancelled meanwhile
// still waits for the worker, drops its value or error, and then ends with TaskCancelled.
template <class F>
class BlockingAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    explicit BlockingAwaiter(F fn) : _fn(std::move(fn)) {}

    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromise P>
    void await_suspend(std::coroutine_handle<P> frame) {
        _state = frame.promise().state;
        auto slot = std::make_shared<Slot>();
        _slot = slot;
        zv::run_blocking(
            _state->loop,
            // Shared, so a function with move-only captures still fits a std::function.
            [fn = std::make_shared<F>(std::move(_fn)), slot]() {
                if constexpr (std::is_void_v<Result>) {
                    (*fn)();
                } else {
                    slot->value.emplace((*fn)());
                }
            },
            // Runs on the loop: from here on only the loop touches the slot.
            [slot, frame](std::exception_ptr error) {
                slot->error = std::move(error);
                std::coroutine_handle<>(frame).resume();
            });
    }

    Result await_resume() {
        if (_state->is_cancel_requested()) {
            _slot->error = nullptr;  // consumed: a cancelled task reports nothing of its worker
            throw TaskCancelled();
        }
        if (_slot->error) std::rethrow_exception(_slot->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*_slot->value);
    }

private:
    struct Empty {};
    struct Slot {
        std::conditional_t<std::is_void_v<Result>, std::optional<Empty>, std::optional<Result>>
            value;
        std::exception_ptr error;
    };

    F _fn;
    std::shared_ptr<detail::TaskState> _state;
    std::shared_ptr<Slot> _slot;
};

template <class F>
BlockingAwaiter<std::decay_t<F>> run_blocking(F&& fn) {
    return BlockingAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

// co_await sleep_for(ms): resumes after the delay, or at once with TaskCancelled on a cancel.
// sleep_for(0) is "one loop turn later".
class SleepAwaiter {
public:
    explicit SleepAwaiter(int ms) : _ms(ms) {}
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> frame) {
        _state = frame.promise().state;
        return suspend(frame);
    }
    void await_resume();

private:
    bool suspend(std::coroutine_handle<> frame);

    int _ms;
    std::shared_ptr<detail::TaskState> _state;
};

inline SleepAwaiter sleep_for(int ms) { return SleepAwaiter(ms); }
inline SleepAwaiter next_turn() { return SleepAwaiter(0); }

}  // namespace zv::ui
