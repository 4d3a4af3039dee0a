/*
 * Decides which launcher-data and game directories are in force, hands them to readers as
 * immutable snapshots, and carries data from older locations into the current ones. PathService
 * builds a new PathLayout for each change and swaps it into PathPublication under a mutex, while
 * PathsView reads whatever is current. Migration runs in two stages: migrate_legacy_app_state()
 * copies missing state files from the legacy roots, then preserve_game_directory() uses the
 * migrated config.json and the ranked roots to copy or record the old game directory. Migration
 * changes files on disk and publishes no layout itself.
 */
#include "launcher/platform/path_service.h"
#include "base/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/platform.h"
#include "base/time_text.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a failed lookup, such as a missing path or a denied folder, into
// false instead of an exception.
bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool holds_state_file(const fs::path& dir) {
    for (auto name : STATE_FILENAMES) {
        if (is_file(dir / std::string(name))) return true;
    }
    return false;
}

// A default-constructed iterator is the end iterator, so an opened folder that equals it has no
// entries. A folder that cannot be opened counts as empty.
bool non_empty_dir(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    return !ec && it != fs::directory_iterator();
}

// The settings map being repaired during one migration.
struct MigratedConfig {
    fs::path path;
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    bool changed = false;

    // Removes the directory key together with the setup wizard's keys. The change flag is set only
    // when a key was really there, so write_if_changed() leaves an unaffected settings file alone.
    void clear_override() {
        std::vector<std::string_view> keys = {MINECRAFT_DIR_CONFIG_KEY};
        keys.insert(keys.end(), SETUP_WIZARD_CONFIG_KEYS.begin(), SETUP_WIZARD_CONFIG_KEYS.end());
        for (auto key : keys) {
            if (map.erase(std::string(key)) > 0) changed = true;
        }
    }

    // Written through the atomic write in the migration's own form, so a crash never leaves a
    // half settings file.
    bool write() {
        try {
            atomic_write_json(path, map, json_formats::migrated_config);
            // Reset only after the write succeeded, so a failed write leaves the change pending
            // for a later write_if_changed().
            changed = false;
            return true;
        } catch (const std::exception& e) {
            Logger::warning(
                fmt::format("Unable to update migrated config '{}': {}", path.string(), e.what()));
            return false;
        }
    }

    void write_if_changed() {
        if (changed) write();
    }
};

// The policy's yes counts only when the directory it selected is the one asked about; an accepted
// substitute is treated as a refusal.
bool acceptable(const fs::path& dir, const fs::path& target) {
    auto [selected, accepted] = PathPolicy::select_minecraft_dir(dir, target);
    return accepted && same_path(selected, dir);
}

// Game files are many: copied plainly (content, permission bits, modification time); a copy
// cut short is redone by the next attempt, which overwrites files in folders.
void copy_file_into(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) OsError::raise(ec, source, "copy");
    // The modification time is best effort: failing to read or set it is ignored, while a failed
    // content copy above raises and ends the migration attempt.
    auto mtime = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(destination, mtime, ec);
}

// Copies a tree, merging into what is there and overwriting files of the same name. Links to
// folders are not followed, so a link loop cannot make the copy endless.
void copy_tree(const fs::path& source, const fs::path& destination) {
    ensure_directory(destination);
    for (const auto& entry : fs::directory_iterator(source)) {
        fs::path target = destination / entry.path().filename();
        // is_directory() follows links, so this test has to come before the recursion. A link to a
        // regular file passes is_regular_file() below and arrives as a plain copy of its content.
        if (entry.is_symlink() && entry.is_directory()) continue;
        if (entry.is_directory()) {
            copy_tree(entry.path(), target);
        } else if (entry.is_regular_file()) {
            copy_file_into(entry.path(), target);
        }
    }
}

