/*
 * Runs the whole launcher and works its first-start setup page as a user would: keystrokes go into
 * the folder field, buttons are clicked by object name, and the outcome is read from the page,
 * from app->paths and from the config.json on disk. The page checks a folder some time after the
 * text changes, so tests note checks_done(), type, and wait for the count to grow before they
 * trust storage_issues(). Waiting is done by pumping the event loop, since page and test share one
 * thread. What shapes a start, such as preset settings, the packaged flag or the working
 * directory, has to be set before world.start().
 */
#include "launcher/pages/setup/setup_wizard_page.h"
#include "launcher/pages/home/home_page.h"

#include <mutex>
#include <thread>

#include <fmt/ranges.h>
#include <QLineEdit>
#include <QScrollArea>

#include <nlohmann/json.hpp>

#include "base/scope_guard.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/navigation/sidebar.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/support/packaged_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

// GoogleTest builds a new fixture for each test, so no folder or setting is handed on through
// these members. The App is a local of the test body and therefore goes before world and packaged
// do.
struct SetupWizardTest : ::testing::Test {
    // The cast gives null while another page is current, so a test has to establish that the
    // wizard is showing before it uses the result.
    SetupWizardPage* wizard(App& app) { return dynamic_cast<SetupWizardPage*>(app.current_page()); }
    QLineEdit* field(App& app) {
        auto* widget = world.wait_shown<TextFieldWidget>(app, "setup_launcher_data_dir");
        return widget ? widget->line_edit() : nullptr;
    }
    // Types the text as a user would, one keystroke at a time.
    void type(App& app, const std::string& text) {
        // A failed ASSERT in a helper returns from the helper only: the test body runs on, with
        // the failure recorded.
        QLineEdit* edit = field(app);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Selecting everything and deleting it makes the new text replace the old path instead of
        // being inserted into it. On a read-only field none of these keys changes anything, which
        // the development-run test relies on.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Key events take the route of real input, so QLineEdit reports an edit for each
        // character; setText() would make one change and emit no textEdited.
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // A button that is missing or hidden gives false as well, so true means that all four entries
    // are on screen and none is checked.
    bool no_sidebar_entry_selected(App& app) {
        for (int i = 0; i < 4; ++i) {
            auto* button = world.shown<QPushButton>(app, "sidebar.dest." + std::to_string(i));
            if (!button || button->isChecked()) return false;
        }
        return true;
    }
    // Reads the file itself, not the application's copy of the settings. Text that is not JSON
    // makes parse throw, which GoogleTest reports as a failure of the test.
    nlohmann::json settings_in(const fs::path& dir) {
        return nlohmann::json::parse(zv::testing::read_text(dir / "config.json"));
    }

    zv::testing::PageWorld world;
    // A packaged build: the launcher-data directory the user picks is the one used next time.
    zv::testing::PackagedHome packaged;
};

TEST_F(SetupWizardTest, AFreshHomeIsLedThroughTheWizardAndRestartsIntoHome) {
    auto app = world.start();
    ASSERT_EQ(app->current_screen(), "SetupWizardPage");
    EXPECT_TRUE(no_sidebar_entry_selected(*app));
    SetupWizardPage* page = wizard(*app);
    // An empty issue list proves something only once a check has answered, hence the wait before
    // it is read.
    ASSERT_TRUE(pump_until([&] { return page->checks_done() >= 1; }));
    EXPECT_TRUE(page->storage_issues().empty());
    for (const char* name :
         {"setup_wizard_title", "setup_language", "setup_launcher_data_dir", "browse_directory",
          "setup_wizard_use_defaults", "setup_wizard_create_paths", "setup_wizard_save"}) {
        EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, name); }), nullptr) << name;
    }

    // A burst of keystrokes is checked once, after the typing stopped. (A folder named like
    // the product is taken as it is, also once the create button has filled it.)
    const fs::path chosen = packaged.root() / "games" / "ZaruvAvivediz";
    // Read before typing: taken afterwards, the count could already include the awaited check, and
    // the wait would run out.
    const int before = page->checks_done();
    type(*app, chosen.string());
    ASSERT_TRUE(pump_until([&] { return page->checks_done() > before; }));
    // Here the wait is meant to run out. With before at 1, the burst brings the count to 2; a 3
    // within two debounce intervals would mean that the typing was checked more than once.
    EXPECT_FALSE(pump_until([&] { return page->checks_done() > before + 1; },
                            std::chrono::milliseconds(2 * SetupWizardPage::CHECK_DEBOUNCE_MS)));
    EXPECT_FALSE(fs::exists(chosen)) << "checking creates nothing";

    world.click(*app, "setup_wizard_create_paths");
    ASSERT_TRUE(pump_until([&] { return page->storage_ready(); }));
    EXPECT_TRUE(fs::is_directory(chosen));
    // The deepest folder stands for its whole branch, as it cannot exist without its parents.
    EXPECT_TRUE(fs::is_directory(chosen / "minecraft" / "backups" / "worlds"));
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice_shown(*app, app->trans("setup_wizard_paths_created")); }));
    auto* box = zv::testing::pump_for([&] { return world.shown(*app, "setup_wizard_issues"); });
    ASSERT_NE(box, nullptr) << "the ready box";
    EXPECT_TRUE(world.screenshot(*app, "setup_wizard_ready"));

    world.click(*app, "setup_wizard_save");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "Home"; }));
    EXPECT_NE(dynamic_cast<Home*>(app->current_page()), nullptr);
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "home_grid"); }), nullptr)
        << "the home page's grid, no placeholder";
    EXPECT_EQ(world.shown(*app, "setup_wizard_title"), nullptr);
    // The running application itself has moved to the chosen folder; no new App was started for
    // it.
    EXPECT_EQ(app->paths->app_state_dir, chosen);
    // Kept non-const on purpose of the lookups below: operator[] on a mutable json turns a missing
    // key into null, which fails the comparison, while on a const object a missing key is not
    // allowed.
    auto saved = settings_in(chosen);
    EXPECT_EQ(saved["setup_wizard_completed"], "yes");
    // The language is written although the test never touched the dropdown.
    EXPECT_EQ(saved["lang"], "en_US");
    zv::testing::pump_events();
    auto* home_entry =
        zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "sidebar.dest.0"); });
    ASSERT_NE(home_entry, nullptr);
    EXPECT_TRUE(home_entry->isChecked());
}

