/*
 * Drives the world backups tab inside a started launcher: worlds are written to disk, the tab
 * scans them, and clicks or key presses make, restore and delete backups. Most cases follow one
 * order: write the saves, call show() to rebuild the tab and wait for its scan, call open() for
 * one world's detail view, then act and pump the event loop until a notice, row or control
 * appears. Outcomes are checked on screen, in the files and, for some operations, in the activity
 * record. Other cases take the build's lease, start the game or swap the backup service to reach
 * refusals and a restore stopped halfway.
 */
#include "launcher/pages/mods_manager/world_backups_tab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "tests/launcher/pages/mods_manager/content_tabs_fixture.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

using BackupsHost = zv::testing::ContentTabHost<WorldBackupsTab>;

struct WorldBackupsTabTest : ::testing::Test {
    WorldBackupsTabTest() { world.start(); }

    fs::path saves() const { return world.build_dir() / "saves"; }
    // A world with a level.dat and a region file.
    fs::path make_world(const std::string& name, const std::string& tag = "v1") {
        fs::path dir = saves() / name;
        zv::testing::write_file(dir / "level.dat", "level " + tag);
        // The tag ends both files, so worlds made with different tags differ in level.dat and in
        // the region file alike.
        zv::testing::write_file(dir / "region" / "r.0.0.mca", std::string(3000, 'r') + tag);
        return dir;
    }
    // Call this once the worlds are on disk, since the list comes from the scan started here. A
    // scan that never finishes is only a non-fatal failure: the function returns a value, and
    // ASSERT macros need a void one.
    BackupsHost& show() {
        auto& host = zv::testing::show_tab_host<WorldBackupsTab>(*world.app, world.build);
        host.tab().rebuild(false);
        EXPECT_TRUE(pump_until([&] { return host.tab().loaded(); }));
        zv::testing::pump_events();
        return host;
    }
    // Opens the world's backups and waits for its detail view.
    void open(const std::string& folder) {
        // A failed ASSERT leaves only this helper; the calling case runs on. The "create" button
        // is the sign of the detail view because it is there even for a world with no backups,
        // when there is no row to wait for.
        ASSERT_TRUE(world.click_first("world_card." + folder));
        ASSERT_TRUE(pump_until([&] { return world.first("world_backups_create_now") != nullptr; }));
    }
    // Message and level must match on the same "finish" entry, so a refusal recorded as a warning
    // cannot pass for a success. This also works where the page shows no notice, as after it was
    // hidden.
    bool finished_with(const std::string& message, FeedbackLevel level) {
        for (const auto& entry : world.app->feedback->recent_activity(0)) {
            if (entry.event == "finish" && entry.message == message && entry.level == level)
                return true;
        }
        return false;
    }

    zv::testing::ContentTabsWorld world;
};

TEST_F(WorldBackupsTabTest, PlaceholdersForNoSavesAndNoService) {
    show();
    EXPECT_EQ(world.texts("world_backups_no_worlds"),
              std::vector<std::string>{world.app->trans("world_backups_no_worlds")});
    // Without the service nothing is marked loaded: the next display tries again.
    world.app->world_backups.reset();
    // show() would not do here: it expects loaded() to become true, and without the service it
    // stays false.
    auto& host = zv::testing::show_tab_host<WorldBackupsTab>(*world.app, world.build);
    host.tab().rebuild(false);
    zv::testing::pump_events();
    EXPECT_EQ(world.texts("world_backups_unavailable"),
              std::vector<std::string>{world.app->trans("world_backups_unavailable")});
    EXPECT_FALSE(host.tab().loaded());
}

