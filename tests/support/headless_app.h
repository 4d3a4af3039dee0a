#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "launcher/app_context.h"

namespace zv::testing {

namespace detail {
struct HeadlessLoop;
}

// An AppContext whose UI loop runs on a thread of its own, so "on the UI loop" and "from a
// worker" are both real in tests. The loop stops (and its thread is joined) with the object.
class HeadlessApp : public AppContext {
public:
    HeadlessApp();
    ~HeadlessApp() override;

    bool on_ui_thread() const override;
    UiTask run_task(std::function<void()> task) override;
    void run_blocking(std::function<void()> work,
                      std::function<void(std::exception_ptr)> done) override;
    void schedule_update() override;
    void stop() override;

    // Runs `fn` on the loop and waits for it (rethrowing its error).
    void run_on_ui(const std::function<void()>& fn);
    // Waits until the queue is empty, nothing runs and no worker of run_blocking is out;
    // false when that did not happen within the timeout.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::thread::id ui_thread_id() const;
    int update_count() const;
    int stop_count() const;

private:
    std::shared_ptr<detail::HeadlessLoop> _loop;
    std::thread _thread;
};

}  // namespace zv::testing
