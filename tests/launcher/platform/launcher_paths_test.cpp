/*
 * Checks where the launcher keeps its data, game files, cache and logs on Linux, Windows, macOS
 * and other systems. PathPolicy gives the default folders and judges candidates, a storage pointer
 * file records a moved data folder, and LauncherPaths::detect combines these with overrides and an
 * environment variable. TempHome replaces the system kind, the environment, the working directory,
 * the program's path and the packaged flag, so one machine can run the rules of every system.
 * Settings pile up within a case, so the order of its blocks matters.
 */
#include "launcher/platform/launcher_paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

struct Dirs {
    fs::path app, minecraft, cache, log;
};

// The data directory is worked out first because the default game directory depends on it.
Dirs defaults() {
    fs::path app = PathPolicy::default_app_state_dir();
    return {app, PathPolicy::default_minecraft_dir(app), PathPolicy::default_cache_dir(),
            PathPolicy::default_log_dir()};
}

TEST(PathPolicy, DefaultDirectoriesPerSystem) {
    TempHome t;
    const fs::path h = t.home();
    const std::string n = "ZaruvAvivediz";

    // With no XDG variable in effect these are the usual fallback folders below the home
    // directory.
    Dirs linux_dirs = defaults();
    EXPECT_EQ(linux_dirs.app, h / ".config" / n);
    EXPECT_EQ(linux_dirs.minecraft, h / ".local" / "share" / n);
    EXPECT_EQ(linux_dirs.cache, h / ".cache" / n);
    EXPECT_EQ(linux_dirs.log, h / ".local" / "state" / n);

    t.set_env("XDG_CONFIG_HOME", "relative/cfg");  // ignored: not absolute
    EXPECT_EQ(PathPolicy::default_app_state_dir(), h / ".config" / n);
    // The leading ~ is expanded before the check for an absolute path, so this value is accepted.
    t.set_env("XDG_CONFIG_HOME", "~/cfg");
    EXPECT_EQ(PathPolicy::default_app_state_dir(), h / "cfg" / n);
    t.set_env("XDG_DATA_HOME", (t.root() / "data").string());
    t.set_env("XDG_CACHE_HOME", (t.root() / "cache").string());
    t.set_env("XDG_STATE_HOME", (t.root() / "state").string());
    // The data directory is still the default one, now below ~/cfg, so the game folder follows
    // XDG_DATA_HOME instead of lying inside it.
    Dirs xdg = defaults();
    EXPECT_EQ(xdg.minecraft, t.root() / "data" / n);
    EXPECT_EQ(xdg.cache, t.root() / "cache" / n);
    EXPECT_EQ(xdg.log, t.root() / "state" / n);

    t.set_os(OsKind::macos);
    // The XDG variables are still set here and in the next block, and change nothing on these
    // systems.
    Dirs mac = defaults();
    EXPECT_EQ(mac.app, h / "Library" / "Application Support" / n);
    EXPECT_EQ(mac.minecraft, mac.app / "minecraft");
    EXPECT_EQ(mac.cache, h / "Library" / "Caches" / n);
    EXPECT_EQ(mac.log, h / "Library" / "Logs" / n);

    t.set_os(OsKind::other);
    Dirs other = defaults();
    EXPECT_EQ(other.app, h / ".ZaruvAvivediz");
    EXPECT_EQ(other.minecraft, h / ".ZaruvAvivediz" / "minecraft");
    EXPECT_EQ(other.cache, h / ".ZaruvAvivediz" / "cache");
    EXPECT_EQ(other.log, h / ".ZaruvAvivediz" / "logs");
}

TEST(PathPolicy, WindowsFoldersFromTheirVariables) {
    TempHome t(OsKind::windows);
    const fs::path users = t.root() / "Users" / "me";
    const std::string n = "ZaruvAvivediz";
    t.set_env("USERPROFILE", users.string());
    t.set_env("LOCALAPPDATA", (users / "AppData" / "Local").string());
    t.set_env("APPDATA", (users / "AppData" / "Roaming").string());
    // Launcher data goes to the local folder and game files to the roaming one. The log lies
    // directly in the data folder, while the cache gets a folder of its own.
    Dirs win = defaults();
    EXPECT_EQ(win.app, users / "AppData" / "Local" / n);
    EXPECT_EQ(win.minecraft, users / "AppData" / "Roaming" / n);
    EXPECT_EQ(win.cache, users / "AppData" / "Local" / n / "cache");
    EXPECT_EQ(win.log, users / "AppData" / "Local" / n);
    EXPECT_EQ(UserFolders::profile_home(), users);

    // Without LOCALAPPDATA both data homes are the folder APPDATA names.
    t.unset_env("LOCALAPPDATA");
    EXPECT_EQ(UserFolders::local_data_home(), users / "AppData" / "Roaming");
    EXPECT_EQ(UserFolders::roaming_data_home(), users / "AppData" / "Roaming");

    // Profile home when USERPROFILE does not match: the local data home without AppData/Local.
    t.unset_env("APPDATA");
    // USERPROFILE still names Users/me, which does not contain this folder, so the profile is
    // derived: Other/AppData/Local without its last two parts is Other.
    t.set_env("LOCALAPPDATA", (t.root() / "Other" / "AppData" / "Local").string());
    EXPECT_EQ(UserFolders::profile_home(), t.root() / "Other");
    t.set_env("LOCALAPPDATA", (t.root() / "Plain").string());
    EXPECT_EQ(UserFolders::profile_home(), t.root());  // parent of the local data home
    t.unset_env("LOCALAPPDATA");
    EXPECT_EQ(UserFolders::profile_home(), users);  // no data variables: USERPROFILE itself
    t.unset_env("USERPROFILE");
    EXPECT_EQ(UserFolders::profile_home(), t.home());

    // SystemDrive normally holds a drive such as C:, and a folder of the test works as well
    // because "Program Files" is simply joined to it.
    t.set_env("SystemDrive", t.root().string());
    EXPECT_EQ(UserFolders::program_files_home(), t.root() / "Program Files");
}

