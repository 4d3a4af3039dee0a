/*
 * Works out where launcher data, the game folder, cache and logs live, from the operating system,
 * environment variables, run-time overrides and a pointer file. Detection settles the
 * launcher-data directory first, because the default game folder depends on it, and LauncherPaths
 * then carries both. Candidates that go through PathPolicy must lie outside a protected package
 * and pass a write probe; a refused one is replaced by a default. Two pieces of state are shared
 * between threads, the recorded start directory and the probe observer, each behind its own mutex.
 */
#include "launcher/platform/launcher_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/platform.h"
#include "base/random.h"
#include "base/text.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// "~" is expanded first, because resolving would otherwise take it for an ordinary folder name.
fs::path resolved(const fs::path& path) { return safe_resolve(expand_user(path)); }

// An XDG variable counts only when set, non-empty and absolute after "~" expansion.
fs::path xdg_or(std::string_view name, const fs::path& fallback) {
    auto platform = current_platform();
    if (auto value = platform->env_nonempty(name)) {
        fs::path expanded = expand_user(*value);
        if (expanded.is_absolute()) return safe_resolve(expanded);
    }
    return safe_resolve(fallback);
}

std::string dotted_name() { return "." + std::string(APP_STATE_DIRNAME); }

// Compares whole path components without regard to ASCII case, so "Program Files" matches at any
// depth but "Program Files Backup" does not. The Windows names are tested on every system, the
// ".app" suffix only on macOS.
bool protected_folder(const fs::path& folder) {
    OsKind os = current_platform()->os();
    for (const auto& part : folder) {
        std::string name = ascii_lower(part.string());
        if (name == "windowsapps" || name == "program files" || name == "program files (x86)") {
            return true;
        }
        if (os == OsKind::macos && name.size() >= 4 && name.ends_with(".app")) return true;
    }
    return false;
}

// All three markers must be present. The error_code overloads turn an unreadable folder into "no
// match" instead of an exception.
bool is_project_root(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "CMakeLists.txt", ec) &&
           fs::is_directory(dir / "launcher", ec) && fs::is_directory(dir / ".tools", ec);
}