void write_marker(const fs::path& default_dir, const fs::path& source) {
    nlohmann::ordered_json marker;
    marker["schema"] = 1;
    marker["source"] = source.string();
    marker["started_at"] = utc_now_iso_text();
    // has_game_content() looks only for the presence of this file, not at its fields, so the
    // directory counts as empty from this write until the marker is removed.
    atomic_write_json(default_dir / std::string(MIGRATION_MARKER_FILENAME), marker,
                      json_formats::metadata);
}

// Moves (copies) a legacy default game directory `dir` to `target`'s default place.
bool move_to_default(const fs::path& dir, const fs::path& target,
                     const std::optional<fs::path>& root) {
    fs::path source = safe_resolve(dir);
    // The refusals come before anything is written: only a recognised legacy default is moved, so
    // a directory the user picked elsewhere is left to record_directory() or to the existing
    // setting.
    if (!is_legacy_default_game_dir(source, target, root)) return false;
    if (!PathPolicy::is_safe_storage_path(source)) {
        Logger::warning(
            fmt::format("Skipped unsafe legacy Minecraft directory: {}", source.string()));
        return false;
    }
    fs::path default_dir = safe_resolve(PathPolicy::default_minecraft_dir(target));
    if (!acceptable(default_dir, target)) return false;
    // Content already at the default place wins. Nothing is copied or merged, and true tells the
    // caller that the default can be used.
    if (has_game_content(default_dir)) return true;
    if (!has_game_content(source)) return false;
    try {
        ensure_directory(default_dir);
        // The marker must exist before the first entry is copied. If the process dies after 3 of
        // 10 entries, the marker is still there, the default directory counts as empty, and the
        // next run copies again instead of stopping at the check above.
        write_marker(default_dir, source);
        for (const auto& entry : fs::directory_iterator(source)) {
            fs::path name = entry.path().filename();
            if (name == MIGRATION_MARKER_FILENAME) continue;
            fs::path destination = default_dir / name;
            if (entry.is_symlink() && entry.is_directory()) continue;
            if (entry.is_directory()) {
                copy_tree(entry.path(), destination);
            } else if (entry.is_regular_file()) {
                // A loose file already at the destination is kept, unlike files inside folders,
                // which copy_tree() overwrites. symlink_status() does not follow links, so even a
                // dangling link counts as present.
                std::error_code ec;
                // Loose files are few and small; atomically, so a cut copy is never kept.
                if (!fs::exists(fs::symlink_status(destination, ec))) {
                    atomic_copy_file(fs::canonical(entry.path()), destination);
                }
            }
        }
        // A marker that stays behind would keep the directory counting as empty, so a failed
        // removal fails the whole move even though the files were copied.
        if (!remove_quietly(default_dir / std::string(MIGRATION_MARKER_FILENAME))) {
            OsError::raise(EIO, default_dir / std::string(MIGRATION_MARKER_FILENAME), "remove");
        }
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Unable to migrate Minecraft directory '{}' -> '{}': {}",
                                    source.string(), default_dir.string(), e.what()));
        return false;
    }
    Logger::info(fmt::format("Migrated Minecraft directory to default location: {} -> {}",
                             source.string(), default_dir.string()));
    return true;
}

// Keeps the game files where they are and points the settings at them. True means that the setting
// reached the disk; a refused directory or a failed write gives false, and the caller goes on
// searching.
bool record_directory(const fs::path& dir, const fs::path& target, MigratedConfig& config) {
    if (!acceptable(dir, target)) {
        config.clear_override();
        Logger::warning(fmt::format("Skipped unsafe legacy Minecraft directory: {}", dir.string()));
        return false;
    }
    config.map[std::string(MINECRAFT_DIR_CONFIG_KEY)] = dir.string();
    config.changed = true;
    if (!config.write()) return false;
    Logger::info(fmt::format("Preserved legacy Minecraft directory: {}", dir.string()));
    return true;
}

