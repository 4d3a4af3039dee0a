// The content manager as a user meets it: the real application in a temporary home, real
// jars and packs on disk, clicks through QTest, and a real game process for the refusals.

#include "launcher/pages/mods_manager/mods_manager_page.h"

#include <chrono>
#include <thread>

#include <QAbstractAnimation>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "base/process.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/support/zip_builder.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;
using zv::testing::read_text;
using zv::testing::write_file;

// Fixture for the page tests below. A test calls start() first, because add_build, open and the
// widget lookups all go through app; then it puts files into the build's folder, opens the page
// and works it by clicks or keys. The game registry and the integrity cache are static and outlive
// a fixture, so they are cleared both before and after a test.
struct ModsManagerTest : ::testing::Test {
    ModsManagerTest() {
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
        // The preset has to be in place before start(), since the application is created from this
        // world.
        world.preset(R"({"setup_wizard_completed": "yes", "default_max_ram_gb": 1})");
    }
    ~ModsManagerTest() override {
        // A process ended by end_game() stays in this list, so kill and wait may reach it a second
        // time here.
        for (auto& game : games) {
            game->child().kill();
            game->wait();
        }
        // Removing the hold file is what lets a launched game end. The files go in a loop of their
        // own first, so several games would wind down side by side before the waiting begins.
        for (const auto& dir : held) fs::remove(dir / "hold");
        for (const auto& dir : held) {
            // At most 400 looks 50 ms apart, so about 20 seconds for a directory; a game that
            // hangs delays the teardown but cannot block it for good.
            for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The sleeping loop above runs no Qt events. This wait does, so the application can still
        // log the game's exit while it exists. The result is not checked: a missing line costs
        // time but fails nothing.
        if (!held.empty()) {
            pump_until([&] {
                return world.log.text().find("Minecraft process exited normally") !=
                       std::string::npos;
            });
        }
        // The application goes before the static registries are cleared, so nothing it does while
        // closing can leave entries behind for the next test.
        app.reset();
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
    }

    // Creates the application. With with_game, four endpoints are pointed at the fake game files
    // so that Play can carry out a real launch; the other options stay as the world made them.
    void start(bool with_game = false) {
        AppOptions options = world.options();
        if (with_game) {
            testing::serve_printing_game(files);
            const net::Endpoints game = files.endpoints();
            options.endpoints->version_manifest = game.version_manifest;
            options.endpoints->resources = game.resources;
            options.endpoints->libraries = game.libraries;
            options.endpoints->java_runtime_index = game.java_runtime_index;
        }
        app = world.start(std::move(options));
    }
    // Registers a build and returns the object the version store hands back, not the local one.
    // The client "minecraft" gives a build whose loader equals its version, "1.0-fake"; other
    // clients get a Fabric loader on 1.20.1. The folder is named after version_id, not after the
    // display name.
    std::shared_ptr<Version> add_build(const std::string& name, const std::string& client) {
        auto build = Version::create(name);
        build->set_name(name);
        build->set_version(client == "minecraft" ? "1.0-fake" : "1.20.1");
        build->set_loader(client == "minecraft" ? "1.0-fake" : "fabric-loader-0.15-1.20.1");
        build->set_client(client);
        build->set_path((app->paths->games_dir / build->version_id()).string());
        return app->versions->add(build);
    }
    // An offline account, the default one, as the accounts page stores it.
    void add_default_offline(const std::string& name) {
        app->profiles->create_profile(name, {{"id", Profiles::generate_offline_player_uuid(name)},
                                             {"name", name},
                                             {"access_token", "offline"},
                                             {"refresh_token", "offline"}});
        app->profiles->set_default_profile(name);
    }
    // The path is dereferenced unchecked, so the build must have one, as those from add_build do.
    static fs::path dir_of(const std::shared_ptr<Version>& build) { return *build->path(); }
    // Writes a jar whose one entry is the Fabric metadata. The id and name may differ from the
    // file name: notices about mods use the name, so alpha.jar is reported as "Alpha", while packs
    // are reported by file name.
    static void jar(const fs::path& path, const std::string& id, const std::string& name) {
        testing::write_zip(path, {{"fabric.mod.json",
                                   json{{"id", id}, {"name", name}, {"version", "1.0"}}.dump()}});
    }
    // Null whenever another page is current, so helpers that dereference it, such as loaded(),
    // need the manager on screen.
    ModsManagerPage* page() { return dynamic_cast<ModsManagerPage*>(app->current_page()); }
    // Waits until loading ends, which is not the same as success: a failed scan ends it too and
    // leaves is_loaded false. Tests that need the list call loaded() or look for a card
    // afterwards.
    ModsManagerPage* open(const std::shared_ptr<Version>& build) {
        app->show_mods_manager_page(build);
        ModsManagerPage* shown = page();
        if (shown) {
            EXPECT_TRUE(pump_until([&] { return !shown->is_loading(); }));
        }
        return shown;
    }
    QWidget* tab(const std::string& key) { return world.shown(*app, "content_tab." + key); }
    // Pumps events once and does not wait for the scan the switch may start, so callers follow it
    // with loaded(). The ASSERT leaves just this helper; the calling test goes on.
    void switch_to(const std::string& key) {
        QWidget* button = tab(key);
        ASSERT_NE(button, nullptr) << key;
        QTest::mouseClick(button, Qt::LeftButton);
        pump_events();
    }
    // Waits for a scan that succeeded. After a failed one the key stays unloaded, and this returns
    // false at the timeout.
    bool loaded(const std::string& key) {
        return pump_until([&] { return page()->is_loaded(key); });
    }
    // A disabled mod is still found under its plain name: alpha.jar.disabled on disk has the card
    // "installed_card.alpha.jar".
    QWidget* card(const std::string& filename) {
        return world.shown(*app, "installed_card." + filename);
    }
    // Null when the card is missing as well as when the card lacks the button. A test that expects
    // no button should therefore know that the card is there.
    QPushButton* action(const std::string& filename, const std::string& name) {
        QWidget* found = card(filename);
        return found ? found->findChild<QPushButton*>(QString::fromStdString(name)) : nullptr;
    }
    // Clicks and returns without waiting for the outcome. The button is looked up afresh on each
    // call, because a change draws the cards again and an older pointer may be gone.
    void press(const std::string& filename, const std::string& name) {
        QPushButton* button = action(filename, name);
        ASSERT_NE(button, nullptr) << filename << " " << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Confirms the question that delete and restore ask. The dialog may come up after the click
    // has returned, hence the wait.
    void answer_yes() {
        ASSERT_TRUE(pump_until([&] { return world.shown<QPushButton>(*app, "yes") != nullptr; }));
        world.click(*app, "yes");
    }
    bool notice(const std::string& text) {
        return pump_until([&] { return world.notice_shown(*app, text); });
    }
    // Closes the notice if one is up and does nothing otherwise. Without it, a later wait for the
    // same text would be satisfied by the notice left over from the step before.
    void dismiss_warning() {
        if (world.shown<QPushButton>(*app, "close")) world.click(*app, "close");
        pump_events();
    }
    // A process of the build's game directory, as a launch registers it.
    std::shared_ptr<GameProcess> run_game(const fs::path& dir) {
        ProcessCommand command;
        command.argv = {"/bin/sleep", "60"};
        command.env = {{"PATH", "/usr/bin:/bin"}};
        command.output = OutputMode::discard;
        auto process = std::make_shared<GameProcess>(ChildProcess::start(command));
        Game::register_process(Game::launch_key(dir), process);
        // Kept so that the destructor can end the process when an assertion leaves the test early.
        games.push_back(process);
        return process;
    }
    // Reaping the process and the registry reporting the directory as free are separate steps; a
    // change pressed between them could still be refused, so this waits for the second.
    void end_game(const std::shared_ptr<GameProcess>& process, const fs::path& dir) {
        process->child().kill();
        process->wait();
        EXPECT_TRUE(pump_until([&] { return !Game::is_game_dir_active(dir, GameDirectory{}); }));
    }
    // The refusal as the user reads it, with the build's display name rather than its id.
    std::string running(const std::string& name) {
        return "Error: " + app->trans("instance_game_running", {{"version", name}});
    }

    // Declared before world and app, so it is destroyed after them and the fake files outlast the
    // application that fetches from them.
    testing::FakeGameFiles files;
    zv::testing::PageWorld world;
    std::unique_ptr<App> app;
    std::vector<std::shared_ptr<GameProcess>> games;
    // Build folders whose launched game stays up while a file named "hold" lies in them.
    std::vector<fs::path> held;
};

// Tries the three changes a mod card offers against a running game, checks that the disk is
// untouched, then repeats them once the game is gone.
TEST_F(ModsManagerTest, ModChangesAreRefusedWhileTheGameRunsAndApplyAfterIt) {
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path mods = dir_of(build) / "mods";
    jar(mods / "alpha.jar", "alpha", "Alpha");
    jar(mods / "beta.jar", "beta", "Beta");
    jar(mods / "gamma.jar", "gamma", "Gamma");
    // A backup is the jar's file name plus ".backup" inside mods/.backups. Only gamma has one, so
    // only its card gets a restore button.
    write_file(mods / ".backups" / "gamma.jar.backup", "the good gamma");

    ASSERT_NE(open(build), nullptr);
    ASSERT_NE(card("alpha.jar"), nullptr);
    EXPECT_EQ(action("alpha.jar", "card_restore"), nullptr) << "no backup, no restore";
    ASSERT_NE(action("gamma.jar", "card_restore"), nullptr);

    // The game starts after the cards were drawn with working buttons, so the refusal has to come
    // from the action itself.
    auto game = run_game(dir_of(build));
    struct Case {
        const char* file;
        const char* button;
        bool asks;
    };
    // The toggle acts on the click, while delete and restore ask first; for those two the refusal
    // comes after the yes.
    const Case refused[] = {
        {"alpha.jar", "card_toggle", false},
        {"beta.jar", "card_delete", true},
        {"gamma.jar", "card_restore", true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.button);
        press(c.file, c.button);
        if (c.asks) answer_yes();
        EXPECT_TRUE(zv::testing::pump_until([&] { return notice(running("Fab")); }));
        dismiss_warning();
    }
    EXPECT_TRUE(fs::exists(mods / "alpha.jar"));
    EXPECT_TRUE(fs::exists(mods / "beta.jar"));
    // The jar still holds its zip bytes, so the backup was not copied over it.
    EXPECT_NE(read_text(mods / "gamma.jar"), "the good gamma");

    end_game(game, dir_of(build));
    press("alpha.jar", "card_toggle");
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_disabled", {{"name", "Alpha"}}));
    }));
    EXPECT_TRUE(fs::exists(mods / "alpha.jar.disabled"));
    // A change makes the page scan and draw the list again. Pressing the next button before that
    // has finished could hit a card about to be replaced.
    ASSERT_TRUE(pump_until([&] { return card("alpha.jar") && !page()->is_loading(); }));
    press("beta.jar", "card_delete");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_deleted", {{"name", "Beta"}}));
    }));
    EXPECT_FALSE(fs::exists(mods / "beta.jar"));
    // The same wait after a delete, where the card has to disappear.
    ASSERT_TRUE(pump_until([&] { return card("beta.jar") == nullptr && !page()->is_loading(); }));
    press("gamma.jar", "card_restore");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_restored", {{"name", "Gamma"}}));
    }));
    EXPECT_EQ(read_text(mods / "gamma.jar"), "the good gamma");
}

