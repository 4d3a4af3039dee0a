/*
 * Checks the service that holds the launcher's current paths: it copies data from older locations,
 * applies overrides and publishes each change to readers. The migration cases lay out old files,
 * call migrate_legacy_app_state and look at what was copied, kept or dropped from config.json. The
 * environment, the program's path and the system kind must be in place before the PathService is
 * built, which is why a PackagedHome comes first. The publication cases read through a PathsView
 * and check that a layout is complete and never changes once taken.
 */
#include "launcher/platform/path_service.h"

#include <atomic>
#include <thread>

#include "launcher/json_format.h"
#include "tests/support/packaged_home.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::PackagedHome;
using testing::read_text;
using testing::TempHome;
using testing::write_file;

// ordered_json keeps the keys in the order of the file, so comparing whole objects also notices a
// changed order.
nlohmann::ordered_json read_json(const fs::path& file) {
    return nlohmann::ordered_json::parse(read_text(file));
}

TEST(PathMigration, StateFilesFromTheGameDirectoryAreCopiedNeverOverwritten) {
    PackagedHome ph;
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    const fs::path game = service.paths().minecraft_dir;
    ASSERT_EQ(target, ph.home.home() / ".config" / "ZaruvAvivediz");
    ASSERT_EQ(game, ph.home.home() / ".local" / "share" / "ZaruvAvivediz");
    write_file(game / "config.json", R"({"lang": "uk_UA"})");
    write_file(game / "profiles.json", R"({"profiles": []})");
    write_file(game / "profile-token.key", "secret-key");
    write_file(game / "versions.json", "legacy versions");
    // The one file present on both sides: the copy in the data directory must win.
    write_file(target / "versions.json", "current versions");

    service.migrate_legacy_app_state();

    EXPECT_EQ(read_json(target / "config.json")["lang"], "uk_UA");
    EXPECT_EQ(read_text(target / "profiles.json"), R"({"profiles": []})");
    EXPECT_EQ(read_text(target / "versions.json"), "current versions");
    // The accounts' key travels with the profiles, owner-only.
    EXPECT_EQ(read_text(target / "profile-token.key"), "secret-key");
    // The mode is checked apart from the content, because the key opens the stored account tokens
    // and the copy must not be readable by other users.
    EXPECT_EQ(testing::file_mode(target / "profile-token.key"), 0600u);
}

TEST(PathMigration, ExistingTokenKeyIsKept) {
    PackagedHome ph;
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    const fs::path game = service.paths().minecraft_dir;
    write_file(game / "profiles.json", "{}");
    write_file(game / "profile-token.key", "old");
    // Replacing this key would make tokens encrypted with it unreadable, so it stays even though
    // the data directory has no profiles.json of its own.
    write_file(target / "profile-token.key", "new");
    service.migrate_legacy_app_state();
    EXPECT_EQ(read_text(target / "profile-token.key"), "new");
}

TEST(PathMigration, LinuxLegacyMinecraftFolderIsCopiedToDefaultAndKeysRemoved) {
    PackagedHome ph;
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    const fs::path legacy = target / "minecraft";
    write_file(legacy / "versions" / "1.20.1" / "1.20.1.json", "{}");
    write_file(legacy / "options.txt", "fov:90");
    // Doubled braces are literal ones in a fmt template; the single {} takes the old folder's
    // path. That setting goes because the content now lies in the default folder, the two
    // setup_wizard keys go with it, and the other keys stay, the Cyrillic one included.
    write_file(target / "config.json", fmt::format(R"({{"lang": "en_US", "minecraft_game_dir": "{}",
                   "setup_wizard_completed": "yes", "setup_wizard_version": 1, "ключ": "значення"}})",
                                                   legacy.string()));

    service.migrate_legacy_app_state();

    const fs::path default_dir = ph.home.home() / ".local" / "share" / "ZaruvAvivediz";
    EXPECT_EQ(read_text(default_dir / "versions" / "1.20.1" / "1.20.1.json"), "{}");
    EXPECT_EQ(read_text(default_dir / "options.txt"), "fov:90");
    // The marker file stands for a copy that is not finished, so a complete one must leave none
    // behind.
    EXPECT_FALSE(fs::exists(default_dir / std::string(MIGRATION_MARKER_FILENAME)));
    EXPECT_TRUE(fs::exists(legacy / "options.txt")) << "the source stays in place";
    nlohmann::ordered_json expected = {{"lang", "en_US"}, {"ключ", "значення"}};
    // Compared as text and not as parsed JSON, so the layout and the key order on disk count too.
    EXPECT_EQ(read_text(target / "config.json"), dump_json(expected, JsonFormat{2, false, false}));
}