// Writes the text into the pipe when a reader has it open; false when none has.
bool write_to_reader(const fs::path& pipe, const std::string& text) {
    // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it, which is
    // how a missing reader is noticed. A blocking open would stop the event loop that calls this.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A partial write counts as a failure. Closing the descriptor afterwards gives the reader its
    // end of file, so a read of the whole text can finish.
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// The scan reads every backup's metadata, which may take long on a slow disk: it runs on a
// worker and the loop keeps turning meanwhile. Here the metadata is a pipe, so the read waits
// until the loop writes into it.
TEST_F(WorldBackupsTabTest, TheScanWaitsOnAWorkerWhileTheLoopTurns) {
    make_world("Alpha");
    // A real backup supplies valid metadata. Its text is kept and a pipe takes over the file's
    // name, so the scan later receives the same bytes through the pipe.
    const fs::path sidecar =
        world.app->world_backups->create_backup(*world.build, saves() / "Alpha").metadata_path;
    const std::string metadata = zv::testing::read_text(sidecar);
    fs::remove(sidecar);
    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
    // Should the scan hold the loop, this thread answers the read after a while, so the case
    // fails instead of hanging.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    // Atomic because the thread sets it after letting go of the mutex; `answered` is read and
    // written under the mutex.
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value: true ends the thread with nothing to do, false
        // after 20 seconds starts the rescue.
        if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered; })) return;
        // Unlocked before the slow loop, so the test can still take the mutex to set `answered`.
        lock.unlock();
        rescued = true;
        // Stops at the first write that succeeds; otherwise 1000 tries with 10 ms between them
        // bound it to about 10 seconds more.
        for (int i = 0; i < 1000 && !write_to_reader(sidecar, metadata); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a hang guard only
    });

    // The steps of show() are written out because the pipe must be fed between the rebuild and the
    // wait for loaded().
    auto& host = zv::testing::show_tab_host<WorldBackupsTab>(*world.app, world.build);
    host.tab().rebuild(false);
    // True only if the loop got to turn while the read was still waiting. Had rebuild() read the
    // pipe itself, it would have returned only after the rescue thread wrote.
    const bool by_loop = pump_until([&] { return write_to_reader(sidecar, metadata); });
    {
        // Set under the mutex, so the change cannot fall between the thread's check of `answered`
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    // Joined before the next ASSERT: that macro returns from the case, and destroying a thread
    // that is still joinable ends the program.
    rescue.join();
    EXPECT_TRUE(by_loop && !rescued) << "the scan held the UI loop";
    ASSERT_TRUE(pump_until([&] { return host.tab().loaded(); }));
    EXPECT_EQ(world.texts("world_name"), std::vector<std::string>{"Alpha"});
    // A later scan reads a plain file again.
    write_to_reader(sidecar, metadata);
    // An ordinary open of a pipe for writing waits for a reader, so the name is cleared before a
    // plain file is written there.
    fs::remove(sidecar);
    zv::testing::write_file(sidecar, metadata);
}

TEST_F(WorldBackupsTabTest, WorldsListInFolderOrderAndADetailViewMakesAndRestoresABackup) {
    make_world("beta");
    const fs::path alpha = make_world("Alpha", "original");
    // Without a level.dat a folder is no world: saves holds three folders, and the list shows two
    // names.
    fs::create_directories(saves() / "no_level_dat");
    BackupsHost& host = show();
    EXPECT_EQ(world.texts("world_name"), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_backups_worlds"));

    open("Alpha");
    EXPECT_EQ(world.texts("world_backups_empty"),
              std::vector<std::string>{world.app->trans("world_backups_empty")});
    ASSERT_TRUE(world.click_first("world_backups_create_now"));
    const std::string created = world.app->trans("world_backup_created", {{"world", "Alpha"}});
    EXPECT_TRUE(zv::testing::pump_until([&] { return world.notice(created); }));
    ASSERT_TRUE(pump_until([&] { return world.first("backup_row") != nullptr; }));
    EXPECT_TRUE(finished_with(created, FeedbackLevel::success));
    const auto titles = world.texts("backup_title");
    ASSERT_EQ(titles.size(), 1u);
    // rfind from position 0 can match only at the start, so a result of 0 means the title begins
    // with the kind's text; what follows it is left open.
    EXPECT_EQ(titles.front().rfind(world.app->trans("world_backup_kind_manual"), 0), 0u)
        << titles.front();
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_backups_world_detail"));

    // The world changes, then the backup brings it back.
    zv::testing::write_file(alpha / "level.dat", "level changed");
    ASSERT_TRUE(world.click_first("backup_restore"));
    ASSERT_TRUE(world.answer(true));
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return world.notice(world.app->trans("world_backup_restored", {{"world", "Alpha"}}));
    }));
    EXPECT_EQ(zv::testing::read_text(alpha / "level.dat"), "level original");
    // Back to the list: the world now counts one backup.
    ASSERT_TRUE(world.click_first("world_backups_back_to_worlds"));
    ASSERT_TRUE(pump_until([&] { return world.first("world_card.Alpha") != nullptr; }));
    EXPECT_FALSE(host.tab().selected_backup_world_path.has_value());
}

