/*
 * Drives the settings page as a user would and compares three places: the screen, the
 * configuration in memory (app->config) and config.json on disk. The fixture's helpers type,
 * toggle, close notices and read the file; a test presets the file, starts an application, acts,
 * and waits with pump_until for what a worker or a later loop turn brings. The cases tell apart
 * changes stored at once, changes stored when the typing settles and the game folder, which waits
 * for Save. They also cover what a refused folder or file leaves behind, and when the mouse wheel
 * belongs to a control instead of the page.
 */
#include "launcher/pages/settings/settings_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/pages/activity/activity_panel.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/slider.h"
#include "tests/launcher/core/updater/updater_fixture.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/launcher/ui/wheel_roads.h"
#include "tests/support/file_events.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;
using Feed = zv::testing::UpdaterFixture::Feed;

// Settings must be on disk before an application starts, so the constructor writes a minimal file;
// a test that needs other settings calls world.preset again, which replaces the whole file. As a
// member, the world outlives the applications that tests hold as locals, so the temporary home is
// still there while they shut down.
struct SettingsPageTest : ::testing::Test {
    SettingsPageTest() { world.preset(R"({"setup_wizard_completed": "yes"})"); }

    // Null while another page is current, so it is called while the settings page is open.
    SettingsPage* page(App& app) { return dynamic_cast<SettingsPage*>(app.current_page()); }
    // A fresh application in an 800x600 window, the active one, on the settings page, which
    // scrolls at that size.
    std::unique_ptr<App> start_on_scrolling_settings() {
        // Written again because the callers loop: the application of the round before has stored a
        // language or a heap, and the next round has to begin without them.
        world.preset(R"({"setup_wizard_completed": "yes"})");
        auto app = world.start();
        QWidget* window = app->window();
        window->resize(800, 600);
        window->activateWindow();
        // A fatal gtest assertion needs a function that returns void, so a failed wait is recorded
        // here and the start goes on.
        if (!pump_until([&] { return QApplication::activeWindow() == window; }))
            ADD_FAILURE() << "the window did not become the active one";
        world.click(*app, "sidebar.dest.3");
        return app;
    }
    // Null when the field is not visible, which includes a field on a tab that is not open.
    TextFieldWidget* field(App& app, const std::string& name) {
        return world.shown<TextFieldWidget>(app, name);
    }
    // Types the text as a user would, replacing what the field held.
    void type(App& app, const std::string& name, const std::string& text) {
        // The fatal assertion leaves this helper and not the calling test: the failure is recorded
        // and the test goes on.
        auto* widget = field(app, name);
        ASSERT_NE(widget, nullptr) << name;
        QLineEdit* edit = widget->line_edit();
        edit->setFocus();
        // The old text is selected and removed with a key, so clearing a field is an edit too;
        // with an empty text, the selection alone would leave the old value in place.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.empty()) QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // The name belongs to the frame around the switch, while the click has to land on the switch
    // itself, which is found by its type. The frame is waited for, as a tab may build its controls
    // on a later loop turn.
    void toggle(App& app, const std::string& name) {
        QWidget* frame = zv::testing::pump_for([&] { return world.shown(app, name); });
        ASSERT_NE(frame, nullptr) << name;
        auto* knob = frame->findChild<SwitchWidget*>();
        ASSERT_NE(knob, nullptr) << name;
        QTest::mouseClick(knob, Qt::LeftButton);
    }
    // A notice whose text begins with the text of `key` before its first placeholder.
    bool notice_starting(App& app, const std::string& prefix) {
        for (const char* name : {"warning_text", "snackbar_text", "confirm_text"}) {
            for (auto* label : app.window()->findChildren<QLabel*>(name)) {
                // Searching backwards from position 0 can match at the very start and nowhere
                // else, so whatever follows the prefix, such as a filled-in reason, does not
                // matter.
                if (label->isVisible() && label->text().toStdString().rfind(prefix, 0) == 0)
                    return true;
            }
        }
        return false;
    }
    // Clicks away what offers a button named "close" or "no", one at a time, since shown returns a
    // single control. Events are pumped after a click so that the closed notice is gone before the
    // next lookup, and the bound of ten keeps a button that stays from holding the test forever.
    void close_notices(App& app) {
        for (const char* name : {"close", "no"}) {
            for (int i = 0; i < 10; ++i) {
                auto* button = world.shown<QPushButton>(app, name);
                if (!button) break;
                QTest::mouseClick(button, Qt::LeftButton);
                zv::testing::pump_events();
            }
        }
    }
    // Reads the file anew on each call, so a test can tell a stored value from one held in memory.
    // A missing key and a stored null both come back as null, which the is_null checks rely on.
    // Text that is not JSON makes parse throw.
    nlohmann::json stored(App& app, const std::string& key) {
        return nlohmann::json::parse(
                   zv::testing::read_text(app.paths->app_state_dir / "config.json"))
            .value(key, nlohmann::json());
    }

    zv::testing::PageWorld world;
};

TEST_F(SettingsPageTest, TabKeysOpenTheirTabAndSwitchingKeepsWhatWasTyped) {
    auto app = world.start();
    // The key given to show_settings_page and the tab it has to open. Several keys may lead to one
    // tab, as java and performance do, and an unknown key falls back to launcher.
    const std::pair<const char*, const char*> cases[] = {
        {"launcher", "launcher"}, {"storage", "launcher"},      {"interface", "launcher"},
        {"backups", "backups"},   {"java", "java_performance"}, {"performance", "java_performance"},
        {"activity", "activity"}, {"no_such_tab", "launcher"},
    };
    for (const auto& [key, tab] : cases) {
        app->show_settings_page(key);
        ASSERT_EQ(app->current_screen(), "SettingsPage") << key;
        EXPECT_EQ(page(*app)->active_tab(), tab) << key;
        EXPECT_NE(zv::testing::pump_for(
                      [&] { return world.shown(*app, std::string("settings_tab_body.") + tab); }),
                  nullptr)
            << key;
        // Ties the panel's polling to its tab: it is active for the "activity" key and idle for
        // the others.
        EXPECT_EQ(page(*app)->activity_panel().is_active(), std::string(tab) == "activity") << key;
    }

    app->show_settings_page();
    // Typed before a round through the other tabs that ends on launcher again. The text has to
    // survive the switching inside the page, because nothing of it goes to the file.
    type(*app, "minecraft_game_dir", "/somewhere/typed");
    for (const char* tab : {"backups", "java_performance", "activity", "launcher"}) {
        world.click(*app, std::string("settings_tab.") + tab);
        EXPECT_EQ(page(*app)->active_tab(), tab);
        EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "save_settings"); }),
                  nullptr)
            << "Save on the " << tab << " tab";
    }
    ASSERT_NE(field(*app, "minecraft_game_dir"), nullptr);
    EXPECT_EQ(field(*app, "minecraft_game_dir")->value(), "/somewhere/typed");
    EXPECT_TRUE(stored(*app, "minecraft_game_dir").is_null()) << "typing stores nothing";
}

