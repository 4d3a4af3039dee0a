/*
 * Runs posted functions one at a time on a dedicated thread and makes that thread the UI loop of
 * an app context. Posts go under one mutex into a queue or a time-ordered timer map; the loop
 * thread moves due timers to the queue and runs the front entry with the mutex released. One
 * condition variable wakes both the loop and idle waiters, so each change they test for is
 * followed by a notify. Stopping refuses later posts and drops what is still queued.
 */
#include "tests/support/headless_app.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv::testing {

using Clock = std::chrono::steady_clock;

// Shared by the loop object and its thread, so either may go first.
struct HeadlessLoop::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    bool stopping = false;
    bool running = false;
    int workers = 0;
    std::thread::id thread_id;

    // `due` matters just for timed calls. The flag is read under the mutex that stop() sets it
    // under, so nothing is accepted after that point.
    bool post_at(Clock::time_point due, std::function<void()> fn, bool timed) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            if (timed) {
                timers.emplace(due, std::move(fn));
            } else {
                queue.push_back(std::move(fn));
            }
        }
        changed.notify_all();
        return true;
    }

    // Moves the timers that are due onto the queue; the earliest one left, if any.
    std::optional<Clock::time_point> release_due_locked() {
        auto now = Clock::now();
        // Due timers go behind calls already queued, and equal times keep their insertion order.
        // With timers at 5 and 9 ms and now at 7, the first moves and 9 is returned.
        while (!timers.empty() && timers.begin()->first <= now) {
            queue.push_back(std::move(timers.begin()->second));
            timers.erase(timers.begin());
        }
        if (timers.empty()) return std::nullopt;
        return timers.begin()->first;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            auto next_timer = release_due_locked();
            if (queue.empty()) {
                if (next_timer) {
                    // A post or stop() ends this wait early; the next pass works out the timers
                    // afresh, so a spurious wakeup costs one more round.
                    changed.wait_until(lock, *next_timer);
                } else {
                    changed.wait(lock);
                }
                continue;
            }
            auto fn = std::move(queue.front());
            queue.pop_front();
            // Set before the unlock: the queue may now be empty, and wait_idle() would otherwise
            // report idle while the call is still to run.
            running = true;
            lock.unlock();
            try {
                fn();
            } catch (...) {
                Logger::error("UI loop call failed: " + exception_text(std::current_exception()));
            }
            fn = nullptr;  // its captures go on the loop thread, before the loop looks idle
            lock.lock();
            running = false;
            changed.notify_all();
        }
        // What is left is dropped here, on the loop thread, as a closing window drops it.
        auto left = std::move(queue);
        // Both containers are destroyed at the end of the function, after the unlock, so a capture
        // whose destructor calls back into the loop does not block on the mutex.
        auto left_timers = std::move(timers);
        // A later thread may get this thread's id; it is not the loop.
        thread_id = std::thread::id();
        lock.unlock();
    }
};

HeadlessLoop::HeadlessLoop() : _state(std::make_shared<State>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    // The lambda owns a share of the state and does not touch the loop object, so a detached
    // thread can finish after that object is gone.
    _thread = std::thread([state = _state, &started] {
        {
            std::lock_guard lock(state->mutex);
            state->thread_id = std::this_thread::get_id();
        }
        started.set_value();
        state->run();
    });
    // Once this returns, thread_id is set, so in_loop() answers correctly from the first posted
    // call on.
    ready.wait();
}

HeadlessLoop::~HeadlessLoop() { stop(); }

void HeadlessLoop::stop() {
    {
        std::lock_guard lock(_state->mutex);
        _state->stopping = true;
    }
    _state->changed.notify_all();
    if (!_thread.joinable()) return;
    // The last owner may be a task released on the loop thread itself.
    if (_thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself; run() sees `stopping` after the current call and ends by
        // itself.
        _thread.detach();
    } else {
        _thread.join();
    }
}

bool HeadlessLoop::post(std::function<void()> fn) {
    return _state->post_at(Clock::now(), std::move(fn), false);
}

bool HeadlessLoop::post_after(int ms, std::function<void()> fn) {
    return _state->post_at(Clock::now() + std::chrono::milliseconds(ms), std::move(fn), true);
}

bool HeadlessLoop::in_loop() const {
    std::lock_guard lock(_state->mutex);
    return _state->thread_id == std::this_thread::get_id();
}

void HeadlessLoop::work_started() {
    std::lock_guard lock(_state->mutex);
    ++_state->workers;
}

void HeadlessLoop::work_finished() {
    {
        std::lock_guard lock(_state->mutex);
        --_state->workers;
    }
    _state->changed.notify_all();
}

// Calling this from a posted function waits out the whole timeout and gives false, as `running`
// stays true until that function returns.
bool HeadlessLoop::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, timeout, [&] {
        return _state->queue.empty() && !_state->running && _state->workers == 0;
    });
}

std::thread::id HeadlessLoop::thread_id() const {
    std::lock_guard lock(_state->mutex);
    return _state->thread_id;
}

struct HeadlessApp::Counters {
    std::atomic<int> updates{0};
    std::atomic<int> stops{0};
};

HeadlessApp::HeadlessApp()
    : _loop(std::make_shared<HeadlessLoop>()), _counters(std::make_shared<Counters>()) {
    attach_ui_loop(_loop);
}

HeadlessApp::~HeadlessApp() {
    end_detached_calls();
    // Workers may still hold the loop; stopping it now makes their late calls drop.
    _loop->stop();
}

std::function<void()> HeadlessApp::repaint_request() const {
    // Holds the counters and not `this`, so a copy kept beyond the app's life still has a counter
    // to raise.
    return [counters = _counters] { ++counters->updates; };
}

void HeadlessApp::stop() {
    ++_counters->stops;
    shutdown_feedback_once();
}

void HeadlessApp::run_on_ui(const std::function<void()>& fn) {
    // Posting and waiting from the loop thread would deadlock: the new call could not start until
    // this one returned.
    if (on_ui_thread()) {
        fn();
        return;
    }
    // Shared because std::function needs copyable captures and a promise can only be moved.
    auto promise = std::make_shared<std::promise<void>>();
    auto result = promise->get_future();
    bool posted = _loop->post([promise, &fn] {
        try {
            fn();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) throw std::runtime_error("The headless loop is stopped.");
    result.get();
}

bool HeadlessApp::wait_idle(std::chrono::milliseconds timeout) { return _loop->wait_idle(timeout); }

std::thread::id HeadlessApp::ui_thread_id() const { return _loop->thread_id(); }

int HeadlessApp::update_count() const { return _counters->updates.load(); }

int HeadlessApp::stop_count() const { return _counters->stops.load(); }

}  // namespace zv::testing