// On Linux and Windows only the default data directory sends its game files elsewhere; a directory
// chosen by the user keeps them inside.
TEST(PathPolicy, MovedDataDirectoryCarriesItsOwnGameFolder) {
    for (OsKind os : {OsKind::linux, OsKind::windows, OsKind::macos, OsKind::other}) {
        TempHome t(os);
        EXPECT_EQ(PathPolicy::default_minecraft_dir(t.root() / "moved"),
                  t.root() / "moved" / "minecraft");
    }
}

TEST(PathPolicy, SelectingCandidates) {
    TempHome t;
    // Neither level exists yet, so selecting the folder has to create both.
    fs::path fresh = t.root() / "new" / "deep";
    EXPECT_EQ(PathPolicy::select_app_state_dir(fresh), fresh);
    EXPECT_TRUE(fs::is_directory(fresh));             // created by the writability test
    EXPECT_TRUE(testing::list_names(fresh).empty());  // the probe is gone

    // A folder below a plain file cannot be created by any user, root included, so this candidate
    // is unusable without relying on permissions.
    write_file(t.root() / "plain", "x");
    EXPECT_EQ(PathPolicy::select_app_state_dir(t.root() / "plain" / "sub"),
              PathPolicy::default_app_state_dir());
    // A refused candidate and a missing one both give the folder inside the data directory. The
    // flag tells them apart: false for a refusal, true when nothing was asked for.
    auto [dir, accepted] = PathPolicy::select_minecraft_dir(t.root() / "plain" / "g", fresh);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(dir, fresh / "minecraft");
    auto [none, none_ok] = PathPolicy::select_minecraft_dir(std::nullopt, fresh);
    EXPECT_TRUE(none_ok);
    EXPECT_EQ(none, fresh / "minecraft");
    EXPECT_EQ(PathPolicy::select_app_state_dir(fs::path("~/picked")), t.home() / "picked");
}

TEST(PathPolicy, ProtectedProgramFolderOnlyInPackagedBuilds) {
    TempHome t;
    fs::path install = t.root() / "Program Files" / "ZaruvAvivediz";
    fs::create_directories(install);
    t.set_executable(install / "zaruvavivediz");
    fs::path inside = install / "data";
    // The folder is writable throughout; the packaged flag set on the next line is what turns the
    // answer around.
    EXPECT_EQ(PathPolicy::select_app_state_dir(inside), inside);  // development run
    t.set_packaged(true);
    EXPECT_TRUE(PathPolicy::is_runtime_package_path(inside));
    EXPECT_EQ(PathPolicy::select_app_state_dir(inside), PathPolicy::default_app_state_dir());

    t.set_os(OsKind::macos);
    // The bundle suffix is matched whatever its case, so .APP counts. Storage inside the bundle is
    // refused, while a folder beside it is accepted.
    fs::path bundle = t.root() / "Apps" / "ZaruvAvivediz.APP" / "Contents" / "MacOS";
    fs::create_directories(bundle);
    t.set_executable(bundle / "zaruvavivediz");
    EXPECT_FALSE(PathPolicy::is_safe_storage_path(bundle / "state"));
    EXPECT_TRUE(PathPolicy::is_safe_storage_path(t.root() / "Apps" / "elsewhere"));
}

