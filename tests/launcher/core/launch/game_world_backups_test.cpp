/*
 * Starts a build through the launch fixture with the real world backup service and checks which
 * worlds are backed up on the way. The service gets an injected clock, which serves two purposes:
 * it gives increasing times, and it notes which operation holds the build's folder at that moment.
 * The test backs up two worlds, changes one, starts the build, and then compares backup counts,
 * the noted holder, the log and the archived contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "gamelib/zip_archive.h"
#include "launcher/application/backups/world_backup_service.h"
#include "tests/launcher/core/launch/game_launch_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A launch whose services carry the real backups service, switched on in the settings.
struct BackedUpLaunch {
    testing::Launch launch;
    std::chrono::system_clock::time_point now =
        std::chrono::system_clock::time_point(std::chrono::seconds(1714557600));
    // What held the build's folder each time a backup was stamped.
    std::vector<std::optional<std::string>> holders;
    fs::path held_dir;
    std::shared_ptr<WorldBackupService> backups;

    BackedUpLaunch() {
        auto& app = launch.world.app;
        app.config->set("world_backups_enabled", "yes", false);
        WorldBackupSeams seams;
        // The clock keeps a pointer to this struct, so the struct must stay where it was built as
        // long as the service can call it.
        seams.clock = [this] {
            // An empty held_dir turns the recording off, so backups made while preparing a test
            // leave no entry.
            if (!held_dir.empty())
                holders.push_back(launch.world.app.instance_operations->active_kind(held_dir));
            // Time moves one second at each reading, so two stamps never coincide, however fast
            // the test runs.
            now += std::chrono::seconds(1);
            return now;
        };
        backups = std::make_shared<WorldBackupService>(launch.world.game, app.config, Translate{},
                                                       app.instance_operations, std::move(seams));
        // The service is put into the app before remake(), so that the launch is set up again with
        // it in place.
        app.world_backups = backups;
        launch.remake();
    }

    int auto_backups(const Version& build, const fs::path& world) const {
        int count = 0;
        // Backups of other kinds are left out of the count.
        for (const auto& backup : backups->scan_backups(build, world))
            if (backup.kind == "auto") ++count;
        return count;
    }
};

TEST(GameStartWorldBackups, AChangedWorldIsBackedUpUnderTheLaunchLeaseAndAnUnchangedOneSkipped) {
    BackedUpLaunch l;
    auto b = l.launch.build("Worlds");
    l.launch.world.install(b);
    fs::path saves = l.backups->saves_dir(*b);
    auto make_world = [&](const std::string& name) {
        testing::write_file(saves / name / "level.dat", "level of " + name);
        testing::write_file(saves / name / "region/r.0.0.mca", std::string(4096, 'r'));
        return saves / name;
    };
    fs::path changed = make_world("Changed");
    fs::path same = make_world("Same");
    // Both were backed up once; only one has been played since.
    l.backups->create_backup(*b, changed, "auto");
    l.backups->create_backup(*b, same, "auto");
    testing::write_file(changed / "level.dat", "level of Changed, played");
    // Both writes may fall within one tick of the file clock, so the time is pushed 30 s ahead to
    // make the change visible by timestamp too.
    fs::last_write_time(changed / "level.dat",
                        fs::last_write_time(changed / "level.dat") + std::chrono::seconds(30));

    // Set only now, after the two preparatory backups, so holders records the launch alone.
    l.held_dir = *b->path();
    ActionResult result = b->start();
    ASSERT_TRUE(result.status) << result.text;
    std::string log = l.launch.finished_log(b);
    EXPECT_NE(log.find("arg=--username\narg=Steve\n"), std::string::npos) << log;

    // The changed world has its first backup plus the one from the launch, 1 + 1 = 2, while the
    // unchanged world stays at 1.
    EXPECT_EQ(l.auto_backups(*b, changed), 2);
    EXPECT_EQ(l.auto_backups(*b, same), 1);
    // The one backup taken ran while the launch held the build's folder.
    ASSERT_EQ(l.holders.size(), 1u);
    EXPECT_EQ(l.holders[0], std::optional<std::string>("launch"));
    EXPECT_NE(l.launch.world.log.text().find("Created 1 world backup(s) before launching Worlds"),
              std::string::npos)
        << l.launch.world.log.text();

    // The new backup holds the world as it was played.
    std::vector<std::string> contents;
    for (const auto& backup : l.backups->scan_backups(*b, changed))
        contents.push_back(gamelib::ZipArchive(backup.path, "backup").read("level.dat").value());
    // Sorting makes the comparison independent of the order in which the scan lists the backups.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"level of Changed", "level of Changed, played"}));
}

}  // namespace
}  // namespace zv
