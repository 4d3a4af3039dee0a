/*
 * Tests a world backup service against real files: each test makes worlds in the saves folder of a
 * build, "build_1", calls the service, then looks at the zips, the sidecars beside them and the
 * log. The fixture supplies the directories, the settings, the lease coordinator and a clock that
 * stands at 2024-05-01 10:00:00 until a test moves `clock_now`. Backup names are made from that
 * clock, so whole paths can be compared, and backups made without moving it fall in the same
 * second. Settings are changed with `config->set` between calls on the same service, which must
 * follow them at once.
 */
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "gamelib/zip_archive.h"
#include "launcher/core/launch/game.h"
#include "tests/launcher/application/backups/world_backups_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_file;

class WorldBackupsTest : public testing::WorldBackupsFixture {};

// The names are sorted because the order of entries in an archive is not what these tests check.
std::vector<std::string> member_names(const fs::path& zip) {
    gamelib::ZipArchive archive(zip, "test zip");
    std::vector<std::string> names;
    for (const auto& entry : archive.entries()) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WorldBackupsTest, SafeNamesAndSettingsAreReadOnEveryCall) {
    struct Case {
        std::string text;
        std::string safe;
    };
    // A run of characters that are not kept becomes one underscore, while a space inside stays:
    // the two Cyrillic words give "_ _", and the slash and the two backslashes of the last case
    // give one underscore each time. Dots and spaces are trimmed from the ends, and a name with
    // nothing left becomes "item", so there is always a folder name to use.
    for (const Case& c : {Case{"Мій світ", "_ _"}, Case{"...", "item"}, Case{"", "item"},
                          Case{" .My World-1_x. ", "My World-1_x"}, Case{"a/b\\\\c", "a_b_c"}}) {
        EXPECT_EQ(WorldBackupService::safe_name(c.text), c.safe) << c.text;
    }
    // One service is used for the whole test. A value remembered from its construction or from an
    // earlier call would fail the next expectation.
    auto service = make_service();
    EXPECT_EQ(service->backup_root(), game / "backups" / "worlds");
    // Spaces around the path are trimmed before "~" is expanded; otherwise the leading blanks
    // would hide the "~".
    config->set("world_backups_dir", "  ~/saved  ", false);
    EXPECT_EQ(service->backup_root(), home.home() / "saved");
    // A relative setting is resolved against the working directory, not the game directory, though
    // the default root lies under the latter.
    config->set("world_backups_dir", "relative/bk", false);
    EXPECT_EQ(service->backup_root(), home.cwd() / "relative/bk");
    EXPECT_EQ(service->version_backup_dir(*version), home.cwd() / "relative/bk" / "build_1");

    // The switch is a word compared without regard to case: "YES" turns backups on, but "true"
    // does not.
    config->set("world_backups_enabled", "YES", false);
    EXPECT_TRUE(service->enabled());
    config->set("world_backups_enabled", "true", false);
    EXPECT_FALSE(service->enabled());
    // Text that is no number falls back to 3, and 0 is raised to 1, so rotation never drops the
    // backup just made.
    config->set("world_backups_keep_count", "abc", false);
    EXPECT_EQ(service->keep_count(), 3);
    config->set("world_backups_keep_count", 0, false);
    EXPECT_EQ(service->keep_count(), 1);
    config->set("world_backups_keep_count", 2.5, false);  // the fraction is dropped
    EXPECT_EQ(service->keep_count(), 2);
    // 1e300 does not fit an int, and C++ leaves such a conversion undefined, so the value has to
    // be limited to 1000000 while it is still a double.
    config->set("world_backups_keep_count", 1e300, false);
    EXPECT_EQ(service->keep_count(), 1000000);

    // A build with an absolute path has its saves under that path; the game directory plays no
    // part.
    auto absolute = Version::create("other");
    absolute->set_path((home.root() / "elsewhere").string());
    EXPECT_EQ(service->saves_dir(*absolute), home.root() / "elsewhere" / "saves");
}