// Checks the short time between a click and the worker's answer: the changed card is disabled, its
// neighbour stays usable.
TEST_F(ModsManagerTest, ACardOffersNothingWhileItsOwnChangeRuns) {
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path mods = dir_of(build) / "mods";
    jar(mods / "alpha.jar", "alpha", "Alpha");
    jar(mods / "beta.jar", "beta", "Beta");
    ASSERT_NE(open(build), nullptr);
    QPushButton* toggle = action("alpha.jar", "card_toggle");
    ASSERT_NE(toggle, nullptr);

    // No events are pumped between this click and the checks on both rows. Pumping could deliver
    // the worker's answer and draw the card with its buttons on again.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Before the worker answers: the card is drawn again with its buttons off.
    auto* list = page()->installed_list("mods");
    QWidget* changing = nullptr;
    // The rows are read from the list itself, because the click may have replaced the card and the
    // toggle pointer from before it.
    for (int index : list->built_indices()) {
        QWidget* row = list->item_widget(index);
        if (row && row->objectName() == "installed_card.alpha.jar") changing = row;
    }
    ASSERT_NE(changing, nullptr);
    for (auto* button : changing->findChildren<QPushButton*>()) EXPECT_FALSE(button->isEnabled());
    QWidget* other = nullptr;
    for (int index : list->built_indices()) {
        QWidget* row = list->item_widget(index);
        if (row && row->objectName() == "installed_card.beta.jar") other = row;
    }
    ASSERT_NE(other, nullptr);
    for (auto* button : other->findChildren<QPushButton*>()) EXPECT_TRUE(button->isEnabled());

    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_disabled", {{"name", "Alpha"}}));
    }));
    // One click must amount to one operation: the page may not run into its own lock and report
    // the build as busy.
    EXPECT_FALSE(world.notice_shown(
        *app, "Error: " + app->trans("instance_operation_busy", {{"version", "Fab"}})));
    ASSERT_TRUE(pump_until([&] { return action("alpha.jar", "card_toggle") != nullptr; }));
    EXPECT_TRUE(action("alpha.jar", "card_toggle")->isEnabled());
}

