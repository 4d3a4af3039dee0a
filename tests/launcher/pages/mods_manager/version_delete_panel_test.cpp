#include "launcher/pages/mods_manager/version_delete_panel.h"

#include "launcher/application/backups/version_deletion.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/options/version_copy_service.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "tests/launcher/application/backups/deletion_mark.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/pages/mods_manager/content_tabs_fixture.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

using DeleteHost = zv::testing::ContentTabHost<VersionDeletePanel>;

struct VersionDeletePanelTest : ::testing::Test {
    VersionDeletePanelTest() {
        world.start();
        zv::testing::write_file(world.build_dir() / "mods" / "a.jar", "mod");
        zv::testing::write_file(world.build_dir() / "saves" / "World" / "level.dat", "level");
        zv::testing::write_file(outside / "keep.txt", "outside");
        // A link inside the build to a folder outside it: never followed by the deletion.
        fs::create_directory_symlink(outside, world.build_dir() / "linked");
        backup = world.app->world_backups->create_backup(*world.build,
                                                         world.build_dir() / "saves" / "World");
    }

    DeleteHost& show() {
        auto& host = zv::testing::show_tab_host<VersionDeletePanel>(*world.app, world.build);
        zv::testing::pump_events();
        return host;
    }
    bool stored() const { return world.app->versions->get(world.build->version_id()) != nullptr; }
    void switch_backups_on() {
        auto* toggle = world.first("version_delete_backups_switch");
        ASSERT_NE(toggle, nullptr);
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
        ASSERT_TRUE(static_cast<SwitchWidget*>(toggle)->isChecked());
    }

    zv::testing::ContentTabsWorld world;
    fs::path outside = world.page.home.root() / "outside";
    WorldBackupInfo backup;
};

TEST_F(VersionDeletePanelTest, DeletingRemovesFilesAndBackupsButNotWhatALinkPointsAt) {
    show();
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_delete"));
    switch_backups_on();
    ASSERT_TRUE(world.click_first("delete_version_action"));
    ASSERT_TRUE(world.answer(true));
    ASSERT_TRUE(pump_until([&] { return world.app->current_screen() == "VersionsPage"; }));
    EXPECT_TRUE(
        zv::testing::pump_until([&] { return world.notice(world.app->trans("version_deleted")); }));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(world.build_dir()));
    EXPECT_FALSE(fs::exists(backup.path));
    EXPECT_FALSE(fs::exists(world.app->world_backups->version_backup_dir(*world.build)));
    EXPECT_EQ(zv::testing::read_text(outside / "keep.txt"), "outside");
}

// A build between two others deleted: the builds list opens with the keyboard on the build
// that took its place, not on the list's first row.
TEST_F(VersionDeletePanelTest, TheBuildsListOpensOnTheDeletedBuildsNeighbour) {
    auto& versions = *world.app->versions;
    versions.remove(world.build->version_id(), false);
    versions.add(Version::create("Earlier", Version::Json{{"name", "Earlier"}}));
    world.build = versions.add(world.build);
    versions.add(Version::create("Later", Version::Json{{"name", "Later"}}));
    show();
    ASSERT_TRUE(world.click_first("delete_version_action"));
    ASSERT_TRUE(world.answer(true));
    ASSERT_TRUE(pump_until([&] { return world.app->current_screen() == "VersionsPage"; }));
    ASSERT_FALSE(stored());
    auto focus_name = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("(none)");
    };
    pump_until([&] { return focus_name() == "version_row.later"; }, std::chrono::seconds(5));
    zv::testing::settle_events();
    EXPECT_EQ(focus_name(), "version_row.later");
}

