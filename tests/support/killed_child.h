#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace zv::testing {

// A real process killed at a chosen point: `body` runs in a forked child, and a seam or hook
// inside it calls `die_here()` where the kill falls. Nothing of the child's memory comes back;
// only what it left on disk does.
inline constexpr int CHILD_KILLED = 42;
inline constexpr int CHILD_FINISHED = 43;
inline constexpr int CHILD_BROKE = 44;

[[noreturn]] inline void die_here() { ::_exit(CHILD_KILLED); }

// Where a child's sync observer (detail::set_sync_observer) kills it: at the first sync of a
// file whose name begins with `file_prefix` (a temporary file synced before its rename), or of
// `folder` (synced after a rename into it) once `present` exists, when that is given. Nothing
// fires until `armed`.
struct SyncKill {
    std::string file_prefix;
    std::filesystem::path folder;
    std::filesystem::path present;
    bool armed = true;
};
inline SyncKill sync_kill;

inline void die_at_sync_kill(const std::filesystem::path& synced) {
    namespace fs = std::filesystem;
    if (!sync_kill.armed) return;
    std::error_code ec;
    if (!sync_kill.file_prefix.empty() &&
        synced.filename().string().starts_with(sync_kill.file_prefix))
        die_here();
    if (!sync_kill.folder.empty() && fs::equivalent(synced, sync_kill.folder, ec) &&
        (sync_kill.present.empty() || fs::exists(sync_kill.present, ec)))
        die_here();
}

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
