/*
 * Checks what copies of an install call have in common when they are handed down to nested steps
 * and other threads. Copies share one cancel request and one build lease, so a step run with a
 * copy works under the build its caller already holds. An operation without a lease takes the
 * build itself and gives it back when the step ends.
 */
#include "launcher/application/install/install_operation.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(InstallOperation, CopiesShareOneCancelRequest) {
    InstallOperation op;
    InstallOperation passed_down = op;
    InstallOperation unrelated;
    EXPECT_EQ(op.cancel, passed_down.cancel);
    EXPECT_FALSE(op.cancel == unrelated.cancel);
    std::thread([copy = passed_down] { copy.cancel.cancel(); }).join();
    EXPECT_TRUE(op.cancel.cancelled());
    EXPECT_TRUE(passed_down.cancel.cancelled());
    EXPECT_FALSE(unrelated.cancel.cancelled());
}

TEST(InstallOperation, StepsBorrowTheCarriedLeaseAndNeverTakeTheBuildAgain) {
    testing::TempHome home;
    fs::path dir = home.root() / "games" / "build";
    fs::create_directories(dir);
    InstanceOperationCoordinator coordinator;
    InstallOperation op;
    op.lease = coordinator.try_acquire(dir, "modrinth_pack_install");
    // A nested install on a worker, with its own copy of the call.
    std::thread([&coordinator, dir, copy = op] {
        // The kind "world_backup" is not recorded: the carried lease is lent to the step, so the
        // build stays under "modrinth_pack_install".
        auto step = copy.hold_build(coordinator, dir, "world_backup");
        EXPECT_EQ(step.lease(), copy.lease);
        EXPECT_EQ(coordinator.active_kind(dir), "modrinth_pack_install");
    }).join();
    EXPECT_TRUE(op.lease->active());
    EXPECT_EQ(coordinator.active_kind(dir), "modrinth_pack_install");
    // The build stays the call's: an operation of its own is refused.
    EXPECT_THROW(coordinator.try_acquire(dir, "launch"), InstanceOperationBusy);

    // The build must be free first, or the fresh operation, which carries no lease, would find it
    // busy.
    op.lease->release();
    InstallOperation fresh;
    {
        auto step = fresh.hold_build(coordinator, dir, "curseforge_install");
        EXPECT_EQ(coordinator.active_kind(dir), "curseforge_install");
    }
    EXPECT_FALSE(coordinator.active_kind(dir).has_value());
}

}  // namespace
}  // namespace zv