TEST(PathMigration, AcceptableRelativeSettingStays) {
    PackagedHome ph;
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    // The relative setting "custom" is taken from the data directory, so this is the folder it
    // names.
    write_file(target / "custom" / "versions" / "x" / "x.json", "{}");
    const std::string config =
        R"({"minecraft_game_dir": "custom", "setup_wizard_completed": "yes"})";
    write_file(target / "config.json", config);
    service.migrate_legacy_app_state();
    // The file is not rewritten at all: even setup_wizard_completed, which goes when the game
    // directory setting is dropped, is still there.
    EXPECT_EQ(read_text(target / "config.json"), config);
}

TEST(PathMigration, SettingInsideProtectedPackageIsRemoved) {
    PackagedHome ph;
    const fs::path package = ph.home.root() / "Program Files" / "ZaruvAvivediz";
    fs::create_directories(package);
    // Puts the program below Program Files, which makes that folder protected in a packaged build.
    // The game directory named in the config lies inside it, so the setting is removed along with
    // the setup_wizard keys.
    ph.home.set_executable(package / "zaruvavivediz");
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    write_file(target / "config.json",
               fmt::format(R"({{"minecraft_game_dir": "{}", "setup_wizard_completed": "yes",
                   "setup_wizard_version": 1, "lang": "uk_UA"}})",
                           (package / "data").string()));
    service.migrate_legacy_app_state();
    EXPECT_EQ(read_json(target / "config.json"), (nlohmann::ordered_json{{"lang", "uk_UA"}}));
}

TEST(PathMigration, LegacyDataHomeMinecraftFolderMovesOnLinux) {
    PackagedHome ph;
    PathService service;
    const fs::path default_dir = service.paths().minecraft_dir;
    // Here the old folder lies inside the default game directory itself, so its content moves up
    // one level: minecraft/versions/1.8.9 becomes versions/1.8.9.
    write_file(default_dir / "minecraft" / "versions" / "1.8.9" / "1.8.9.json", "{}");
    service.migrate_legacy_app_state();
    EXPECT_TRUE(fs::exists(default_dir / "versions" / "1.8.9" / "1.8.9.json"));
    // There was no config.json before, and a copy to the default folder needs no setting, so none
    // is created.
    EXPECT_FALSE(fs::exists(service.paths().app_state_dir / "config.json"));
}

TEST(PathMigration, MacosRecordsLegacyFolderAsSetting) {
    PackagedHome ph(OsKind::macos);
    const fs::path sidecar = ph.home.root() / "opt" / "zv";
    // The old game folder lies beside the program, so the program's path is set before the service
    // is built.
    ph.home.set_executable(sidecar / "zaruvavivediz");
    write_file(sidecar / "minecraft" / "versions" / "1.12.2" / "1.12.2.json", "{}");
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    ASSERT_EQ(target, ph.home.home() / "Library" / "Application Support" / "ZaruvAvivediz");
    service.migrate_legacy_app_state();
    // On macOS the files stay where they are and the setting points at them; the next check shows
    // that nothing was copied to the default folder.
    EXPECT_EQ(read_json(target / "config.json")["minecraft_game_dir"],
              (sidecar / "minecraft").string());
    EXPECT_FALSE(fs::exists(target / "minecraft" / "versions"));
}