void preserve_game_directory(const fs::path& target, const std::vector<fs::path>& candidates,
                             const std::optional<fs::path>& config_root) {
    if (candidates.empty()) return;
    MigratedConfig config;
    config.path = target / "config.json";
    auto read = read_ordered_json_object(config.path);
    // An absent file continues with an empty map, which is written only if a directory gets
    // recorded. A file that exists but yields no JSON object ends the step here, so it is never
    // replaced by a nearly empty one.
    switch (read.status) {
        case JsonFileStatus::ok:
            config.map = std::move(read.value);
            break;
        case JsonFileStatus::absent:
            break;
        case JsonFileStatus::not_object:
            return;
        case JsonFileStatus::unreadable:
        case JsonFileStatus::not_json:
            Logger::warning(fmt::format("Unable to inspect migrated config '{}': {}",
                                        config.path.string(), read.error));
            return;
    }
    fs::path default_dir = safe_resolve(PathPolicy::default_minecraft_dir(target));
    std::string value;
    if (auto it = config.map.find(std::string(MINECRAFT_DIR_CONFIG_KEY)); it != config.map.end()) {
        // A value of another JSON type is used as its JSON text, so the number 5 becomes the path
        // text "5". Blank text counts as no setting.
        value = trim_blanks(it->is_string() ? it->get<std::string>() : it->dump());
    }

    if (!value.empty()) {
        fs::path given = expand_user(value);
        if (given.is_absolute()) {
            if (move_to_default(given, target, config_root)) {
                config.clear_override();
                config.write_if_changed();
                return;
            }
            // A custom directory that the policy accepts needs no change, so the settings file is
            // left exactly as it was.
            if (acceptable(safe_resolve(given), target)) return;
            config.clear_override();
        } else {
            // A relative value is tried under the current launcher-data directory first. That
            // directory also serves as the root, so "minecraft" resolves to target/minecraft,
            // which is a recognised legacy default on Linux and Windows and can be moved.
            fs::path inside = safe_resolve(target / given);
            if (move_to_default(inside, target, target)) {
                config.clear_override();
                config.write_if_changed();
                return;
            }
            if (has_game_content(inside)) {
                if (acceptable(inside, target)) return;
                config.clear_override();
            }
        }
        // config_root is set only when config.json was copied in this run, and a relative value
        // may have been meant from its old folder. With the value "games" copied from /old, and no
        // game content in target/games, /old/games is tried and, if accepted, stored as an
        // absolute path.
        if (config_root) {
            fs::path under_root =
                given.is_absolute() ? safe_resolve(given) : safe_resolve(*config_root / given);
            if (move_to_default(under_root, target, config_root)) {
                config.clear_override();
                config.write_if_changed();
                return;
            }
            if (record_directory(under_root, target, config)) return;
        }
    } else if (has_game_content(default_dir)) {
        // With no directory configured and content at the default place, there is nothing to
        // preserve.
        return;
    }

    // Without a usable setting, the first root with game content that can be moved or recorded
    // wins, so the order of the candidates decides. Within a root, its "minecraft" folder is
    // preferred to the root itself.
    for (const auto& root : candidates) {
        fs::path found;
        if (has_game_content(root / "minecraft")) {
            found = safe_resolve(root / "minecraft");
        } else if (has_game_content(root)) {
            found = safe_resolve(root);
        } else {
            continue;
        }
        if (same_path(found, default_dir)) continue;
        if (move_to_default(found, target, root)) {
            // The map may still hold an unsaved removal of a rejected override; it has to reach
            // the disk, or the old setting would keep hiding the default directory.
            config.write_if_changed();
            return;
        }
        if (record_directory(found, target, config)) return;
    }
    // No candidate was usable. A rejected override removed along the way is still saved.
    config.write_if_changed();
}

}  // namespace

