/*
 * Checks how work crosses between worker threads and a UI loop, and what becomes of it when the
 * loop or the context goes first. Plain contexts run without a loop, hand-driven ones post into a
 * mailbox that the test empties itself, and headless ones run a real loop thread. Promises and
 * futures put the threads in order: a test waits on a future before it reads what another thread
 * wrote, and holds a gate closed to keep a call in flight. Callbacks often capture locals by
 * reference, so each such test must wait for them before its scope ends.
 */
#include "launcher/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/launch/launch_workflow.h"
#include "tests/support/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"

namespace zv {
namespace {

using zv::testing::HeadlessApp;
using zv::testing::HeadlessLoop;

// A context the test attaches a loop of its choice to.
class LoopContext : public AppContext {
public:
    using AppContext::attach_ui_loop;
};

// Where a HandLoop leaves what it is given, so the test runs it by hand and the loop itself
// can go away meanwhile.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::function<void()>> posted;
    // Can be fulfilled a single time, so every HandLoop needs a mailbox of its own.
    std::promise<void> loop_destroyed;

    // Waits for the next posted function.
    std::function<void()> take() {
        std::unique_lock lock(mutex);
        // The predicate covers a function posted before the test got here, whose notification has
        // already passed. With nothing posted this blocks without a time limit.
        arrived.wait(lock, [&] { return !posted.empty(); });
        auto fn = std::move(posted.front());
        posted.pop_front();
        // Handed back rather than run here, so the function runs after the lock is released and
        // may itself post to this mailbox.
        return fn;
    }
};

// A loop that never runs anything itself: it accepts posts into the mailbox, or refuses them.
class HandLoop final : public LoopExecutor {
public:
    HandLoop(std::shared_ptr<Mailbox> mailbox, bool accepting)
        : _mailbox(std::move(mailbox)), _accepting(accepting) {}
    // Tells the test that the last owner let go of the loop. The mailbox is shared, so it outlives
    // the loop and can still be read afterwards.
    ~HandLoop() override { _mailbox->loop_destroyed.set_value(); }

    bool post(std::function<void()> fn) override {
        if (!_accepting) return false;
        {
            std::lock_guard lock(_mailbox->mutex);
            _mailbox->posted.push_back(std::move(fn));
        }
        _mailbox->arrived.notify_all();
        return true;
    }
    // The delay is ignored: a delayed call lands in the mailbox at once, in posting order.
    bool post_after(int, std::function<void()> fn) override { return post(std::move(fn)); }
    // Every thread counts as outside the loop, the test's own included.
    bool in_loop() const override { return false; }

private:
    std::shared_ptr<Mailbox> _mailbox;
    bool _accepting;
};

// A shared_ptr whose release (by whoever holds it last) fulfils the answered future.
std::pair<std::shared_ptr<void>, std::future<void>> release_token() {
    // The promise is held by a shared_ptr because the deleter is a const call operator, which
    // could not call set_value on a promise captured by value.
    auto released = std::make_shared<std::promise<void>>();
    auto future = released->get_future();
    // A shared_ptr built from nullptr with a deleter still counts owners and still calls that
    // deleter when the last one goes, so the token needs no object behind it.
    return {std::shared_ptr<void>(nullptr, [released](void*) { released->set_value(); }),
            std::move(future)};
}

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

    // Without a loop the continuation runs on the worker, right after the work.
    std::promise<std::pair<std::thread::id, std::thread::id>> threads;
    // Shared by both callbacks: the work writes its thread id and the continuation, which runs
    // after it, reads it.
    auto worker = std::make_shared<std::thread::id>();
    app.run_blocking([worker] { *worker = std::this_thread::get_id(); },
                     [worker, &threads](std::exception_ptr error) {
                         EXPECT_EQ(error, nullptr);
                         threads.set_value({*worker, std::this_thread::get_id()});
                     });
    // Also keeps the promise alive until the continuation has used it, since that lambda holds it
    // by reference.
    auto [work_on, done_on] = threads.get_future().get();
    EXPECT_EQ(done_on, work_on);
    EXPECT_NE(work_on, std::this_thread::get_id());
}

