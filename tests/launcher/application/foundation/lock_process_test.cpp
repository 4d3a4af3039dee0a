// Locks held by other processes. The test program starts itself again as the holder: the
// child runs only LockChild.Hold, which does its part when the environment asks for it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/process.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::TempHome;

// The child's part: take the lock the environment names, optionally start a long-lived
// program of its own (as the game would be), report, and wait to be killed.
TEST(LockChild, Hold) {
    // An ordinary run of the whole program reaches this test too; without the variable it skips
    // instead of blocking forever.
    const char* mode = std::getenv("ZV_LOCK_CHILD");
    if (!mode) GTEST_SKIP() << "runs only as a child of the lock tests";
    fs::path path = std::getenv("ZV_LOCK_PATH");
    std::string kind = std::getenv("ZV_LOCK_KIND");
    InstanceOperationCoordinator instances;
    SharedResourceCoordinator shared;
    // Lease and scope are declared outside the branches, so whichever lock is taken stays held
    // until the process is killed.
    InstanceLease lease;
    std::optional<SharedResourceScope> shared_scope;
    // Shared mode reports no token; the dash keeps the ready line at a fixed number of fields for
    // the parent to parse.
    std::string token = "-";
    if (std::string(mode) == "shared") {
        shared_scope.emplace(shared.operation(path, kind));
    } else {
        lease = instances.try_acquire(path, kind);
        token = lease->token();
    }
    pid_t game = 0;
    if (std::string(mode) == "spawn") {
        ProcessCommand invocation;
        // The sleep ends by itself after a minute, should the parent fail before killing it.
        invocation.argv = {"/bin/sleep", "60"};
        invocation.output = OutputMode::discard;
        // Left running on purpose, like a started game; the parent ends it.
        game = ChildProcess::start(invocation).pid();
    }
    // The leading newline puts "ready" at the start of a line whatever the test framework has
    // printed before.
    std::printf("\nready %s %d\n", token.c_str(), static_cast<int>(game));
    // Standard output is a pipe here and thus buffered; without the flush the line would never
    // leave this process, which does not exit normally.
    std::fflush(stdout);
    while (true) ::pause();
}

struct Holder {
    ChildProcess process;
    std::string token;
    pid_t game = 0;

    explicit Holder(ChildProcess child) : process(std::move(child)) {}
    // Needed because the destructor suppresses the implicit move, and start_holder returns a
    // Holder by value.
    Holder(Holder&&) = default;
    // A failed test must not leave the holder running.
    ~Holder() {
        // A child that kill_holder has already ended must not be signalled again, since its pid
        // could by then belong to another process.
        if (process.pid() > 0 && !process.poll()) {
            process.kill(SIGKILL);
            process.wait();
        }
    }
};

// Starts the holder and waits for its "ready" line.
Holder start_holder(const std::string& mode, const fs::path& path, const std::string& kind) {
    ProcessCommand invocation;
    // The link is resolved first, so the child is started by the test program's real path.
    invocation.argv = {fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=LockChild.Hold"};
    invocation.env = {
        {"ZV_LOCK_CHILD", mode}, {"ZV_LOCK_PATH", path.string()}, {"ZV_LOCK_KIND", kind}};
    invocation.output = OutputMode::capture;
    // Kept apart so that error output cannot land in the middle of the ready line.
    invocation.merge_stderr = false;
    Holder holder(ChildProcess::start(invocation));
    std::string output;
    char buffer[512];
    // A read may end inside the line, as in "\nready ab", so the loop goes on until a newline
    // follows the marker. The + 1 steps over the marker's own newline.
    while (output.find("\nready ") == std::string::npos ||
           output.find('\n', output.find("\nready ") + 1) == std::string::npos) {
        pollfd pfd{holder.process.output_fd(), POLLIN, 0};
        // Waits up to 20 seconds for each piece of output, so a stuck child fails the test instead
        // of hanging it.
        if (::poll(&pfd, 1, 20000) <= 0)
            throw std::runtime_error("holder did not report: " + output);
        ssize_t n = ::read(holder.process.output_fd(), buffer, sizeof(buffer));
        // Zero means the child closed its output, normally by ending before it got the lock.
        if (n <= 0) throw std::runtime_error("holder ended: " + output);
        output.append(buffer, static_cast<std::size_t>(n));
    }
    // 7 is the length of "\nready ", newline and space included; what follows is the token and
    // then the pid.
    std::istringstream line(output.substr(output.find("\nready ") + 7));
    int game = 0;
    line >> holder.token >> game;
    holder.game = game;
    return holder;
}

// kill only sends the signal. The wait makes sure the child is gone before the tests try the lock,
// which they do once, without retrying.
void kill_holder(Holder& holder) {
    holder.process.kill(SIGKILL);
    holder.process.wait();
}

TEST(LockProcesses, ChildHoldsABuildUntilKilled) {
    TempHome home;
    fs::path dir = home.root() / "games" / "build";
    fs::create_directories(dir);
    Holder holder = start_holder("instance", dir, "modrinth_pack_install");
    InstanceOperationCoordinator coordinator;
    try {
        coordinator.try_acquire(dir, "launch");
        FAIL() << "expected busy";
    } catch (const InstanceOperationBusy& busy) {
        // The error names what the holder is doing, not the "launch" that was refused.
        EXPECT_EQ(busy.active_kind(), "modrinth_pack_install");
        ASSERT_TRUE(busy.owner().has_value());
        EXPECT_EQ(busy.owner()->pid, holder.process.pid());
        EXPECT_EQ(busy.owner()->token, holder.token);
        EXPECT_EQ(busy.path(), dir);
    }
    // Other processes are not consulted for active_kind.
    EXPECT_FALSE(coordinator.active_kind(dir).has_value());

    kill_holder(holder);
    auto lease = coordinator.try_acquire(dir, "launch");  // free at once
    EXPECT_TRUE(lease->active());
}

TEST(LockProcesses, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TempHome home;
    fs::path dir = home.root() / "games" / "build";
    fs::create_directories(dir);
    Holder holder = start_holder("spawn", dir, "launch");
    // Must stop the test at 0: kill with pid 0 would hit the test program's own process group.
    ASSERT_GT(holder.game, 0);
    InstanceOperationCoordinator coordinator;
    EXPECT_THROW(coordinator.try_acquire(dir, "launch"), InstanceOperationBusy);
    kill_holder(holder);
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(::kill(holder.game, 0), 0) << "the stand-in game should still run";
    // Free although the game is still running, so the started program must not have inherited the
    // lock.
    EXPECT_NO_THROW(coordinator.try_acquire(dir, "launch"));
    ::kill(holder.game, SIGKILL);
}

TEST(LockProcesses, ChildHoldsTheSharedDirectory) {
    TempHome home;
    fs::path dir = home.root() / "minecraft";
    // The directory is not created beforehand; the holder must be able to lock one that does not
    // exist yet.
    Holder holder = start_holder("shared", dir, "minecraft_install");
    SharedResourceCoordinator shared;
    try {
        // Another kind of operation on the same directory conflicts as well.
        auto scope = shared.operation(dir, "java_runtime");
        FAIL() << "expected busy";
    } catch (const SharedResourceBusy& busy) {
        EXPECT_EQ(busy.active_kind(), "minecraft_install");
        ASSERT_TRUE(busy.owner().has_value());
        EXPECT_EQ(busy.owner()->pid, holder.process.pid());
    }
    kill_holder(holder);
    EXPECT_NO_THROW(shared.operation(dir, "java_runtime"));
}

}  // namespace
}  // namespace zv