// A mod switched off and on again with Return: the list is made again each time, and the
// keyboard stays on that mod's switch, so a second Return switches the same mod back.
TEST_F(ModsManagerTest, TheKeyboardStaysOnTheSwitchOfTheModItChanged) {
    using zv::testing::press_key;
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path mods = dir_of(build) / "mods";
    jar(mods / "alpha.jar", "alpha", "Alpha");
    jar(mods / "beta.jar", "beta", "Beta");
    jar(mods / "gamma.jar", "gamma", "Gamma");
    ASSERT_NE(open(build), nullptr);
    ASSERT_TRUE(loaded("mods"));
    QPushButton* toggle = action("beta.jar", "card_toggle");
    ASSERT_NE(toggle, nullptr);
    // The three cards share the button name card_toggle, and tab_to looks for a name. Starting
    // right before beta's switch makes that one the first reached, and the ASSERT_EQ below
    // confirms it.
    toggle->previousInFocusChain()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(zv::testing::tab_to("card_toggle"));
    ASSERT_EQ(QApplication::focusWidget(), toggle);
    // Climbs from the focused widget to its card. The prefix "installed_card." is 15 characters
    // long, so "installed_card.beta.jar" yields "beta.jar".
    auto focused_card = [] {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (w->objectName().startsWith("installed_card."))
                return w->objectName().mid(15).toStdString();
        }
        return std::string("(none)");
    };
    auto focus_name = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("(none)");
    };
    // The first Return disables Beta, the second enables it; that works only if the focus came
    // back to the same mod's switch in between.
    for (const char* notice_key : {"mod_disabled", "mod_enabled"}) {
        SCOPED_TRACE(notice_key);
        press_key(Qt::Key_Return);
        EXPECT_TRUE(zv::testing::pump_until([&] {
            return notice(app->trans(notice_key, {{"name", "Beta"}}));
        }));
        // The result is left unchecked on purpose of the lines below: after the focus has
        // returned, events are settled first, so a later redraw that steals it again is caught as
        // well.
        pump_until([&] { return focus_name() == "card_toggle"; });
        zv::testing::settle_events();
        EXPECT_EQ(focus_name(), "card_toggle");
        // rfind with position 0 is a prefix test, so both "beta.jar" and "beta.jar.disabled" would
        // pass, and "(none)" fails.
        EXPECT_EQ(focused_card().rfind("beta.jar", 0), 0u) << focused_card();
    }
}

