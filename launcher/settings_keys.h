/*
 * Spells the members of the launcher's "config.json" once, so that code reading a setting and code
 * writing it use the same key. The constants carry no logic: a caller passes a key to the Config
 * store and supplies the default itself when the member is absent. The views refer to string
 * literals and stay valid for the whole run; Config takes std::string, so a caller converts a key
 * first.
 */
#pragma once

#include <string_view>

namespace zv {

// Keys of "config.json" and the defaults their readers supply. Defaults are never written.
namespace settings {
inline constexpr std::string_view LANG = "lang";  // "en_US"
// Read by StateStore::build between its two initialisations; an empty text counts as not set, and
// a directory the facade refuses has its key removed.
inline constexpr std::string_view MINECRAFT_GAME_DIR = "minecraft_game_dir";
inline constexpr std::string_view SETUP_WIZARD_COMPLETED = "setup_wizard_completed";  // "no"
inline constexpr std::string_view SETUP_WIZARD_VERSION = "setup_wizard_version";
inline constexpr std::string_view AUTO_UPDATE = "auto_update";      // "yes"
inline constexpr std::string_view CHECK_UPDATES = "check_updates";  // older, read first
inline constexpr std::string_view INCLUDE_BETA_UPDATES = "include_beta_updates";          // "no"
inline constexpr std::string_view CLOSE_LAUNCHER_ON_GAME = "close_launcher_on_game";      // "no"
inline constexpr std::string_view ASK_PROFILE_ON_LAUNCH = "ask_profile_on_launch";        // "no"
inline constexpr std::string_view SHOW_DIDEZUVIVO_VERSIONS = "show_didezuvivo_versions";  // "yes"
inline constexpr std::string_view COMPACT_SIDEBAR = "compact_sidebar";                    // "yes"
inline constexpr std::string_view UI_CLICK_SOUND_ENABLED = "ui_click_sound_enabled";      // "yes"
inline constexpr std::string_view UI_CLICK_SOUND = "ui_click_sound";  // "gate_latch_click"
inline constexpr std::string_view DEFAULT_MAX_RAM_GB = "default_max_ram_gb";
inline constexpr std::string_view DEFAULT_MIN_RAM_GB = "default_min_ram_gb";  // older, never read
inline constexpr std::string_view GPU_MODE_DEFAULT = "gpu_mode_default";      // "dgpu"
// A list, so it is read with Config::get; get_string answers its fallback for a value that is not
// text.
inline constexpr std::string_view CUSTOM_JAVA_VERSIONS = "custom_java_versions";      // []
inline constexpr std::string_view LAUNCHER_JAVA_VERSIONS = "launcher_java_versions";  // []
inline constexpr std::string_view LAUNCHER_JAVA_VERSIONS_LAST_SCAN =
    "launcher_java_versions_last_scan";  // 0
inline constexpr std::string_view REPORT_CONTACT = "report_contact";
inline constexpr std::string_view WORLD_BACKUPS_ENABLED = "world_backups_enabled";  // "no"
inline constexpr std::string_view WORLD_BACKUPS_DIR = "world_backups_dir";
inline constexpr std::string_view WORLD_BACKUPS_KEEP_COUNT = "world_backups_keep_count";  // 3
inline constexpr std::string_view LEGACY_SIGN_IN_KEYS[] = {
    "microsoft_client_id", "microsoft_redirect_url", "microsoft_client_secret", "auth_prompt_mode"};

inline constexpr std::string_view DEFAULT_LANG = "en_US";
inline constexpr std::string_view DEFAULT_CLICK_SOUND = "gate_latch_click";
// DEFAULT_CLICK_SOUND is the second entry, not the first, so index 0 must not be taken for the
// default.
inline constexpr std::string_view CLICK_SOUNDS[] = {"typewriter_soft_click", "gate_latch_click",
                                                    "plastic_bubble_click"};
inline constexpr int DEFAULT_WORLD_BACKUPS_KEEP_COUNT = 3;
}  // namespace settings

}  // namespace zv