TEST(StoragePointer, SkipsUnusableFilesAndReadsTheNext) {
    TempHome t;
    fs::path first = PathPolicy::default_app_state_dir() / "storage.json";
    fs::path legacy = UserFolders::data_home() / "ZaruvAvivediz" / "storage.json";
    // The order is the order of reading: the file in the default data directory wins, and the one
    // in the data home is asked only when the first gives nothing usable.
    ASSERT_EQ(storage_pointer_files(), (std::vector<fs::path>{first, legacy}));
    write_file(legacy, R"({"app_state_dir": ")" + (t.root() / "moved").string() + R"("})");
    // Not an object, a blank value, a relative path, broken JSON and a missing key: each is passed
    // over as if the file were not there.
    for (const char* bad : {"[1]", R"({"app_state_dir": "  "})", R"({"app_state_dir": "rel/dir"})",
                            "{broken", R"({"other": "x"})"}) {
        write_file(first, bad);
        EXPECT_EQ(read_storage_pointer(), t.root() / "moved") << bad;
    }
    // The second file still names the moved folder, so this result shows that a usable first file
    // ends the search.
    write_file(first, R"({"app_state_dir": "~/here"})");
    EXPECT_EQ(read_storage_pointer(), t.home() / "here");
}

TEST(StoragePointer, WritingAndClearing) {
    TempHome t;
    fs::path pointer = PathPolicy::default_app_state_dir() / "storage.json";
    fs::path legacy = UserFolders::data_home() / "ZaruvAvivediz" / "storage.json";
    write_storage_pointer(t.root() / "moved");
    // Compared as exact text: two spaces of indentation and no line break at the end.
    EXPECT_EQ(testing::read_text(pointer),
              "{\n  \"app_state_dir\": \"" + (t.root() / "moved").string() + "\"\n}");
    write_file(legacy, "{}");
    // Pointing at the default directory means nothing is moved, so both files are deleted. Were
    // the second one left, the next read would fall through to it.
    write_storage_pointer(PathPolicy::default_app_state_dir());
    EXPECT_FALSE(fs::exists(pointer));
    EXPECT_FALSE(fs::exists(legacy));
}

TEST(LauncherPathsDetect, DevelopmentRunUsesTheProjectRoot) {
    TempHome t;
    fs::path project = t.root() / "project";
    // The search starts in build/ci and climbs two levels to the folder that holds these entries.
    write_file(project / "CMakeLists.txt", "");
    fs::create_directories(project / "launcher");
    fs::create_directories(project / ".tools");
    fs::create_directories(project / "build" / "ci");
    t.set_cwd(project / "build" / "ci");
    LauncherPaths paths = LauncherPaths::detect();
    EXPECT_EQ(paths.app_dir, project / ".dev");
    EXPECT_EQ(paths.app_state_dir, paths.app_dir);
    EXPECT_EQ(paths.minecraft_dir, project / ".dev" / "minecraft");
    EXPECT_EQ(paths.games_dir, paths.minecraft_dir / "games");

    // Found from the program's own location when the working directory is elsewhere.
    t.set_cwd(t.root() / "work");
    t.set_executable(project / "build" / "ci" / "zaruvavivediz");
    EXPECT_EQ(LauncherPaths::detect().app_dir, project / ".dev");

    // Neither: ".dev" under the working directory, whatever the variable says.
    t.set_executable(t.root() / "bin" / "zaruvavivediz");
    t.set_env("ZARUVAVIVEDIZ_APP_BASE", (t.root() / "base").string());
    EXPECT_EQ(LauncherPaths::detect().app_dir, t.root() / "work" / ".dev");
}

// In a packaged build the default gives way to the pointer file, and the pointer gives way to an
// override or to the environment variable.
TEST(LauncherPathsDetect, PackagedBuildRules) {
    TempHome t;
    t.set_packaged(true);
    EXPECT_EQ(LauncherPaths::detect().app_dir, PathPolicy::default_app_state_dir());

    write_storage_pointer(t.root() / "pointed");
    EXPECT_EQ(LauncherPaths::detect().app_dir, t.root() / "pointed");

    EXPECT_EQ(LauncherPaths::detect(PathOverrides{t.root() / "override", std::nullopt}).app_dir,
              t.root() / "override");

    // An unusable variable gives the default at once, even with a usable pointer.
    write_file(t.root() / "file", "x");
    t.set_env("ZARUVAVIVEDIZ_APP_BASE", (t.root() / "file" / "sub").string());
    EXPECT_EQ(LauncherPaths::detect().app_dir, PathPolicy::default_app_state_dir());
    t.set_env("ZARUVAVIVEDIZ_APP_BASE", (t.root() / "base").string());
    EXPECT_EQ(LauncherPaths::detect().app_dir, t.root() / "base");

    EXPECT_EQ(
        LauncherPaths::detect(PathOverrides{std::nullopt, t.root() / "games-here"}).minecraft_dir,
        t.root() / "games-here");
    // The refused game override falls back to the folder inside the data directory, which the
    // variable still sets to base.
    EXPECT_EQ(
        LauncherPaths::detect(PathOverrides{std::nullopt, t.root() / "file" / "games"})  // unusable
            .minecraft_dir,
        t.root() / "base" / "minecraft");
}

}  // namespace
}  // namespace zv