// Makes the scan of each kind fail in turn, then clears the obstacle and expects the next visit to
// the tab to recover without reopening the page.
TEST_F(ModsManagerTest, AFailedScanShowsAnErrorRowTheSwitchCompletesAndTheNextVisitScansAgain) {
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path dir = dir_of(build);
    jar(dir / "mods" / "alpha.jar", "alpha", "Alpha");
    write_file(dir / "resourcepacks" / "pack.zip", "p");
    write_file(dir / "shaderpacks" / "bsl.zip", "s");
    struct Case {
        const char* tab;
        fs::path blocker;  // a plain file where the scan needs a folder
        const char* shown;
        const char* log;
    };
    // For mods just the backup folder is blocked and the jars stay readable, yet the whole scan
    // counts as failed. For packs the content folder itself is replaced by a file.
    const Case cases[] = {
        {"mods", dir / "mods" / ".backups", "alpha.jar", "Failed to scan installed mods: "},
        {"resourcepacks", dir / "resourcepacks", "pack.zip", "Failed to scan installed "},
        {"shaders", dir / "shaderpacks", "bsl.zip", "Failed to scan installed "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // A folder that exists is moved aside with its content and put back later. Where there was
        // none, nothing is moved, and the second exists check skips the way back too.
        const fs::path aside = c.blocker.string() + ".aside";
        if (fs::exists(c.blocker)) fs::rename(c.blocker, aside);
        write_file(c.blocker, "a plain file in the way");
        ASSERT_NE(open(build), nullptr);
        if (page()->current_content_key() != c.tab) switch_to(c.tab);
        ASSERT_TRUE(pump_until([&] { return world.shown(*app, "list_error") != nullptr; }));
        EXPECT_EQ(page()->current_content_key(), c.tab) << "the switch went through";
        EXPECT_TRUE(tab(c.tab)->property("active").toBool()) << "the tab bar agrees";
        EXPECT_FALSE(page()->is_loaded(c.tab));
        EXPECT_NE(world.log.text().find(c.log), std::string::npos);
        QLabel* text =
            zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "list_error_text"); });
        ASSERT_NE(text, nullptr);
        // The row shows the general message; the particulars of the failure go to the log.
        EXPECT_EQ(text->text().toStdString(), app->trans("unknown_error"));

        fs::remove(c.blocker);
        if (fs::exists(aside)) fs::rename(aside, c.blocker);
        // Leaving the tab and returning is what asks for a new scan, since the failed one left the
        // tab unloaded.
        switch_to("backups");
        switch_to(c.tab);
        ASSERT_TRUE(loaded(c.tab));
        EXPECT_NE(card(c.shown), nullptr);
    }
}

// Covers packs in four stages: refused during a game, refused through a link, applied, and the
// same delete for shader packs.
TEST_F(ModsManagerTest, PackChangesWaitForTheGameAndTouchOnlyTheirOwnFolder) {
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path dir = dir_of(build);
    write_file(dir / "resourcepacks" / "pack.zip", "pack");
    write_file(dir / "resourcepacks" / "other.zip", "other");
    write_file(dir / "shaderpacks" / "bsl.zip", "shader");
    // It lies in the temporary home but outside the build's folder, which is the border the delete
    // has to respect.
    const fs::path outside = world.home.root() / "precious.zip";
    write_file(outside, "not the build's");

    ASSERT_NE(open(build), nullptr);
    switch_to("resourcepacks");
    ASSERT_TRUE(loaded("resourcepacks"));
    ASSERT_NE(card("pack.zip"), nullptr);

    auto game = run_game(dir);
    press("pack.zip", "card_toggle");
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice(running("Fab")); }));
    dismiss_warning();
    press("pack.zip", "card_delete");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice(running("Fab")); }));
    dismiss_warning();
    // Enabling a pack is written to options.txt, as the later toggle shows, so the file's absence
    // proves that the refused toggle wrote nothing.
    EXPECT_FALSE(fs::exists(dir / "options.txt")) << "the game's settings stay as they are";
    EXPECT_TRUE(fs::exists(dir / "resourcepacks" / "pack.zip"));
    end_game(game, dir);

    // The listed pack became a link to a file elsewhere: deleting it must not reach there.
    fs::remove(dir / "resourcepacks" / "other.zip");
    // The swap happens behind the page's back, and its card still comes from the earlier scan. The
    // path therefore has to be checked at the moment of deletion, not just when listing.
    fs::create_symlink(outside, dir / "resourcepacks" / "other.zip");
    press("other.zip", "card_delete");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return notice("Error: " + app->trans("content_path_outside_instance")); }));
    dismiss_warning();
    EXPECT_EQ(read_text(outside), "not the build's");

    // No options.txt exists yet, so the pack counts as off and the first toggle enables it.
    press("pack.zip", "card_toggle");
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("resourcepack_enabled", {{"name", "pack.zip"}}));
    }));
    EXPECT_NE(read_text(dir / "options.txt").find("file/pack.zip"), std::string::npos);
    // The toggle refreshes the list; the delete below needs the card to be there again.
    ASSERT_TRUE(pump_until([&] { return page()->is_loaded("resourcepacks"); }));
    press("pack.zip", "card_delete");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("resourcepack_deleted", {{"name", "pack.zip"}}));
    }));
    EXPECT_FALSE(fs::exists(dir / "resourcepacks" / "pack.zip"));

    switch_to("shaders");
    ASSERT_TRUE(loaded("shaders"));
    EXPECT_EQ(action("bsl.zip", "card_toggle"), nullptr) << "no Iris, no shader toggle";
    press("bsl.zip", "card_delete");
    answer_yes();
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("shaderpack_deleted", {{"name", "bsl.zip"}}));
    }));
    EXPECT_FALSE(fs::exists(dir / "shaderpacks" / "bsl.zip"));
}

