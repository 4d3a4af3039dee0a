#include <gtest/gtest.h>
#include <QWidget>

#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_tasks.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

using zv::testing::pump_until;

Task<> wait_long() { co_await sleep_for(60'000); }

struct PageTasksTest : ::testing::Test {
    QWidget window;
    Page* page = new Page(&window);
    PageSessionTasks tasks{*page};
};

TEST_F(PageTasksTest, TokensGoStaleAndTheirTasksAreCancelled) {
    auto first = tasks.begin("search");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 1u);
    auto first_task = tasks.run(wait_long, first);
    ASSERT_TRUE(first_task);
    zv::testing::pump_events();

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
    auto plain = tasks.run(wait_long);
    ASSERT_TRUE(keyed && plain);
    tasks.close();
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
    EXPECT_TRUE(tasks.is_current(*token));
}

}  // namespace
}  // namespace zv::ui