TEST(AppContext, OnceTheLoopIsGoneWorkerCallsAreDroppedNeverRunOnTheWorker) {
    struct Case {
        const char* name;
        std::function<void(LoopContext&)> lose_the_loop;
    };
    const std::vector<Case> cases = {
        {"the loop refuses posts",
         [](LoopContext& app) {
             app.attach_ui_loop(std::make_shared<HandLoop>(std::make_shared<Mailbox>(), false));
         }},
        {"the loop was detached",
         [](LoopContext& app) {
             app.attach_ui_loop(std::make_shared<HandLoop>(std::make_shared<Mailbox>(), true));
             app.attach_ui_loop(nullptr);
         }},
        {"the headless loop stopped",
         [](LoopContext& app) {
             auto loop = std::make_shared<HeadlessLoop>();
             app.attach_ui_loop(loop);
             loop->stop();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::testing::LogCapture log;
        LoopContext app;
        c.lose_the_loop(app);
        std::atomic<bool> invoked{false};
        // Run from a second thread to act as a worker. The join comes before the checks, so a
        // callback wrongly run on that thread would already have set the flag.
        std::thread([&] {
            app.invoke_on_ui([&] { invoked = true; });
            EXPECT_THROW(app.run_task([] {}), Error);
        }).join();
        EXPECT_FALSE(invoked);
        EXPECT_NE(log.text().find("UI call dropped: the UI loop is gone"), std::string::npos);

        // The continuation of run_blocking is dropped too: released unrun by the worker.
        std::atomic<bool> done_ran{false};
        auto [token, released] = release_token();
        app.run_blocking([] {},
                         [token = token, &done_ran](std::exception_ptr) { done_ran = true; });
        // The test gives up its own copy, leaving the continuation's as the last. Without this the
        // wait below would never return.
        token.reset();
        // Returns once the continuation has been destroyed, and only then does an unset flag prove
        // that it will not run later.
        released.get();
        EXPECT_FALSE(done_ran);
    }
}

TEST(AppContext, ARunBlockingWorkerHoldsTheLoopNotTheContext) {
    auto mailbox = std::make_shared<Mailbox>();
    auto loop = std::make_shared<HandLoop>(mailbox, true);
    std::weak_ptr<HandLoop> watched = loop;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The optional tells a continuation that has not run (empty) from one that ran without an
    // error (a null exception_ptr).
    auto seen = std::make_shared<std::optional<std::exception_ptr>>();
    {
        LoopContext app;
        app.attach_ui_loop(loop);
        // Drops the test's reference, so that after the context is gone only the worker can keep
        // the weak pointer from expiring.
        loop.reset();
        app.run_blocking(
            [gate] {
                gate.wait();
                throw std::runtime_error("finished after the context");
            },
            [seen](std::exception_ptr error) { *seen = error; });
    }
    EXPECT_FALSE(watched.expired()) << "the worker keeps the loop it reports to";
    release.set_value();
    auto posted = mailbox->take();
    // The worker lets go of the loop after posting. Waiting for that shows the continuation below
    // running with neither loop nor context left.
    mailbox->loop_destroyed.get_future().get();
    EXPECT_FALSE(seen->has_value()) << "the continuation waits for the loop";
    posted();
    ASSERT_TRUE(seen->has_value());
    try {
        std::rethrow_exception(seen->value());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "finished after the context");
    }
}

TEST(AppContext, StopShutsTheFeedbackServiceDownOnce) {
    HeadlessApp app;
    app.feedback = std::make_shared<FeedbackService>();
    auto overlay = std::make_shared<zv::testing::RecordingProgressOverlay>();
    app.feedback->attach(overlay, nullptr);
    auto op = app.feedback->begin_operation("Install");
    // The first stop comes from a worker and the second from the test thread. Both are counted,
    // yet the service has to take the repeat without harm.
    std::thread([&] { app.stop(); }).join();
    app.stop();
    EXPECT_EQ(app.stop_count(), 2);
    EXPECT_FALSE(app.feedback->is_busy());
    // After the shutdown a new operation is still handed out, but with the id -1 and without a
    // trace on the overlay.
    EXPECT_EQ(app.feedback->begin_operation("Later").operation_id(), -1);
    // Shut down without touching the display.
    EXPECT_THAT(overlay->trace(),
                ::testing::ElementsAre("start_cycle", "show:Install:0/100:force:auto"));
}

// The promises are single-use, so stop may pass through the gate once; a second pass would throw
// from set_value.
struct StopGate {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
};

// A context whose stop holds until the test lets it go.
class GatedStop final : public AppContext {
public:
    explicit GatedStop(StopGate& gate) : _gate(gate) {}
    // Has to happen in this destructor: once it returns, the object is a plain AppContext, and a
    // call still in flight would lose the overridden stop and the gate reference.
    ~GatedStop() override { end_detached_calls(); }
    void stop() override {
        _gate.entered.set_value();
        _gate.release.get_future().wait();
        _gate.finished = true;
    }

private:
    StopGate& _gate;
};

TEST(AppContext, ALinkReachesTheContextOnlyWhileItLivesAndItsEndWaitsForCallsInFlight) {
    StopGate gate;
    auto context = std::make_unique<GatedStop>(gate);
    auto link = context->link();
    auto stop = context->launch_services()->stop;
    std::thread worker(stop);
    // Makes sure the worker is inside stop before the context is destroyed; otherwise the call
    // could find the context already gone.
    gate.entered.get_future().wait();
    std::atomic<bool> ended{false};
    // Destruction gets its own thread because it blocks until the gate opens, and the test thread
    // is the one that opens it.
    std::thread ender([&] {
        context.reset();
        ended = true;
    });
    // Gives the destruction time to finish too early. A slow thread cannot fail the check, since
    // the flag is set before the release only if the destructor did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended) << "the context went while a call was in it";
    gate.release.set_value();
    ender.join();
    worker.join();
    EXPECT_TRUE(gate.finished);
    EXPECT_FALSE(link->with([](AppContext&) {}));
    stop();  // a late call finds no context and does nothing
}

TEST(AppContext, TheCurrentScreenIsReadFromWorkersAndOutlivesTheContext) {
    std::function<std::string()> source;
    {
        AppContext app;
        EXPECT_EQ(app.current_screen(), "") << "no window, no screen";
        app.set_current_screen("HomePage");
        // Taken while the name is "HomePage" but read after the context is gone, so it must follow
        // later changes and not refer to the context itself.
        source = app.screen_source();
        std::string seen;
        std::thread worker([&] { seen = app.current_screen(); });
        worker.join();
        EXPECT_EQ(seen, "HomePage");
        app.set_current_screen("VersionSettingsPage");
    }
    EXPECT_EQ(source(), "VersionSettingsPage");
}

TEST(HeadlessApp, TasksFromWorkersRunOnTheLoop) {
    HeadlessApp app;
    std::promise<std::thread::id> ran;
    TaskHandle task;
    std::thread([&] {
        EXPECT_FALSE(app.on_ui_thread());
        task = app.run_task([&] { ran.set_value(std::this_thread::get_id()); });
    }).join();
    EXPECT_EQ(ran.get_future().get(), app.ui_thread_id());
    // The promise is fulfilled inside the task, before the task counts as done, so the handle is
    // checked only once the loop is idle.
    ASSERT_TRUE(app.wait_idle());
    EXPECT_TRUE(task.done());

    // A task cancelled before it starts does not run, but still completes.
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Occupies the loop thread, so the next task is certainly still queued when it is cancelled.
    app.run_task([gate] { gate.wait(); });
    bool second_ran = false;
    auto second = app.run_task([&] { second_ran = true; });
    second.cancel();
    std::atomic<bool> done_called{false};
    second.add_done_callback([&](const TaskHandle&) { done_called = true; });
    release.set_value();
    ASSERT_TRUE(app.wait_idle());
    EXPECT_FALSE(second_ran);
    EXPECT_TRUE(second.cancelled());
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
    // The continuation comes after run_on_ui may have returned. This wait keeps the captured
    // locals valid and orders the write of the worker's id before the check below.
    auto [value, on_loop] = result.get_future().get();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(on_loop);
    EXPECT_NE(worker, app.ui_thread_id());

    std::promise<std::string> error;
    app.run_blocking_with([]() -> void { throw std::runtime_error("worker failed"); },
                          [&](Outcome<void> outcome) {
                              try {
                                  // Rethrows what the work threw, so an error reaches the
                                  // continuation through the same call as a result would.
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
        // Counted before schedule_update returns when called on the loop; from a worker, as below,
        // the count is read only after the loop is idle.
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

TEST(HeadlessLoop, ACallForLaterRunsAfterTheCallsQueuedMeanwhile) {
    HeadlessLoop loop;
    // Needs no lock: both writes happen on the loop thread, and the test reads after the future
    // that the last write precedes.
    std::vector<std::string> order;  // loop thread only
    std::promise<void> finished;
    ASSERT_TRUE(loop.post_after(20, [&] {
        order.push_back("later");
        finished.set_value();
    }));
    // Posted second but expected first, which shows that the waiting call does not hold up the
    // queue.
    ASSERT_TRUE(loop.post([&] { order.push_back("now"); }));
    finished.get_future().get();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "later"}));
    loop.stop();
    EXPECT_FALSE(loop.post([] {})) << "a stopped loop refuses posts";
}

}  // namespace
}  // namespace zv
