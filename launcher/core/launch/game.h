#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/process.h"
#include "gamelib/command.h"
#include "gamelib/game_directory.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/domain/action_result.h"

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

// The per-user store of Windows graphics preferences (the DirectX "UserGpuPreferences" key
// under HKEY_CURRENT_USER): one text value per executable path. Only Windows has one.
class GpuPreferenceRegistry {
public:
    virtual ~GpuPreferenceRegistry() = default;
    // Creates the key when missing and sets the value; raises on failure.
    virtual void set_user_gpu_preference(const std::string& executable,
                                         const std::string& value) = 0;
};

// The Windows store on Windows; null elsewhere, where nothing is written.
std::shared_ptr<GpuPreferenceRegistry> system_gpu_preference_registry();

// Where a launch connects to, after the server rule.
struct ServerTarget {
    std::string host;
    int port = 25565;
};

// Rewrites the server options of a launch: "server"/"port" for the command builder before
// 1.20.0; from 1.20.0 they are removed and the target answered for "--quickPlayMultiplayer".
std::optional<ServerTarget> apply_server_rule(nlohmann::json& options,
                                              const std::string& game_version);
// Whether a game version is 1.20.0 or later (its leading all-digit parts, padded with 0).
bool supports_quick_play(const std::string& game_version);

// The game launcher: starts a build as a watched child process, and keeps the class-level
// record of the games the launcher started, by game directory, and of the launch slots that
// stop a quick second start. The record lives as long as the process (a container restart
// keeps it) and is asked from any thread. Thread-safe.
class Game {
public:
    using Clock = std::function<double()>;  // monotonic seconds
    using Json = nlohmann::ordered_json;
    using Sleep = std::function<void(double seconds)>;

    static constexpr double LAUNCH_COOLDOWN_SECONDS = 3.0;
    static constexpr double EARLY_EXIT_SECONDS = 5.0;
    static constexpr int LOG_TAIL_LINES = 40;
    static constexpr std::string_view LAUNCH_DIAGNOSTICS_LOG = "zaruvavivediz-launch.log";
    static constexpr double AUTO_CLOSE_SECONDS = 5.0;
#ifdef _WIN32
    static constexpr unsigned WINDOWS_CREATE_NO_WINDOW = 0x08000000;
#else
    static constexpr unsigned WINDOWS_CREATE_NO_WINDOW = 0;
#endif

    // `mc_dir`: the shared game directory; none: the application's layout.
    explicit Game(std::shared_ptr<const LaunchServices> app,
                  std::optional<GameDirectory> mc_dir = std::nullopt);

    // Blocking; callers run it on a worker thread. The launch response.
    ActionResult start(const std::shared_ptr<Version>& version, bool allow_duplicate = false,
                       const std::optional<std::string>& profile_key = std::nullopt);

    // The steps the launch workflow runs.
    Json _build_opts(const std::shared_ptr<Version>& version, const Json& profile) const;
    // Whether the process started; when it did not for want of a Java that runs, why.
    // `known`: the Java runtime the verification checked, which the command takes as it is.
    LaunchStart _launch(const std::string& loader_id, const std::string& game_version,
                        const Json& options, const std::string& launch_key,
                        const std::shared_ptr<Version>& version,
                        const gamelib::KnownJava* known = nullptr);

    const GameDirectory& mc_dir() const noexcept { return _mc_dir; }
    const std::shared_ptr<const LaunchServices>& app() const noexcept { return _app; }

    // Seams: the auto-close pause and the Windows GPU preference store (null: none).
    void set_sleep(Sleep sleep) { _sleep = std::move(sleep); }
    void set_gpu_registry(std::shared_ptr<GpuPreferenceRegistry> registry) {
        _gpu_registry = std::move(registry);
    }
    // Stands in for the machine's memory limits of the heap rule.
    void set_memory_limits(std::function<MemoryLimits()> limits) { _limits = std::move(limits); }

    // The directory key of leases, slots and running games: resolved, case-folded where
    // paths ignore case; a relative directory lies under the shared game directory.
    static std::string launch_key(const std::filesystem::path& directory,
                                  const GameDirectory& minecraft_dir = {});
    // A build's game directory: its path, else its key, else its name, under the shared one.
    static std::filesystem::path version_game_dir(const Version& version,
                                                  const GameDirectory& minecraft_dir);
    // True while a registered process of that directory is alive. A relative directory lies
    // under `minecraft_dir`, which is therefore required; a relative one without it raises
    // InvalidArgument rather than being taken from the working directory.
    static bool is_game_dir_active(const std::filesystem::path& game_dir,
                                   const GameDirectory& minecraft_dir);
    // The same for a build's game directory (version_game_dir).
    static bool is_game_dir_active(const Version& version, const GameDirectory& minecraft_dir);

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

    void apply_gpu_preference(const Json& options, const std::vector<std::string>& command) const;
    void start_auto_close(const std::shared_ptr<GameProcess>& process) const;

    std::shared_ptr<const LaunchServices> _app;
    GameDirectory _mc_dir;
    Sleep _sleep;
    std::shared_ptr<GpuPreferenceRegistry> _gpu_registry;
    std::function<MemoryLimits()> _limits;
};

}  // namespace zv