TEST_F(SettingsPageTest, SaveWithANewGameDirectoryRestartsIntoIt) {
    auto app = world.start();
    app->show_settings_page();
    // Does not exist yet: Save has to create the folder as well as store it.
    const fs::path chosen = world.home.root() / "games" / "minecraft";
    type(*app, "minecraft_game_dir", chosen.string());
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "Home"; }));
    // The restart happens inside the same App object, which now holds new paths. Code that runs
    // after a Save has to read them through app again instead of keeping what it read before.
    EXPECT_EQ(app->paths->minecraft_dir, chosen);
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(stored(*app, "minecraft_game_dir"), chosen.string());

    // An empty field means the default folder again.
    app->show_settings_page();
    type(*app, "minecraft_game_dir", "");
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "Home"; }));
    // Null and not an empty string: a cleared field leaves no choice in the file, so the default
    // folder applies.
    EXPECT_TRUE(stored(*app, "minecraft_game_dir").is_null());
    EXPECT_NE(app->paths->minecraft_dir, chosen);
}

TEST_F(SettingsPageTest, SaveWhileAnInstallRunsOrIntoAnUnusableFolderStoresNothing) {
    auto app = world.start();
    app->show_settings_page();
    // Copied before Save, since a restart would replace app->paths and leave nothing to compare
    // with.
    const fs::path before = app->paths->minecraft_dir;
    const fs::path chosen = world.home.root() / "elsewhere";
    type(*app, "minecraft_game_dir", chosen.string());
    // An open operation of the kind "install" is enough to block the save; nothing is really
    // installed here.
    auto install = app->feedback->begin_operation("Installing Fabric", "install", std::nullopt, 0,
                                                  100, true, false);
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("installation_already_running")); }));
    EXPECT_EQ(app->current_screen(), "SettingsPage");
    EXPECT_FALSE(world.notice_shown(*app, app->trans("settings_saved")));
    EXPECT_EQ(app->paths->minecraft_dir, before);
    // The refusal comes before the first effect on the disk: the chosen folder is not even
    // created.
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_TRUE(stored(*app, "minecraft_game_dir").is_null());
    // Has to end before the second attempt, which would otherwise be refused for the running
    // install and not for its folder.
    install.finish(std::nullopt, false);
    close_notices(*app);

    // A path below a regular file cannot be made into a folder by any user, root included, so this
    // failure does not depend on the permissions the tests run with.
    const fs::path plain = zv::testing::write_file(world.home.root() / "plain", "x");
    type(*app, "minecraft_game_dir", (plain / "minecraft").string());
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("directory_create_failed")); }));
    EXPECT_EQ(app->current_screen(), "SettingsPage");
    // The refused path stays in the field, although neither the paths in use nor the file took it
    // over.
    EXPECT_EQ(field(*app, "minecraft_game_dir")->value(), (plain / "minecraft").string());
    EXPECT_EQ(app->paths->minecraft_dir, before);
    EXPECT_TRUE(stored(*app, "minecraft_game_dir").is_null());
}

// Every write of the settings file refused as a folder this user may not write refuses it.
void refuse_settings_writes(const fs::path&, const fs::path& target) {
    // Matches config.json alone, so other files replaced while the gate is set still get through.
    if (target.filename() == "config.json") OsError::raise(EACCES, target, "rename");
}