TEST(PathMigration, WindowsProfileFolderStateAndGameFilesMove) {
    PackagedHome ph(OsKind::windows);
    const fs::path profile = ph.home.home() / "User";
    ph.home.set_env("USERPROFILE", profile.string());
    ph.home.set_env("LOCALAPPDATA", (profile / "AppData" / "Local").string());
    ph.home.set_env("APPDATA", (profile / "AppData" / "Roaming").string());
    // One old folder is split in two: config.json goes to the local data folder, the game files to
    // the roaming one.
    const fs::path legacy = profile / "ZaruvAvivediz";
    write_file(legacy / "config.json", R"({"lang": "uk_UA"})");
    write_file(legacy / "minecraft" / "versions" / "1.21" / "1.21.json", "{}");
    PathService service;
    ASSERT_EQ(service.paths().app_state_dir, profile / "AppData" / "Local" / "ZaruvAvivediz");
    service.migrate_legacy_app_state();
    const fs::path default_dir = profile / "AppData" / "Roaming" / "ZaruvAvivediz";
    EXPECT_EQ(service.paths().minecraft_dir, default_dir);
    EXPECT_TRUE(fs::exists(default_dir / "versions" / "1.21" / "1.21.json"));
    // The whole object is compared, to show that no minecraft_game_dir setting was added for files
    // that went to the default folder.
    EXPECT_EQ(read_json(service.paths().app_state_dir / "config.json"),
              (nlohmann::ordered_json{{"lang", "uk_UA"}}));
}

// The marker file is what makes a broken copy repeatable: it stays when the copy fails part of the
// way and goes once a later run completes it.
TEST(PathMigration, InterruptedCopyIsRedoneAtNextStart) {
    PackagedHome ph;
    PathService service;
    const fs::path target = service.paths().app_state_dir;
    const fs::path default_dir = service.paths().minecraft_dir;
    const fs::path legacy = target / "minecraft";
    write_file(legacy / "versions" / "1.20" / "1.20.json", "{}");
    write_file(legacy / "saves" / "World" / "level.dat", "level");
    write_file(legacy / "resourcepacks" / "pack.zip", "zip");
    // A plain file where the copy needs a folder makes it fail part of the way.
    write_file(default_dir / "saves", "in the way");
    write_file(target / "config.json",
               fmt::format(R"({{"minecraft_game_dir": "{}"}})", legacy.string()));

    service.migrate_legacy_app_state();
    EXPECT_TRUE(fs::exists(default_dir / std::string(MIGRATION_MARKER_FILENAME)));
    // Without this rule the part already copied could pass for a game folder, and the copy would
    // not be done again.
    EXPECT_FALSE(has_game_content(default_dir)) << "an unfinished copy counts as empty";

    // With the obstacle gone, a second service object plays the next start of the program. The
    // whole tree must arrive, whichever part the first attempt had reached.
    fs::remove(default_dir / "saves");
    PathService next_start;
    next_start.migrate_legacy_app_state();
    EXPECT_EQ(read_text(default_dir / "saves" / "World" / "level.dat"), "level");
    EXPECT_EQ(read_text(default_dir / "resourcepacks" / "pack.zip"), "zip");
    EXPECT_TRUE(fs::exists(default_dir / "versions" / "1.20" / "1.20.json"));
    EXPECT_FALSE(fs::exists(default_dir / std::string(MIGRATION_MARKER_FILENAME)));
    EXPECT_TRUE(has_game_content(default_dir));
}

TEST(PathMigration, LinkLoopInLegacyFolderDoesNotHang) {
    PackagedHome ph;
    PathService service;
    const fs::path legacy = service.paths().app_state_dir / "minecraft";
    write_file(legacy / "versions" / "a" / "a.json", "{}");
    // The link leads from versions/a/loop back to versions, so a copy that followed it would go
    // through a/loop/a/loop without end.
    fs::create_directory_symlink(legacy / "versions", legacy / "versions" / "a" / "loop");
    write_file(service.paths().app_state_dir / "config.json",
               fmt::format(R"({{"minecraft_game_dir": "{}"}})", legacy.string()));
    service.migrate_legacy_app_state();
    EXPECT_TRUE(fs::exists(service.paths().minecraft_dir / "versions" / "a" / "a.json"));
}

TEST(GameContent, MarkersTable) {
    TempHome home;
    const fs::path dir = home.root() / "g";
    // The directory does not exist at this point, which counts as no content and is not an error.
    EXPECT_FALSE(has_game_content(dir));
    fs::create_directories(dir / "versions");
    EXPECT_FALSE(has_game_content(dir)) << "an empty marker folder is not content";
    // The file has no bytes, so its presence alone decides.
    write_file(dir / "assets", "");
    EXPECT_TRUE(has_game_content(dir)) << "a marker file is content";
}