// With the keyboard alone: a world opened with Return, "Back up now" and a restore each made
// the list again; after each a control holds the focus, the one the player goes on from, so
// Tab and Return keep working.
TEST_F(WorldBackupsTabTest, TheKeyboardStaysOnTheBackupsListAsItIsMadeAgain) {
    using zv::testing::press_key;
    make_world("Alpha", "original");
    // A second world, listed after Alpha, so that focus on its card at the end cannot come from
    // falling back to the first card.
    make_world("beta");
    show();
    auto focus_name = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("(none)");
    };
    // Reads the focus again after the remaining events have run, so focus that arrives and is then
    // lost to a late rebuild is noticed. Returning the name lets a failed check print where the
    // focus went.
    auto settled_focus = [&](const std::string& name) {
        pump_until([&] { return focus_name() == name; });
        zv::testing::settle_events();
        return focus_name();
    };
    QWidget* card = world.first("world_card.beta");
    ASSERT_NE(card, nullptr);
    // Starts one place before the card in the focus chain, so the card itself is reached by
    // keyboard.
    card->previousInFocusChain()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(zv::testing::tab_to("world_card.beta"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return world.first("world_backups_create_now") != nullptr; }));
    EXPECT_EQ(settled_focus("world_backups_back_to_worlds"), "world_backups_back_to_worlds")
        << "the view the player opened";

    ASSERT_TRUE(zv::testing::tab_to("world_backups_create_now"));
    press_key(Qt::Key_Return);
    EXPECT_TRUE(world.notice(world.app->trans("world_backup_created", {{"world", "beta"}})));
    ASSERT_TRUE(pump_until([&] { return world.first("backup_row") != nullptr; }));
    EXPECT_EQ(settled_focus("world_backups_create_now"), "world_backups_create_now");

    ASSERT_TRUE(zv::testing::tab_to("backup_restore"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return world.first("yes") != nullptr; }));
    ASSERT_TRUE(zv::testing::tab_to("yes"));
    press_key(Qt::Key_Return);
    EXPECT_TRUE(world.notice(world.app->trans("world_backup_restored", {{"world", "beta"}})));
    // The focus had moved to the question's "yes"; it has to return to the list once the question
    // is answered.
    EXPECT_EQ(settled_focus("backup_restore"), "backup_restore");

    // Back to the worlds: the one the player came from.
    ASSERT_TRUE(zv::testing::tab_to("world_backups_back_to_worlds"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return world.first("world_card.beta") != nullptr; }));
    EXPECT_EQ(settled_focus("world_card.beta"), "world_card.beta");
}

TEST_F(WorldBackupsTabTest, RestoreAndCreateAreRefusedWhileTheGameRuns) {
    make_world("Alpha");
    // Made before the game starts, as the service refuses it afterwards. This is the one row
    // counted at the end, which shows that neither refused action changed the list.
    world.app->world_backups->create_backup(*world.build, saves() / "Alpha");
    show();
    open("Alpha");
    world.run_game();
    ASSERT_TRUE(world.click_first("backup_restore"));
    ASSERT_TRUE(world.answer(true));
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice(world.app->trans("world_backup_close_game_first")); }));
    // The service refuses a backup of a running build.
    ASSERT_TRUE(world.click_first("world_backups_create_now"));
    const std::string failed = world.app->trans("world_backup_create_failed", {{"world", "Alpha"}});
    EXPECT_TRUE(zv::testing::pump_until([&] { return world.notice(failed); }));
    EXPECT_TRUE(pump_until([&] { return finished_with(failed, FeedbackLevel::warning); }));
    EXPECT_EQ(world.all("backup_row").size(), 1u);
}

