/*
 * Decides whether the setup wizard must open, turns typed folder names into usable directories and
 * applies the user's choices. The resolve and normalize methods steer away from unsafe folders and
 * from folders already holding other files, and the check methods describe problems as translated
 * text without creating the folder. apply_paths then does the real work in a fixed order: launcher
 * directory, game directory, backups, language and finally the completion mark. Its failures are
 * thrown, so a setup that broke off is not marked as completed.
 */
#include "launcher/application/options/setup_wizard_service.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/path_service.h"
#include "launcher/product.h"
#include "launcher/storage/config.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The user's text as a path, not yet resolved: "~" expanded, relative to `base`; blank gives
// `base`.
fs::path user_path_text(const fs::path& base, const std::string& raw) {
    std::string text = trim_blanks(raw);
    if (text.empty()) return base;
    // Expanded before the absolute test, since "~/games" is itself a relative path and would
    // otherwise end up below base.
    fs::path path = expand_user(text);
    if (!path.is_absolute()) path = base / path;
    return path;
}

// The same, resolved.
fs::path user_path(const fs::path& base, const std::string& raw) {
    return safe_resolve(user_path_text(base, raw));
}

bool non_empty_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened counts as empty, so the callers take it as chosen and do not
    // move to a subfolder.
    return !ec && it != fs::directory_iterator();
}

bool has_any(const fs::path& dir, auto names) {
    std::error_code ec;
    for (auto name : names) {
        // symlink_status looks at the link itself, so a marker that is a dangling link still
        // counts as present.
        if (fs::exists(fs::symlink_status(dir / std::string(name), ec))) return true;
    }
    return false;
}

bool holds_state_file(const fs::path& dir) {
    std::error_code ec;
    for (auto name : STATE_FILENAMES) {
        // Unlike has_any this follows links and wants a regular file; a directory of the same name
        // does not count.
        if (fs::is_regular_file(dir / std::string(name), ec)) return true;
    }
    return false;
}

// The probe's reason, or nothing.
std::optional<std::string> probe(const fs::path& dir, const Translate& trans) {
    try {
        PathPolicy::probe_writable(dir);
    } catch (const OsError& error) {
        return SetupWizardService::storage_error_text(error, trans);
    }
    return std::nullopt;
}

// The normalised game directory as a typed value: the user's text is resolved once, and
// every comparison after that goes by identity keys.
struct NormalizedGameDirectory {
    GameDirectory dir;
    // The text for the settings: relative when inside the launcher directory, absolute elsewhere,
    // and none for the default.
    std::optional<std::string> stored_value;
};

// Picks the game directory in three steps: blank or unsafe text gives the default, a folder full
// of foreign files gives a subfolder, and the rest is taken as it stands. The result is then
// compared with the default and the launcher directory to choose the text to store.
NormalizedGameDirectory normalize_game_directory(const fs::path& app_dir,
                                                 const std::string& raw_value) {
    const GameDirectory app = GameDirectory::resolve(app_dir);
    const GameDirectory default_dir =
        GameDirectory::resolve(PathPolicy::default_minecraft_dir(app_dir));
    GameDirectory dir = trim_blanks(raw_value).empty()
                            ? default_dir
                            : GameDirectory::resolve(user_path_text(app_dir, raw_value));
    if (!PathPolicy::is_safe_storage_path(dir)) {
        dir = default_dir;
    } else if (non_empty_dir(dir.path()) &&
               ascii_lower(dir.path().filename().string()) != "minecraft" &&
               !has_any(dir.path(), MINECRAFT_DIR_MARKERS)) {
        // The launcher's own folder, or one bearing the product name, needs only "minecraft"
        // added. Another occupied folder, say /data, gets the product name in between as well, so
        // the game's files do not mix with what is there.
        if (dir == app ||
            ascii_lower(dir.path().filename().string()) == ascii_lower(std::string(PRODUCT_NAME))) {
            dir = GameDirectory::resolve(dir.path() / "minecraft");
        } else {
            dir = GameDirectory::resolve(dir.path() / std::string(PRODUCT_NAME) / "minecraft");
        }
    }
    if (dir == default_dir) return {std::move(dir), std::nullopt};
    const fs::path& base = app.path();
    // With the launcher in /app, /app/games/mc is stored as games/mc. The launcher directory
    // itself is left out, as its relative form would be just ".".
    if (is_within_lexically(dir.path(), base) && !(dir == app)) {
        std::string relative = dir.path().lexically_relative(base).string();
        return {std::move(dir), std::move(relative)};
    }
    // Taken before the return, because dir is moved from there before the second member is built.
    std::string absolute = dir.path().string();
    return {std::move(dir), std::move(absolute)};
}