TEST_F(ModsManagerTest, TheInstalledFilterKeepsEachKindsTextAndSaysWhenNothingMatches) {
    start();
    auto build = add_build("Fab", "fabric");
    const fs::path dir = dir_of(build);
    jar(dir / "mods" / "fabric-api.jar", "fabric-api", "Fabric API");
    jar(dir / "mods" / "sodium.jar", "sodium", "Sodium");
    write_file(dir / "resourcepacks" / "faithful.zip", "f");
    ASSERT_NE(open(build), nullptr);

    auto* field = zv::testing::pump_for(
        [&] { return world.shown<TextFieldWidget>(*app, "installed_search_field"); });
    ASSERT_NE(field, nullptr);
    // Upper case on purpose of the match: "FAB" has to find fabric-api.jar, so case is ignored,
    // and sodium.jar drops out.
    QTest::keyClicks(field->line_edit(), "FAB");
    pump_events();
    EXPECT_NE(card("fabric-api.jar"), nullptr);
    EXPECT_EQ(card("sodium.jar"), nullptr);

    switch_to("resourcepacks");
    ASSERT_TRUE(loaded("resourcepacks"));
    // One field serves the kinds in turn, and its text is swapped with the tab. That is why the
    // same pointer stays in use throughout the test.
    EXPECT_EQ(field->value(), "") << "each kind keeps its own filter";
    QTest::keyClicks(field->line_edit(), "zzz");
    pump_events();
    QLabel* empty =
        zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "list_placeholder_text"); });
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text().toStdString(), app->trans("no_installed_content_found"));
    switch_to("mods");
    // The text returns exactly as typed, not in a lowered form used for matching.
    EXPECT_EQ(field->value(), "FAB");
}

TEST_F(ModsManagerTest, APlainGameBuildOffersOnlyWhatItSupports) {
    start();
    auto build = add_build("Plain", "minecraft");
    ASSERT_NE(open(build), nullptr);
    struct Case {
        const char* tab;
        bool unavailable;
        bool inner_row;
    };
    // Without a mod loader the mods tab shows its unavailable notice instead of a list. Resource
    // packs still get the installed/Modrinth row, while shaders have neither that row nor the
    // notice.
    const Case cases[] = {
        {"mods", true, false},
        {"resourcepacks", false, true},
        {"shaders", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        if (page()->current_content_key() != c.tab) switch_to(c.tab);
        EXPECT_EQ(world.shown(*app, "mods_unavailable") != nullptr, c.unavailable);
        EXPECT_EQ(world.shown(*app, "inner_row") != nullptr, c.inner_row);
        // The Modrinth tab belongs to the inner row, so the two appear and vanish together.
        EXPECT_EQ(world.shown(*app, "inner_tab.modrinth") != nullptr, c.inner_row);
    }
    EXPECT_TRUE(world.screenshot(*app, "content_manager_plain_mods_unavailable"));
}

// First a plain save from the embedded settings form, then a save that overtakes a running scan,
// whose answer must be thrown away.
TEST_F(ModsManagerTest, AnEmbeddedSaveReplacesTheBuildAndDropsAScanBegunBefore) {
    start();
    auto build = add_build("Fab", "fabric");
    jar(dir_of(build) / "mods" / "alpha.jar", "alpha", "Alpha");
    ASSERT_NE(open(build), nullptr);
    switch_to("settings");
    VersionSettingsPage* settings = page()->version_settings_page();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(zv::testing::pump_for([&] { return world.shown(*app, "footer_save_button"); }),
              nullptr)
        << "the footer saves the form";

    auto* name =
        zv::testing::pump_for([&] { return world.shown<TextFieldWidget>(*app, "version_name"); });
    ASSERT_NE(name, nullptr);
    name->set_value("Fab Two");
    world.click(*app, "footer_save_button");
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice(app->trans("version_updated")); }));
    EXPECT_FALSE(page()->is_loaded("mods")) << "scanned again on its next display";
    // The page must hold the saved version. The store is asked by version_id, because the id
    // survives the rename and the test's own build pointer may be the object from before it.
    EXPECT_EQ(page()->version()->name(), "Fab Two");
    EXPECT_EQ(app->versions->get(build->version_id())->name(), "Fab Two");

    // Back on the mods tab a scan begins; a save before its answer makes that answer stale.
    QWidget* mods_tab = tab("mods");
    ASSERT_NE(mods_tab, nullptr);
    // A bare click instead of switch_to(), which would pump events and might let the scan finish
    // before the save.
    QTest::mouseClick(mods_tab, Qt::LeftButton);
    ASSERT_TRUE(page()->is_loading());
    // Called directly on the embedded page, although its tab is no longer shown, so that no event
    // runs between the start of the scan and the save.
    settings->save();
    // Only after the answer has been delivered do the next two checks mean anything; earlier, an
    // empty list would just show that the scan was still running.
    ASSERT_TRUE(zv::testing::pump_until_workers_answered()) << "the answer came back";
    EXPECT_FALSE(page()->is_loaded("mods"));
    EXPECT_EQ(card("alpha.jar"), nullptr) << "the stale answer drew nothing";

    // A fresh visit starts a new scan, which belongs to the saved version and is accepted.
    switch_to("shaders");
    switch_to("mods");
    ASSERT_TRUE(loaded("mods"));
    EXPECT_NE(card("alpha.jar"), nullptr);
}