TEST_F(VersionDeletePanelTest, TheSwitchesKeepTheirPlaceWhenTheViewLeavesAndComesBack) {
    DeleteHost& host = show();
    switch_backups_on();
    QWidget* view = host.tab().view();
    view->hide();
    view->setParent(nullptr);
    EXPECT_EQ(host.tab().view(), view);
    auto* toggle = view->findChild<SwitchWidget*>("version_delete_backups_switch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(view->findChild<SwitchWidget*>("version_delete_directory_switch")->isChecked());
}

// Refusals: the running game (folder switch on) at the click, another operation holding the
// build, which the worker meets inside the lease, and a backup folder outside the backup root.
// Nothing is deleted and the page stays.
TEST_F(VersionDeletePanelTest, DeletionIsRefusedWhileTheGameRunsOrTheBuildIsBusy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string notice;
    };
    InstanceLease lease;
    const fs::path backups_dir = world.app->world_backups->version_backup_dir(*world.build);
    // The running game comes last: it runs on to the end of the test.
    const std::vector<Case> cases = {
        {"busy",
         [&] { lease = world.app->instance_operations->try_acquire(world.build_dir(), "launch"); },
         world.app->trans("instance_operation_busy", {{"version", "Tab Build"}})},
        {"backups outside their root",
         [&] {
             // The build's backup folder is a link to a place outside the root.
             fs::rename(backups_dir, outside / "moved");
             fs::create_directory_symlink(outside / "moved", backups_dir);
             switch_backups_on();
         },
         world.app->trans("version_delete_failed")},
        {"running", [&] { world.run_game(); },
         world.app->trans("version_delete_close_game_first")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show();
        c.arrange();
        ASSERT_TRUE(world.click_first("delete_version_action"));
        ASSERT_TRUE(world.answer(true));
        EXPECT_TRUE(zv::testing::pump_until([&] { return world.notice(c.notice); }));
        EXPECT_TRUE(pump_until([&] {
            auto* button = world.first("delete_version_action");
            return button && button->isEnabled();
        }));
        EXPECT_EQ(world.app->current_screen(), "ContentTabHost");
        EXPECT_TRUE(stored());
        EXPECT_TRUE(fs::exists(world.build_dir() / "mods" / "a.jar"));
        EXPECT_TRUE(fs::exists(backup.path));
        lease.reset();
    }
}

// A game that starts between the click and the worker: the worker asks again inside the lease.
TEST_F(VersionDeletePanelTest, TheWorkerAsksForTheGameAgainInsideTheLease) {
    ui::App& app = *world.app;
    world.run_game();
    VersionDeleteJob job{world.build,
                         app.versions,
                         app.world_backups,
                         app.instance_operations,
                         app.paths->game_directory,
                         app.world_backups->version_game_dir(*world.build),
                         true,
                         true};
    EXPECT_EQ(VersionDeletePanel::delete_version_worker(job).kind,
              VersionDeleteOutcome::Kind::game_running);
    EXPECT_TRUE(stored());
    EXPECT_TRUE(fs::exists(backup.path));
    // With the folder kept, the record (and the chosen backups) may go while it runs.
    job.delete_directory = false;
    EXPECT_EQ(VersionDeletePanel::delete_version_worker(job).kind,
              VersionDeleteOutcome::Kind::deleted);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(backup.path));
    EXPECT_TRUE(fs::exists(world.build_dir() / "mods" / "a.jar"));
}

// The record goes but the folder cannot be removed: the builds list, without the build.
TEST_F(VersionDeletePanelTest, AFolderThatCannotBeRemovedLeavesTheRecordGone) {
    world.app->versions->set_tree_remover([](const fs::path& dir) {
        OsError::raise(EBUSY, dir, "remove");
    });
    show();
    ASSERT_TRUE(world.click_first("delete_version_action"));
    ASSERT_TRUE(world.answer(true));
    ASSERT_TRUE(pump_until([&] { return world.app->current_screen() == "VersionsPage"; }));
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice(world.app->trans("version_delete_files_remain")); }));
    EXPECT_FALSE(stored());
    EXPECT_TRUE(fs::exists(world.build_dir() / "mods" / "a.jar"));
}