// A plain folder name: once the create button has made it, it is no longer empty, and Save
// still takes that very folder, not a product-named one inside it.
TEST_F(SetupWizardTest, SaveStoresTheFolderTheReadyBoxNamed) {
    auto app = world.start();
    SetupWizardPage* page = wizard(*app);
    ASSERT_NE(page, nullptr);
    const fs::path chosen = packaged.root() / "games" / "my-data";
    const int before = page->checks_done();
    type(*app, chosen.string());
    ASSERT_TRUE(pump_until([&] { return page->checks_done() > before; }));
    world.click(*app, "setup_wizard_create_paths");
    ASSERT_TRUE(pump_until([&] { return page->storage_ready(); }));
    // Creating the folder must leave the field's text alone; otherwise the checks after Save would
    // be about a different path from the one typed.
    ASSERT_EQ(field(*app)->text().toStdString(), chosen.string());

    world.click(*app, "setup_wizard_save");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "Home"; }));
    EXPECT_EQ(app->paths->app_state_dir, chosen);
    EXPECT_EQ(app->paths->minecraft_dir, chosen / "minecraft");
    EXPECT_EQ(settings_in(chosen)["setup_wizard_completed"], "yes");
    // The folder has content by now, so this is where a product-named subfolder would have
    // appeared.
    EXPECT_FALSE(fs::exists(chosen / "ZaruvAvivediz"));

    // The next start uses it too.
    app.reset();
    // The first App is destroyed before the second starts, so the folder has to be found from what
    // Save stored, not from the old object's state.
    app = world.start();
    EXPECT_EQ(app->current_screen(), "Home");
    EXPECT_EQ(app->paths->app_state_dir, chosen);
    EXPECT_EQ(app->paths->minecraft_dir, chosen / "minecraft");
}