Config::Map completion_settings() {
    // should_open looks for this "yes", ignoring letter case.
    return {{std::string(SETUP_WIZARD_COMPLETED_KEY), "yes"},
            {std::string(SETUP_WIZARD_VERSION_KEY), SETUP_WIZARD_VERSION}};
}

// The wizard must learn of a settings write that failed, unlike the settings' other writers,
// so each of its changes is saved at once and a failure raises.
void store_setting(Config& config, const std::string& key, const std::string& value) {
    config.set(key, value, false);
    config.save_or_raise();
}

void remove_setting(Config& config, const std::string& key) {
    config.remove(key, false);
    config.save_or_raise();
}

// A completion that did not reach the file is taken back, so no later save of another setting
// records a setup that failed.
void mark_completed_or_raise(Config& config) {
    const Config::Map completion = completion_settings();
    // Holds only the keys that were set before, so the rollback can tell a value to restore from a
    // key to remove.
    Config::Map before = Config::Map::object();
    for (auto it = completion.begin(); it != completion.end(); ++it) {
        if (config.contains(it.key())) before[it.key()] = config.get(it.key());
    }
    config.update(completion, false);
    try {
        config.save_or_raise();
    } catch (...) {
        for (auto it = completion.begin(); it != completion.end(); ++it) {
            if (before.contains(it.key())) {
                config.set(it.key(), before[it.key()], false);
            } else {
                config.remove(it.key(), false);
            }
        }
        // Passes the original exception on once the values in memory are as they were.
        throw;
    }
}

}  // namespace

bool SetupWizardService::should_open(const Config& config,
                                     const std::vector<std::string>& storage_issues) {
    // Storage problems open the wizard even when setup was completed earlier.
    if (!storage_issues.empty()) return true;
    auto completed = config.get(std::string(SETUP_WIZARD_COMPLETED_KEY), "no");
    // A value that is not a string is compared by its JSON text, so true does not count as "yes".
    std::string text = completed.is_string() ? completed.get<std::string>() : completed.dump();
    if (ascii_lower(text) == "yes") return false;
    // Without the completion mark, a key outside FIRST_RUN_KEYS shows that the settings are
    // already in use, and the wizard stays closed.
    for (const auto& key : config.keys()) {
        if (std::find(FIRST_RUN_KEYS.begin(), FIRST_RUN_KEYS.end(), key) == FIRST_RUN_KEYS.end()) {
            return false;
        }
    }
    return true;
}

// Unlike mark_completed_or_raise, this does not go through save_or_raise and takes nothing back.
void SetupWizardService::mark_completed(Config& config) { config.update(completion_settings()); }

// Adds a product folder when the chosen one is occupied by something other than launcher state. An
// unsafe path is returned unchanged for the caller to judge. The answer depends on the disk: an
// empty /data/x is returned as it is, but once it holds a minecraft folder and no state file, a
// second call goes one level deeper.
fs::path SetupWizardService::resolve_app_state_candidate(const fs::path& current_dir,
                                                         const std::string& raw_value) {
    fs::path path = user_path(current_dir, raw_value);
    if (PathPolicy::is_safe_storage_path(path) && non_empty_dir(path) &&
        ascii_lower(path.filename().string()) != ascii_lower(std::string(PRODUCT_NAME)) &&
        !holds_state_file(path)) {
        return safe_resolve(path / std::string(PRODUCT_NAME));
    }
    return path;
}

