#include "launcher/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/error.h"
#include "launcher/application/feedback_service.h"
#include "tests/support/headless_app.h"
#include "tests/support/recording_displays.h"

namespace zv {
namespace {

using zv::testing::HeadlessApp;

TEST(AppContext, WithoutALoopTasksCannotBePostedAndCallbacksRunHere) {
    AppContext app;
    EXPECT_FALSE(app.on_ui_thread());
    try {
        app.run_task([] {});
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Page.run_task is required.");
    }
    std::thread::id ran_on;
    app.invoke_on_ui([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_NO_THROW(app.schedule_update());
    EXPECT_THROW(app.restart(), Error);
}

TEST(AppContext, StopShutsTheFeedbackServiceDownOnce) {
    HeadlessApp app;
    app.feedback = std::make_shared<FeedbackService>();
    auto overlay = std::make_shared<zv::testing::RecordingProgressOverlay>();
    app.feedback->attach(overlay, nullptr);
    auto op = app.feedback->begin_operation("Install");
    std::thread([&] { app.stop(); }).join();
    app.stop();
    EXPECT_EQ(app.stop_count(), 2);
    EXPECT_FALSE(app.feedback->is_busy());
    EXPECT_EQ(app.feedback->begin_operation("Later").operation_id(), -1);
    // Shut down without touching the display.
    EXPECT_THAT(overlay->trace(),
                ::testing::ElementsAre("start_cycle", "show:Install:0/100:force:auto"));
}

TEST(HeadlessApp, TasksFromWorkersRunOnTheLoop) {
    HeadlessApp app;
    std::promise<std::thread::id> ran;
    UiTask task;
    std::thread([&] {
        EXPECT_FALSE(app.on_ui_thread());
        task = app.run_task([&] { ran.set_value(std::this_thread::get_id()); });
    }).join();
    EXPECT_EQ(ran.get_future().get(), app.ui_thread_id());
    ASSERT_TRUE(app.wait_idle());
    EXPECT_TRUE(task->done());

    // A task cancelled before it starts does not run, but still completes.
    std::promise<void> release;
    auto gate = release.get_future().share();
    app.run_task([gate] { gate.wait(); });
    bool second_ran = false;
    auto second = app.run_task([&] { second_ran = true; });
    second->cancel();
    std::atomic<bool> done_called{false};
    second->add_done_callback([&] { done_called = true; });
    release.set_value();
    ASSERT_TRUE(app.wait_idle());
    EXPECT_FALSE(second_ran);
    EXPECT_TRUE(second->cancelled());
    EXPECT_TRUE(done_called);

    // A throwing task does not stop the loop.
    app.run_task([] { throw std::runtime_error("task broke"); });
    bool after = false;
    app.run_on_ui([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(HeadlessApp, RunBlockingHandsTheResultOrErrorBackOnTheLoop) {
    HeadlessApp app;
    std::promise<std::pair<int, bool>> result;
    std::thread::id worker;
    app.run_on_ui([&] {
        app.run_blocking_with(
            [&] {
                worker = std::this_thread::get_id();
                return 42;
            },
            [&](Outcome<int> outcome) {
                result.set_value({outcome.value(), app.on_ui_thread()});
            });
    });
    auto [value, on_loop] = result.get_future().get();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(on_loop);
    EXPECT_NE(worker, app.ui_thread_id());

    std::promise<std::string> error;
    app.run_blocking_with([]() -> void { throw std::runtime_error("worker failed"); },
                          [&](Outcome<void> outcome) {
                              try {
                                  outcome.value();
                                  error.set_value("no error");
                              } catch (const std::exception& e) {
                                  error.set_value(e.what());
                              }
                          });
    EXPECT_EQ(error.get_future().get(), "worker failed");
    EXPECT_TRUE(app.wait_idle());
}

TEST(HeadlessApp, InvokeOnUiAndScheduleUpdate) {
    HeadlessApp app;
    // On the loop the callback runs at once, inside the caller.
    app.run_on_ui([&] {
        bool ran = false;
        app.invoke_on_ui([&] { ran = true; });
        EXPECT_TRUE(ran);
        app.schedule_update();
        EXPECT_EQ(app.update_count(), 1);
    });
    // From a worker it is posted and the worker does not wait.
    std::promise<std::thread::id> ran_on;
    std::thread([&] {
        app.invoke_on_ui([&] { ran_on.set_value(std::this_thread::get_id()); });
        app.schedule_update();
    }).join();
    EXPECT_EQ(ran_on.get_future().get(), app.ui_thread_id());
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(app.update_count(), 2);
}

}  // namespace
}  // namespace zv
