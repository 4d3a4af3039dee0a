#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "gamelib/game_directory.h"

namespace zv {

using gamelib::GameDirectory;
class Version;

// A started game as the running-game registry sees it: alive while polling gives no exit code.
class GameProcessHandle {
public:
    virtual ~GameProcessHandle() = default;
    // The exit code once it ended; may raise when the state cannot be read.
    virtual std::optional<int> poll() = 0;
};

// One game process, shared between the registry and its launch monitor: it owns the child and
// its reaping, so the monitor's wait and a registry poll never both reap it. Thread-safe.
class GameProcess final : public GameProcessHandle {
public:
    explicit GameProcess(ChildProcess child);

    std::optional<int> poll() override;
    // Blocks until the child ended, then reaps it; answers its exit code.
    int wait();
    pid_t pid() const noexcept { return _pid; }
    // The child, for reading its output; not for waiting on it.
    ChildProcess& child() noexcept { return _child; }

private:
    std::mutex _mutex;
    ChildProcess _child;
    pid_t _pid;
};

// The outcome of asking for a launch slot.
struct LaunchSlot {
    bool accepted = false;
    double remaining_seconds = 0;  // when refused
};

// The game launcher's class-level record of the games the launcher started, by game
// directory, and of the launch slots that stop a quick second start. It lives as long as the
// process (a container restart keeps it) and is asked from any thread. Thread-safe.
class Game {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    static constexpr double LAUNCH_COOLDOWN_SECONDS = 3.0;

    // The directory key of leases, slots and running games: resolved, case-folded where
    // paths ignore case; a relative directory lies under the shared game directory.
    static std::string launch_key(const std::filesystem::path& directory,
                                  const GameDirectory& minecraft_dir = {});
    // A build's game directory: its path, else its key, else its name, under the shared one.
    static std::filesystem::path version_game_dir(const Version& version,
                                                  const GameDirectory& minecraft_dir);
    // True while a registered process of that directory is alive.
    static bool is_game_dir_active(const std::filesystem::path& game_dir,
                                   const GameDirectory& minecraft_dir = {});

    static LaunchSlot acquire_launch_slot(const std::string& key);
    static void release_launch_slot(const std::string& key);
    static void register_process(const std::string& key,
                                 std::shared_ptr<GameProcessHandle> process);
    // Releases one process (by identity), or the whole key without one.
    static void release_process(const std::string& key,
                                const std::shared_ptr<GameProcessHandle>& process = nullptr);

    // The clock slots age by; null restores the steady clock.
    static void set_clock(Clock clock);
    // Forgets every slot and process (tests).
    static void reset_registry();

private:
    struct Registry;
    static Registry& registry();
};

}  // namespace zv