// Returns the nearest match: from /w/p/launcher/ui it tries that folder, then /w/p/launcher, then
// /w/p.
std::optional<fs::path> search_up(fs::path dir) {
    while (true) {
        if (is_project_root(dir)) return dir;
        fs::path parent = dir.parent_path();
        // The root is its own parent and a one-part relative path has an empty one; without both
        // tests the loop would not end.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

// The working directory at the first entry of enter_working_directory, once there was one.
struct StartDirectory {
    std::mutex mutex;
    std::optional<fs::path> path;
};

StartDirectory& start_directory() {
    static StartDirectory* s = new StartDirectory();  // never destroyed: read by late threads
    return *s;
}

// Where a development run's detection starts from.
fs::path detection_cwd() {
    StartDirectory& start = start_directory();
    {
        std::lock_guard lock(start.mutex);
        // The recorded directory wins over the current one, which by then may be the launcher-data
        // directory.
        if (start.path) return *start.path;
    }
    return safe_resolve(current_platform()->cwd());
}

}  // namespace

bool is_packaged_build() { return current_platform()->packaged(); }

fs::path UserFolders::data_home() {
    return xdg_or("XDG_DATA_HOME", current_platform()->home() / ".local" / "share");
}
fs::path UserFolders::config_home() {
    return xdg_or("XDG_CONFIG_HOME", current_platform()->home() / ".config");
}
fs::path UserFolders::cache_home() {
    return xdg_or("XDG_CACHE_HOME", current_platform()->home() / ".cache");
}
fs::path UserFolders::state_home() {
    return xdg_or("XDG_STATE_HOME", current_platform()->home() / ".local" / "state");
}

fs::path UserFolders::local_data_home() {
    auto platform = current_platform();
    if (auto v = platform->env_nonempty("LOCALAPPDATA")) return safe_resolve(*v);
    if (auto v = platform->env_nonempty("APPDATA")) return safe_resolve(*v);
    return safe_resolve(platform->home() / "AppData" / "Local");
}

fs::path UserFolders::roaming_data_home() {
    if (auto v = current_platform()->env_nonempty("APPDATA")) return safe_resolve(*v);
    return safe_resolve(profile_home() / "AppData" / "Roaming");
}

// USERPROFILE is believed only when it agrees with the local data folder, or when neither app-data
// variable is set. Otherwise the profile is derived from the local folder: with
// USERPROFILE=C:\Users\a and LOCALAPPDATA=D:\p\AppData\Local the result is D:\p.
fs::path UserFolders::profile_home() {
    auto platform = current_platform();
    fs::path local = local_data_home();
    bool has_local_vars =
        platform->env_nonempty("LOCALAPPDATA") || platform->env_nonempty("APPDATA");
    if (auto user = platform->env_nonempty("USERPROFILE")) {
        fs::path folder = resolved(*user);
        if (!has_local_vars) return folder;
        if (same_path(local, folder / "AppData" / "Local")) return folder;
    }
    std::vector<fs::path> parts(local.begin(), local.end());
    // More than two parts are required so that something is left once "AppData" and "Local" are
    // cut off.
    if (parts.size() > 2 && ascii_lower(parts[parts.size() - 2].string()) == "appdata" &&
        ascii_lower(parts.back().string()) == "local") {
        return local.parent_path().parent_path();
    }
    // A redirected local folder with another name counts its parent as the profile, so
    // D:\data\store gives D:\data.
    if (has_local_vars) return local.parent_path();
    return platform->home();
}

fs::path UserFolders::program_files_home() {
    auto platform = current_platform();
    if (auto v = platform->env_nonempty("ProgramFiles")) return safe_resolve(*v);
    if (auto v = platform->env_nonempty("ProgramW6432")) return safe_resolve(*v);
    std::string drive = platform->env_nonempty("SystemDrive").value_or("C:");
    return safe_resolve(fs::path(drive) / "Program Files");
}

fs::path UserFolders::sidecar_dir() {
    auto platform = current_platform();
    // Inside an AppImage the executable runs from a temporary mount, while APPIMAGE names the
    // image file itself; files placed beside the image are found only through the latter.
    if (auto image = platform->env_nonempty("APPIMAGE")) {
        return safe_resolve(fs::path(*image).parent_path());
    }
    return safe_resolve(platform->executable_path().parent_path());
}

fs::path PathPolicy::default_app_state_dir() {
    auto platform = current_platform();
    switch (platform->os()) {
        case OsKind::macos:
            return safe_resolve(platform->home() / "Library" / "Application Support" /
                                std::string(APP_STATE_DIRNAME));
        case OsKind::linux:
            return UserFolders::config_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::windows:
            return UserFolders::local_data_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::other:
            return safe_resolve(platform->home() / dotted_name());
    }
    // Reached only when os() holds a value outside the enumerators listed above; it gives the same
    // answer as OsKind::other.
    return safe_resolve(platform->home() / dotted_name());
}

fs::path PathPolicy::default_app_state_dir_for(const fs::path&) { return default_app_state_dir(); }

// A custom launcher-data directory keeps the game inside itself, while the default one on Linux
// and Windows uses a separate base folder. With home /home/a on Linux and no XDG variables, the
// default maps to .local/share under that home, and /mnt/z maps to /mnt/z/minecraft.
fs::path PathPolicy::default_minecraft_dir(const fs::path& app_state_dir) {
    fs::path dir = resolved(app_state_dir);
    if (!same_path(dir, default_app_state_dir())) return dir / "minecraft";
    switch (current_platform()->os()) {
        case OsKind::linux:
            return UserFolders::data_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::windows:
            return UserFolders::roaming_data_home() / std::string(APP_STATE_DIRNAME);
        default:
            return dir / "minecraft";
    }
}

fs::path PathPolicy::default_cache_dir() {
    auto platform = current_platform();
    switch (platform->os()) {
        case OsKind::macos:
            return safe_resolve(platform->home() / "Library" / "Caches" /
                                std::string(APP_STATE_DIRNAME));
        case OsKind::linux:
            return UserFolders::cache_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::windows:
            return UserFolders::local_data_home() / std::string(APP_STATE_DIRNAME) / "cache";
        case OsKind::other:
            return safe_resolve(platform->home() / dotted_name() / "cache");
    }
    return {};
}

// On Windows this equals the default launcher-data directory, so the logger's two candidate files
// can coincide; it folds them into one.
fs::path PathPolicy::default_log_dir() {
    auto platform = current_platform();
    switch (platform->os()) {
        case OsKind::macos:
            return safe_resolve(platform->home() / "Library" / "Logs" /
                                std::string(APP_STATE_DIRNAME));
        case OsKind::linux:
            return UserFolders::state_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::windows:
            return UserFolders::local_data_home() / std::string(APP_STATE_DIRNAME);
        case OsKind::other:
            return safe_resolve(platform->home() / dotted_name() / "logs");
    }
    return {};
}

namespace {

// The package-path rule for a path that is already resolved.
bool inside_protected_package(const fs::path& resolved_path) {
    // Development runs have no protected package, so every path passes there.
    if (!is_packaged_build()) return false;
    fs::path folder = safe_resolve(current_platform()->executable_path().parent_path());
    // A packaged build installed outside the protected folders shields nothing: data may then live
    // beside the executable.
    if (!protected_folder(folder)) return false;
    // The comparison is by path text, so it also works for folders that do not exist yet, but both
    // sides must be resolved beforehand.
    return is_within_lexically(resolved_path, folder);
}

}  // namespace

bool PathPolicy::is_runtime_package_path(const fs::path& path) {
    return inside_protected_package(resolved(path));
}

bool PathPolicy::is_safe_storage_path(const fs::path& path) {
    return !is_runtime_package_path(path);
}

bool PathPolicy::is_safe_storage_path(const GameDirectory& dir) {
    return !inside_protected_package(dir.path());
}

namespace {

// Guards probe_observer, which can be replaced while another thread is probing.
std::mutex probe_observer_mutex;
std::function<void(const fs::path&)> probe_observer;

}  // namespace

void PathPolicy::set_probe_observer(std::function<void(const fs::path&)> observer) {
    std::lock_guard lock(probe_observer_mutex);
    probe_observer = std::move(observer);
}

void PathPolicy::probe_writable(const fs::path& dir) {
    std::function<void(const fs::path&)> observer;
    {
        // The observer is copied under the lock and called after it is released, so it may call
        // set_probe_observer itself without a deadlock.
        std::lock_guard lock(probe_observer_mutex);
        observer = probe_observer;
    }
    if (observer) observer(dir);
    fs::path probe = dir / (std::string(WRITE_PROBE_PREFIX) + secure_random_text(12));
    // O_EXCL refuses a name that already exists, so the unlink below can only remove a file this
    // call created. The random suffix keeps simultaneous probes apart.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) OsError::raise_errno(probe, "");
    ::close(fd);
    // A folder that lets files be created but not removed fails the probe too.
    if (::unlink(probe.c_str()) != 0) OsError::raise_errno(probe, "");
}

bool PathPolicy::is_writable_dir(const fs::path& dir) {
    std::error_code ec;
    // Folders created here stay even when the probe then fails, so asking about a path can leave
    // it behind.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return false;
    // Only OsError, which the probe raises for a failed system call, means "not writable"; other
    // exceptions reach the caller.
    try {
        probe_writable(dir);
    } catch (const OsError&) {
        return false;
    }
    return true;
}

// A refused candidate is replaced without any sign to the caller, and the default that replaces it
// is not probed here.
fs::path PathPolicy::select_app_state_dir(const std::optional<fs::path>& candidate) {
    if (!candidate || candidate->empty()) return default_app_state_dir();
    fs::path dir = resolved(*candidate);
    // The package test must come first: is_writable_dir creates folders, and would do so inside
    // the package.
    if (is_runtime_package_path(dir) || !is_writable_dir(dir)) return default_app_state_dir();
    return safe_resolve(dir);
}

// The flag is false only when a candidate was given and refused. No candidate, or an empty one,
// yields the default with true.
std::pair<GameDirectory, bool> PathPolicy::select_game_directory(
    const std::optional<fs::path>& candidate, const fs::path& app_state_dir) {
    // A lambda, so the default folder is worked out only on the paths that return it.
    auto fallback = [&] { return GameDirectory::resolve(default_minecraft_dir(app_state_dir)); };
    if (!candidate || candidate->empty()) return {fallback(), true};
    GameDirectory dir = GameDirectory::resolve(*candidate);
    if (inside_protected_package(dir.path()) || !is_writable_dir(dir.path())) {
        return {fallback(), false};
    }
    return {std::move(dir), true};
}

std::pair<fs::path, bool> PathPolicy::select_minecraft_dir(const std::optional<fs::path>& candidate,
                                                           const fs::path& app_state_dir) {
    auto [dir, accepted] = select_game_directory(candidate, app_state_dir);
    return {dir.path(), accepted};
}

// The search from the working directory wins over the one from the executable, so a binary built
// in one project tree but started inside another uses the tree it was started in.
std::optional<fs::path> find_dev_root() {
    auto platform = current_platform();
    if (auto root = search_up(detection_cwd())) return root;
    fs::path exe = platform->executable_path();
    if (!exe.empty()) {
        if (auto root = search_up(safe_resolve(exe).parent_path())) return root;
    }
    return std::nullopt;
}

// In packaged builds the first source present decides alone: environment variable, then override,
// then pointer file. If the variable names an unwritable folder, the result is the default
// directory, not the override. Development runs consult none of the three and use a folder under
// the project root, or under the start directory when no root is found.
fs::path LauncherPaths::detect_app_state_dir(const PathOverrides& overrides) {
    auto platform = current_platform();
    if (is_packaged_build()) {
        if (auto base = platform->env_nonempty("ZARUVAVIVEDIZ_APP_BASE")) {
            return PathPolicy::select_app_state_dir(expand_user(*base));
        }
        if (overrides.app_state_dir)
            return PathPolicy::select_app_state_dir(overrides.app_state_dir);
        return PathPolicy::select_app_state_dir(read_storage_pointer());
    }
    if (auto root = find_dev_root()) return *root / std::string(DEV_ROOT_DIRNAME);
    return detection_cwd() / std::string(DEV_ROOT_DIRNAME);
}

void enter_working_directory(const fs::path& dir) {
    StartDirectory& start = start_directory();
    {
        std::lock_guard lock(start.mutex);
        // Recorded once and before chdir: on a second call the current directory is already the
        // one entered earlier. If chdir then fails, the record still matches the unchanged working
        // directory.
        if (!start.path) start.path = safe_resolve(current_platform()->cwd());
    }
    ensure_directory(dir);
    if (::chdir(dir.c_str()) != 0) OsError::raise_errno(dir, "");
}

LauncherPaths LauncherPaths::detect(const PathOverrides& overrides) {
    // Comes first because the fallback for the game folder is derived from it. Whether the game
    // override was refused is dropped here; callers who need that use select_game_directory.
    fs::path app_state = detect_app_state_dir(overrides);
    return of(app_state,
              PathPolicy::select_game_directory(overrides.minecraft_dir, app_state).first);
}

LauncherPaths LauncherPaths::of(const fs::path& app_state_dir, GameDirectory game) {
    // Both paths are taken from game before it is moved into the result.
    fs::path minecraft = game.path();
    fs::path games = zv::games_dir(game);
    return LauncherPaths{app_state_dir, app_state_dir, std::move(minecraft), std::move(games),
                         std::move(game)};
}

std::vector<fs::path> storage_pointer_files() {
    std::vector<fs::path> files;
    // Drops repeats while keeping the order, for instance when XDG_CONFIG_HOME and XDG_DATA_HOME
    // name the same folder on Linux.
    auto add = [&files](const fs::path& file) {
        for (const auto& seen : files) {
            if (same_path(seen, file)) return;
        }
        files.push_back(file);
    };
    const std::string name(APP_STATE_POINTER_FILENAME);
    // Must stay first: write_storage_pointer writes only this file, and reading stops at the first
    // usable pointer, so a fresh one overrides any left in the other places.
    add(PathPolicy::default_app_state_dir() / name);
    OsKind os = current_platform()->os();
    if (os == OsKind::windows) {
        add(UserFolders::profile_home() / std::string(APP_STATE_DIRNAME) / name);
    } else if (os == OsKind::linux) {
        add(UserFolders::data_home() / std::string(APP_STATE_DIRNAME) / name);
    }
    return files;
}

// A file that cannot be read as a JSON object, lacks the key, or holds a blank or relative path is
// passed over and the next one is tried.
std::optional<fs::path> read_storage_pointer() {
    for (const auto& file : storage_pointer_files()) {
        auto result = read_json_object(file);
        if (result.status != JsonFileStatus::ok) continue;
        auto it = result.value.find(std::string(APP_STATE_POINTER_KEY));
        if (it == result.value.end()) continue;
        // A value that is not a string becomes its JSON text, such as 42 or null, which the
        // absolute-path test below then turns down.
        std::string text = trim_blanks(it->is_string() ? it->get<std::string>() : it->dump());
        if (text.empty()) continue;
        fs::path path = expand_user(text);
        if (!path.is_absolute()) continue;
        return safe_resolve(path);
    }
    return std::nullopt;
}

void write_storage_pointer(const std::optional<fs::path>& dir) {
    fs::path default_dir = PathPolicy::default_app_state_dir();
    if (!dir || dir->empty() || same_path(*dir, default_dir)) {
        // All pointer files go, not just the first; one left behind would be read at the next
        // detection and undo the return to the default.
        for (const auto& file : storage_pointer_files()) remove_quietly(file);
        return;
    }
    fs::path pointer = default_dir / std::string(APP_STATE_POINTER_FILENAME);
    try {
        nlohmann::ordered_json payload;
        payload[std::string(APP_STATE_POINTER_KEY)] = safe_resolve(expand_user(*dir)).string();
        // Written atomically, so a crash cannot leave a half pointer behind.
        atomic_write_json(pointer, payload, json_formats::storage_pointer);
    } catch (const std::exception& e) {
        // A failed write is only logged, so the caller is not told that the choice was not stored.
        Logger::warning(
            fmt::format("Unable to write app-state pointer '{}': {}", pointer.string(), e.what()));
    }
}

}  // namespace zv