// The settings file made a folder, or unwritable, while the launcher runs: a change is told
// as kept only in memory, and Save tells it is not on disk and keeps the launcher running
// rather than restart into what the file held. The reason is in the chosen language, and the
// file stays as it was.
TEST_F(SettingsPageTest, SaveWhileTheSettingsFileIsRefusedTellsWhyAndDoesNotRestart) {
    struct Case {
        const char* lang;
        bool folder;        // else every write is refused
        const char* words;  // of the reason
    };
    // Two ways of refusing the file, in two languages. The words are part of the launcher's own
    // reason; the system's message for the same error is checked to be absent.
    const Case cases[] = {
        {"en_US", true, "there is a folder where this file should be"},
        {"uk_UA", true, "на місці цього файлу лежить папка"},
        {"en_US", false, "is not allowed to write this file"},
        {"uk_UA", false, "не має права записувати цей файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.folder ? ", a folder" : ", unwritable"));
        // The switch starts at "no", so after the toggle the memory has to say "yes" while the
        // file, where it is still a file, keeps "no".
        const std::string settings = std::string(R"({"setup_wizard_completed": "yes", "lang": ")") +
                                     c.lang + R"(", "close_launcher_on_game": "no"})";
        world.preset(settings);
        auto app = world.start();
        app->show_settings_page();
        const fs::path file = app->paths->app_state_dir / "config.json";
        // The start's Java scan has stored its list.
        ASSERT_TRUE(pump_until(
            [&] { return !stored(*app, "launcher_java_versions_last_scan").is_null(); }));
        // Read after the scan's save has landed. An earlier copy would differ from the file later
        // on for a reason unrelated to the refusal.
        const std::string kept = zv::testing::read_text(file);
        if (c.folder) {
            // Puts a folder with a file in it where the settings file was. A rename cannot replace
            // a folder that is not empty, and the note inside has to be there at the end.
            fs::remove(file);
            zv::testing::write_file(file / "notes.txt", "the player's");
        } else {
            zv::detail::set_replace_gate(&refuse_settings_writes);
        }
        // The warning of `key`, its reason in the case's words and not the system's.
        auto told = [&](const char* key) {
            // The message is translated with the character \x01 as its error and split there. The
            // text before and after it has to match the warning, wherever a language puts the
            // reason, and the reason between them is checked by its words.
            const std::string text = app->trans(key, {{"path", file.string()}, {"error", "\x01"}});
            const std::string before = text.substr(0, text.find('\x01'));
            const std::string after = text.substr(text.find('\x01') + 1);
            QLabel* warning = nullptr;
            // The result is not needed: on a timeout warning is still null, and the assertion
            // below reports it.
            pump_until([&] {
                for (auto* label : app->window()->findChildren<QLabel*>("warning_text")) {
                    const std::string shown = label->text().toStdString();
                    if (label->isVisible() && shown.starts_with(before) && shown.ends_with(after))
                        warning = label;
                }
                return warning != nullptr;
            });
            ASSERT_NE(warning, nullptr) << "no warning " << key;
            const std::string shown = warning->text().toStdString();
            EXPECT_NE(shown.find(c.words), std::string::npos) << shown;
            // The system's own text for the same failure, EISDIR for the folder and EACCES for the
            // refused write, must not reach the user.
            EXPECT_EQ(shown.find(std::strerror(c.folder ? EISDIR : EACCES)), std::string::npos)
                << shown;
        };
        toggle(*app, "close_launcher_on_game");
        told("settings_save_refused");
        // The switch writes as it changes and so has brought the first warning already; it is
        // closed so that the next one is Save's.
        close_notices(*app);
        // A restart would put another feedback service in place, so the same pointer after Save
        // shows that there was none.
        const auto feedback = app->feedback;
        world.click(*app, "save_settings");
        told("settings_save_not_restarted");
        EXPECT_TRUE(zv::testing::checked_screenshot(
            *app->window(), std::string("settings_save_refused_") + c.lang +
                                (c.folder ? "_folder" : "_unwritable") + ".png"));
        zv::testing::pump_events();
        EXPECT_EQ(app->current_screen(), "SettingsPage");
        EXPECT_EQ(app->feedback, feedback) << "the launcher restarted";
        EXPECT_FALSE(world.notice_shown(*app, app->trans("settings_saved")));
        EXPECT_EQ(app->config->get("close_launcher_on_game"), "yes") << "the change is kept";
        if (c.folder) {
            EXPECT_EQ(zv::testing::list_names(file), std::vector<std::string>{"notes.txt"});
        } else {
            EXPECT_EQ(zv::testing::read_text(file), kept);
        }
        // A refused write must not leave its temporary file next to the settings.
        for (const auto& name : zv::testing::list_names(app->paths->app_state_dir))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        // Lifted before the application goes, so that neither its last writes nor the next round
        // are refused.
        zv::detail::set_replace_gate(nullptr);
        app.reset();
        // config.json is still a folder in this case, and the preset of the next round has to
        // write a file there.
        if (c.folder) fs::remove_all(file);
    }
}

// A folder whose name is no UTF-8 shows in the field with U+FFFD for its byte, as the game
// directory of such a home does: Save tells why it cannot be used and makes and stores
// nothing, neither that folder nor another one named with U+FFFD.
TEST_F(SettingsPageTest, SaveIntoAFolderWhoseNameIsNoUtf8TellsWhyAndMakesNothing) {
    auto app = world.start();
    app->show_settings_page();
    const fs::path before = app->paths->minecraft_dir;
    // The byte E9 followed by "r" is not valid UTF-8. The bytes EF BF BD below are the UTF-8 form
    // of U+FFFD, so the two names look alike on screen but are different folders on disk. Just the
    // first one is created, which lets the test notice if Save makes the second.
    const fs::path latin1 = world.home.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    const fs::path shown = world.home.root() / "zvus\xEF\xBF\xBDr";
    // Put there as the folder picker puts a choice (no key stands for U+FFFD).
    ASSERT_NE(field(*app, "minecraft_game_dir"), nullptr);
    field(*app, "minecraft_game_dir")
        ->line_edit()
        ->setText(QString::fromStdString((shown / "minecraft").string()));
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(
            *app, app->trans("storage_issue_not_utf8", {{"path", (shown / "minecraft").string()}}));
    }));
    EXPECT_EQ(app->current_screen(), "SettingsPage");
    EXPECT_FALSE(world.notice_shown(*app, app->trans("settings_saved")));
    EXPECT_FALSE(fs::exists(shown));
    // Nothing was made in the real folder either: a save that had mapped the shown name back to it
    // would have left a "minecraft" folder here.
    EXPECT_TRUE(fs::is_empty(latin1));
    EXPECT_EQ(app->paths->minecraft_dir, before);
    EXPECT_TRUE(stored(*app, "minecraft_game_dir").is_null());
    close_notices(*app);

    // The same folder entered for the world backups: the setting takes nothing.
    world.click(*app, "settings_tab.backups");
    TextFieldWidget* backups =
        zv::testing::pump_for([&] { return field(*app, "world_backups_dir"); });
    ASSERT_NE(backups, nullptr);
    const std::string kept = (world.home.root() / "backups").string();
    // The first path is accepted and becomes the choice to keep; the second is refused and has to
    // leave it alone. Inserting over the selection replaces the whole text in one edit, as a paste
    // does.
    for (const std::string& entered : {kept, (shown / "backups").string()}) {
        backups->line_edit()->selectAll();
        backups->line_edit()->insert(QString::fromStdString(entered));
    }
    // Read from memory and without pumping: the setting takes a good value as it is entered, ahead
    // of the delayed write to the file.
    EXPECT_EQ(app->config->get("world_backups_dir"), kept);
}