// "Use default" proves the directory in use writable by writing there: never on the window's
// thread, and the field then names that directory.
TEST_F(SetupWizardTest, UseDefaultProbesTheDiskOffTheLoop) {
    auto app = world.start();
    ASSERT_EQ(app->current_screen(), "SetupWizardPage");
    SetupWizardPage* page = wizard(*app);
    ASSERT_TRUE(pump_until([&] { return page->checks_done() >= 1; }));
    // Puts a different path in the field, so the later wait for the directory in use can succeed
    // only after the button has changed the text.
    type(*app, (packaged.root() / "somewhere" / "else").string());
    // Asked for before the observer is set, so nothing this call does on the test's own thread can
    // get into the recorded probes.
    const fs::path in_use = PathPolicy::select_app_state_dir(app->paths->app_state_dir);

    // Filled from whichever thread probes and read by the test, so each access to the list takes
    // the mutex.
    struct Probes {
        std::mutex mutex;
        std::vector<std::pair<fs::path, std::thread::id>> seen;
    };
    // The observer holds its own reference to the record, so a probe reported late still writes
    // into living memory.
    auto probes = std::make_shared<Probes>();
    PathPolicy::set_probe_observer([probes](const fs::path& dir) {
        std::lock_guard lock(probes->mutex);
        probes->seen.emplace_back(dir, std::this_thread::get_id());
    });
    // The observer is static state that outlives this test. The guard removes it on every way out,
    // including the early return of a failed ASSERT, and runs before the App declared above is
    // destroyed.
    ScopeGuard unwatch([] { PathPolicy::set_probe_observer(nullptr); });
    world.click(*app, "setup_wizard_use_defaults");
    auto* field = world.shown<TextFieldWidget>(*app, "setup_launcher_data_dir");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(pump_until([&] { return field->value() == in_use.string(); })) << field->value();
    std::lock_guard lock(probes->mutex);
    // With no probes recorded the loop below would pass without having compared a single thread.
    ASSERT_FALSE(probes->seen.empty());
    for (const auto& [dir, thread] : probes->seen)
        EXPECT_NE(thread, std::this_thread::get_id()) << dir << " was probed on the loop";
}

TEST_F(SetupWizardTest, TheJavaListTheProgramStoresByItselfKeepsTheWizardDue) {
    auto options = world.options();
    // A fixed answer makes the stored list independent of the Java installations on the machine
    // running the test.
    options.java_scanner = [] { return std::vector<JavaEntry>{{"Java 21", "/usr/bin/java"}}; };
    auto app = world.start(options);
    ASSERT_EQ(app->current_screen(), "SetupWizardPage");
    // The rescan stores its list within a second of the first start ...
    ASSERT_TRUE(
        pump_until([&] { return app->config->get("launcher_java_versions", nullptr).is_array(); }));
    // ... and the next start still finds a fresh launcher.
    app->restart();
    // Settings on disk are thus not enough to count the setup as done.
    EXPECT_EQ(app->current_screen(), "SetupWizardPage");
}

TEST_F(SetupWizardTest, SaveWhileAnOperationRunsStoresNothing) {
    auto app = world.start();
    ASSERT_EQ(app->current_screen(), "SetupWizardPage");
    const fs::path before_dir = app->paths->app_state_dir;
    // A folder other than the current one, so a save that went through would show in the paths, on
    // disk and in the settings.
    type(*app, (packaged.root() / "elsewhere").string());
    // The operation stays open across the click and the checks; finish() ends it only after the
    // refusal has been verified.
    auto operation = app->feedback->begin_operation("Installing", "install");
    world.click(*app, "setup_wizard_save");
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("installation_already_running")); }));
    EXPECT_EQ(app->current_screen(), "SetupWizardPage");
    EXPECT_EQ(app->paths->app_state_dir, before_dir);
    EXPECT_FALSE(fs::exists(packaged.root() / "elsewhere"));
    // get() is given nullptr as its fallback, so null means the key was never stored.
    EXPECT_TRUE(app->config->get("setup_wizard_completed", nullptr).is_null());
    operation.finish();
}

