/*
 * Tests asynchronous work that must not outlive the page or the request it was started for.
 * Beginning a key yields a token with a generation number, and a later begin or an invalidate
 * raises that number, which makes older tokens stale and cancels the task running under the key.
 * Guards apply the same check to callbacks, including results that arrive from worker threads.
 * Closing the registry ends all of it for good. Tasks and delivered results advance on the Qt
 * loop, so the tests pump events before they look at an outcome.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <QWidget>

#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_tasks.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

using zv::testing::pump_until;

// Sleeps far longer than a test is meant to last, so when such a task is seen done, cancellation
// has ended it.
Task<> wait_long() { co_await sleep_for(60'000); }

// The registry's initializer dereferences the page, so page has to be declared before tasks.
// Destruction runs the other way: tasks goes before the window.
struct PageTasksTest : ::testing::Test {
    QWidget window;
    Page* page = new Page(&window);
    PageSessionTasks tasks{*page};
};

TEST_F(PageTasksTest, TokensGoStaleAndTheirTasksAreCancelled) {
    auto first = tasks.begin("search");
    ASSERT_TRUE(first);
    // Counting starts at 1, which leaves 0 for a key that was never begun.
    EXPECT_EQ(first->generation, 1u);
    auto first_task = tasks.run(wait_long, first);
    ASSERT_TRUE(first_task);
    // Lets the first task get as far as its sleep before the next begin cancels it.
    zv::testing::pump_events();

    // Beginning the same key again has two effects: the generation goes from 1 to 2, and the task
    // running under the old token is cancelled.
    auto second = tasks.begin("search");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2u);
    EXPECT_FALSE(tasks.is_current(*first));
    EXPECT_TRUE(tasks.is_current(*second));
    ASSERT_TRUE(pump_until([&]() { return first_task->done(); }));
    EXPECT_TRUE(first_task->cancelled());

    // A stale token starts nothing.
    EXPECT_FALSE(tasks.run(wait_long, first));

    // invalidate cancels the key's task and makes its token stale.
    auto second_task = tasks.run(wait_long, second);
    ASSERT_TRUE(second_task);
    tasks.invalidate("search");
    EXPECT_FALSE(tasks.is_current(*second));
    ASSERT_TRUE(pump_until([&]() { return second_task->done(); }));
    EXPECT_TRUE(second_task->cancelled());
}

TEST_F(PageTasksTest, TokensOfAnotherRegistryAreNeverCurrent) {
    PageSessionTasks other(*page);
    auto mine = tasks.begin("load");
    auto theirs = other.begin("load");
    ASSERT_TRUE(mine && theirs);
    // Both registries count from 1, so the numbers are equal and the owner id has to tell the
    // tokens apart.
    EXPECT_EQ(mine->generation, theirs->generation);
    EXPECT_FALSE(tasks.is_current(*theirs));
    EXPECT_FALSE(other.is_current(*mine));
    EXPECT_FALSE(tasks.run(wait_long, theirs));
    SessionTaskToken never_begun{mine->owner_id, "other", 0};
    EXPECT_TRUE(tasks.is_current(never_begun)) << "a key never begun counts as generation 0";
}

TEST_F(PageTasksTest, CloseCancelsEverythingAndIsFinal) {
    auto token = tasks.begin("a");
    auto keyed = tasks.run(wait_long, token);
    // Started without a token, so no key can cancel this task; close has to reach it as well.
    auto plain = tasks.run(wait_long);
    ASSERT_TRUE(keyed && plain);
    tasks.close();
    // A second close must be harmless.
    tasks.close();
    EXPECT_TRUE(tasks.closed());
    EXPECT_FALSE(tasks.is_current(*token));
    EXPECT_FALSE(tasks.begin("a"));
    EXPECT_FALSE(tasks.run(wait_long));
    ASSERT_TRUE(pump_until([&]() { return keyed->done() && plain->done(); }));
    EXPECT_TRUE(keyed->cancelled());
    EXPECT_TRUE(plain->cancelled());

    // invalidate still raises the generation after close: a token made from the old
    // generation number is stale even if the registry were consulted again.
    tasks.invalidate("a");
    // The token carries 1 + 1 = 2, the number that a single raise after begin leads to, and is
    // refused even so.
    EXPECT_FALSE(tasks.is_current(SessionTaskToken{token->owner_id, "a", token->generation + 1}));
}

TEST_F(PageTasksTest, FinishedTasksAreForgottenAndKeepTheirKeyFree) {
    auto token = tasks.begin("quick");
    int ran = 0;
    auto handle = tasks.run(
        [&]() -> Task<> {
            ++ran;
            co_return;
        },
        token);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(pump_until([&]() { return handle->done(); }));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(handle->cancelled());
    // A task that ends by itself does not raise the generation, unlike one that is replaced or
    // invalidated, so its token remains usable.
    EXPECT_TRUE(tasks.is_current(*token));
}

TEST_F(PageTasksTest, AGuardLetsThroughOnlyWhileItsPageAndItsWorkAreCurrent) {
    auto token = tasks.begin("load");
    auto* root = new QWidget(&window);
    // The three guards differ in what ends them: plain depends on the registry alone, keyed also
    // on its token, and anchored also on the life of a widget.
    auto plain = tasks.guard();
    auto keyed = tasks.guard(token);
    auto anchored = tasks.guard(std::nullopt, root);
    EXPECT_FALSE(PageGuard().alive());
    EXPECT_TRUE(plain.alive() && keyed.alive() && anchored.alive());

    // Called on the loop, a wrapped callback runs at once with its arguments; the effect that
    // outlives the page runs after it either way.
    std::vector<std::string> seen;
    // The first callback runs while the guard is alive, the second in both cases. For "2" the
    // guard is already stale, so only "after:2" is added.
    auto deliver = keyed.wrap([&](const std::string& value) { seen.push_back("page:" + value); },
                              [&](const std::string& value) { seen.push_back("after:" + value); });
    deliver(std::string("1"));
    tasks.begin("load");  // a newer load: the first one's result is stale
    deliver(std::string("2"));
    EXPECT_EQ(seen, (std::vector<std::string>{"page:1", "after:1", "after:2"}));
    EXPECT_TRUE(plain.alive());

    // The guard has to notice the widget's destruction by itself, as nobody tells it.
    delete root;
    EXPECT_FALSE(anchored.alive());
    EXPECT_TRUE(plain.alive());
    tasks.close();
    EXPECT_FALSE(plain.alive());
}

TEST_F(PageTasksTest, AResultFromAWorkerIsBroughtToTheLoopAndAFailureStillEndsTheWork) {
    const auto loop_thread = std::this_thread::get_id();
    std::vector<std::string> seen;
    std::thread::id ran_on;
    auto on_ready = tasks.guard().wrap([&](int value) {
        ran_on = std::this_thread::get_id();
        seen.push_back("page:" + std::to_string(value));
    });
    // Joining here means the worker's call is over before seen is read, so the two threads do not
    // touch the vector at once. The loop has not been pumped yet, so the value is still waiting.
    std::thread([on_ready] { on_ready(7); }).join();
    EXPECT_TRUE(seen.empty()) << "nothing runs on the worker";
    ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
    EXPECT_EQ(ran_on, loop_thread);

    // The page's part throws; the outliving part runs all the same, with the work's error.
    std::atomic<bool> ended{false};
    // The work's exception is kept in the Outcome that both callbacks receive, and value() throws
    // it again inside the page's part.
    tasks.guard().run_blocking([]() -> int { throw std::runtime_error("disk gone"); },
                               [&](Outcome<int>& result) {
                                   // Recorded before value() throws, so the entry proves that this
                                   // part was reached.
                                   seen.push_back("page");
                                   (void)result.value();
                               },
                               [&](Outcome<int>& result) {
                                   seen.push_back(result.ok() ? "ok" : "failed");
                                   // Set last, so that the wait ends after the entry above has
                                   // been added.
                                   ended = true;
                               });
    ASSERT_TRUE(pump_until([&] { return ended.load(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"page:7", "page", "failed"}));
}

}  // namespace
}  // namespace zv::ui