bool has_game_content(const fs::path& dir) {
    if (!is_dir(dir)) return false;
    std::error_code ec;
    // symlink_status() examines the entry itself, so a marker that is a dangling link still counts
    // as an unfinished copy.
    if (fs::exists(fs::symlink_status(dir / std::string(MIGRATION_MARKER_FILENAME), ec))) {
        return false;
    }
    for (auto marker : MINECRAFT_DIR_MARKERS) {
        fs::path entry = dir / std::string(marker);
        if (is_file(entry)) return true;
        if (is_dir(entry) && non_empty_dir(entry)) return true;
    }
    return false;
}

bool is_legacy_default_game_dir(const fs::path& dir, const fs::path& target,
                                const std::optional<fs::path>& root) {
    fs::path candidate = safe_resolve(dir);
    // Today's default is never legacy, which also keeps move_to_default() from copying a directory
    // onto itself.
    if (same_path(candidate, PathPolicy::default_minecraft_dir(target))) return false;
    OsKind os = current_platform()->os();
    if (os != OsKind::linux && os != OsKind::windows) return false;
    if (same_path(candidate, safe_resolve(target) / "minecraft")) return true;
    if (os == OsKind::linux) {
        // The root's "minecraft" folder counts only when a state file lies in the root, as
        // evidence that a launcher used it. The data-home location below needs no such evidence.
        if (root && holds_state_file(*root) &&
            same_path(candidate, safe_resolve(*root) / "minecraft")) {
            return true;
        }
        return same_path(candidate,
                         UserFolders::data_home() / std::string(APP_STATE_DIRNAME) / "minecraft");
    }
    // On Windows the root is required. The sidecar folder of a packaged build qualifies by its
    // location alone; another root must hold a state file.
    if (!root || !same_path(candidate, safe_resolve(*root) / "minecraft")) return false;
    bool sidecar = is_packaged_build() && same_path(*root, UserFolders::sidecar_dir());
    return sidecar || holds_state_file(*root);
}

void copy_state_file(const fs::path& source_dir, const fs::path& target_dir,
                     std::string_view name) {
    atomic_copy_file(source_dir / std::string(name), target_dir / std::string(name));
    if (name != "profiles.json") return;
    fs::path key_source = source_dir / std::string(PROFILE_TOKEN_KEY_FILENAME);
    fs::path key_target = target_dir / std::string(PROFILE_TOKEN_KEY_FILENAME);
    std::error_code ec;
    // A key already in the target is left alone, even if it is a dangling link, because replacing
    // it could make data written with it unreadable. A source without a key is no error.
    if (fs::exists(fs::symlink_status(key_target, ec)) || !is_file(key_source)) return;
    atomic_copy_file(key_source, key_target);
    // The copy brings the source's permission bits along, which may be wider, so access is
    // narrowed to read and write for the owner (0600).
    if (::chmod(key_target.c_str(), S_IRUSR | S_IWUSR) != 0)
        OsError::raise_errno(key_target, "chmod");
}

PathLayout PathLayout::of(LauncherPaths paths, std::optional<std::string> minecraft_dir_error) {
    PathLayout layout;
    layout.app_dir = paths.app_dir.string();
    layout.app_state_dir = paths.app_state_dir.string();
    layout.minecraft_dir = paths.minecraft_dir.string();
    layout.games_path = paths.games_dir.string();
    layout.minecraft_dir_error = std::move(minecraft_dir_error);
    // Moved last, because the texts above are read from the same object.
    layout.paths = std::move(paths);
    return layout;
}

PathPublication::PathPublication(PathLayout first)
    : _current(std::make_shared<const PathLayout>(std::move(first))) {}

std::shared_ptr<const PathPublication> PathPublication::fixed(LauncherPaths paths) {
    return std::make_shared<const PathPublication>(PathLayout::of(std::move(paths)));
}

std::shared_ptr<const PathLayout> PathPublication::current() const {
    std::lock_guard lock(_mutex);
    return _current;
}

void PathPublication::publish(PathLayout next) {
    // The snapshot is built before the lock is taken, so readers wait only for a pointer swap. A
    // reader holding the previous layout keeps it alive through its own reference.
    auto fresh = std::make_shared<const PathLayout>(std::move(next));
    std::lock_guard lock(_mutex);
    _current = std::move(fresh);
}

