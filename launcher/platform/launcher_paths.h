#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_util.h"
#include "launcher/game_folders.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"

namespace zv {

inline constexpr std::array<std::string_view, 3> STATE_FILENAMES = {"config.json", "profiles.json",
                                                                    "versions.json"};
inline constexpr std::array<std::string_view, 5> MINECRAFT_DIR_MARKERS = {
    gamelib::VERSIONS_DIRNAME, gamelib::LIBRARIES_DIRNAME, gamelib::ASSETS_DIRNAME,
    gamelib::RUNTIME_DIRNAME, GAMES_DIRNAME};
inline constexpr std::string_view DEV_ROOT_DIRNAME = ".dev";
inline constexpr std::string_view APP_STATE_DIRNAME = PRODUCT_NAME;
inline constexpr std::string_view APP_STATE_POINTER_FILENAME = "storage.json";
inline constexpr std::string_view APP_STATE_POINTER_KEY = "app_state_dir";
inline constexpr std::string_view MINECRAFT_DIR_CONFIG_KEY = settings::MINECRAFT_GAME_DIR;
inline constexpr std::array<std::string_view, 2> SETUP_WIZARD_CONFIG_KEYS = {
    settings::SETUP_WIZARD_COMPLETED, settings::SETUP_WIZARD_VERSION};
inline constexpr std::string_view WRITE_PROBE_PREFIX = ".zaruvavivediz-write-test-";

bool is_packaged_build();

// Per-user base folders of the running (or stood-in) system.
struct UserFolders {
    static std::filesystem::path data_home();
    static std::filesystem::path config_home();
    static std::filesystem::path cache_home();
    static std::filesystem::path state_home();
    static std::filesystem::path local_data_home();
    static std::filesystem::path roaming_data_home();
    static std::filesystem::path profile_home();
    static std::filesystem::path program_files_home();
    static std::filesystem::path sidecar_dir();
};

// Default directories and the rules for acceptable storage locations.
class PathPolicy {
public:
    static std::filesystem::path default_app_state_dir();
    static std::filesystem::path default_app_state_dir_for(const std::filesystem::path& candidate);
    static std::filesystem::path default_minecraft_dir(const std::filesystem::path& app_state_dir);
    static std::filesystem::path default_cache_dir();
    static std::filesystem::path default_log_dir();
    static bool is_runtime_package_path(const std::filesystem::path& path);
    static bool is_safe_storage_path(const std::filesystem::path& path);
    // The same rule for a directory resolved already; resolves nothing.
    static bool is_safe_storage_path(const GameDirectory& dir);
    static std::filesystem::path select_app_state_dir(
        const std::optional<std::filesystem::path>& candidate);
    static std::pair<std::filesystem::path, bool> select_minecraft_dir(
        const std::optional<std::filesystem::path>& candidate,
        const std::filesystem::path& app_state_dir);
    // The game-directory selection done once: the candidate is resolved once and probed once,
    // and the answer carries its identity key.
    static std::pair<GameDirectory, bool> select_game_directory(
        const std::optional<std::filesystem::path>& candidate,
        const std::filesystem::path& app_state_dir);
    // Creates the folder with its parents and creates and removes one probe file in it.
    static bool is_writable_dir(const std::filesystem::path& dir);
    // Creates and removes one probe file in the existing folder; raises OsError.
    static void probe_writable(const std::filesystem::path& dir);
    // Tests watch the probes (which folder, on which thread); null stops watching.
    static void set_probe_observer(std::function<void(const std::filesystem::path&)> observer);
};

// The two run-time overrides. The path service holds them and hands them to detection; a
// value is stored there only after it was accepted.
struct PathOverrides {
    std::optional<std::filesystem::path> app_state_dir;
    std::optional<std::filesystem::path> minecraft_dir;
};

// The resolved roots. app_dir and app_state_dir are always the same path; game_directory is
// minecraft_dir as a typed value (its identity key for leases and lock files).
struct LauncherPaths {
    std::filesystem::path app_dir;
    std::filesystem::path app_state_dir;
    std::filesystem::path minecraft_dir;
    std::filesystem::path games_dir;
    GameDirectory game_directory;

    static LauncherPaths detect(const PathOverrides& overrides = {});
    // The layout of a launcher-data directory and its (already resolved) game directory.
    static LauncherPaths of(const std::filesystem::path& app_state_dir, GameDirectory game);
    // The launcher-data directory that detection chooses under these overrides.
    static std::filesystem::path detect_app_state_dir(const PathOverrides& overrides);
    bool operator==(const LauncherPaths&) const = default;
};

// The project root of a development run, when one is found.
std::optional<std::filesystem::path> find_dev_root();

// Makes `dir` (created with its parents) the process working directory; raises OsError.
// Detection keeps searching from the directory the process started in, so entering the
// launcher-data directory does not move it.
void enter_working_directory(const std::filesystem::path& dir);

// Storage pointer files ("storage.json"), in their reading order.
std::vector<std::filesystem::path> storage_pointer_files();
std::optional<std::filesystem::path> read_storage_pointer();
void write_storage_pointer(const std::optional<std::filesystem::path>& dir);

}  // namespace zv