fs::path SetupWizardService::normalize_app_state_dir(const fs::path& current_dir,
                                                     const std::string& raw_value) {
    fs::path path = resolve_app_state_candidate(current_dir, raw_value);
    // Here an unsafe choice is silently replaced by the default; storage_issues reports one
    // instead.
    if (!PathPolicy::is_safe_storage_path(path)) return PathPolicy::default_app_state_dir();
    return path;
}

NormalizedMinecraftDir SetupWizardService::normalize_minecraft_dir(const fs::path& app_dir,
                                                                   const std::string& raw_value) {
    NormalizedGameDirectory game = normalize_game_directory(app_dir, raw_value);
    return {game.dir.path(), std::move(game.stored_value)};
}

fs::path SetupWizardService::default_world_backups_dir(const fs::path& minecraft_dir) {
    return default_world_backups_folder(minecraft_dir);
}

// Returns the game directory first and the backups folder worked out from it second, both
// following from the launcher directory alone.
std::pair<fs::path, fs::path> SetupWizardService::derived_paths(const fs::path& app_state_dir) {
    fs::path minecraft = PathPolicy::default_minecraft_dir(app_state_dir);
    return {minecraft, default_world_backups_dir(minecraft)};
}

std::vector<std::string> SetupWizardService::storage_issues(const fs::path& app_state_dir,
                                                            const fs::path& minecraft_dir,
                                                            const std::string& launcher_label,
                                                            const std::string& minecraft_label,
                                                            const Translate& trans) {
    std::vector<std::string> issues;
    for (const auto& [dir, label] :
         {std::pair{app_state_dir, launcher_label}, std::pair{minecraft_dir, minecraft_label}}) {
        // Tested first, so an unsafe directory is reported without being probed. An empty list
        // means that neither directory has a problem.
        if (!PathPolicy::is_safe_storage_path(dir)) {
            issues.push_back(fmt::format(
                "{}: {}", label,
                translated_or(trans, "storage_issue_unsafe", {}, "unsafe package directory")));
        } else if (auto issue = check_storage_candidate(dir, trans)) {
            issues.push_back(fmt::format("{}: {}", label, *issue));
        }
    }
    return issues;
}

// Returns the reason a folder cannot be used, or none. The folder need not exist: for /data/a/b
// with only /data present, the write test runs in /data and a/b is not created.
std::optional<std::string> SetupWizardService::check_storage_candidate(const fs::path& directory,
                                                                       const Translate& trans) {
    const fs::path dir = safe_resolve(expand_user(directory));
    // Before the probe: nothing is written in a folder that cannot be kept.
    if (!is_faithful_path_text(dir.string())) return not_utf8_folder_text(trans, dir.string());
    const Placeholders named{{"path", dir.string()}};
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        return translated_or(trans, "storage_issue_not_directory", named,
                             "{path} exists and is not a directory");
    }
    std::optional<fs::path> probe_dir;
    if (fs::is_directory(dir, ec)) {
        probe_dir = dir;
    } else {
        // Climbs to the nearest existing ancestor and stops there, whatever it is. If that is a
        // file, probe_dir stays empty and the missing-parent text is returned. The root is its own
        // parent, which ends the climb.
        for (fs::path parent = dir.parent_path();; parent = parent.parent_path()) {
            if (fs::exists(parent, ec)) {
                if (fs::is_directory(parent, ec)) probe_dir = parent;
                break;
            }
            if (parent == parent.parent_path() || parent.empty()) break;
        }
    }
    if (!probe_dir)
        return translated_or(trans, "storage_issue_no_parent", named,
                             "{path} has no existing writable parent directory");
    return probe(*probe_dir, trans);
}

// The log gets the raw error, while the returned text is translated for the player.
std::string SetupWizardService::storage_error_text(const OsError& error, const Translate& trans) {
    Logger::warning(fmt::format("Storage test failed: {}", error.what()));
    fs::path path = error.path();
    // The probe's own name means nothing to the player: the folder it was written in does.
    if (path.filename().string().starts_with(WRITE_PROBE_PREFIX)) path = path.parent_path();
    return shown_os_error(trans, error, path);
}