TEST_F(WorldBackupsTest, ScanWorldsListsFoldersWithLevelDatSortedCaseless) {
    auto service = make_service();
    EXPECT_TRUE(service->scan_worlds(*version).empty());  // no saves folder
    make_world("beta");
    make_world("Alpha");
    // Region data alone does not make a world: without level.dat the folder is not listed, and
    // neither is the empty "linked" below.
    write_file(saves() / "not-a-world" / "region" / "r.0.0.mca", "x");
    write_file(saves() / "beta" / "session.lock", "12345");
    fs::create_directories(saves() / "linked");
    fs::create_symlink(home.root(), saves() / "beta" / "outside");  // never followed
    // This file lies in the folder the link points to. A scan that followed the link would add its
    // 100000 bytes to the size of "beta".
    write_file(home.root() / "big.bin", std::string(100000, 'b'));

    auto worlds = service->scan_worlds(*version);
    ASSERT_EQ(worlds.size(), 2U);
    EXPECT_EQ(worlds[0].folder, "Alpha");
    EXPECT_EQ(worlds[1].name, "beta");
    // One term for each file a backup would hold: 8 and 8 bytes for the two small .dat files and
    // 5000 + 2 for the region file, 5018 in all. There is no term for session.lock or for what is
    // behind the link.
    EXPECT_EQ(worlds[1].size, static_cast<std::int64_t>(8 + 5002 + 8));
    EXPECT_GT(worlds[1].modified_at, 0.0);
    EXPECT_EQ(worlds[1].backup_count, 0);
}

TEST_F(WorldBackupsTest, CreateBackupWritesZipAndSidecar) {
    auto service = make_service();
    auto world = make_world("Мій світ");
    // The lock file and the unfinished .tmp file must both be absent from the member list checked
    // below.
    write_file(world / "session.lock", "lock");
    write_file(world / "region" / "r.0.0.mca.tmp", "partial");

    // The clock does not move between these three calls. The second manual backup finds its name
    // taken and gets "-1"; the automatic one needs no number, since its "[Auto] " prefix already
    // makes the name different.
    WorldBackupInfo first = service->create_backup(*version, world);
    WorldBackupInfo second = service->create_backup(*version, world);  // the same second
    WorldBackupInfo automatic = service->create_backup(*version, world, "auto");

    const fs::path dir = game / "backups" / "worlds" / "build_1" / "_ _";
    EXPECT_EQ(first.path, dir / "2024-05-01_10-00-00.zip");
    EXPECT_EQ(second.path, dir / "2024-05-01_10-00-00-1.zip");
    EXPECT_EQ(automatic.path, dir / "[Auto] 2024-05-01_10-00-00.zip");
    EXPECT_EQ(first.metadata_path, dir / "2024-05-01_10-00-00.zip.json");
    // The folder name "_ _" cannot be turned back into the world's name, so the place to restore
    // to has to be the real world folder.
    EXPECT_EQ(first.restore_path, world);
    EXPECT_EQ(first.kind, "manual");
    EXPECT_EQ(automatic.kind, "auto");
    EXPECT_EQ(first.size, static_cast<std::int64_t>(fs::file_size(first.path)));

    EXPECT_EQ(member_names(first.path),
              (std::vector<std::string>{"data/raids.dat", "level.dat", "region/r.0.0.mca"}));
    gamelib::ZipArchive archive(first.path, "backup");
    EXPECT_EQ(archive.read("region/r.0.0.mca"), std::string(5000, 'r') + "v1");
    // Octal 0100644 is a regular file with permissions rw-r--r--, so the entry carries a file type
    // as well as permission bits.
    EXPECT_EQ(archive.find("level.dat")->unix_mode, 0100644U);

    const std::string sidecar_text = read_text(first.metadata_path);
    EXPECT_NE(sidecar_text.find("\"world_folder\": \"Мій світ\""), std::string::npos)
        << "non-ASCII kept, indent 2";
    auto sidecar = nlohmann::ordered_json::parse(sidecar_text);
    std::vector<std::string> keys;
    for (auto& item : sidecar.items()) keys.push_back(item.key());
    // `ordered_json` keeps the keys as they stand in the file, so this comparison fixes their
    // order as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "kind", "version_id", "version_name",
                                              "world_folder", "world_name", "source_path",
                                              "source_modified_at", "created_at",
                                              "created_timestamp", "zip_name"}));
    EXPECT_EQ(sidecar["schema"], 1);
    EXPECT_EQ(sidecar["version_id"], "build_1");
    EXPECT_EQ(sidecar["source_path"], world.string());
    EXPECT_EQ(sidecar["created_at"], "2024-05-01T10:00:00+00:00");
    // The same moment as `created_at`, in seconds since 1970 in UTC: 1714521600 is midnight of
    // that day, and ten hours add 36000.
    EXPECT_EQ(sidecar["created_timestamp"], 1714557600.0);
    EXPECT_EQ(sidecar["zip_name"], "2024-05-01_10-00-00.zip");
    EXPECT_GT(sidecar["source_modified_at"].get<double>(), 0.0);
    EXPECT_EQ(first.created_at, "2024-05-01T10:00:00+00:00");

    // Nothing but the backups and their sidecars is left in the folder.
    EXPECT_EQ(testing::list_names(dir).size(), 6U);
    // Both kinds count: two manual backups and one automatic.
    EXPECT_EQ(service->scan_worlds(*version)[0].backup_count, 3);
}

