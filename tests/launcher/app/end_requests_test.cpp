// A SIGTERM or SIGHUP that comes once the window and its loop are gone, while the end waits
// for background work (a worker still on the network): it ends the process at once when no
// store write is in flight, and once the write has landed when one is. Each run is a child
// process of its own, ending in a wait that only the signal can cut.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/durable_write.h"
#include "launcher/app_end_requests.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A hang guard, not a timing check.
constexpr auto TEARDOWN_WAIT = std::chrono::seconds(20);

struct ChildPipe {
    int ends[2] = {-1, -1};
    ChildPipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~ChildPipe() {
        for (int end : ends)
            if (end >= 0) ::close(end);
    }
    void tell() const { [[maybe_unused]] auto n = ::write(ends[1], "x", 1); }
    // Waits for a byte; false when the other side went first.
    bool wait() const {
        char byte = 0;
        return ::read(ends[0], &byte, 1) == 1;
    }
};

// The child's status once it ended, or nothing when it still ran after the guard (it is
// then killed).
std::optional<int> child_status(pid_t child) {
    const auto until = std::chrono::steady_clock::now() + TEARDOWN_WAIT;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::poll(nullptr, 0, 20);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
}

bool child_running(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == 0;
}

// The end of a launcher whose loop has returned and whose teardown waits with nothing to cut
// it short; with `write_held`, a store write is in flight until the parent lets it go.
[[noreturn]] void tear_down_in_child(const ChildPipe& ready, const ChildPipe& seen,
                                     const ChildPipe& release, const fs::path& landed,
                                     bool write_held) {
    ui::install_end_request_handlers();
    if (write_held) {
        ChildPipe started;
        std::thread([&started, &release, landed] {
            DurableWrite writing;
            started.tell();
            release.wait();
            testing::write_file(landed, "landed");
        }).detach();
        started.wait();
    }
    ui::end_on_requests_while_ending(0, [&seen](int) { seen.tell(); });
    ready.tell();
    while (true) ::pause();
}

TEST(EndRequestsWhileEnding, ASignalEndsTheTeardownAtOnceOrOnceTheWriteInFlightLanded) {
    for (const bool write_held : {false, true}) {
        for (const int number : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(::testing::Message()
                         << (number == SIGTERM ? "SIGTERM" : "SIGHUP")
                         << (write_held ? ", a write in flight" : ", no write in flight"));
            testing::TempHome home;
            const fs::path landed = home.root() / "landed";
            ChildPipe ready, seen, release;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) tear_down_in_child(ready, seen, release, landed, write_held);
            ASSERT_TRUE(ready.wait());

            ::kill(child, number);
            if (write_held) {
                ASSERT_TRUE(seen.wait());
                EXPECT_TRUE(child_running(child)) << "ended before the write landed";
                release.tell();
            }
            const auto status = child_status(child);
            ASSERT_TRUE(status) << "the signal did not end the teardown";
            EXPECT_EQ(*status, 0);
            EXPECT_EQ(fs::exists(landed), write_held);
        }
    }
}

}  // namespace
}  // namespace zv