TEST_F(WorldBackupsTabTest, ABackupIsNotMadeWhileAnotherOperationRuns) {
    make_world("Alpha");
    show();
    open("Alpha");
    auto install = world.app->feedback->begin_operation("Installing", "install");
    ASSERT_TRUE(world.click_first("world_backups_create_now"));
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice(world.app->trans("installation_already_running")); }));
    // The one active operation is the install begun above: the refused backup left none of its own
    // running.
    EXPECT_EQ(world.app->feedback->snapshot().active_operations.size(), 1u);
    install.finish();
}

// Deleting runs under the build's lease: held by another operation, the backup stays.
TEST_F(WorldBackupsTabTest, DeletingABackupTakesTheBuildsLease) {
    make_world("Alpha");
    struct Case {
        bool held;
        std::string notice;
        std::size_t rows_after;
    };
    const std::string busy =
        world.app->trans("instance_operation_busy", {{"version", "Tab Build"}});
    for (const Case& c : {Case{true, busy, 1}, Case{false, world.app->trans("world_backup_deleted",
                                                                             {{"world", "Alpha"}}),
                                                     0}}) {
        SCOPED_TRACE(c.held ? "held" : "free");
        const WorldBackupInfo made =
            world.app->world_backups->create_backup(*world.build, saves() / "Alpha");
        show();
        open("Alpha");
        InstanceLease lease;
        // Taken after the backup exists and its view is open, so the deletion is what meets the
        // held lease.
        if (c.held) lease = world.app->instance_operations->try_acquire(world.build_dir(), "launch");
        ASSERT_TRUE(world.click_first("backup_delete"));
        ASSERT_TRUE(world.answer(true));
        EXPECT_TRUE(zv::testing::pump_until([&] { return world.notice(c.notice); }));
        EXPECT_EQ(fs::exists(made.path), c.held);
        EXPECT_TRUE(pump_until([&] { return world.all("backup_row").size() == c.rows_after; }));
        lease.reset();
        // The held pass leaves its backup behind. Unless it is removed here, the second pass would
        // start with two, delete one and end with one row instead of zero.
        if (c.held) world.app->world_backups->delete_backup(made);
    }
}

// The page hides while the restore runs: the work completes and the activity centre records
// it as restored, though the page itself says nothing.
TEST_F(WorldBackupsTabTest, HidingThePageMidRestoreStillRecordsTheRestore) {
    const fs::path alpha = make_world("Alpha", "original");
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
    WorldBackupSeams seams;
    // Stops the restore at the "extracted" step and lets other steps through. It refers to the
    // case's locals, so the restore must be past this wait before they go.
    seams.restore_step = [&](std::string_view step) {
        if (step != "extracted") return;
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    ui::App& app = *world.app;
    // Replaced before show(), so the tab works with the service that carries the restore hook;
    // directory, config and operations are the app's own.
    app.world_backups = std::make_shared<WorldBackupService>(
        app.paths->game_directory, app.config,
        [&app](std::string_view key, const Placeholders& values) { return app.trans(key, values); },
        app.instance_operations, seams);
    app.world_backups->create_backup(*world.build, saves() / "Alpha");
    zv::testing::write_file(alpha / "level.dat", "level changed");
    show();
    open("Alpha");
    ASSERT_TRUE(world.click_first("backup_restore"));
    ASSERT_TRUE(world.answer(true));
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lock(mutex);
        return reached;
    }));
    // The page changes while the restore is known to be stopped, and only then is the restore
    // released, so it surely finishes with the tab hidden.
    app.show_activity_page();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const std::string restored = app.trans("world_backup_restored", {{"world", "Alpha"}});
    EXPECT_TRUE(pump_until([&] {
        const auto messages = world.texts("activity_event_message");
        return std::find(messages.begin(), messages.end(), restored) != messages.end();
    }));
    EXPECT_TRUE(finished_with(restored, FeedbackLevel::success));
    EXPECT_EQ(zv::testing::read_text(alpha / "level.dat"), "level original");
    // Checked after the finished entry has appeared; earlier, a missing notice could just mean
    // that the restore was still running.
    EXPECT_FALSE(zv::testing::PageWorld::notice_shown(app, restored));
}

}  // namespace
}  // namespace zv::ui