TEST_F(WorldBackupsTest, CreateBackupRefusals) {
    auto service = make_service();
    auto world = make_world("World");
    EXPECT_THROW(service->create_backup(*version, saves() / "Missing"), FileNotFoundError);
    write_file(saves() / "Empty" / "readme.txt", "no level");
    EXPECT_EQ(error_of([&] { service->create_backup(*version, saves() / "Empty"); }),
              "World directory does not contain level.dat: " + (saves() / "Empty").string());

    // With the backup folder inside the world, each backup would become part of what the next one
    // packs.
    config->set("world_backups_dir", (world / "backups").string(), false);
    EXPECT_EQ(error_of([&] { service->create_backup(*version, world); }),
              "Backup directory cannot be inside the source world: " +
                  (world / "backups" / "build_1" / "World").string());
    // The refusal comes before any folder is made, so the world is left as it was.
    EXPECT_FALSE(fs::exists(world / "backups"));

    // Back to the default root; with the setting still in place the next call would stop at the
    // check above.
    config->remove("world_backups_dir", false);
    const fs::path dir = game / "backups" / "worlds" / "build_1" / "World";
    write_file(dir / "2024-05-01_10-00-00.zip", "taken");
    // The plain name is taken by a zip, and "-1" to "-999" by sidecars alone. A name is free only
    // when neither file exists, and the search gives up after 999 instead of going on without end.
    for (int i = 1; i <= 999; ++i) {
        write_file(dir / ("2024-05-01_10-00-00-" + std::to_string(i) + ".zip.json"), "{}");
    }
    EXPECT_EQ(
        error_of([&] { service->create_backup(*version, world); }),
        "Could not create a unique backup path for " + (dir / "2024-05-01_10-00-00.zip").string());
    EXPECT_THROW(service->create_backup(*version, world, "weekly"), InvalidArgument);
}

TEST_F(WorldBackupsTest, ListingSkipsZipsWithoutSidecarAndDamagedSidecars) {
    testing::LogCapture log;
    auto service = make_service();
    auto world = make_world("World");
    auto good = service->create_backup(*version, world);
    const fs::path dir = good.path.parent_path();
    // Five leftovers that must not be listed: a zip with no sidecar, a zip with an unreadable one,
    // a temporary file, and a pair one folder too deep. Only the unreadable sidecar is expected in
    // the log.
    write_file(dir / "lonely.zip", "zip without sidecar");
    write_file(dir / "broken.zip", "zip");
    write_file(dir / "broken.zip.json", "{not json");
    write_file(dir / ".2024.zip.abc.tmp", "left by a crash");
    write_file(dir / "nested" / "deep.zip", "below");
    write_file(dir / "nested" / "deep.zip.json", "{}");

    auto listed = service->scan_backups(*version, world);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].path, good.path);
    EXPECT_NE(log.text().find("Skipping invalid world backup metadata " +
                              (dir / "broken.zip.json").string()),
              std::string::npos);
}