// In a home whose name is no UTF-8 the folders in use show with U+FFFD. Save takes a new
// language into use without a word about the game folder the player left alone; a backups
// folder typed there is the player's change, and Save names that one.
TEST_F(SettingsPageTest, InAHomeWhoseNameIsNoUtf8SaveRefusesOnlyTheFolderThePlayerChanged) {
    const fs::path latin1 = world.home.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    // The home has to change before preset, which works out the paths anew and writes the settings
    // into the home it finds.
    world.home.set_home(latin1);
    world.home.set_env("HOME", latin1.string());
    world.home.set_packaged(true);
    world.preset(R"({"setup_wizard_completed": "yes"})");
    auto app = world.start();
    // Guards the setup: unless the raw byte is in the path of the game folder, the rest of the
    // test would prove nothing.
    ASSERT_NE(app->paths->minecraft_dir.string().find('\xE9'), std::string::npos);
    app->show_settings_page();
    auto* language =
        zv::testing::pump_for([&] { return world.shown<DropdownWidget>(*app, "language"); });
    ASSERT_NE(language, nullptr);
    const int ukrainian = language->combo()->findData("uk_UA");
    language->combo()->setCurrentIndex(ukrainian);
    // Qt emits activated when a user picks an entry and not when code sets the index, so the
    // signal is sent by hand for the page to see a choice.
    emit language->combo()->activated(ukrainian);
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() != "SettingsPage"; }))
        << "Save restarts";
    zv::testing::pump_events();
    for (auto* label : app->window()->findChildren<QLabel*>("warning_text")) {
        EXPECT_FALSE(label->isVisible() && label->text().contains("UTF-8"))
            << label->text().toStdString();
    }
    EXPECT_EQ(app->trans("settings_title"), "Налаштування");
    // The folder the player left alone is not written as a choice. Taken from the field, it would
    // be stored with U+FFFD and name another folder.
    EXPECT_FALSE(app->config->contains("minecraft_game_dir"));
    close_notices(*app);

    app->show_settings_page("backups");
    TextFieldWidget* backups =
        zv::testing::pump_for([&] { return field(*app, "world_backups_dir"); });
    ASSERT_NE(backups, nullptr);
    const std::string typed = (world.home.root() / "zvus\xEF\xBF\xBDr" / "backups").string();
    backups->line_edit()->selectAll();
    backups->line_edit()->insert(QString::fromStdString(typed));
    world.click(*app, "save_settings");
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(*app, app->trans("storage_issue_not_utf8", {{"path", typed}}));
    }));
    EXPECT_EQ(app->current_screen(), "SettingsPage");
    EXPECT_FALSE(app->config->contains("world_backups_dir"));
}

// The folder dialog hands a name that is no UTF-8 over with U+FFFD for its byte: picked for the
// world backups, it is refused with its name, and the field and the stored choice stay.
TEST_F(SettingsPageTest, APickedBackupsFolderWhoseNameIsNoUtf8IsRefusedAndTheChoiceStays) {
    // A choice is there from the start, so that the refusal has something to leave in place in the
    // field, in the file and in memory.
    world.preset(R"({"setup_wizard_completed": "yes", "world_backups_dir": "/backups/kept"})");
    auto app = world.start();
    app->show_settings_page("backups");
    // What the dialog lists for a Latin-1 name, made real so that the dialog accepts it.
    const fs::path shown = world.home.root() / "zvus\xEF\xBF\xBDr";
    fs::create_directories(shown);
    world.click(*app, "browse_directory");
    // The dialog comes up on a later loop turn, and a hidden one does not count, so it is looked
    // up until a visible one is found.
    QFileDialog* dialog = zv::testing::pump_for([&]() -> QFileDialog* {
        auto* found = app->window()->findChild<QFileDialog*>("file_picker_dialog");
        return found && found->isVisible() ? found : nullptr;
    });
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(shown.string()));
    // QFileDialog declares accept as protected while QDialog has it public, hence the cast. The
    // call is virtual, so the file dialog's own accept still runs.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(*app,
                                  app->trans("storage_issue_not_utf8", {{"path", shown.string()}}));
    }));
    EXPECT_EQ(field(*app, "world_backups_dir")->value(), "/backups/kept");
    EXPECT_EQ(stored(*app, "world_backups_dir"), "/backups/kept");
    EXPECT_EQ(app->config->get("world_backups_dir"), "/backups/kept");
}

TEST_F(SettingsPageTest, TheManualUpdateCheckTellsNothingNewAnOfferAndAFailedFeedApart) {
    zv::testing::UpdaterFixture fx;
    auto options = world.options();
    // Changes the options, so it has to come before the start. What the feed answers can be
    // switched later with serve_feed, while the application runs.
    fx.aim(*options.endpoints);
    auto app = world.start(options);
    app->show_settings_page();
    // Closes the notices of the check before, so that a later wait cannot be met by an old one.
    // The button may still be disabled by that check, and Qt drops a click on a disabled button,
    // so it is waited for.
    auto check = [&] {
        close_notices(*app);
        auto* button = zv::testing::pump_for(
            [&] { return world.shown<QPushButton>(*app, "check_updates_now"); });
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(pump_until([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    };

    fx.serve_feed(Feed::up);
    check();
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("update_check_no_updates")); }));

    fx.serve_feed(Feed::offering);
    check();
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, zv::testing::UpdaterFixture::OFFERED_NOTES); }));
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "yes"); }), nullptr)
        << "the offer can start the download";

    fx.serve_feed(Feed::down);
    check();
    // With an empty error the translation gives the text in front of the reason, and
    // notice_starting then accepts whatever reason follows it.
    const std::string failed = app->trans("update_check_failed", {{"error", ""}});
    ASSERT_TRUE(pump_until([&] { return notice_starting(*app, failed); }));
    // The one "latest version" notice is the first check's: the failure is not one.
    int no_updates = 0;
    // Counted in the history and not on screen, where the notice of the first check is closed by
    // now. A comparison adds 1 when it holds and 0 otherwise.
    for (const auto& entry : app->feedback->recent_activity(100)) {
        no_updates += entry.message == app->trans("update_check_no_updates");
    }
    EXPECT_EQ(no_updates, 1);
    EXPECT_TRUE(pump_until([&] {
        auto* button = world.shown<QPushButton>(*app, "check_updates_now");
        return button && button->isEnabled();
    }));
    // Three checks but two requests: the fake counts the checks it answered, as up and as
    // offering, and not the one made while it was down.
    EXPECT_EQ(fx.feed_requests(), 2);
}