// A build renamed on the settings tab: the header names it by its new name at once, and its play
// button still starts the build.
TEST_F(ModsManagerTest, TheHeaderFollowsARenameSavedOnTheSettingsTab) {
    start();
    auto build = add_build("Fab", "fabric");
    ASSERT_NE(open(build), nullptr);
    switch_to("settings");
    // Looks the label up on each call, so it also works if the header is built anew after the
    // save.
    auto title = [&] {
        auto* label = world.shown<QLabel>(*app, "header.title");
        return label ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(title(), app->trans("mods_manager_title", {{"version", "Fab"}}));
    auto* name = world.shown<TextFieldWidget>(*app, "version_name");
    ASSERT_NE(name, nullptr);
    name->set_value("Fab Renamed");
    world.click(*app, "footer_save_button");
    EXPECT_TRUE(notice(app->trans("version_updated")));
    EXPECT_TRUE(pump_until([&] {
        return title() == app->trans("mods_manager_title", {{"version", "Fab Renamed"}});
    })) << title();
    EXPECT_NE(world.shown(*app, "play"), nullptr);
    EXPECT_NE(world.shown(*app, "footer_save_button"), nullptr);
}

// Content reached through a link is not managed, but the screen says so: a linked folder shows
// its reason, and linked files the game loads are counted above the list.
TEST_F(ModsManagerTest, LinkedContentIsNamedNotHidden) {
    start();
    auto linked_folder = add_build("Linked", "fabric");
    const fs::path elsewhere = world.home.root() / "shared-mods";
    jar(elsewhere / "shared.jar", "shared", "Shared");
    // A link needs an existing parent folder, so the build's folder is made first.
    fs::create_directories(dir_of(linked_folder));
    fs::create_directory_symlink(elsewhere, dir_of(linked_folder) / "mods");
    ASSERT_NE(open(linked_folder), nullptr);
    auto* error = world.shown<QLabel>(*app, "list_error_text");
    ASSERT_NE(error, nullptr);
    // The message names the link inside the build, not the folder it leads to.
    EXPECT_EQ(
        error->text().toStdString(),
        app->trans("content_folder_linked", {{"path", (dir_of(linked_folder) / "mods").string()}}));
    EXPECT_TRUE(world.screenshot(*app, "content_manager_linked_mods_folder"));

    auto with_links = add_build("With Links", "fabric");
    jar(dir_of(with_links) / "mods" / "own.jar", "own", "Own");
    // This build has a real mods folder with one linked file in it, so the scan succeeds: own.jar
    // gets a card and shared.jar is merely counted.
    fs::create_symlink(elsewhere / "shared.jar", dir_of(with_links) / "mods" / "shared.jar");
    write_file(world.home.root() / "packs" / "far.zip", "pack");
    write_file(dir_of(with_links) / "resourcepacks" / "near.zip", "pack");
    fs::create_symlink(world.home.root() / "packs" / "far.zip",
                       dir_of(with_links) / "resourcepacks" / "far.zip");
    ASSERT_NE(open(with_links), nullptr);
    ASSERT_TRUE(loaded("mods"));
    EXPECT_NE(card("own.jar"), nullptr);
    EXPECT_EQ(card("shared.jar"), nullptr) << "a link is not managed here";
    // Empty text when the label is not shown, so the comparison with "" at the end also covers a
    // missing note.
    auto note = [&] {
        auto* label = world.shown<QLabel>(*app, "installed_linked_note");
        return label ? label->text().toStdString() : std::string();
    };
    EXPECT_EQ(note(), app->trans("content_linked_files_unmanaged", {{"count", "1"}}));
    EXPECT_TRUE(world.screenshot(*app, "content_manager_linked_files"));
    switch_to("resourcepacks");
    ASSERT_TRUE(loaded("resourcepacks"));
    // The count belongs to the tab: here it is far.zip, again one link, and not a total of 2 with
    // the linked mod.
    EXPECT_TRUE(pump_until([&] {
        return note() == app->trans("content_linked_files_unmanaged", {{"count", "1"}});
    }));
    EXPECT_NE(card("near.zip"), nullptr);
    switch_to("shaders");
    ASSERT_TRUE(loaded("shaders"));
    EXPECT_EQ(note(), "") << "nothing linked among the shader packs";
}

TEST_F(ModsManagerTest, ThePlayButtonLaunchesAndPacksWaitForThatGame) {
    start(true);
    add_default_offline("Steve");
    auto build = add_build("Plain", "minecraft");
    const fs::path dir = dir_of(build);
    write_file(dir / "resourcepacks" / "pack.zip", "pack");
    // The file is there before Play is clicked, so the game cannot end before the refusal has been
    // tested. The folder is added to held at once, so teardown releases the game even if an
    // assertion stops the test.
    write_file(dir / "hold", "");
    held.push_back(dir);
    ASSERT_NE(open(build), nullptr);

    world.click(*app, "play");
    // Play runs a whole launch with files from the fake endpoints, so this wait gets two minutes
    // instead of the default.
    ASSERT_TRUE(pump_until([&] { return Game::is_game_dir_active(dir, GameDirectory{}); },
                           std::chrono::milliseconds(120000)));
    switch_to("resourcepacks");
    ASSERT_TRUE(loaded("resourcepacks"));
    press("pack.zip", "card_toggle");
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice(running("Plain")); }));
    dismiss_warning();

    // The game ends once the file is gone, and the toggle refused a moment ago must then work.
    fs::remove(dir / "hold");
    ASSERT_TRUE(pump_until([&] { return !Game::is_game_dir_active(dir, GameDirectory{}); },
                           std::chrono::milliseconds(30000)));
    press("pack.zip", "card_toggle");
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("resourcepack_enabled", {{"name", "pack.zip"}}));
    }));

    // Leaving the page while the launch starts: the game still starts, unannounced.
    const std::string starting = app->trans("version_starting", {{"version", "Plain"}});
    // The first launch's notice has to be gone, or the last check of this test would take it for
    // one from the second launch.
    ASSERT_TRUE(pump_until([&] { return !world.notice_shown(*app, starting); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // past the launch cooldown
    write_file(dir / "hold", "");
    // A quick launch may open and close its operation between two looks at the busy flag: its
    // record in the activity list is what stays.
    auto begun = [&] {
        int count = 0;
        for (const auto& entry : app->feedback->recent_activity(0)) count += entry.event == "begin";
        return count;
    };
    const int begun_before = begun();
    world.click(*app, "play");
    // The click queues the launch's task; its first step hands the launch to a worker, which
    // may finish within milliseconds. Only that one queued call runs before the page is left,
    // so the worker's answer can reach the task only once the page is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    app->show_versions_page();
    EXPECT_TRUE(pump_until([&] { return begun() > begun_before; })) << "the launch began";
    ASSERT_TRUE(pump_until([&] { return Game::is_game_dir_active(dir, GameDirectory{}); },
                           std::chrono::milliseconds(60000)));
    // The condition is never true, so this simply runs events for 300 ms and gives an unwanted
    // notice the time to appear.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(world.notice_shown(*app, starting));
}

// Return three times, 100 ms apart, on the header's Play while its game starts: one game, and
// the keys stay on Play (no question, no tab switched, nothing pressed beside it), where the
// focus still is once the game runs.
TEST_F(ModsManagerTest, ReturnThreeTimesOnPlayStartsOneGameAndPressesNothingBeside) {
    start(true);
    add_default_offline("Steve");
    auto build = add_build("Plain", "minecraft");
    // Qt reports a focus widget only for an active window, so the focus checks need the window
    // activated first.
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    ASSERT_NE(open(build), nullptr);
    // A QPointer turns null if the button is deleted. The last check therefore also demands that
    // this very button survived the launch.
    QPointer<QPushButton> play =
        zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "play"); });
    ASSERT_NE(play, nullptr);
    play->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == play; }));
    auto begun = [&] {
        int count = 0;
        for (const auto& entry : app->feedback->recent_activity(0)) count += entry.event == "begin";
        return count;
    };
    const int begun_before = begun();
    // The game's files are held on their way: the start stays in flight.
    files.hold();
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 3, std::chrono::milliseconds(100));
    EXPECT_EQ(app->page()->overlays()->top_dialog(), nullptr) << "a dialog opened";
    EXPECT_EQ(page()->current_content_key(), "mods");
    EXPECT_EQ(page()->current_inner_tab(), "installed");
    QWidget* focus = QApplication::focusWidget();
    // No focus at all, or focus on a widget that takes no keys, is fine while Play is busy;
    // anything else could have received the second or third Return. The message dereferences focus
    // safely, as it is built only on failure, when focus is not null.
    EXPECT_TRUE(!focus || focus == play || focus->focusPolicy() == Qt::NoFocus)
        << focus->objectName().toStdString() << " took the keys meant for Play";
    files.release();
    const std::string starting = app->trans("version_starting", {{"version", "Plain"}});
    ASSERT_TRUE(pump_until([&] { return world.notice_shown(*app, starting); },
                           std::chrono::milliseconds(120000)));
    // Lets outstanding worker answers arrive before counting, so a second launch caused by the
    // extra presses would show up.
    ASSERT_TRUE(zv::testing::pump_until_workers_answered());
    EXPECT_EQ(begun(), begun_before + 1) << "one game started";
    EXPECT_EQ(app->page()->overlays()->top_dialog(), nullptr) << "a dialog opened";
    EXPECT_EQ(app->versions->all().size(), 1u);
    EXPECT_EQ(page()->current_content_key(), "mods");
    EXPECT_TRUE(pump_until([&] { return play && QApplication::focusWidget() == play; }))
        << "the focus did not come back to Play";
}