TEST_F(WorldBackupsTest, PruningKeepsNewestAutomaticBackupsAndEveryManualOne) {
    config->set("world_backups_keep_count", 2, false);
    auto service = make_service();
    auto world = make_world("World");
    auto manual = service->create_backup(*version, world);
    std::vector<WorldBackupInfo> automatic;
    for (int i = 0; i < 3; ++i) {
        // Each backup gets its own minute, so "newest" is well defined: manual at 10:00, automatic
        // at 10:01, 10:02 and 10:03. With a keep count of 2, the third automatic backup pushes out
        // the one of 10:01 together with its sidecar.
        clock_now += std::chrono::minutes(1);
        automatic.push_back(service->create_backup(*version, world, "auto"));
    }
    EXPECT_FALSE(fs::exists(automatic[0].path));
    EXPECT_FALSE(fs::exists(automatic[0].metadata_path));
    EXPECT_TRUE(fs::exists(automatic[1].path));
    EXPECT_TRUE(fs::exists(automatic[2].path));
    EXPECT_TRUE(fs::exists(manual.path));
    auto listed = service->scan_backups(*version, world);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].path, automatic[2].path);  // newest first
    EXPECT_EQ(listed[2].path, manual.path);
}

TEST_F(WorldBackupsTest, WorldsWithCollidingSafeNamesKeepTheirOwnBackups) {
    config->set("world_backups_keep_count", 1, false);
    auto service = make_service();
    // Both names become "_ _", so the two worlds share one folder and the folder alone cannot tell
    // whose a backup is. With a keep count of 1, pruning by folder would delete the other world's
    // only backup.
    auto mine = make_world("Мій світ");
    auto other = make_world("Новий світ");
    auto other_backup = service->create_backup(*version, other, "auto");
    clock_now += std::chrono::minutes(1);
    auto mine_first = service->create_backup(*version, mine, "auto");
    clock_now += std::chrono::minutes(1);
    auto mine_second = service->create_backup(*version, mine, "auto");

    EXPECT_EQ(other_backup.path.parent_path(), mine_second.path.parent_path());  // one folder
    EXPECT_TRUE(fs::exists(other_backup.path)) << "pruning one world spared the other's";
    EXPECT_FALSE(fs::exists(mine_first.path));
    auto mine_listed = service->scan_backups(*version, mine);
    auto other_listed = service->scan_backups(*version, other);
    ASSERT_EQ(mine_listed.size(), 1U);
    ASSERT_EQ(other_listed.size(), 1U);
    EXPECT_EQ(other_listed[0].path, other_backup.path);

    // The change test reads each world's own newest automatic backup.
    clock_now += std::chrono::minutes(1);
    // Only this world's level.dat is moved forward, so the pass creates one backup here and skips
    // `mine`.
    fs::last_write_time(other / "level.dat",
                        fs::last_write_time(other / "level.dat") + std::chrono::hours(1));
    auto result = service->auto_backup_changed_worlds(*version, OperationHandle{});
    EXPECT_EQ(result.created, 1);
    EXPECT_EQ(result.skipped, 1);
    // Still one: the new automatic backup replaced `other_backup` under the keep count of 1, as
    // the next line confirms.
    EXPECT_EQ(service->scan_backups(*version, other).size(), 1U);
    EXPECT_NE(service->scan_backups(*version, other)[0].path, other_backup.path);
    EXPECT_EQ(service->scan_backups(*version, mine)[0].path, mine_second.path);
}

// A game the registry counts as running until the test ends it.
struct RunningGame : GameProcessHandle {
    // An empty result means there is no exit code yet, so the game counts as running.
    std::optional<int> poll() override { return std::nullopt; }
};

