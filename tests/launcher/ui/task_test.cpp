/*
 * Tests how coroutine tasks and plain callbacks run on a page's event loop: their results, errors,
 * cancellation and done callbacks, and calls arriving from other threads. The test body runs on
 * the GUI thread, so it starts the work and then pumps Qt events until a handle or a flag reports
 * the end. Without that pumping, nothing queued on the loop would run. Flags that one thread sets
 * while another may be polling them are atomic, while plain variables are read only after the wait
 * or join that follows their writing. Some tests delete the page midway to pin down what later
 * calls do.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <QWidget>

#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/qt_loop.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/core/ui_app_context.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

using zv::testing::pump_until;

// GoogleTest builds a new fixture for each test, so tests share neither window nor page. The
// window is declared first because the page's initializer takes its address. A test that deletes
// the page also nulls the pointer.
struct PageFixture : ::testing::Test {
    QWidget window;
    Page* page = new Page(&window);
};

using TaskTest = PageFixture;

// A cancelled task may not finish while its worker still runs, since the worker uses variables of
// the frame that started it. Once the worker returns, the task ends as cancelled and the worker's
// own exception is discarded.
TEST_F(TaskTest, CancelWhileAwaitingWaitsForTheWorkerAndDropsItsError) {
    // Holds the worker until the test lets it go, so the "not done" checks below do not depend on
    // timing.
    std::latch release(1);
    std::atomic<bool> worker_started{false};
    std::atomic<bool> worker_done{false};
    bool resumed_after_await = false;
    bool saw_cancel = false;
    TaskHandle handle = run_task(*page, [&]() -> Task<> {
        // The return type is written out because the body only throws: it would be deduced as
        // void, which does not fit a function returning int.
        std::function<int()> work = [&]() -> int {
            worker_started = true;
            release.wait();
            worker_done = true;
            throw std::runtime_error("worker failed after the cancel");
        };
        // The cancel surfaces at the co_await as TaskCancelled. It is noted and thrown on, so that
        // the task itself still ends as cancelled.
        try {
            co_await run_blocking(std::move(work));
            resumed_after_await = true;
        } catch (const TaskCancelled&) {
            saw_cancel = true;
            throw;
        }
    });
    // The cancel has to meet a worker that is already running; an earlier one would stop the task
    // before its body began, which is a different case.
    ASSERT_TRUE(pump_until([&]() { return worker_started.load(); }));
    handle.cancel();
    // A repeated cancel must make no difference.
    handle.cancel();
    // Gives the loop the chance to finish the task too early, which the next check would catch.
    zv::testing::pump_events();
    EXPECT_FALSE(handle.done()) << "the task must wait for its worker";
    EXPECT_FALSE(worker_done);

    // Brings the latch from 1 to 0; the worker then sets its flag and throws.
    release.count_down();
    ASSERT_TRUE(pump_until([&]() { return handle.done(); }));
    EXPECT_TRUE(worker_done);
    EXPECT_TRUE(handle.cancelled());
    EXPECT_TRUE(saw_cancel);
    EXPECT_FALSE(resumed_after_await);
    EXPECT_EQ(handle.error(), nullptr) << "the worker's error is not reported";
}

// One task awaits two workers in turn, the first returning a value and the second throwing.
TEST_F(TaskTest, RunBlockingHandsBackValueAndErrorOnTheGuiThread) {
    auto gui = std::this_thread::get_id();
    std::thread::id worker_thread, resumed_on;
    int value = 0;
    std::string error;
    TaskHandle handle = run_task(*page, [&]() -> Task<> {
        std::function<int()> answer = [&]() {
            worker_thread = std::this_thread::get_id();
            return 42;
        };
        value = co_await run_blocking(std::move(answer));
        // Taken right after the co_await, so it records the thread the coroutine resumed on, as
        // opposed to the one the work ran on.
        resumed_on = std::this_thread::get_id();
        std::function<void()> refuse = []() { throw std::invalid_argument("bad input"); };
        try {
            // The worker's exception is thrown again at the co_await with its type intact, or this
            // specific catch would not match. Being handled here, it does not end the task.
            co_await run_blocking(std::move(refuse));
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
    });
    ASSERT_TRUE(pump_until([&]() { return handle.done(); }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker_thread, gui);
    EXPECT_EQ(resumed_on, gui);
    EXPECT_EQ(error, "bad input");
    EXPECT_FALSE(handle.cancelled());
}

TEST_F(TaskTest, NestedTasksShareCancelAndErrorsReachTheHandle) {
    // The lambda captures nothing, so its coroutine does not depend on the lambda object after it
    // suspends.
    auto child = []() -> Task<int> {
        co_await next_turn();
        co_return 7;
    };
    int got = 0;
    TaskHandle ok = run_task(*page, [&]() -> Task<> { got = co_await child(); });
    TaskHandle failing = run_task(*page, []() -> Task<> {
        co_await next_turn();
        throw std::runtime_error("boom");
    });
    bool after_sleep = false;
    TaskHandle sleeping = run_task(*page, [&]() -> Task<> {
        // The wait has to be ended by the cancel: were it to run out instead, after_sleep would
        // turn true.
        co_await sleep_for(60'000);
        after_sleep = true;
    });
    // Lets the tasks take their first turns, so that the cancel is aimed at a sleeping task and
    // not at one yet to start.
    zv::testing::pump_events();
    sleeping.cancel();
    std::vector<bool> callbacks;
    sleeping.add_done_callback([&](const TaskHandle& h) { callbacks.push_back(h.cancelled()); });
    ASSERT_TRUE(pump_until([&]() { return ok.done() && failing.done() && sleeping.done(); }));
    EXPECT_EQ(got, 7);
    EXPECT_NE(failing.error(), nullptr);
    EXPECT_TRUE(sleeping.cancelled());
    EXPECT_FALSE(after_sleep);
    // A separate wait, because a done callback may run on a later loop turn than the one in which
    // done() becomes true.
    ASSERT_TRUE(pump_until([&]() { return !callbacks.empty(); }));
    EXPECT_TRUE(callbacks.front());
}

// run_task only schedules the body. The cancel comes before any event is pumped, so the task ends
// without having entered it.
TEST_F(TaskTest, ATaskCancelledBeforeItStartsNeverRuns) {
    bool ran = false;
    TaskHandle handle = run_task(*page, [&]() -> Task<> {
        ran = true;
        // Makes the lambda a coroutine, which a body without any co_ keyword would not be.
        co_return;
    });
    handle.cancel();
    ASSERT_TRUE(pump_until([&]() { return handle.done(); }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handle.cancelled());
}

TEST_F(TaskTest, InvokeOnUiFromAWorkerRunsOnTheGuiThread) {
    auto gui = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    // The shared pointer keeps the loop object alive for the worker, independent of the page.
    auto loop = std::static_pointer_cast<LoopExecutor>(page->loop());
    std::thread worker([&]() {
        auto handle = invoke_on_ui(loop, [&]() {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
        EXPECT_TRUE(handle.has_value()) << "from a worker the call is scheduled";
    });
    // Joining before any pumping works only because the call from a worker queues its callback and
    // returns. If it waited for the GUI thread, this would deadlock.
    worker.join();
    ASSERT_TRUE(pump_until([&]() { return ran.load(); }));
    EXPECT_EQ(ran_on, gui);

    bool now = false;
    // On the GUI thread there is nothing to schedule, so no handle comes back, and `now` is
    // already set without pumping.
    EXPECT_FALSE(invoke_on_ui(*page, [&]() { now = true; }).has_value());
    EXPECT_TRUE(now) << "on the GUI thread the callback runs at once";
}

TEST_F(TaskTest, CallsAfterThePageIsGoneAreDroppedNotRunOnTheWorker) {
    // Keeps the loop object reachable after the page is deleted, so the calls below have something
    // to be refused by.
    auto loop = std::static_pointer_cast<LoopExecutor>(page->loop());
    delete page;
    page = nullptr;
    std::atomic<bool> ran{false};
    std::thread([&]() {
        // An empty result also comes back when a callback runs at once on the GUI thread, so `ran`
        // is needed to show that this one was dropped.
        EXPECT_FALSE(invoke_on_ui(loop, [&]() { ran = true; }).has_value());
    }).join();
    // Would run the callback if it had been queued after all.
    zv::testing::pump_events();
    EXPECT_FALSE(ran);
    // Starting a task is refused with an exception, unlike the call above, which is dropped
    // quietly.
    EXPECT_THROW(run_task(loop, []() -> Task<> { co_return; }), std::runtime_error);
}

TEST_F(TaskTest, CoroutinesAndTheCoreCallbackFormShareOneHandle) {
    UiAppContext app;
    app.attach_page(page);
    // Checked while compiling: both ways of starting work return the same handle type. Expressions
    // inside decltype are not evaluated, so no task starts here.
    static_assert(std::is_same_v<decltype(app.run_task(std::function<void()>())),
                                 decltype(run_task(*page, TaskFactory()))>);

    // Both kinds, cancelled before their turn: neither body runs, both report the cancel to
    // their done callbacks on the GUI thread.
    bool plain_ran = false, coroutine_ran = false;
    std::vector<TaskHandle> cancelled = {
        app.run_task([&]() { plain_ran = true; }),
        run_task(*page,
                 [&]() -> Task<> {
                     coroutine_ran = true;
                     co_return;
                 }),
    };
    // Both kinds, run to the end; the failing ones keep their error.
    std::vector<TaskHandle> finished = {
        app.run_task([]() {}),
        run_task(*page, []() -> Task<> { co_return; }),
        app.run_task([]() { throw std::runtime_error("plain failed"); }),
        run_task(*page,
                 []() -> Task<> {
                     // Suspends once, so this error arises on a resumed turn, whereas the plain
                     // callback fails in its first.
                     co_await next_turn();
                     throw std::runtime_error("coroutine failed");
                 }),
    };
    auto gui = std::this_thread::get_id();
    std::vector<std::pair<bool, bool>> reports;  // (cancelled, on the GUI thread)
    auto record = [&](const TaskHandle& handle) {
        reports.emplace_back(handle.cancelled(), std::this_thread::get_id() == gui);
    };
    // Cancelling and adding callbacks must work from another thread too. The GUI thread sits in
    // join() and has not pumped since the tasks were made, so none has started when its cancel
    // arrives.
    std::thread([&]() {
        for (const auto& handle : cancelled) {
            handle.cancel();
            handle.add_done_callback(record);
        }
    }).join();
    for (const auto& handle : finished) handle.add_done_callback(record);
    // Two cancelled and four finished tasks give six reports. `reports` needs no lock as long as
    // callbacks run on the GUI thread, which the counts below confirm.
    ASSERT_TRUE(pump_until([&]() { return reports.size() == 6; }));
    EXPECT_FALSE(plain_ran);
    EXPECT_FALSE(coroutine_ran);
    for (const auto& handle : cancelled) EXPECT_TRUE(handle.cancelled());
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::pair(true, true)), 2);
    // The two failed tasks count among these four: an error is not a cancel.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::pair(false, true)), 4);
    EXPECT_EQ(finished[0].error(), nullptr);
    EXPECT_EQ(finished[1].error(), nullptr);
    EXPECT_NE(finished[2].error(), nullptr);
    EXPECT_NE(finished[3].error(), nullptr);

    // A callback added once the task is done still runs, on a later loop turn.
    bool late = false;
    finished[0].add_done_callback([&](const TaskHandle& handle) { late = handle.done(); });
    // Although the task is already done, the callback may not run inside add_done_callback itself.
    EXPECT_FALSE(late);
    ASSERT_TRUE(pump_until([&]() { return late; }));
}

TEST_F(TaskTest, AppContextLoopFunctionsUseTheWindowLoop) {
    UiAppContext app;
    app.attach_page(page);
    // Attaching works in both directions: the page now knows its app context as well.
    EXPECT_EQ(page->app(), &app);
    EXPECT_TRUE(app.on_ui_thread());
    auto gui = std::this_thread::get_id();

    std::thread::id invoked_on;
    std::atomic<bool> invoked{false};
    std::thread([&]() {
        EXPECT_FALSE(app.on_ui_thread());
        app.invoke_on_ui([&]() {
            invoked_on = std::this_thread::get_id();
            invoked = true;
        });
        app.schedule_update();
    }).join();
    ASSERT_TRUE(pump_until([&]() { return invoked.load(); }));
    EXPECT_EQ(invoked_on, gui);

    std::optional<int> value;
    std::thread::id then_on;
    // The callback counterpart of awaiting a worker: the second function receives the outcome on
    // the GUI thread, and value() takes the result out of it.
    app.run_blocking_with([]() { return 5; },
                          [&](Outcome<int> outcome) {
                              then_on = std::this_thread::get_id();
                              value = outcome.value();
                          });
    ASSERT_TRUE(pump_until([&]() { return value.has_value(); }));
    EXPECT_EQ(*value, 5);
    EXPECT_EQ(then_on, gui);

    bool ran = false;
    TaskHandle task = app.run_task([&]() { ran = true; });
    ASSERT_TRUE(pump_until([&]() { return task.done(); }));
    EXPECT_TRUE(ran);

    // Once the window's page is gone, worker calls are dropped, never run on the worker.
    delete page;
    page = nullptr;
    std::atomic<bool> late{false};
    std::thread([&]() {
        app.invoke_on_ui([&]() { late = true; });
        app.schedule_update();
    }).join();
    // Pumps once more, so that a callback wrongly left in the queue would show up in `late`.
    zv::testing::pump_events();
    EXPECT_FALSE(late);
    EXPECT_THROW(app.run_task([]() {}), std::runtime_error);
}

}  // namespace
}  // namespace zv::ui
