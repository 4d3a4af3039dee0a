#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv {

class AppContext;
class GameProcess;
class Version;

// What the process start hands to the watcher of one started game.
struct LaunchMonitorInput {
    std::shared_ptr<GameProcess> process;
    std::filesystem::path game_dir;                        // the process's working directory
    std::optional<std::filesystem::path> diagnostics_log;  // the launch log, when written
    std::string loader_id;
    std::string mc_ver;
    std::string launch_key;
    std::shared_ptr<Version> version;  // may be null
    // Wall clock at the process start: the freshness reference of the game's log files.
    std::optional<std::chrono::system_clock::time_point> launch_started_at;
    // The launch's own access token, masked in the log tails the monitor copies; empty: none.
    std::string access_token{};
    // When the game was started on the system's Java because no managed runtime was there for
    // it: that Java, and the Java the version asks for ("Java 21"). Empty otherwise.
    std::string system_java{};
    std::string java_version{};
    // The older Java that system's Java states it is ("Java 17"); empty when not known older.
    std::string system_java_older{};
    // Seams for tests: the start-up wait and the monotonic clock in seconds; empty: the real
    // ones.
    std::function<void(double seconds)> sleep{};
    std::function<double()> monotonic_clock{};
};

// The body of the monitor thread of one game: waits for the process, handles a failed start,
// and always releases the process from the running-game registry. Raises nothing.
void monitor_launch_process(AppContext& app, LaunchMonitorInput input);

}  // namespace zv