TEST_F(ModsManagerTest, TheContentTabsChangeTheirLookOverTimeAndThenStopTicking) {
    start();
    ASSERT_NE(open(add_build("Tabs", "fabric")), nullptr);
    // An animation is a child object of its tab while it runs, so a tab without such children has
    // stopped. A missing tab also counts as not ticking.
    auto ticking = [](QWidget* button) {
        return button && !button->findChildren<QAbstractAnimation*>().isEmpty();
    };
    EXPECT_FALSE(ticking(tab("mods"))) << "the first bar comes as it is";
    switch_to("resourcepacks");
    QWidget* now = tab("resourcepacks");
    QWidget* before = tab("mods");
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->property("active").toBool());
    EXPECT_TRUE(ticking(now)) << "the new tab moves to its active look";
    EXPECT_TRUE(ticking(before)) << "the old one to its plain look";
    EXPECT_FALSE(ticking(tab("shaders"))) << "a tab whose state stays does not move";
    auto* box = qobject_cast<ContainerWidget*>(now);
    ASSERT_NE(box, nullptr);
    // Both tabs are looked up anew on each pass, so the wait does not depend on the pointers taken
    // before the animation.
    ASSERT_TRUE(
        pump_until([&] { return !ticking(tab("resourcepacks")) && !ticking(tab("mods")); }));
    auto theme = current_theme();
    // The end state: the active tab has the theme's primary colour at 0.10 opacity, the former one
    // no background at all.
    EXPECT_EQ(qobject_cast<ContainerWidget*>(tab("resourcepacks"))->bgcolor(),
              overlay(0.10, theme->primary()));
    EXPECT_EQ(qobject_cast<ContainerWidget*>(tab("mods"))->bgcolor(), Color::transparent());
}