std::shared_ptr<const PathLayout> PathsView::layout() const {
    if (_source) return _source->current();
    static const auto empty = std::make_shared<const PathLayout>();
    return empty;
}

std::shared_ptr<const LauncherPaths> PathsView::operator->() const {
    auto whole = layout();
    // The returned pointer shares ownership of the whole layout but points at its paths member.
    // Moving the shared_ptr does not move the layout, so this address stays valid, and a
    // publication in the middle of an expression cannot free what is being read.
    const LauncherPaths* paths = &whole->paths;
    return std::shared_ptr<const LauncherPaths>(std::move(whole), paths);
}

PathService::PathService()
    : _publication(std::make_shared<PathPublication>(PathLayout::of(LauncherPaths::detect()))) {}

void PathService::publish(LauncherPaths paths) {
    // The current error text is carried over, so a change of paths does not drop it; only
    // set_minecraft_dir_error() replaces it.
    _publication->publish(PathLayout::of(std::move(paths), minecraft_dir_error()));
}

void PathService::set_minecraft_dir_error(std::optional<std::string> error) {
    _publication->publish(PathLayout::of(paths(), std::move(error)));
}

void PathService::refresh() { publish(LauncherPaths::detect(_overrides)); }

void PathService::init_directories() {
    // One copy serves both calls, so the two folders come from the same layout.
    const LauncherPaths current = paths();
    ensure_directory(current.minecraft_dir);
    ensure_directory(current.games_dir);
}

std::vector<fs::path> PathService::legacy_roots(const fs::path& target) const {
    std::vector<fs::path> roots;
    // Compares resolved paths, so two spellings of one folder give one entry, and the first
    // occurrence keeps its rank. The order matters: migration takes each state file from the first
    // root that can supply it.
    auto add = [&roots](const fs::path& dir) {
        fs::path resolved_dir = safe_resolve(dir);
        for (const auto& seen : roots) {
            if (same_path(seen, resolved_dir)) return;
        }
        roots.push_back(resolved_dir);
    };
    auto add_unless_target = [&](const fs::path& dir) {
        if (!same_path(dir, target)) add(dir);
    };
    const std::string name(APP_STATE_DIRNAME);
    // The game directory and the sidecar folder are added even when they equal the target;
    // migrate_legacy_app_state() skips such a root when it looks for state files.
    add(paths().minecraft_dir);
    add_unless_target(PathPolicy::default_app_state_dir());
    OsKind os = current_platform()->os();
    if (os == OsKind::windows) {
        add_unless_target(UserFolders::profile_home() / name);
        add_unless_target(UserFolders::program_files_home() / name);
    } else if (os == OsKind::linux) {
        add_unless_target(UserFolders::data_home() / name);
    }
    if (is_packaged_build()) {
        fs::path sidecar = UserFolders::sidecar_dir();
        add(sidecar);
        add(sidecar / "minecraft");
    }
    return roots;
}