TEST_F(SetupWizardTest, AFolderInTheWayIsListedAndSaveIsRefused) {
    auto app = world.start();
    SetupWizardPage* page = wizard(*app);
    ASSERT_NE(page, nullptr);
    // What stands in the way is a regular file: the path exists, but cannot serve as a directory.
    const fs::path plain = zv::testing::write_file(packaged.root() / "plain", "x");
    const int before = page->checks_done();
    type(*app, plain.string());
    ASSERT_TRUE(pump_until([&] { return page->checks_done() > before; }));
    const std::string issue = app->trans("setup_wizard_launcher_data") + ": " + plain.string() +
                              " exists and is not a directory";
    ASSERT_FALSE(page->storage_issues().empty());
    ASSERT_EQ(page->storage_issues().front(), issue);
    // The box is built again with the check's answer, and its lines show a loop turn later.
    auto listed = [&] {
        // The lines of the box share one object name, so all labels of that name are searched; the
        // visibility test leaves out any that are not on screen.
        for (auto* line : app->window()->findChildren<QLabel*>("setup_wizard_issues.line")) {
            if (line->isVisible() && line->text().toStdString() == "- " + issue) return true;
        }
        return false;
    };
    EXPECT_TRUE(pump_until(listed));
    EXPECT_TRUE(world.screenshot(*app, "setup_wizard_issues"));

    world.click(*app, "setup_wizard_save");
    ASSERT_TRUE(pump_until([&] {
        // The expected notice is put together from the page's issues at each poll: two issues "a"
        // and "b" would read "a; b" in the place of {error}.
        return world.notice_shown(
            *app,
            app->trans("setup_wizard_save_failed",
                       {{"error", fmt::format("{}", fmt::join(page->storage_issues(), "; "))}}));
    }));
    EXPECT_EQ(app->current_screen(), "SetupWizardPage");
    EXPECT_TRUE(app->config->get("setup_wizard_completed", nullptr).is_null());
}

TEST_F(SetupWizardTest, TheIssuesOfAFolderAreToldInTheChosenLanguage) {
    world.preset(R"({"lang": "uk_UA"})");
    auto app = world.start();
    SetupWizardPage* page = wizard(*app);
    ASSERT_NE(page, nullptr);
    const fs::path plain = zv::testing::write_file(packaged.root() / "plain", "x");
    const int before = page->checks_done();
    type(*app, plain.string());
    ASSERT_TRUE(pump_until([&] { return page->checks_done() > before; }));
    ASSERT_FALSE(page->storage_issues().empty());
    // The sentence is spelled out instead of being built with trans(), which would also agree with
    // a text left in English. It covers both the label and the reason.
    EXPECT_EQ(page->storage_issues().front(),
              "Тека даних лаунчера: " + plain.string() + " існує, але це не тека");
    EXPECT_TRUE(world.screenshot(*app, "setup_wizard_issues_uk_UA"));
}

TEST_F(SetupWizardTest, ChoosingUkrainianTranslatesThePageAndTheShellAtOnce) {
    auto app = world.start();
    auto* language =
        zv::testing::pump_for([&] { return world.shown<DropdownWidget>(*app, "setup_language"); });
    ASSERT_NE(language, nullptr);
    language->combo()->setCurrentIndex(language->combo()->findData("uk_UA"));
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test sends the signal itself.
    emit language->combo()->activated(language->combo()->currentIndex());
    zv::testing::pump_events();
    EXPECT_EQ(app->config->get("lang", nullptr), "uk_UA");
    auto* title =
        zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "setup_wizard_title"); });
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), app->trans("setup_wizard_title"));
    // If the Ukrainian text were missing and trans() gave the English one, the comparison above
    // would still hold; this one would not.
    EXPECT_NE(title->text().toStdString(), "Launcher setup");
    EXPECT_TRUE(world.screenshot(*app, "setup_wizard_uk"));
}