// Takes a picture of the tabs, first for a build without content and then for one with mods, packs
// and a backup.
TEST_F(ModsManagerTest, ScreensOfEveryTabEmptyAndFilled) {
    start();
    auto empty = add_build("Empty", "fabric");
    ASSERT_NE(open(empty), nullptr);
    for (const char* key : {"mods", "resourcepacks", "shaders", "backups", "screenshots",
                            "settings", "diagnostics", "delete"}) {
        // A freshly opened page may already be on the wanted tab, so the click is skipped there.
        if (page()->current_content_key() != key) switch_to(key);
        pump_until([&] { return !page()->is_loading(); });
        pump_events();
        EXPECT_TRUE(world.screenshot(*app, std::string("content_manager_empty_") + key));
    }

    auto build = add_build("Filled", "fabric");
    const fs::path dir = dir_of(build);
    // Written out instead of using jar(), which has no description; the 120 characters show how a
    // card copes with a long one.
    testing::write_zip(dir / "mods" / "sodium.jar",
                       {{"fabric.mod.json", json{{"id", "sodium"},
                                                 {"name", "Sodium"},
                                                 {"version", "0.5.8"},
                                                 {"description", std::string(120, 'd')}}
                                                .dump()}});
    jar(dir / "mods" / "lithium.jar", "lithium", "Lithium");
    write_file(dir / "mods" / ".backups" / "lithium.jar.backup", "old");
    // 1572864 bytes are 1.5 times 1024 times 1024, so this pack has a size of exactly 1.5 MiB.
    write_file(dir / "resourcepacks" / "faithful.zip", std::string(1572864, 'x'));
    // A resource pack may also be a folder with a pack.mcmeta in it, so the list gets one of
    // either form.
    write_file(dir / "resourcepacks" / "folder_pack" / "pack.mcmeta", "{}");
    write_file(dir / "shaderpacks" / "bsl.zip", "s");
    ASSERT_NE(open(build), nullptr);
    EXPECT_NE(action("lithium.jar", "card_restore"), nullptr);
    EXPECT_EQ(action("sodium.jar", "card_restore"), nullptr);
    EXPECT_TRUE(world.screenshot(*app, "content_manager_filled_mods_with_and_without_backup"));
    for (const char* key : {"resourcepacks", "shaders"}) {
        switch_to(key);
        ASSERT_TRUE(loaded(key));
        EXPECT_TRUE(world.screenshot(*app, std::string("content_manager_filled_") + key));
    }
    switch_to("resourcepacks");
    world.click(*app, "inner_tab.modrinth");
    EXPECT_TRUE(world.screenshot(*app, "content_manager_modrinth_slot"));
}

}  // namespace
}  // namespace zv::ui