TEST_F(SettingsPageTest, AFailedUpdateCheckNamesTheFeedInTheChosenLanguage) {
    zv::testing::UpdaterFixture fx;
    auto options = world.options();
    fx.aim(*options.endpoints);
    // The language has to be in the file before the start, as the notice is expected in it from
    // the first check on.
    world.preset(R"({"setup_wizard_completed": "yes", "lang": "uk_UA"})");
    auto app = world.start(options);
    app->show_settings_page();
    fx.serve_feed(Feed::down);
    auto* button = world.shown<QPushButton>(*app, "check_updates_now");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(pump_until([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    const std::string failed = app->trans("update_check_failed", {{"error", ""}});
    ASSERT_TRUE(pump_until([&] { return notice_starting(*app, failed); }));
    std::string shown;
    for (auto* label : app->window()->findChildren<QLabel*>("warning_text")) {
        if (label->isVisible()) shown = label->text().toStdString();
    }
    // The reason in Ukrainian with the feed's address; no words of the transfer library, no
    // path or query of the request, no type name.
    ASSERT_NE(shown.find("https://"), std::string::npos) << shown;
    const std::string address = shown.substr(shown.find("https://"));
    EXPECT_EQ(
        shown,
        app->trans("update_check_failed",
                   {{"error", app->trans("network_error_transport", {{"address", address}})}}));
    // Searches from behind the scheme's own slashes, at position 8: another slash would mean that
    // a path is shown along with the host.
    EXPECT_EQ(address.find('/', std::string("https://").size()), std::string::npos) << shown;
    // Without its first letter the word matches both "Connect" and "connect".
    EXPECT_EQ(shown.find("onnect"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("zv::"), std::string::npos) << shown;
    EXPECT_TRUE(world.screenshot(*app, "update_check_failed_uk_UA"));
}

TEST_F(SettingsPageTest, ControlsWriteTheirSettingsAsTheyChange) {
    auto options = world.options();
    // An empty file with execute permission is enough here, since the page has to accept and list
    // its path.
    const fs::path java =
        zv::testing::write_file(world.home.root() / "jdk-21" / "bin" / "java", "");
    fs::permissions(java, fs::perms::owner_all);
    // Replaces the scanner that finds nothing, so a scan gives exactly this entry, whatever the
    // machine has installed.
    options.java_scanner = [java] { return std::vector<JavaEntry>{{"Found 21", java.string()}}; };
    // Two values to watch: the unknown click sound has to show as gate_latch_click in its
    // dropdown, and the minimum heap has to be gone from the file once the maximum is changed.
    world.preset(R"({"setup_wizard_completed": "yes", "ui_click_sound": "no_such_sound",
                     "default_min_ram_gb": 2})");
    auto app = world.start(options);
    app->show_settings_page();

    // Switches store "yes" or "no" at once.
    toggle(*app, "close_launcher_on_game");
    EXPECT_EQ(stored(*app, "close_launcher_on_game"), "yes");
    toggle(*app, "auto_update");
    EXPECT_EQ(stored(*app, "auto_update"), "no");
    auto* sound =
        zv::testing::pump_for([&] { return world.shown<DropdownWidget>(*app, "ui_click_sound"); });
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->value(), "gate_latch_click");
    // Blanks around the text are trimmed before it is stored, and a text of nothing but blanks
    // counts as empty and stores null.
    type(*app, "report_contact", "  me@example.org ");
    EXPECT_TRUE(pump_until([&] { return stored(*app, "report_contact") == "me@example.org"; }));
    type(*app, "report_contact", " ");
    EXPECT_TRUE(pump_until([&] { return stored(*app, "report_contact").is_null(); }));

    world.click(*app, "settings_tab.backups");
    type(*app, "world_backups_keep_count", "5");
    EXPECT_TRUE(pump_until([&] { return stored(*app, "world_backups_keep_count") == 5; }));
    type(*app, "world_backups_keep_count", "0");
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice_shown(*app, app->trans("world_backups_keep_count_invalid")); }));
    // The notice may come before a write does; pumping gives a wrongly accepted 0 the chance to
    // reach the file before the stored 5 is checked.
    zv::testing::pump_events();
    EXPECT_EQ(stored(*app, "world_backups_keep_count"), 5);
    close_notices(*app);
    type(*app, "world_backups_dir", "/backups/here");
    EXPECT_TRUE(pump_until([&] { return stored(*app, "world_backups_dir") == "/backups/here"; }));
    type(*app, "world_backups_dir", "");
    EXPECT_TRUE(pump_until([&] { return stored(*app, "world_backups_dir").is_null(); }));

    world.click(*app, "settings_tab.java_performance");
    auto* slider = zv::testing::pump_for(
        [&] { return world.shown<SliderWidget>(*app, "default_max_ram_gb"); });
    ASSERT_NE(slider, nullptr);
    slider->setFocus();
    const int before = static_cast<int>(slider->value_at());
    // Steps away from the end where the slider may stand: at its minimum the Left key would change
    // nothing, so Right is pressed there.
    QTest::keyClick(slider, before > slider->min_value() ? Qt::Key_Left : Qt::Key_Right);
    const int now = static_cast<int>(slider->value_at());
    EXPECT_NE(now, before);
    // The key press writes at once, so the file is read without waiting, unlike after typing into
    // a field.
    EXPECT_EQ(stored(*app, "default_max_ram_gb"), now);
    EXPECT_TRUE(stored(*app, "default_min_ram_gb").is_null());

    // A path that is no Java executable changes nothing; one that is, is listed.
    type(*app, "custom_java_path", (world.home.root() / "notes.txt").string());
    world.click(*app, "custom_java_add");
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice_shown(*app, app->trans("custom_java_invalid")); }));
    EXPECT_TRUE(stored(*app, "custom_java_versions").is_null());
    close_notices(*app);
    type(*app, "custom_java_name", "My JDK");
    type(*app, "custom_java_path", java.string());
    world.click(*app, "custom_java_add");
    // The list is stored as an array of objects with one pair, the name and the path. A path added
    // by hand is stored in its canonical form, with symbolic links resolved, so the expected value
    // is made the same way.
    EXPECT_EQ(stored(*app, "custom_java_versions"),
              nlohmann::json::array({{{"My JDK", fs::canonical(java).string()}}}));
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "custom_java_row"); }), nullptr);
    EXPECT_EQ(field(*app, "custom_java_path")->value(), "");
    world.click(*app, "custom_java_delete");
    // Deleting the last entry leaves an empty array in the file, not the null that a cleared text
    // field leaves.
    EXPECT_EQ(stored(*app, "custom_java_versions"), nlohmann::json::array());
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "custom_java_empty"); }),
              nullptr);

    // The search lists what it found and refreshes the launcher's own list, in one save.
    zv::testing::FileEventCounter writes(app->paths->app_state_dir, IN_CREATE,
                                         zv::testing::FileEventCounter::replaces_of("config.json"));
    world.click(*app, "custom_java_scan");
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(*app, app->trans("custom_java_scan_added", {{"count", "1"}}));
    }));
    // The counter was set up after the deletion had reached the file, so the count is of the
    // search's writes alone.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored(*app, "launcher_java_versions"),
              nlohmann::json::array({{{"Found 21", java.string()}}}));
    EXPECT_TRUE(stored(*app, "launcher_java_versions_last_scan").is_number());
    EXPECT_EQ(app->java_versions->list().size(), 1u);
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "custom_java_row"); }), nullptr);
    close_notices(*app);
    // Finds the same Java again, which is listed by now, so there is nothing to add.
    world.click(*app, "custom_java_scan");
    EXPECT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("custom_java_scan_no_new")); }));
}

