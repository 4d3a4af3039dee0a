#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zv::testing {

// A real process killed at a chosen point: `body` runs in a forked child, and a seam or hook
// inside it calls `die_here()` where the kill falls. Nothing of the child's memory comes back;
// only what it left on disk does.
inline constexpr int CHILD_KILLED = 42;
inline constexpr int CHILD_FINISHED = 43;
inline constexpr int CHILD_BROKE = 44;

[[noreturn]] inline void die_here() { ::_exit(CHILD_KILLED); }

// The child's exit code: CHILD_KILLED when it died at the point, CHILD_FINISHED when `body`
// returned, CHILD_BROKE when it raised; -1 when it ended otherwise.
inline int run_in_killed_child(const std::function<void()>& body) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int code = CHILD_FINISHED;
        try {
            body();
        } catch (...) {
            code = CHILD_BROKE;
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace zv::testing