TEST(PathOverridesService, RefusedGameDirectoryLeavesDefault) {
    PackagedHome ph;
    PathService service;
    const fs::path default_dir = service.paths().minecraft_dir;
    write_file(ph.home.home() / "plain", "x");
    // The parent is a plain file, so the folder cannot be created. The call answers false and
    // leaves the paths as they were.
    EXPECT_FALSE(service.set_minecraft_dir_override((ph.home.home() / "plain" / "mc").string()));
    EXPECT_EQ(service.paths().minecraft_dir, default_dir);
    // The refused path is not remembered either, so working the paths out again later cannot bring
    // it back.
    EXPECT_FALSE(service.overrides().minecraft_dir);

    EXPECT_TRUE(service.set_minecraft_dir_override("games-here"));
    // A relative override is taken from the data directory, not from the working directory.
    EXPECT_EQ(service.paths().minecraft_dir, service.paths().app_state_dir / "games-here");
    EXPECT_EQ(service.paths().games_dir, service.paths().app_state_dir / "games-here" / "games");
    // nullopt withdraws the override and counts as a success.
    EXPECT_TRUE(service.set_minecraft_dir_override(std::nullopt));
    EXPECT_EQ(service.paths().minecraft_dir, default_dir);
}

TEST(PathOverridesService, AppStateOverrideWritesAndClearsPointer) {
    PackagedHome ph;
    PathService service;
    const fs::path default_dir = service.paths().app_state_dir;
    const fs::path moved = ph.home.home() / "moved";
    EXPECT_TRUE(service.set_app_state_dir_override(moved.string()));
    EXPECT_EQ(service.paths().app_state_dir, moved);
    // No game directory was chosen, so it moves along with the data directory.
    EXPECT_EQ(service.paths().minecraft_dir, moved / "minecraft");
    // The pointer is written to the default directory and not to the moved one: the default is
    // where a later start looks before it knows of any move.
    EXPECT_EQ(read_json(default_dir / "storage.json")["app_state_dir"], moved.string());

    write_file(ph.home.home() / ".local" / "share" / "ZaruvAvivediz" / "storage.json", "{}");
    // Choosing the default directory is the same as having no override, so both pointer files go,
    // the second one too.
    EXPECT_TRUE(service.set_app_state_dir_override(default_dir.string()));
    EXPECT_FALSE(fs::exists(default_dir / "storage.json"));
    EXPECT_FALSE(
        fs::exists(ph.home.home() / ".local" / "share" / "ZaruvAvivediz" / "storage.json"));
    EXPECT_EQ(service.paths().app_state_dir, default_dir);

    write_file(ph.home.home() / "file", "x");
    EXPECT_FALSE(service.set_app_state_dir_override((ph.home.home() / "file" / "sub").string()));
    EXPECT_EQ(service.paths().app_state_dir, default_dir);
}

TEST(PathPublication, AViewFollowsEveryChangeWithoutACopy) {
    PackagedHome ph;
    PathService service;
    // The view holds the publication and not the paths: each use of the arrow reads the layout
    // current at that moment, while layout() hands out one to keep.
    PathsView view(service.publication());
    auto before = view.layout();
    EXPECT_TRUE(service.set_minecraft_dir_override("games-here"));
    const fs::path chosen = service.paths().app_state_dir / "games-here";
    EXPECT_EQ(view->minecraft_dir, chosen);
    EXPECT_EQ(view->game_directory.path(), chosen);
    EXPECT_EQ(view->game_directory.identity_key(), path_identity(chosen));
    EXPECT_EQ(view.layout()->minecraft_dir, chosen.string());
    EXPECT_NE(before->paths.minecraft_dir, chosen) << "a layout once taken never changes";

    const fs::path moved = ph.home.home() / "moved";
    EXPECT_TRUE(service.set_app_state_dir_override(moved.string()));
    EXPECT_EQ(view->app_state_dir, moved);
    // The relative choice was resolved when it was made, so it still points below the old data
    // directory and is not moved to the new one.
    EXPECT_EQ(view->minecraft_dir, chosen) << "an accepted game directory stays";
    EXPECT_TRUE(service.set_minecraft_dir_override(std::nullopt));
    // With the override withdrawn, the default is worked out again from the data directory as it
    // is now.
    EXPECT_EQ(view->minecraft_dir, moved / "minecraft");
    EXPECT_EQ(view->games_dir, moved / "minecraft" / "games");

    service.set_minecraft_dir_error("broken");
    // The error text is part of the published layout, so the same view sees it without asking the
    // service.
    EXPECT_EQ(view.layout()->minecraft_dir_error, "broken");
    EXPECT_TRUE(PathsView()->minecraft_dir.empty()) << "no publication reads an empty layout";
}