// Scrolling the page with the wheel while the pointer rests on a dropdown or the heap slider
// moves the page and changes no setting; once the player clicked the control, the wheel is its.
TEST_F(SettingsPageTest, TheWheelScrollsThePagePastControlsThePlayerDidNotTouch) {
    auto app = world.start();
    app->window()->resize(800, 600);
    // The player's window is the active one: focus events reach its controls.
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    world.click(*app, "sidebar.dest.3");
    ASSERT_EQ(app->current_screen(), "SettingsPage");
    auto* area =
        zv::testing::pump_for([&] { return world.shown<QScrollArea>(*app, "settings_page"); });
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    struct Case {
        const char* tab;
        const char* control;
        const char* setting;
    };
    const Case cases[] = {
        {"launcher", "language", "lang"},
        {"launcher", "ui_click_sound", "ui_click_sound"},
        {"java_performance", "default_max_ram_gb", "default_max_ram_gb"},
        {"java_performance", "gpu_mode_default", "gpu_mode_default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        world.click(*app, std::string("settings_tab.") + c.tab);
        QWidget* control = zv::testing::pump_for([&] { return world.shown(*app, c.control); });
        ASSERT_NE(control, nullptr);
        // The dropdown wraps the combo box that handles the wheel, so the event has to go to the
        // inner control. The slider handles it itself.
        if (auto* dropdown = qobject_cast<DropdownWidget*>(control)) control = dropdown->combo();
        // Gives one number for both kinds of control, the index of the entry or the position of
        // the slider, so one comparison serves all four cases.
        auto value = [&] {
            if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
            return qobject_cast<QSlider*>(control)->value();
        };
        zv::testing::settle_events();
        ASSERT_GT(bar->maximum(), 0) << "the page scrolls at 800x600";
        area->ensureWidgetVisible(control);
        // Picks the direction with room: down, and up if the bar is at its end already. Without
        // room the bar would stay put even though the page took the wheel.
        const int steps = bar->value() < bar->maximum() ? -1 : 1;
        const int scrolled = bar->value();
        const int before = value();
        zv::testing::wheel(control, steps);
        zv::testing::pump_events();
        EXPECT_NE(bar->value(), scrolled) << "the page scrolled";
        EXPECT_EQ(value(), before);
        // None of these settings was preset, so a trace of one in the file or in memory could come
        // from the wheel alone.
        EXPECT_TRUE(stored(*app, c.setting).is_null());
        EXPECT_FALSE(app->config->contains(c.setting));
    }

    // Clicked, the dropdown takes the wheel: English is its last entry, a step up is Ukrainian.
    world.click(*app, "settings_tab.launcher");
    auto* language =
        zv::testing::pump_for([&] { return world.shown<DropdownWidget>(*app, "language"); });
    ASSERT_NE(language, nullptr);
    area->ensureWidgetVisible(language);
    QTest::mouseClick(language->combo(), Qt::LeftButton);
    // The click opened the list, which would take the wheel for itself. With the list hidden, the
    // closed combo box is tested with the focus the click gave it.
    language->combo()->hidePopup();
    zv::testing::pump_events();
    const int scrolled = bar->value();
    zv::testing::wheel(language->combo(), 1);
    zv::testing::pump_events();
    EXPECT_EQ(language->value(), "uk_UA");
    EXPECT_EQ(app->config->get("lang"), "uk_UA");
    // The wheel went to the dropdown and was not passed on to the page as well.
    EXPECT_EQ(bar->value(), scrolled);

    // Reached with the Tab key from the control before it, the sound dropdown takes it too.
    auto* sound = world.shown<DropdownWidget>(*app, "ui_click_sound");
    ASSERT_NE(sound, nullptr);
    // Back from the dropdown's list, the window is the active one again.
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    // Walks the focus chain back to the nearest control where Tab would stop: visible, enabled and
    // open to Tab focus. The chain is a ring, so coming round to the combo box itself ends the
    // search.
    QWidget* before = sound->combo()->previousInFocusChain();
    while (before != sound->combo() &&
           !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
        before = before->previousInFocusChain();
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(app->window()->focusWidget(), sound->combo());
    const int chosen = sound->combo()->currentIndex();
    // A step up needs an entry above the chosen one; from the first entry, index 0, the step goes
    // down instead.
    zv::testing::wheel(sound->combo(), chosen > 0 ? 1 : -1);
    zv::testing::pump_events();
    EXPECT_NE(sound->combo()->currentIndex(), chosen);
    EXPECT_EQ(app->config->get("ui_click_sound"), *sound->value());
}

// A dropdown clicked and left with Escape gives the wheel back as soon as the player does
// something else: scrolled elsewhere, or clicked the page's background, a step back over it
// scrolls the page and writes no language.
TEST_F(SettingsPageTest, ADropdownClickedOnceLosesTheWheelOnceThePlayerMovesOn) {
    using zv::testing::MoveOn;
    // A round ends by changing the language, so the next way of moving on starts with a fresh
    // application and fresh settings.
    for (const MoveOn road : zv::testing::EVERY_MOVE_ON) {
        SCOPED_TRACE(zv::testing::name_of(road));
        auto app = start_on_scrolling_settings();
        QWidget* window = app->window();
        auto* area =
            zv::testing::pump_for([&] { return world.shown<QScrollArea>(*app, "settings_page"); });
        auto* language =
            zv::testing::pump_for([&] { return world.shown<DropdownWidget>(*app, "language"); });
        ASSERT_NE(area, nullptr);
        ASSERT_NE(language, nullptr);
        zv::testing::settle_events();
        QComboBox* combo = language->combo();
        area->ensureWidgetVisible(combo);
        const int chosen = combo->currentIndex();
        // Asserted, because the checks after it hold trivially if the click or the move did not
        // happen.
        ASSERT_TRUE(zv::testing::click_then_move_on(window, area, combo, road, 3));
        // A step up.
        zv::testing::wheel(combo, 1);
        zv::testing::pump_events();
        EXPECT_EQ(combo->currentIndex(), chosen);
        EXPECT_FALSE(app->config->contains("lang"));
        EXPECT_TRUE(stored(*app, "lang").is_null());

        // Clicked again, it is the player's again.
        ASSERT_TRUE(zv::testing::open_list(combo));
        zv::testing::press_key(Qt::Key_Escape);
        zv::testing::wheel(combo, chosen > 0 ? 1 : -1);
        zv::testing::pump_events();
        EXPECT_NE(combo->currentIndex(), chosen);
    }
}

// The heap slider clicked once gives the wheel back the same way: a step back over it stores
// no other heap.
TEST_F(SettingsPageTest, TheHeapSliderClickedOnceLosesTheWheelOnceThePlayerMovesOn) {
    using zv::testing::MoveOn;
    for (const MoveOn road : zv::testing::EVERY_MOVE_ON) {
        SCOPED_TRACE(zv::testing::name_of(road));
        auto app = start_on_scrolling_settings();
        QWidget* window = app->window();
        world.click(*app, "settings_tab.java_performance");
        auto* area =
            zv::testing::pump_for([&] { return world.shown<QScrollArea>(*app, "settings_page"); });
        auto* slider = zv::testing::pump_for(
            [&] { return world.shown<SliderWidget>(*app, "default_max_ram_gb"); });
        ASSERT_NE(area, nullptr);
        ASSERT_NE(slider, nullptr);
        // With a single position the slider could not move, and the test would pass without
        // showing anything.
        ASSERT_GT(slider->maximum(), slider->minimum()) << "the machine offers more than one heap";
        zv::testing::settle_events();
        area->ensureWidgetVisible(slider);
        const int chosen = slider->value();
        // One step towards the side with room, so that a wheel reaching the slider is bound to
        // move it: up, or down when it stands at its maximum.
        const int step = chosen < slider->maximum() ? 1 : -1;
        ASSERT_TRUE(zv::testing::click_then_move_on(window, area, slider, road, 2));
        // Read after the click and not before it: pressing the handle may store a heap of its own,
        // and what counts here is the wheel.
        const nlohmann::json kept = stored(*app, "default_max_ram_gb");
        zv::testing::wheel(slider, step);
        zv::testing::pump_events();
        EXPECT_EQ(slider->value(), chosen);
        EXPECT_EQ(stored(*app, "default_max_ram_gb"), kept);

        // Clicked again, it is the player's again.
        ASSERT_TRUE(zv::testing::click_handle(window, slider));
        zv::testing::wheel(slider, step);
        zv::testing::pump_events();
        // One wheel step is one slider position. The file holds what value_at() gives for that
        // position, so the two are checked separately.
        EXPECT_EQ(slider->value(), chosen + step);
        EXPECT_EQ(stored(*app, "default_max_ram_gb"), static_cast<int>(slider->value_at()));
    }
}

// A tab clicked with the mouse leaves no field focused (no border lit, no mark), while a tab
// opened from the keyboard puts the keyboard on its first field.
TEST_F(SettingsPageTest, AClickedTabLightsNoFieldAndAKeyedOneFocusesItsFirst) {
    using zv::testing::press_key;
    auto app = world.start();
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    app->show_settings_page("launcher");
    // True when the focused widget lies inside the body of the tab and its policy lets it take the
    // focus. The body itself does not count, since isAncestorOf is false for the widget it is
    // called on, and a tab that is not on screen gives false.
    auto in_body = [&](const char* tab) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* body = world.shown(*app, std::string("settings_tab_body.") + tab);
        return focus && body && body->isAncestorOf(focus) && focus->focusPolicy() != Qt::NoFocus;
    };
    world.click(*app, "settings_tab.backups");
    // A focus change may come on a later loop turn; checked straight after the click, the test
    // could pass before a field took the focus.
    zv::testing::settle_events();
    zv::testing::pump_events();
    ASSERT_NE(world.shown(*app, "settings_tab_body.backups"), nullptr);
    EXPECT_FALSE(in_body("backups")) << "a field of the clicked tab took the focus: "
                                     << QApplication::focusWidget()->objectName().toStdString();
    auto* mark = world.shown(*app, "focus_mark");
    EXPECT_EQ(mark, nullptr) << "no focus mark while the mouse leads";

    // From the keyboard: Tab to the launcher tab, Return.
    ASSERT_TRUE(zv::testing::tab_to("settings_tab.launcher", 30));
    press_key(Qt::Key_Return);
    EXPECT_TRUE(pump_until([&] { return in_body("launcher"); }));
}

// The keep-count field shows the number the backups keep, whatever form the file holds it in.
TEST_F(SettingsPageTest, KeepCountFieldShowsWhatTheBackupsKeep) {
    // The raw JSON put into the file and what the field has to show. 2.5 is cut to 2, the string "
    // 7 " is trimmed and read as 7, a string that is no number gives 3, and 0 is raised to 1.
    const std::pair<const char*, const char*> cases[] = {
        {"2.5", "2"}, {"\" 7 \"", "7"}, {"\"many\"", "3"}, {"0", "1"}, {"9", "9"}};
    for (const auto& [stored_value, shown] : cases) {
        SCOPED_TRACE(stored_value);
        // The value is pasted in as it stands, so the quotes it brings along decide whether the
        // file holds a number or a string.
        world.preset(
            std::string(R"({"setup_wizard_completed": "yes", "world_backups_keep_count": )") +
            stored_value + "}");
        auto app = world.start();
        app->show_settings_page("backups");
        ASSERT_NE(field(*app, "world_backups_keep_count"), nullptr);
        EXPECT_EQ(field(*app, "world_backups_keep_count")->value(), shown);
    }
}

TEST_F(SettingsPageTest, TypingWritesTheSettingsFileOnceItSettlesAndLeavingKeepsTheLastValue) {
    auto app = world.start();
    app->show_settings_page();
    zv::testing::FileEventCounter writes(app->paths->app_state_dir, IN_CREATE,
                                         zv::testing::FileEventCounter::replaces_of("config.json"));
    // The expected value is JSON and not text, because the type counts: "12" typed as the keep
    // count has to be stored as the number 12.
    struct Case {
        const char* tab;
        const char* field;
        const char* text;
        nlohmann::json stored;
    };
    const Case cases[] = {
        {"launcher", "report_contact", "someone@example.org", "someone@example.org"},
        {"backups", "world_backups_keep_count", "12", 12},
        {"backups", "world_backups_dir", "/backups/typed/here", "/backups/typed/here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        world.click(*app, std::string("settings_tab.") + c.tab);
        // Saves of earlier rounds are in the count already, so this round is measured from here.
        const int before = writes.count();
        type(*app, c.field, c.text);
        EXPECT_EQ(writes.count(), before) << "nothing is written while the user types";
        ASSERT_TRUE(pump_until([&] { return stored(*app, c.field) == c.stored; }));
        // Gives a second save of the same burst the time to show up before the count is checked.
        zv::testing::pump_events();
        EXPECT_EQ(writes.count(), before + 1) << "the whole burst is one save";
    }

    // Leaving the page before the typing settled still keeps what was typed last.
    type(*app, "world_backups_dir", "/backups/last");
    // Leaves while the write is still to come, so the page has to hand over its last value as it
    // goes; the wait allows for that write to land.
    app->show_home_page();
    EXPECT_TRUE(pump_until([&] { return stored(*app, "world_backups_dir") == "/backups/last"; }));
}

// The launcher ends right after the typing, before its pause is over: what was typed is in
// the file all the same, by the time the shutdown call returns.
TEST_F(SettingsPageTest, ValuesTypedJustBeforeTheLauncherEndsAreWritten) {
    auto app = world.start();
    app->show_settings_page();
    world.click(*app, "settings_tab.backups");
    type(*app, "world_backups_keep_count", "7");
    type(*app, "world_backups_dir", "/backups/at/the/end");
    // Values typed on two tabs are then waiting for the end, and those of the tab left behind have
    // to be written along with the one in view.
    world.click(*app, "settings_tab.launcher");
    type(*app, "report_contact", "late@example.org");
    app->stop();
    EXPECT_EQ(stored(*app, "report_contact"), "late@example.org");
    EXPECT_EQ(stored(*app, "world_backups_keep_count"), 7);
    EXPECT_EQ(stored(*app, "world_backups_dir"), "/backups/at/the/end");
}

TEST_F(SettingsPageTest, ScreenshotsOfTheFourTabs) {
    auto app = world.start();
    // Texts of the tables, as the launcher's own operations have, so that the pictures read
    // in the language under review.
    auto install = app->feedback->begin_operation(
        app->trans("version_component_installing", {{"loader", "Fabric"}, {"version", "1.21.4"}}),
        "install", app->trans("download_assets"), 42, 100, true, false);
    // Events without snackbars over the screen: a backup that ran unseen.
    const Placeholders world_name = {{"world", "Survival"}};
    auto backup = app->feedback->begin_operation(
        app->trans("world_backup_progress", world_name), "backup",
        app->trans("world_backup_creating", world_name), 0, 100, false, false);
    // Finished before the page opens, so the activity picture shows a past event beside the
    // running install.
    backup.finish(app->trans("world_backup_created", world_name), false);
    app->show_settings_page();
    EXPECT_TRUE(world.screenshot(*app, "settings_launcher"));
    auto* area =
        zv::testing::pump_for([&] { return world.shown<QScrollArea>(*app, "settings_page"); });
    ASSERT_NE(area, nullptr);
    // A picture holds what is in view, so the page is scrolled to its end for the storage part.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    EXPECT_TRUE(world.screenshot(*app, "settings_launcher_storage"));
    for (const char* tab : {"backups", "java_performance", "activity"}) {
        world.click(*app, std::string("settings_tab.") + tab);
        zv::testing::pump_events();
        EXPECT_TRUE(world.screenshot(*app, std::string("settings_") + tab));
    }
    // The loop ended on the activity tab, and its picture of this one showed the upper part. The
    // tab is opened again so that its lower part can be scrolled into view.
    world.click(*app, "settings_tab.java_performance");
    zv::testing::pump_events();
    // The tabs share one scroll area, so the pointer taken on the launcher tab serves here as
    // well; its range is the current tab's, which is why the events are pumped first.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    EXPECT_TRUE(world.screenshot(*app, "settings_java_performance_memory"));
    // Kept open up to the last picture, so that the activity tab is drawn with an install at 42 of
    // 100.
    install.finish(std::nullopt, false);
}

}  // namespace
}  // namespace zv::ui