// Throws where check_storage_candidate returns text. The name is tested before the folder is made,
// so none is left behind that cannot be kept, and the probe comes last because it needs the folder
// to exist.
void SetupWizardService::ensure_writable(const fs::path& directory) {
    if (!is_faithful_path_text(directory.string())) throw NotUtf8Error(directory.string());
    ensure_directory(directory);
    PathPolicy::probe_writable(directory);
}

void SetupWizardService::apply_paths(LayoutOwner& layout, std::shared_ptr<Config> config,
                                     const std::optional<std::string>& app_state_dir,
                                     const std::string& minecraft_dir,
                                     const std::string& backups_dir,
                                     const std::optional<std::string>& language) {
    const fs::path current = safe_resolve(layout.paths().app_state_dir);
    // A missing or blank field keeps the current launcher directory.
    const std::string wanted =
        app_state_dir && !trim_blanks(*app_state_dir).empty() ? *app_state_dir : current.string();
    // The directory as the caller chose it: the wizard resolved the field before it made the
    // folders, and resolving again would move the data into a folder inside the one just made.
    fs::path target = user_path(current, wanted);
    if (!PathPolicy::is_safe_storage_path(target)) target = PathPolicy::default_app_state_dir();
    ensure_writable(target);

    if (!same_path(target, current)) {
        for (auto name : STATE_FILENAMES) {
            std::error_code ec;
            if (!fs::is_regular_file(current / std::string(name), ec)) continue;
            // State already in the target wins and is not overwritten; even a dangling link there
            // counts as present.
            if (fs::exists(fs::symlink_status(target / std::string(name), ec))) continue;
            copy_state_file(current, target, name);
        }
        // Switched only after the copying, so a failed copy leaves the layout on the old
        // directory.
        layout.set_app_state_dir_override(target.string(), true);
        // From here on the choices go to the settings in the new directory. The pointer was passed
        // by value, so the caller's own Config object is not replaced.
        config = std::make_shared<Config>(nullptr, target / "config.json");
    } else if (!config) {
        config = std::make_shared<Config>(nullptr, current / "config.json");
    }

    // The one resolution and the one probe of the chosen game directory; the path service
    // publishes this very value, and leases and lock files take its identity key from there.
    const NormalizedGameDirectory game = normalize_game_directory(target, minecraft_dir);
    // Made and tested before it is published, so the layout is not pointed at a game directory
    // that cannot be written.
    ensure_writable(game.dir.path());
    layout.set_minecraft_dir_override(game.dir, !game.stored_value);
    // For the default an older entry must go, or it would still name the previous folder.
    if (!game.stored_value) {
        remove_setting(*config, std::string(MINECRAFT_DIR_CONFIG_KEY));
    } else {
        store_setting(*config, std::string(MINECRAFT_DIR_CONFIG_KEY), *game.stored_value);
    }

    // A blank field means the default folder (taken literally it would be the game directory).
    const fs::path& game_path = game.dir.path();
    const fs::path default_backups = safe_resolve(default_world_backups_dir(game_path));
    // A relative entry is taken from the game directory, not from the launcher directory.
    const fs::path backups =
        trim_blanks(backups_dir).empty() ? default_backups : user_path(game_path, backups_dir);
    ensure_writable(backups);
    // Typing out the default folder has the same effect as leaving the field blank: no setting is
    // kept.
    if (same_path(backups, default_backups)) {
        remove_setting(*config, "world_backups_dir");
    } else {
        store_setting(*config, "world_backups_dir", backups.string());
    }

    // A missing or unsupported language code is skipped without an error, leaving the stored one
    // alone.
    if (language && std::find(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(),
                              *language) != SUPPORTED_LANGUAGE_CODES.end()) {
        store_setting(*config, "lang", *language);
    }
    // Must stay last: each step above can throw, and the mark would then claim a setup that was
    // not carried out.
    mark_completed_or_raise(*config);
}

}  // namespace zv