void PathService::migrate_legacy_app_state() {
    const fs::path target = paths().app_state_dir;
    try {
        ensure_directory(target);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Unable to prepare app-state directory '{}': {}",
                                    target.string(), e.what()));
        return;
    }
    const std::vector<fs::path> roots = legacy_roots(target);
    std::vector<fs::path> suppliers;
    std::optional<fs::path> config_root;
    for (auto name : STATE_FILENAMES) {
        fs::path target_file = target / std::string(name);
        std::error_code ec;
        // A file already in the target is never overwritten, which makes repeated runs harmless to
        // current data. A dangling link counts as present too.
        if (fs::exists(fs::symlink_status(target_file, ec))) continue;
        for (const auto& root : roots) {
            fs::path legacy_file = root / std::string(name);
            if (!is_file(legacy_file) || same_path(root, target)) continue;
            try {
                copy_state_file(root, target, name);
            } catch (const std::exception& e) {
                Logger::warning(fmt::format("Unable to migrate legacy state file '{}' -> '{}': {}",
                                            legacy_file.string(), target_file.string(), e.what()));
                // A failed copy falls through to the next root that has the same file.
                continue;
            }
            if (std::find(suppliers.begin(), suppliers.end(), root) == suppliers.end()) {
                suppliers.push_back(root);
            }
            if (name == "config.json") config_root = root;
            break;
        }
    }
    // Roots that supplied state files come first, as the likeliest home of the matching game
    // files. With roots A, B, C and only B supplying a file, the search order is B, A, C.
    std::vector<fs::path> candidates = suppliers;
    for (const auto& root : roots) {
        if (std::find(candidates.begin(), candidates.end(), root) == candidates.end()) {
            candidates.push_back(root);
        }
    }
    preserve_game_directory(target, candidates, config_root);
}

bool PathService::set_minecraft_dir_override(const std::optional<std::string>& value) {
    const fs::path app_state = paths().app_state_dir;
    // Null or blank text clears the override, and the game directory returns to the default of the
    // current launcher-data directory.
    if (!value || trim_blanks(*value).empty()) {
        _overrides.minecraft_dir.reset();
        publish(LauncherPaths::of(
            app_state, GameDirectory::resolve(PathPolicy::default_minecraft_dir(app_state))));
        return true;
    }
    fs::path candidate = expand_user(*value);
    if (!candidate.is_absolute()) candidate = app_state / candidate;
    auto [selected, accepted] = PathPolicy::select_game_directory(candidate, app_state);
    // A refused directory clears any earlier override as well. The policy's selection is still
    // published, so the layout stays usable while the caller gets false.
    _overrides.minecraft_dir = accepted ? std::optional<fs::path>(selected.path()) : std::nullopt;
    publish(LauncherPaths::of(app_state, std::move(selected)));
    return accepted;
}

bool PathService::set_minecraft_dir_override(const GameDirectory& accepted, bool is_default) {
    _overrides.minecraft_dir = is_default ? std::nullopt : std::optional<fs::path>(accepted.path());
    publish(LauncherPaths::of(paths().app_state_dir, accepted));
    return true;
}

bool PathService::set_app_state_dir_override(const std::optional<std::string>& value,
                                             bool persist) {
    const LauncherPaths before = paths();
    bool accepted = true;
    if (!value || trim_blanks(*value).empty()) {
        _overrides.app_state_dir.reset();
        if (persist) write_storage_pointer(std::nullopt);
    } else {
        fs::path candidate = expand_user(*value);
        // Relative text hangs off the launcher-data directory in force before this change: "data"
        // under /a becomes /a/data.
        if (!candidate.is_absolute()) candidate = before.app_state_dir / candidate;
        candidate = safe_resolve(candidate);
        fs::path selected = PathPolicy::select_app_state_dir(candidate);
        // The policy reports a refusal by returning another directory, so acceptance is read from
        // the comparison. After a refusal the override is dropped and, with persist, the stored
        // pointer is cleared too.
        accepted = same_path(selected, candidate);
        _overrides.app_state_dir = accepted ? std::optional<fs::path>(selected) : std::nullopt;
        if (persist) {
            write_storage_pointer(accepted ? std::optional<fs::path>(selected) : std::nullopt);
        }
    }
    // The game-directory override, when one is held, was accepted already and stays as it is;
    // otherwise the new launcher-data directory brings its own default.
    const fs::path app_state = LauncherPaths::detect_app_state_dir(_overrides);
    // The held directory is reused from the earlier layout without being resolved again.
    GameDirectory game = _overrides.minecraft_dir
                             ? before.game_directory
                             : GameDirectory::resolve(PathPolicy::default_minecraft_dir(app_state));
    publish(LauncherPaths::of(app_state, std::move(game)));
    return accepted;
}

}  // namespace zv