TEST_F(WorldBackupsTest, AutomaticBackupsUnderTheLaunchLease) {
    testing::LogCapture log;
    auto service = make_service();
    auto changed = make_world("Changed");
    auto unchanged = make_world("Unchanged");
    // This world has an automatic backup and is not touched afterwards, so each later pass skips
    // it.
    auto backed = service->create_backup(*version, unchanged, "auto");
    // A manual backup newer than the world does not stand in for an automatic one.
    service->create_backup(*version, changed);
    clock_now += std::chrono::minutes(1);

    const fs::path game_dir = game / "build_1";
    InstanceLease launch = coordinator->try_acquire(game_dir, "launch");
    // Without the lease the directory is busy; with it the pass borrows it.
    EXPECT_THROW(service->create_backup(*version, changed), WorldBackupBusy);
    EXPECT_EQ(error_of([&] { service->create_backup(*version, changed); }),
              "instance_operation_busy");
    auto result = service->auto_backup_changed_worlds(version, OperationHandle{}, launch);
    EXPECT_EQ(result.created, 1);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.failed, 0);
    // The lease belongs to the launch, which goes on after the pass. The pass must neither release
    // it nor change the kind it is held under.
    EXPECT_TRUE(launch->active());
    EXPECT_EQ(coordinator->active_kind(game_dir), "launch");
    EXPECT_EQ(service->scan_backups(*version, unchanged).size(), 1U);
    auto changed_backups = service->scan_backups(*version, changed);
    ASSERT_EQ(changed_backups.size(), 2U);
    EXPECT_EQ(changed_backups[0].kind, "auto");

    // A second pass finds nothing changed.
    clock_now += std::chrono::minutes(1);
    result = service->auto_backup_changed_worlds(*version, OperationHandle{}, launch);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.created, 0);

    // Switched off: nothing happens and no lease is asked for.
    config->set("world_backups_enabled", "no", false);
    // The launch lease is still held but is not passed in, so a pass that asked for one would find
    // the directory busy. The zero sum also shows that worlds are not even counted as skipped.
    result = service->auto_backup_changed_worlds(*version, OperationHandle{});
    EXPECT_EQ(result.created + result.skipped + result.failed, 0);
    // The next pass takes a lease itself. If this one were still held, the failure would come from
    // the busy directory and not from the running game.
    launch.reset();

    // A running game of the build fails each world's backup, counted and logged.
    config->set("world_backups_enabled", "yes", false);
    // Only a world that needs a backup gets as far as the check for a running game: this one
    // fails, while the unchanged one is still skipped.
    fs::last_write_time(changed / "level.dat",
                        fs::last_write_time(changed / "level.dat") + std::chrono::hours(1));
    const std::string key = Game::launch_key(game_dir);
    auto game_process = std::make_shared<RunningGame>();
    Game::register_process(key, game_process);
    result = service->auto_backup_changed_worlds(*version, OperationHandle{});
    EXPECT_THROW(service->create_backup(*version, changed), WorldGameRunning);
    // The registry is reached through static functions and outlives this test, so the entry has to
    // be taken out again. The checks on `result` can wait until after that.
    Game::release_process(key, game_process);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_NE(log.text().find("Failed to create world backup for " + changed.string() +
                              ": instance_game_running"),
              std::string::npos);
    (void)backed;
}