// Four threads keep checking that the fields of a layout agree while this one switches between two
// directories. If fields were changed one by one in place, a reader could meet minecraft_dir of a
// together with games_dir of b.
TEST(PathPublication, ReadersNeverSeeAMixOfTwoLayouts) {
    PackagedHome ph;
    PathService service;
    PathsView view(service.publication());
    const std::string a = (ph.root() / "a").string();
    const std::string b = (ph.root() / "b").string();
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::atomic<int> reads = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // All comparisons use this one layout. Asking the view again for each field could
                // pair two correct layouts and count them as torn.
                auto layout = view.layout();
                const LauncherPaths& p = layout->paths;
                if (p.games_dir != p.minecraft_dir / "games" ||
                    p.game_directory.path() != p.minecraft_dir ||
                    layout->minecraft_dir != p.minecraft_dir.string() ||
                    layout->games_path != p.games_dir.string()) {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    // Odd rounds set a and even rounds b, so each call really changes the layout.
    for (int i = 0; i < 200; ++i) service.set_minecraft_dir_override(i % 2 ? a : b);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    // A run in which no reader got as far as one check would have shown nothing, so it fails.
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Tells which game folders count as an old default. On Linux and Windows that is minecraft in the
// default data directory, or minecraft below a given root that holds launcher state; Linux adds
// the one in the data home. On macOS target/minecraft is the current default, hence false.
TEST(LegacyDefaultGameDir, PerSystemTable) {
    struct Case {
        OsKind os;
        std::string dir;  // below the test root
        bool with_root;
        // Puts a versions.json into the root. Without it the same folder is not taken for the
        // launcher's own, as the paired rows show.
        bool root_has_state;
        bool expected;
    };
    const std::vector<Case> cases = {
        {OsKind::linux, "target/minecraft", false, false, true},
        {OsKind::linux, "root/minecraft", true, true, true},
        {OsKind::linux, "root/minecraft", true, false, false},
        {OsKind::linux, "home/.local/share/ZaruvAvivediz/minecraft", false, false, true},
        {OsKind::windows, "target/minecraft", false, false, true},
        {OsKind::windows, "root/minecraft", true, true, true},
        {OsKind::windows, "root/minecraft", true, false, false},
        {OsKind::macos, "target/minecraft", true, true, false},
        {OsKind::other, "root/minecraft", true, true, false},
    };
    for (const auto& c : cases) {
        // Built anew for each row, before the default directory is asked for, because that depends
        // on the system kind.
        testing::TempHome home(c.os);
        // The default launcher-data directory, whose default game directory lies elsewhere.
        const fs::path target = PathPolicy::default_app_state_dir();
        const fs::path root = home.root() / "root";
        if (c.root_has_state) testing::write_file(root / "versions.json", "{}");
        std::optional<fs::path> r = c.with_root ? std::optional(root) : std::nullopt;
        // Rows starting with target/ mean the real default data directory, whose path differs by
        // system; the others are joined to the test root, so home/.local/share lies in the
        // temporary home.
        fs::path dir = c.dir.starts_with("target/") ? target / "minecraft" : home.root() / c.dir;
        EXPECT_EQ(is_legacy_default_game_dir(dir, target, r), c.expected)
            << static_cast<int>(c.os) << " " << c.dir;
    }
    // The default game directory itself never counts.
    testing::TempHome home;
    // The folder t is not the default data directory, so its game folder is t/minecraft, the very
    // one asked about. Counting it as old would make it both source and target of a copy.
    EXPECT_FALSE(is_legacy_default_game_dir(home.root() / "t" / "minecraft", home.root() / "t",
                                            std::nullopt));
}

}  // namespace
}  // namespace zv
