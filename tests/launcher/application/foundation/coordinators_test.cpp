/*
 * Exercises two lock coordinators, one for build directories and one for shared directories,
 * against real lock files in a temporary home. An acquired lease is recorded in its coordinator
 * and in the directory's lock file, so a refusal can be provoked from the same thread, another
 * thread or another coordinator. Nested work passes the outer lease back in and borrows the hold,
 * which ends only after the owner has released it and the last borrower is gone. The checks read
 * both sides: active_kind for the coordinator's own record and lock_is_free for the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/domain/version.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::TempHome;

// True when nobody holds the directory's lock file in that namespace.
bool lock_is_free(const fs::path& dir, LockNamespace ns) {
    // The probe's lock is a temporary that is destroyed at the end of its statement, so asking
    // does not leave the directory held. Only a busy answer counts as held; other errors escape
    // and fail the test.
    try {
        OSFileLock::try_acquire(dir, ns, "probe");
        return true;
    } catch (const OSFileLockBusy&) {
        return false;
    }
}

// home comes first because dir is built from its root. Tests declare their leases after the Build,
// so those are destroyed before the coordinator and the directory.
struct Build {
    TempHome home;
    fs::path dir = home.root() / "games" / "build";
    InstanceOperationCoordinator coordinator;
    Build() { fs::create_directories(dir); }
};

TEST(InstanceOperations, SecondThreadIsRefusedWithTheHoldersKindAndToken) {
    Build b;
    auto lease = b.coordinator.try_acquire(b.dir, "  launch ");
    EXPECT_EQ(lease->kind(), "launch");
    EXPECT_EQ(lease->token().size(), 32u);
    // std::launch::async forces a real second thread, and get() waits for it. If the acquire went
    // through, the runtime_error would be rethrown here and fail the test.
    auto refused = std::async(std::launch::async, [&] {
                       try {
                           // The trailing slash is another spelling of the same directory; it must
                           // meet the same hold, and the error reports the path without it.
                           b.coordinator.try_acquire(b.dir.string() + "/", "world_backup");
                       } catch (const InstanceOperationBusy& busy) {
                           return busy;
                       }
                       throw std::runtime_error("not refused");
                   }).get();
    EXPECT_EQ(refused.active_kind(), "launch");
    EXPECT_EQ(refused.path(), b.dir);
    ASSERT_TRUE(refused.owner().has_value());
    EXPECT_EQ(refused.owner()->token, lease->token());
    EXPECT_EQ(std::string(refused.what()),
              "Instance is busy with operation 'launch': " + b.dir.string());
    // The same thread asking again is refused too: nested code must borrow.
    EXPECT_THROW(b.coordinator.try_acquire(b.dir, "launch"), InstanceOperationBusy);
    EXPECT_EQ(b.coordinator.active_kind(b.dir), "launch");
}

TEST(InstanceOperations, BorrowedLeaseKeepsTheOuterOperation) {
    Build b;
    auto scope = b.coordinator.operation(b.dir, "launch");
    const InstanceLease& lease = scope.lease();
    int ran = 0;
    // execute hands back what the body returns. The body asks for the active kind while the borrow
    // is in force, so the result would be "world_backup" if borrowing had started an operation of
    // its own.
    std::string inner_kind = b.coordinator.execute(
        b.dir, "world_backup",
        [&](const InstanceLease& inner) {
            ++ran;
            EXPECT_EQ(inner, lease);
            return *b.coordinator.active_kind(b.dir);
        },
        lease);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(inner_kind, "launch");
    EXPECT_TRUE(lease->active());
    EXPECT_EQ(b.coordinator.active_kind(b.dir), "launch");
    EXPECT_FALSE(lock_is_free(b.dir, LockNamespace::instance));
}

TEST(InstanceOperations, ReleaseWhileBorrowedWaitsForTheLastBorrower) {
    Build b;
    auto lease = b.coordinator.try_acquire(b.dir, "launch");
    std::optional<InstanceOperationScope> borrow;
    borrow.emplace(b.coordinator.operation(b.dir, "ignored", lease));
    // Released from another thread, as a worker may.
    std::thread([&] { lease->release(); }).join();
    EXPECT_TRUE(lease->active());
    EXPECT_EQ(b.coordinator.active_kind(b.dir), "launch");
    EXPECT_FALSE(lock_is_free(b.dir, LockNamespace::instance));
    // A lease waiting for release cannot be borrowed again.
    EXPECT_THROW(b.coordinator.operation(b.dir, "x", lease), Error);
    // The last borrower's end carries out the pending release, without a second call to release().
    borrow.reset();
    EXPECT_FALSE(lease->active());
    EXPECT_FALSE(b.coordinator.active_kind(b.dir).has_value());
    EXPECT_TRUE(lock_is_free(b.dir, LockNamespace::instance));
}

TEST(InstanceOperations, InvalidBorrowsFailBeforeTheBody) {
    Build b;
    fs::path other_dir = b.home.root() / "games" / "other";
    auto released = b.coordinator.try_acquire(b.dir, "launch");
    released->release();
    auto other = b.coordinator.try_acquire(other_dir, "launch");
    // A separate coordinator keeps its own leases, so one of its leases is live yet unknown to
    // b.coordinator.
    InstanceOperationCoordinator foreign_coordinator;
    auto foreign_dir = b.home.root() / "games" / "third";
    auto foreign = foreign_coordinator.try_acquire(foreign_dir, "launch");

    struct Case {
        const char* name;
        fs::path path;
        InstanceLease lease;
    };
    // Each case breaks one condition for a borrow: the first lease is no longer active, the second
    // holds another directory, the third was issued by another coordinator although its directory
    // matches the path.
    for (const Case& c : {Case{"released", b.dir, released}, Case{"other directory", b.dir, other},
                          Case{"other coordinator", foreign_dir, foreign}}) {
        bool ran = false;
        try {
            b.coordinator.execute(
                c.path, "k", [&] { ran = true; }, c.lease);
            ADD_FAILURE() << c.name;
        } catch (const InstanceOperationBusy&) {
            ADD_FAILURE() << c.name << ": not a busy error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(),
                         "Borrowed instance operation lease is invalid or no longer active")
                << c.name;
        }
        EXPECT_FALSE(ran) << c.name;
    }
    EXPECT_TRUE(other->active());
}

TEST(InstanceOperations, TokensTurnBackOnlyIntoActiveLeasesOfTheirCoordinator) {
    Build b;
    auto lease = b.coordinator.try_acquire(b.dir, "launch");
    LeaseToken token = lease_token(lease);
    EXPECT_EQ(b.coordinator.lease_from_token(token), lease);
    EXPECT_EQ(b.coordinator.lease_from_token(nullptr), nullptr);
    // The token co-owns the lease like any other reference.
    std::weak_ptr<InstanceOperationLease> watched = lease;
    // Only token keeps the lease alive from here; watched observes it without adding an owner.
    lease.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(b.coordinator.active_kind(b.dir), "launch");

    InstanceOperationCoordinator foreign;
    EXPECT_THROW(foreign.lease_from_token(token), Error);
    // A token's type does not prove that it points at a lease, so an int behind one must be turned
    // away rather than read as a lease.
    EXPECT_THROW(b.coordinator.lease_from_token(std::make_shared<int>(1)), Error);
    // lock() still yields the lease because token owns it. After the release the object lives on
    // but is inactive, so being alive is not enough for its token to be accepted.
    watched.lock()->release();
    try {
        b.coordinator.lease_from_token(token);
        FAIL() << "a released lease's token was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Borrowed instance operation lease is invalid or no longer active");
    }
}

TEST(InstanceOperations, ScopesReleaseOnErrorsAndWhenTheLastReferenceGoes) {
    Build b;
    // The body's own exception type comes out of execute unchanged, and the hold is given up on
    // the way.
    EXPECT_THROW(b.coordinator.execute(b.dir, "mod_delete", [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(b.coordinator.active_kind(b.dir).has_value());
    EXPECT_TRUE(lock_is_free(b.dir, LockNamespace::instance));
    {
        // An empty kind falls back to "operation". No release() follows: the closing brace drops
        // the sole reference, and that alone frees the directory.
        auto lease = b.coordinator.try_acquire(b.dir, "");
        EXPECT_EQ(lease->kind(), "operation");
        EXPECT_EQ(b.coordinator.active_kind(b.dir), "operation");
    }
    EXPECT_FALSE(b.coordinator.active_kind(b.dir).has_value());
    EXPECT_TRUE(lock_is_free(b.dir, LockNamespace::instance));
}

TEST(InstanceOperations, RebuiltContainerSeesTheOldLeaseAndTheLeaseOutlivesIt) {
    Build b;
    InstanceLease lease;
    {
        // The coordinator is destroyed at the closing brace while the lease, declared outside,
        // lives on and keeps the lock file held.
        InstanceOperationCoordinator old_coordinator;
        lease = old_coordinator.try_acquire(b.dir, "modrinth_content_install");
    }
    InstanceOperationCoordinator fresh;
    try {
        fresh.try_acquire(b.dir, "launch");
        FAIL() << "expected busy";
    } catch (const InstanceOperationBusy& busy) {
        // Known only through the lock file, which names the holder's kind.
        EXPECT_EQ(busy.active_kind(), "modrinth_content_install");
        EXPECT_EQ(busy.owner()->token, lease->token());
    }
    // active_kind covers only the coordinator's own leases, so a hold seen through the lock file
    // does not show up here.
    EXPECT_FALSE(fresh.active_kind(b.dir).has_value());
    EXPECT_TRUE(lease->active());
    // The release has to work after the issuing coordinator is gone, and from a thread that did
    // not take the lease.
    std::thread([&] { lease->release(); }).join();
    EXPECT_NO_THROW(fresh.try_acquire(b.dir, "launch"));
}

TEST(InstanceOperations, UnreadableHolderIsAnExternalOperation) {
    Build b;
    auto held = OSFileLock::try_acquire(b.dir, LockNamespace::instance, "launch");
    {
        // Overwrites the holder's details while the lock stays held. Closing the stream must not
        // end the hold, as it would with plain POSIX record locks, which go when the process
        // closes any descriptor of the file.
        std::ofstream out(held.path(), std::ios::trunc);
        out << "\ngarbage";
    }
    try {
        b.coordinator.try_acquire(b.dir, "launch");
        FAIL() << "expected busy";
    } catch (const InstanceOperationBusy& busy) {
        // With no readable kind a fixed name stands in, and owner() is empty, so it has to be
        // checked before use.
        EXPECT_EQ(busy.active_kind(), "external_operation");
        EXPECT_FALSE(busy.owner().has_value());
    }
    EXPECT_FALSE(b.coordinator.active_kind(b.dir).has_value());
}

TEST(SharedResources, NestedScopesOnOneThreadRefuseOthersUntilTheOutermostEnds) {
    TempHome home;
    fs::path dir = home.root() / "minecraft";
    SharedResourceCoordinator shared;
    // Reports how an attempt without a lease ends on another thread. On "entered" the scope closes
    // as the lambda returns, so the directory is free again before get() gives the answer.
    auto other_thread_kind = [&] {
        return std::async(std::launch::async,
                          [&]() -> std::string {
                              try {
                                  auto scope = shared.operation(dir, "fabric_install");
                                  return "entered";
                              } catch (const SharedResourceBusy& busy) {
                                  EXPECT_TRUE(busy.owner().has_value());
                                  return busy.active_kind();
                              }
                          })
            .get();
    };
    {
        auto outer = shared.operation(dir, "minecraft_install");
        {
            // Passing outer's lease makes this a borrow: both scopes share one lease, and the kind
            // given here does not replace the outer one.
            auto inner = shared.operation(dir.string() + "/", "java_runtime", outer.lease());
            EXPECT_EQ(inner.lease(), outer.lease());
            EXPECT_EQ(shared.active_kind(dir), "minecraft_install");
            EXPECT_EQ(other_thread_kind(), "minecraft_install");
        }
        // The hold is the operation's, not the thread's: without the lease this thread is
        // another operation.
        EXPECT_THROW(shared.operation(dir, "java_runtime"), SharedResourceBusy);
        EXPECT_FALSE(lock_is_free(dir, LockNamespace::shared));
        EXPECT_EQ(other_thread_kind(), "minecraft_install");
    }
    EXPECT_TRUE(lock_is_free(dir, LockNamespace::shared));
    EXPECT_FALSE(shared.active_kind(dir).has_value());
    EXPECT_EQ(other_thread_kind(), "entered");
}

// A worker of run_blocking started inside an operation that holds the shared directory takes
// it as a nested kind through the lease it was handed; any other operation stays refused, also
// on that worker, and the directory stays held until the last borrower is done.
TEST(SharedResources, RunBlockingWorkerBorrowsTheOperationsLease) {
    TempHome home;
    fs::path dir = home.root() / "minecraft";
    testing::HeadlessApp headless;
    AppContext& app = headless;
    app.shared_resources = std::make_shared<SharedResourceCoordinator>();
    auto shared = app.shared_resources;
    const std::string busy_text =
        "Shared resource is busy with operation 'minecraft_install': " + dir.string();
    auto refusal = [&](const std::string& kind) -> std::string {
        try {
            auto scope = shared->operation(dir, kind);
            return "entered";
        } catch (const SharedResourceBusy& busy) {
            EXPECT_EQ(busy.what(), busy_text);
            EXPECT_EQ(busy.path(), dir);
            EXPECT_TRUE(busy.owner().has_value());
            return busy.active_kind();
        }
    };

    struct Seen {
        std::string nested_kind;
        std::string active_inside;
        std::string unrelated_on_worker;
        std::thread::id worker;
    };
    // The worker writes these fields before inside.set_value(), and the test reads them after
    // waiting on that promise, so no lock is needed.
    auto seen = std::make_shared<Seen>();
    std::promise<void> inside;
    std::promise<void> outer_ended;
    std::promise<std::exception_ptr> done;
    std::optional<SharedResourceScope> outer;
    headless.run_on_ui([&] {
        outer.emplace(shared->operation(dir, "minecraft_install"));
        // The worker's captures are evaluated here on the UI thread. It gets its own copy of the
        // lease and does not touch outer, which is reset while the worker is still running.
        app.run_blocking(
            [&, shared, seen, lease = outer->lease(), ended = outer_ended.get_future().share()] {
                seen->worker = std::this_thread::get_id();
                auto nested = shared->operation(dir, "java_runtime", lease);
                seen->nested_kind = nested.lease()->kind();
                seen->active_inside = shared->active_kind(dir).value_or("-");
                seen->unrelated_on_worker = refusal("fabric_install");
                inside.set_value();
                // Waiting with nested still in scope keeps the borrow open until the test has
                // watched the outer scope end.
                ended.wait();
            },
            [&](std::exception_ptr error) { done.set_value(error); });
    });
    inside.get_future().wait();
    EXPECT_NE(seen->worker, headless.ui_thread_id());
    EXPECT_EQ(seen->nested_kind, "minecraft_install");
    EXPECT_EQ(seen->active_inside, "minecraft_install");
    EXPECT_EQ(seen->unrelated_on_worker, "minecraft_install");
    EXPECT_EQ(refusal("forge_install"), "minecraft_install");

    // The operation's own scope ends first; the worker's borrow keeps the directory.
    headless.run_on_ui([&] { outer.reset(); });
    EXPECT_EQ(shared->active_kind(dir), "minecraft_install");
    EXPECT_FALSE(lock_is_free(dir, LockNamespace::shared));
    EXPECT_EQ(refusal("forge_install"), "minecraft_install");

    // Lets the worker finish. The directory can be expected free only after done has fired, since
    // nested ends on the worker's own time.
    outer_ended.set_value();
    std::exception_ptr error = done.get_future().get();
    EXPECT_FALSE(error) << "the worker failed";
    EXPECT_FALSE(shared->active_kind(dir).has_value());
    EXPECT_TRUE(lock_is_free(dir, LockNamespace::shared));
    EXPECT_EQ(refusal("forge_install"), "entered");
}

TEST(SharedResources, InvalidBorrowsFailBeforeTheBody) {
    TempHome home;
    fs::path dir = home.root() / "minecraft";
    fs::path other_dir = home.root() / "other";
    SharedResourceCoordinator shared;
    SharedResourceCoordinator foreign;
    // Kept outside the block so the lease object outlives its scope: it exists but is no longer
    // active.
    SharedLease released;
    {
        auto scope = shared.operation(dir, "minecraft_install");
        released = scope.lease();
    }
    auto other = shared.operation(other_dir, "minecraft_install");
    auto foreign_scope = foreign.operation(home.root() / "third", "minecraft_install");
    struct Case {
        const char* name;
        fs::path path;
        SharedLease lease;
    };
    for (const Case& c :
         {Case{"released", dir, released}, Case{"other directory", dir, other.lease()},
          Case{"other coordinator", home.root() / "third", foreign_scope.lease()}}) {
        try {
            // A bad lease must not be quietly replaced by a fresh hold, though dir is free in the
            // first two cases and could be taken.
            auto scope = shared.operation(c.path, "java_runtime", c.lease);
            ADD_FAILURE() << c.name;
        } catch (const SharedResourceBusy&) {
            ADD_FAILURE() << c.name << ": not a busy error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Borrowed shared resource lease is invalid or no longer active")
                << c.name;
        }
    }
    EXPECT_FALSE(shared.active_kind(dir).has_value());
    EXPECT_TRUE(other.lease()->active());
}

TEST(SharedResources, AnotherHolderAndErrorsInsideTheScope) {
    TempHome home;
    fs::path dir = home.root() / "minecraft";
    SharedResourceCoordinator first;
    SharedResourceCoordinator second;
    {
        auto scope = first.operation(dir, " ");
        EXPECT_EQ(first.active_kind(dir), "operation");
        try {
            // second has no record of first's hold and learns the kind from the lock file.
            auto refused = second.operation(dir, "forge_install");
            FAIL() << "expected busy";
        } catch (const SharedResourceBusy& busy) {
            EXPECT_EQ(busy.active_kind(), "operation");
            EXPECT_EQ(std::string(busy.what()),
                      "Shared resource is busy with operation 'operation': " + dir.string());
        }
        EXPECT_FALSE(second.active_kind(dir).has_value());
    }
    auto failing = [&] {
        auto scope = second.operation(dir, "forge_install");
        throw std::runtime_error("installer failed");
    };
    EXPECT_THROW(failing(), std::runtime_error);
    EXPECT_TRUE(lock_is_free(dir, LockNamespace::shared));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The typed directories carry their resolution: taking one resolves nothing again, and the
// lease and lock file are the ones the path form takes for the same directory.
TEST(TypedDirectories, CoordinatorsLockTheResolvedDirectoryWithoutResolvingAgain) {
    TempHome home;
    const fs::path mc = home.root() / "mc";
    fs::create_directories(mc / "games" / "real");
    fs::create_symlink(mc / "games" / "real", mc / "games" / "link");
    const GameDirectory game = GameDirectory::resolve(mc);
    // The path is relative to the game directory and goes through the link; build_directory is
    // expected to come back with games/real behind it.
    nlohmann::ordered_json record = {{"path", "games/link"}};
    auto build = build_directory(*Version::create("b", record), game);
    ASSERT_TRUE(build);

    InstanceOperationCoordinator instances;
    {
        auto scope = instances.operation(*build, "launch");
        EXPECT_EQ(instances.active_kind(mc / "games" / "real"), "launch");
        EXPECT_EQ(instances.active_kind(*build), "launch");
        EXPECT_THROW(instances.operation(mc / "games" / "link", "mod_toggle"),
                     InstanceOperationBusy);
        EXPECT_FALSE(lock_is_free(mc / "games" / "real", LockNamespace::instance));
        // Retargeting the link later does not move the held directory.
        fs::remove(mc / "games" / "link");
        fs::create_directories(mc / "games" / "other");
        fs::create_symlink(mc / "games" / "other", mc / "games" / "link");
        // build still means games/real. Were it resolved again it would now lead to games/other,
        // which is free, and the call would succeed.
        EXPECT_THROW(instances.operation(*build, "world_backup"), InstanceOperationBusy);
    }
    EXPECT_TRUE(lock_is_free(mc / "games" / "real", LockNamespace::instance));

    SharedResourceCoordinator shared;
    auto scope = shared.operation(game, "minecraft_install");
    // Both forms find the same entry, so a hold taken through the typed directory is also seen
    // through a plain path.
    EXPECT_EQ(shared.active_kind(mc), "minecraft_install");
    EXPECT_EQ(shared.active_kind(game), "minecraft_install");
    EXPECT_THROW(shared.operation(mc, "java_runtime"), SharedResourceBusy);
    auto nested = shared.operation(game, "java_runtime", scope.lease());
    EXPECT_EQ(shared.active_kind(game), "minecraft_install");
}

}  // namespace
}  // namespace zv
