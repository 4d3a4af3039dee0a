#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_util.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"

namespace zv {

inline constexpr std::array<std::string_view, 3> STATE_FILENAMES = {"config.json", "profiles.json",
                                                                    "versions.json"};
inline constexpr std::array<std::string_view, 5> MINECRAFT_DIR_MARKERS = {
    "versions", "libraries", "assets", "runtime", "games"};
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
    static std::filesystem::path select_app_state_dir(
        const std::optional<std::filesystem::path>& candidate);
    static std::pair<std::filesystem::path, bool> select_minecraft_dir(
        const std::optional<std::filesystem::path>& candidate,
        const std::filesystem::path& app_state_dir);
    // Creates the folder with its parents and creates and removes one probe file in it.
    static bool is_writable_dir(const std::filesystem::path& dir);
};

// The resolved roots. app_dir and app_state_dir are always the same path.
struct LauncherPaths {
    std::filesystem::path app_dir;
    std::filesystem::path app_state_dir;
    std::filesystem::path minecraft_dir;
    std::filesystem::path games_dir;

    static LauncherPaths detect();
    bool operator==(const LauncherPaths&) const = default;
};

// The two process-wide overrides; only the path service sets them, after accepting a value.
struct PathOverrides {
    static std::optional<std::filesystem::path> app_state_dir();
    static std::optional<std::filesystem::path> minecraft_dir();
    static void set_app_state_dir(std::optional<std::filesystem::path> path);
    static void set_minecraft_dir(std::optional<std::filesystem::path> path);
};

// The project root of a development run, when one is found.
std::optional<std::filesystem::path> find_dev_root();

// Storage pointer files ("storage.json"), in their reading order.
std::vector<std::filesystem::path> storage_pointer_files();
std::optional<std::filesystem::path> read_storage_pointer();
void write_storage_pointer(const std::optional<std::filesystem::path>& dir);

}  // namespace zv
