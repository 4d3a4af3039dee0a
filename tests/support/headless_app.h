#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "launcher/app_context.h"

namespace zv::testing {

// A loop on a thread of its own: a LoopExecutor for tests of code that posts to the UI loop.
// It stops (and its thread is joined) with the object; later posts are refused.
class HeadlessLoop final : public LoopExecutor {
public:
    HeadlessLoop();
    ~HeadlessLoop() override;
    HeadlessLoop(const HeadlessLoop&) = delete;
    HeadlessLoop& operator=(const HeadlessLoop&) = delete;

    bool post(std::function<void()> fn) override;
    bool post_after(int ms, std::function<void()> fn) override;
    bool in_loop() const override;
    void work_started() override;
    void work_finished() override;

    // Refuses every later post and ends the loop thread (joined unless called on it).
    void stop();
    // Waits until nothing is due, nothing runs and no run_blocking worker is out; false when
    // that did not happen within the timeout. Calls queued for later do not count.
    bool wait_idle(std::chrono::milliseconds timeout);
    std::thread::id thread_id() const;

private:
    struct State;
    std::shared_ptr<State> _state;
    std::thread _thread;
};

// An AppContext whose UI loop is a HeadlessLoop, so "on the UI loop" and "from a worker" are
// both real in tests. The loop stops with the object.
class HeadlessApp : public AppContext {
public:
    HeadlessApp();
    ~HeadlessApp() override;

    void stop() override;

    // Runs `fn` on the loop and waits for it (rethrowing its error).
    void run_on_ui(const std::function<void()>& fn);
    // Waits until the queue is empty, nothing runs and no worker of run_blocking is out;
    // false when that did not happen within the timeout.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::thread::id ui_thread_id() const;
    int update_count() const;
    int stop_count() const;

protected:
    std::function<void()> repaint_request() const override;

private:
    struct Counters;
    std::shared_ptr<HeadlessLoop> _loop;
    std::shared_ptr<Counters> _counters;
};

}  // namespace zv::testing
