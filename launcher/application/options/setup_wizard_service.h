#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/game_folders.h"
#include "launcher/models/translator.h"
#include "launcher/storage/settings.h"

namespace zv {

class OsError;

class Config;
class LayoutOwner;

inline constexpr std::string_view SETUP_WIZARD_COMPLETED_KEY = settings::SETUP_WIZARD_COMPLETED;
inline constexpr std::string_view SETUP_WIZARD_VERSION_KEY = settings::SETUP_WIZARD_VERSION;
inline constexpr int SETUP_WIZARD_VERSION = 1;
inline constexpr std::array<std::string_view, 2> SUPPORTED_LANGUAGE_CODES = {"uk_UA", "en_US"};
// Besides the user's first choices, the Java list the program stores by itself within a second
// of its first start: a fresh settings file that holds it is still fresh.
inline constexpr std::array<std::string_view, 7> FIRST_RUN_KEYS = {
    settings::LANG,
    settings::AUTO_UPDATE,
    settings::CHECK_UPDATES,
    settings::COMPACT_SIDEBAR,
    settings::INCLUDE_BETA_UPDATES,
    settings::LAUNCHER_JAVA_VERSIONS,
    settings::LAUNCHER_JAVA_VERSIONS_LAST_SCAN};

// The game directory the program will use and the text to store for it (nothing for the
// default, a relative text inside the launcher-data directory, else the absolute path).
struct NormalizedMinecraftDir {
    std::filesystem::path path;
    std::optional<std::string> stored_value;
    bool operator==(const NormalizedMinecraftDir&) const = default;
};

// The rules behind the first-run setup and the game-directory setting. Stateless.
class SetupWizardService {
public:
    static bool should_open(const Config& config, const std::vector<std::string>& storage_issues);
    static void mark_completed(Config& config);
    static std::filesystem::path resolve_app_state_candidate(
        const std::filesystem::path& current_dir, const std::string& raw_value);
    static std::filesystem::path normalize_app_state_dir(const std::filesystem::path& current_dir,
                                                         const std::string& raw_value);
    static NormalizedMinecraftDir normalize_minecraft_dir(const std::filesystem::path& app_dir,
                                                          const std::string& raw_value);
    static std::filesystem::path default_world_backups_dir(
        const std::filesystem::path& minecraft_dir);
    static std::pair<std::filesystem::path, std::filesystem::path> derived_paths(
        const std::filesystem::path& app_state_dir);
    // Each issue is the label, ": " and the reason, in the words of `trans` (English without).
    static std::vector<std::string> storage_issues(
        const std::filesystem::path& app_state_dir, const std::filesystem::path& minecraft_dir,
        const std::string& launcher_label = "launcher data",
        const std::string& minecraft_label = "minecraft data", const Translate& trans = {});
    static std::optional<std::string> check_storage_candidate(
        const std::filesystem::path& directory, const Translate& trans = {});
    // What the player is told of a failed directory test or creation: the reason and the
    // directory (not the probe file), in the words of `trans`; the details go to the log.
    static std::string storage_error_text(const OsError& error, const Translate& trans = {});
    // Creates the directory and proves it writable; raises OsError, or NotUtf8Error (nothing
    // created) for a path whose text does not hold its name faithfully.
    static void ensure_writable(const std::filesystem::path& directory);
    // Saves the choices; raises NotUtf8Error as ensure_writable does, OsError, also when a settings
    // write fails (each change is saved at once, so those made before the failure stay stored; the
    // setup is then not marked completed). `layout` is the owner of the layout in force (the
    // facade), `config` the application's settings over it. The game directory is resolved
    // and probed once here and handed on as it is.
    static void apply_paths(LayoutOwner& layout, std::shared_ptr<Config> config,
                            const std::optional<std::string>& app_state_dir,
                            const std::string& minecraft_dir, const std::string& backups_dir,
                            const std::optional<std::string>& language = std::nullopt);
};

}  // namespace zv