TEST_F(WorldBackupsTest, DeletingBackups) {
    auto service = make_service();
    auto world = make_world("World");
    auto first = service->create_backup(*version, world);
    clock_now += std::chrono::seconds(1);
    auto second = service->create_backup(*version, world);

    service->delete_backup(first);
    EXPECT_FALSE(fs::exists(first.path));
    EXPECT_FALSE(fs::exists(first.metadata_path));
    // A backup can be deleted by its path alone as well as by its info; either way the sidecar
    // goes with the zip.
    service->delete_backup(second.path);
    EXPECT_FALSE(fs::exists(second.path));
    EXPECT_FALSE(fs::exists(second.metadata_path));

    const fs::path dir = first.path.parent_path();
    write_file(dir / "orphan.zip", "zip");
    // The sidecar is read before anything is removed. A missing one and one that is valid JSON but
    // not an object give different errors, and both zips are still there afterwards.
    EXPECT_THROW(service->delete_backup(dir / "orphan.zip"), FileNotFoundError);
    write_file(dir / "bad.zip", "zip");
    write_file(dir / "bad.zip.json", "[1, 2]");
    EXPECT_THROW(service->delete_backup(dir / "bad.zip"), WorldBackupError);
    EXPECT_TRUE(fs::exists(dir / "orphan.zip"));
    EXPECT_TRUE(fs::exists(dir / "bad.zip"));

    service->delete_version_backups(*version);
    EXPECT_FALSE(fs::exists(game / "backups" / "worlds" / "build_1"));
    EXPECT_NO_THROW(service->delete_version_backups(*version));  // nothing there

    // A build's backup folder that leads out of the root is refused and left alone.
    write_file(home.root() / "precious" / "keep.txt", "keep");
    // The link can take this name only because the build's real folder was deleted above.
    fs::create_symlink(home.root() / "precious", game / "backups" / "worlds" / "build_1");
    EXPECT_THROW(service->delete_version_backups(*version), WorldBackupError);
    EXPECT_EQ(read_text(home.root() / "precious" / "keep.txt"), "keep");
}

// The backups a deleted build keeps go where no build's key leads: a later build of the same
// key lists none of them and its rotation never reaches them. A deletion that failed takes
// them back.
TEST_F(WorldBackupsTest, SetAsideBackupsAreNoLaterBuildsOwn) {
    auto service = make_service();
    config->set("world_backups_keep_count", 1, false);
    auto world = make_world("World");
    auto manual = service->create_backup(*version, world);
    auto automatic = service->create_backup(*version, world, "auto");
    const fs::path root = game / "backups" / "worlds";
    // A snapshot of names and contents, two zips and two sidecars, against which each later move
    // is compared.
    const auto kept = tree(root / "build_1");
    ASSERT_EQ(kept.size(), 4u);

    // The hour makes the stamp tell the moment of setting aside, 11-00-00, apart from that of the
    // backups, 10-00-00.
    clock_now += std::chrono::hours(1);
    const fs::path aside = service->set_aside_version_backups(*version);
    EXPECT_EQ(aside, root / "build_1 (deleted 2024-05-01_11-00-00)");
    EXPECT_EQ(tree(aside), kept);
    EXPECT_FALSE(fs::exists(root / "build_1"));
    EXPECT_EQ(service->set_aside_version_backups(*version), fs::path());  // nothing left

    // The next build of that key: none of them is its own, and two rotations keep them all.
    auto next = Version::create("build_1");
    EXPECT_TRUE(service->scan_backups(*next, world).empty());
    // With a keep count of 1 the second backup rotates out the first, which leaves one. Were the
    // set-aside backups within reach, the automatic one among them would have gone too.
    for (int i = 0; i < 2; ++i) {
        clock_now += std::chrono::seconds(1);
        service->create_backup(*next, world, "auto");
    }
    EXPECT_EQ(service->scan_backups(*next, world).size(), 1u);
    EXPECT_EQ(tree(aside), kept);

    // Taken back only while the key's own folder is not there again.
    service->take_back_version_backups(*version, aside);
    // The new build's folder still holds the name, so the call moves nothing and mixes nothing.
    // Once that folder is deleted, the same call succeeds.
    EXPECT_EQ(tree(aside), kept);
    service->delete_version_backups(*next);
    service->take_back_version_backups(*version, aside);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(tree(root / "build_1"), kept);
    // The manual and the automatic backup are listed again, so moving the folder away and back has
    // not cut them off from their world.
    EXPECT_EQ(service->scan_backups(*version, world).size(), 2u);
    (void)manual;
    (void)automatic;
}

}  // namespace
}  // namespace zv