// A copy deleted with its backups kept, then a second copy of the same source, which gets the
// same key: the kept backups are not the new copy's, and its rotation (keep 1) over two plays
// leaves every file of them.
TEST_F(VersionDeletePanelTest, KeptBackupsOfADeletedCopyOutliveTheNextCopyOfTheSameKey) {
    ui::App& app = *world.app;
    WorldBackupService& backups = *app.world_backups;
    app.config->set("world_backups_enabled", "yes", false);
    app.config->set("world_backups_keep_count", 1, false);
    VersionCopyService copies(app.versions, app.paths->game_directory, app.paths->games_dir,
                              app.instance_operations, app.loader_services()->translate);
    auto copy = [&] {
        VersionCopyRequest request;
        request.source = world.build;
        request.name = "Tab Build (Copy)";
        return copies.copy(request);
    };
    auto saved_world = [&](const Version& build) {
        return backups.version_game_dir(build) / "saves" / "World";
    };
    // A play changes the world, and the launch backs it up first.
    int plays = 0;
    auto play = [&](const Version& build) {
        const fs::path level = saved_world(build) / "level.dat";
        zv::testing::write_file(level, "played " + std::to_string(++plays));
        fs::last_write_time(level, fs::file_time_type::clock::now() + std::chrono::hours(plays));
        EXPECT_EQ(backups.auto_backup_changed_worlds(build, OperationHandle{}).created, 1);
    };

    auto first = copy();
    play(*first);
    backups.create_backup(*first, saved_world(*first));
    const fs::path root = backups.backup_root();
    const auto kept = zv::testing::file_tree(root / first->version_id());
    ASSERT_EQ(kept.size(), 4u);

    VersionDeleteJob job{first,
                         app.versions,
                         app.world_backups,
                         app.instance_operations,
                         app.paths->game_directory,
                         backups.version_game_dir(*first),
                         true,
                         false};
    ASSERT_EQ(VersionDeletePanel::delete_version_worker(job).kind,
              VersionDeleteOutcome::Kind::deleted);

    auto second = copy();
    ASSERT_EQ(second->version_id(), first->version_id());
    EXPECT_TRUE(backups.scan_backups(*second, saved_world(*second)).empty());
    play(*second);
    play(*second);
    EXPECT_EQ(backups.scan_backups(*second, saved_world(*second)).size(), 1u);

    // Every file of the deleted copy's backups is still there, in one folder of the root.
    std::vector<fs::path> holding;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (zv::testing::file_tree(entry.path()) == kept) holding.push_back(entry.path());
    }
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_NE(holding[0].filename(), second->version_id());
}

// A deletion killed after it set the backups aside but before the record went: the next
// start gives them back before the build is shown again.
TEST_F(VersionDeletePanelTest, TheNextStartGivesTheBackupsBackToABuildThatStayed) {
    const fs::path dir = world.app->world_backups->version_backup_dir(*world.build);
    const fs::path aside =
        dir.parent_path() / (dir.filename().string() + " (deleted 2024-05-01_10-00-00)");
    const auto kept = zv::testing::file_tree(dir);
    const fs::path marks = world.app->versions->storage_dir() / DELETION_MARKS_DIR;
    world.app.reset();
    zv::testing::write_deletion_mark(marks / "left.json", world.build->version_id(),
                                     world.build->to_dict(), dir, aside, world.build_dir());
    fs::rename(dir, aside);

    world.app = world.page.start();
    EXPECT_EQ(zv::testing::file_tree(dir), kept);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(marks / "left.json"));
    auto build = world.app->versions->get(world.build->version_id());
    ASSERT_TRUE(build);
    EXPECT_EQ(world.app->world_backups->scan_backups(*build, backup.restore_path.value()).size(),
              1u);
}

// An entry of the marks folder that cannot be read (a folder of that name) holds back no
// other build: a copy is made and the build is deleted. The build whose own mark is such an
// entry stays, and the warning names the file and what to do, in the chosen language.
TEST_F(VersionDeletePanelTest, AMarkThatCannotBeReadHoldsBackOnlyItsOwnBuildAndIsNamed) {
    ui::App& app = *world.app;
    const fs::path marks = app.versions->storage_dir() / DELETION_MARKS_DIR;
    fs::create_directories(marks / "0000-unreadable.json");
    VersionCopyService copies(app.versions, app.paths->game_directory, app.paths->games_dir,
                              app.instance_operations, app.loader_services()->translate);
    VersionCopyRequest request;
    request.source = world.build;
    request.name = "Tab Build (Copy)";
    auto copy = copies.copy(request);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(app.versions->get(copy->version_id()));

    const fs::path own =
        DeletionMarks(app.versions->storage_dir()).file_for(world.build->version_id());
    fs::create_directories(own);
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        app.config->set("lang", lang, false);
        const std::string told = app.trans("version_delete_mark_stuck", {{"file", own.string()}});
        ASSERT_NE(told.find(own.string()), std::string::npos) << told;
        show();
        ASSERT_TRUE(world.click_first("delete_version_action"));
        ASSERT_TRUE(world.answer(true));
        EXPECT_TRUE(pump_until([&] { return world.notice(told); }));
        EXPECT_TRUE(pump_until([&] {
            auto* button = world.first("delete_version_action");
            return button && button->isEnabled();
        }));
        EXPECT_TRUE(stored());
        EXPECT_TRUE(fs::exists(backup.path));
    }
    app.config->set("lang", "en_US", false);

    fs::remove(own);
    show();
    ASSERT_TRUE(world.click_first("delete_version_action"));
    ASSERT_TRUE(world.answer(true));
    EXPECT_TRUE(pump_until([&] { return world.notice(app.trans("version_deleted")); }));
    EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace zv::ui