// A development run always reads its own folder: the wizard shows that one, cannot be set to
// another, says why, and Save completes the setup with it.
TEST_F(SetupWizardTest, ADevelopmentRunShowsTheFolderItKeepsAndSavesWithIt) {
    packaged.home.set_packaged(false);
    for (const std::string language : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(language);
        // The raw string is closed around the variable, giving for example {"lang": "uk_UA"}.
        world.preset(R"({"lang": ")" + language + R"("})");
        auto app = world.start();
        SetupWizardPage* page = wizard(*app);
        ASSERT_NE(page, nullptr);
        const fs::path in_use = app->paths->app_state_dir;
        ASSERT_EQ(in_use.filename(), ".dev");
        QLineEdit* edit = field(*app);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->text().toStdString(), in_use.string());
        auto* note = world.wait_shown<QLabel>(*app, "setup_wizard_dev_run_note");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), app->trans("setup_wizard_dev_run_note"));
        auto* browse = world.wait_shown<QPushButton>(*app, "browse_directory");
        ASSERT_NE(browse, nullptr);
        EXPECT_FALSE(browse->isEnabled());
        type(*app, (packaged.root() / "elsewhere").string());
        EXPECT_EQ(edit->text().toStdString(), in_use.string());
        ASSERT_TRUE(pump_until([&] { return page->checks_done() >= 1; }));
        EXPECT_TRUE(world.screenshot(*app, "setup_wizard_development_run_" + language));

        world.click(*app, "setup_wizard_save");
        ASSERT_TRUE(pump_until([&] { return app->current_screen() == "Home"; }));
        EXPECT_EQ(app->paths->app_state_dir, in_use);
        EXPECT_EQ(settings_in(in_use)["setup_wizard_completed"], "yes");
        EXPECT_FALSE(fs::exists(packaged.root() / "elsewhere"));
        app.reset();
        // The "yes" just saved must not reach the next language's pass, which has to meet the
        // wizard again. The App goes first, so it can no longer write the file.
        fs::remove(in_use / "config.json");
    }
}

// A development run reads its folder in a home whose name is no UTF-8, and its game folder
// was moved out of that home: the wizard tests the game folder in use and lists only the
// launcher-data folder.
TEST_F(SetupWizardTest, ADevelopmentRunTestsTheGameFolderItUses) {
    // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence that "r"
    // cannot continue, so the name is invalid there.
    const fs::path latin1 = packaged.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    packaged.home.set_cwd(latin1);
    packaged.home.set_packaged(false);
    const fs::path games = packaged.root() / "games";
    fs::create_directories(games);
    world.preset(nlohmann::json{{"minecraft_game_dir", games.string()}}.dump());
    auto app = world.start();
    ASSERT_EQ(app->paths->minecraft_dir, games);
    SetupWizardPage* page = wizard(*app);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pump_until([&] { return page->checks_done() >= 1; }));
    // Exactly one issue: a second would mean that the game folder, which exists outside the oddly
    // named home, was found at fault too.
    ASSERT_EQ(page->storage_issues().size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(page->storage_issues()[0].rfind(app->trans("setup_wizard_launcher_data") + ": ", 0),
              0u)
        << page->storage_issues()[0];
    EXPECT_TRUE(world.screenshot(*app, "setup_wizard_development_run_game_folder_moved"));
}

// 700 pixels leave the English page room to spare; the Ukrainian words must fit there too,
// the Browse button beside the field whole, not cut at the page's right edge.
TEST_F(SetupWizardTest, BothLanguagesFitANarrowWindowWithTheirBrowseButtonWhole) {
    for (const std::string language : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(language);
        world.preset(R"({"lang": ")" + language + R"("})");
        auto app = world.start();
        ASSERT_NE(wizard(*app), nullptr);
        app->window()->resize(700, app->window()->height());
        auto* browse = world.wait_shown<QPushButton>(*app, "browse_directory");
        ASSERT_NE(browse, nullptr);
        EXPECT_EQ(browse->text().toStdString(), app->trans("browse_directory"));
        auto* page = world.shown<QScrollArea>(*app, "setup_wizard");
        ASSERT_NE(page, nullptr);
        // The new width has to pass through the layout before positions are measured.
        zv::testing::pump_events();
        // The button's rectangle is moved into viewport coordinates, where contains() demands that
        // all of it lies inside. QRect::right() is left + width - 1: in a viewport 700 wide, a
        // button 90 wide at 610 spans 610..699 and just fits, while one at 611 does not.
        const QRect shown(browse->mapTo(page->viewport(), QPoint(0, 0)), browse->size());
        EXPECT_TRUE(page->viewport()->rect().contains(shown))
            << "the button spans " << shown.left() << ".." << shown.right() << " of "
            << page->viewport()->width();
        EXPECT_TRUE(world.screenshot(*app, "setup_wizard_narrow_" + language));
    }
}

}  // namespace
}  // namespace zv::ui
