/*
 * Drives the modpack install dialog inside the real application, with a local server playing the
 * Modrinth service. The fixture serves projects, version lists and packs; a test then starts the
 * application, opens the dialog from a host page, types a name and clicks install. Because the
 * work goes on in the event loop, a test pumps events until a notice, a warning or the builds list
 * appears, and only then looks at builds, folders, recorded activity and log. Language and
 * endpoints are set before the start, and what a dialog reads is served before that dialog opens.
 */
#include "launcher/ui/modals/modpack_install_dialog.h"

#include <future>

#include <httplib.h>

#include <QScrollArea>
#include <QScrollBar>

#include "tests/launcher/core/loaders/modrinth_world.h"
#include "tests/launcher/ui/modals/install_dialog_world.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;
using PackHost = zv::testing::DialogHostPage<ModpackInstallModal>;

// A pack of the plain game: its install needs no loader installer.
json plain_index(json files) {
    // The files must be a JSON array, which may be empty. The game version is one the fakes know;
    // a test that needs an unknown one overwrites it in the result.
    return {{"formatVersion", 1},        {"game", "minecraft"},
            {"versionId", "1.0.0"},      {"name", "Test Pack"},
            {"files", std::move(files)}, {"dependencies", {{"minecraft", "1.0-fake"}}}};
}

// The icon address is built from the id, so a test can tell from a build's image which project it
// came from.
json project(const std::string& id) {
    return {{"id", id},
            {"slug", "test-pack"},
            {"project_type", "modpack"},
            {"title", "Test Pack"},
            {"description", "A pack for the tests"},
            {"icon_url", "https://cdn.modrinth.com/data/" + id + "/icon.png"}};
}

// The project id is PackProj whichever project lists the version, and the test that lists versions
// under FailProj accordingly looks for its builds under "packproj". The number and the game
// versions make up the label in the dropdown: "1.0.0 (1.0-fake, 1.0.1-fake)".
json version_entry(const std::string& id, const std::string& number) {
    return {{"id", id},
            {"project_id", "PackProj"},
            {"name", "Test Pack " + number},
            {"version_number", number},
            {"game_versions", {"1.0-fake", "1.0.1-fake"}},
            {"loaders", {"minecraft"}},
            {"version_type", "release"}};
}

// Holds a fresh world for each test, with the service's answers in place but the application not
// started, so that a test can still change the language, the endpoints or the served packs.
struct ModpackInstallDialogTest : ::testing::Test {
    ModpackInstallDialogTest() {
        auto& fakes = dialogs.fakes;
        // The pack brings one downloaded file and one override, so a finished install can be
        // checked for both: mods/a.jar holding "jar a" and config/a.cfg holding "a=1".
        fakes.serve_pack("v1",
                         plain_index({testing::served_file(fakes.secure, "mods/a.jar", "jar a")}),
                         {{"overrides/config/a.cfg", "a=1"}});
        fakes.secure.put("/modrinth/v2/project/PackProj", project("PackProj").dump());
        // Version "gone" is listed but no pack is served for it, so choosing it gives an install
        // that fails after the form has accepted it.
        fakes.secure.put(
            "/modrinth/v2/project/PackProj/version",
            json::array({version_entry("v1", "1.0.0"), version_entry("gone", "0.9.0")}).dump());
        // The project itself loads and only its version list is empty, which is a different case
        // from a project that cannot be loaded.
        fakes.secure.put("/modrinth/v2/project/EmptyProj", project("EmptyProj").dump());
        fakes.secure.put("/modrinth/v2/project/EmptyProj/version", "[]");
    }

    // Valid only after dialogs.start(); before that the pointer is null.
    App& app() { return *dialogs.app; }
    // Shows a new host page and clicks its button. The application owns the page and the page owns
    // the dialog, so the pointer given back is good only while that page lives; host->modal is set
    // by the click.
    PackHost* open(const std::string& slug) {
        // The slug is captured by value because the page keeps this function and calls it at each
        // click, independently of the argument's lifetime.
        PackHost* host = dialogs.host<ModpackInstallModal>(
            [this, slug] { return std::make_unique<ModpackInstallModal>(app(), slug); });
        dialogs.click("open_dialog");
        return host;
    }
    // Opens the dialog and waits for its form.
    PackHost* open_loaded(const std::string& slug) {
        PackHost* host = open(slug);
        // A fatal assertion cannot be used in a function that returns a value, so a form that
        // never comes is recorded here and the callers check the dropdown for null.
        EXPECT_TRUE(pump_until([&] { return dialogs.shown("version_dropdown") != nullptr; }));
        return host;
    }
    // Installs, as "Broken", the version the service no longer answers for, and gives the text
    // of the warning that follows (null when none came).
    QLabel* install_broken() {
        open_loaded("PackProj");
        auto* dropdown = dialogs.shown<DropdownWidget>("version_dropdown");
        if (!dropdown) return nullptr;
        // Index 1 is "gone", the second version listed for PackProj.
        dropdown->combo()->setCurrentIndex(1);
        // In Qt, setting the index from code does not emit activated, which stands for a choice by
        // the user; the test emits it so that the dialog hears of the choice.
        emit dropdown->combo()->activated(1);
        QTest::keyClicks(dialogs.focused_edit(), "Broken");
        dialogs.click("install");
        if (!pump_until([&] { return dialogs.shown("warning_dialog") != nullptr; },
                        std::chrono::seconds(60))) {
            return nullptr;
        }
        // The label belongs to the warning dialog, so its text has to be read before that dialog
        // is dismissed.
        return dialogs.shown<QLabel>("warning_text");
    }
    // Null is the answer the tests expect once the dialog is closed or was refused.
    QWidget* dialog_shown() { return dialogs.shown("modpack_install_dialog"); }

    zv::testing::DialogWorld<zv::testing::ModrinthWorld> dialogs;
};

// Installs one pack twice and checks that the second install takes a key of its own, "packproj_2",
// and leaves the first build's files and record exactly as they were.
TEST_F(ModpackInstallDialogTest, ASecondInstallUnderAnotherNameIsAnotherBuildBesideTheFirst) {
    dialogs.start();
    open_loaded("PackProj");
    auto* dropdown = dialogs.shown<DropdownWidget>("version_dropdown");
    ASSERT_NE(dropdown, nullptr);
    // The first version listed is chosen without any action by the user, so this test never
    // touches the dropdown.
    EXPECT_EQ(dropdown->value(), "v1");
    ASSERT_EQ(dropdown->combo()->count(), 2);
    EXPECT_EQ(dropdown->combo()->itemText(0).toStdString(), "1.0.0 (1.0-fake, 1.0.1-fake)");
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "modpack_install_loaded.png"));

    QLineEdit* name = dialogs.focused_edit();
    ASSERT_NE(name, nullptr) << "the name field has the focus";
    QTest::keyClicks(name, "My Pack");
    // Return in the name field has to start the install just as the button does; the second
    // install below uses the button.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return dialogs.notice(app().trans("version_install_success", {{"version", "My Pack"}}));
    }));
    // The key is the project id in lower case and also names the folder, while id() keeps the
    // project's own spelling, "PackProj".
    auto first = app().versions->get("packproj");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "PackProj");
    EXPECT_EQ(first->name(), "My Pack");
    EXPECT_EQ(first->image(), "https://cdn.modrinth.com/data/PackProj/icon.png");
    const fs::path first_dir = dialogs.games() / "packproj";
    EXPECT_EQ(first->path(), first_dir.string());
    EXPECT_EQ(read_file(first_dir / "mods" / "a.jar"), "jar a");
    // Taken before the second install, to be compared with the state after it: names and bytes of
    // the files here, the stored record on the next line.
    const auto first_tree = zv::testing::tree(first_dir);
    const auto first_record = first->to_dict();

    // The same pack again, under a name that differs only in case, with two quick clicks.
    PackHost* host = open_loaded("PackProj");
    QTest::keyClicks(dialogs.focused_edit(), "my pack");
    auto* install = dialogs.shown<QPushButton>("install");
    ASSERT_NE(install, nullptr);
    // Both clicks are made without pumping events between them, so the second one arrives while
    // the first install is still pending and has not had its turn.
    install->click();
    install->click();
    EXPECT_TRUE(host->modal->install_pending());
    // Opening the dialog again made the host page the current screen, so this waits for the second
    // install and is not satisfied by the end of the first.
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    // One line comes from the first install and one from this one; a third would mean that the
    // double click installed twice.
    EXPECT_EQ(dialogs.logged("Installing modpack to "), 2);
    EXPECT_EQ(dialogs.notices(app().trans("installation_already_running")), 0)
        << "the second click is no second install refused";
    ASSERT_EQ(app().versions->all().size(), 2u);
    auto second = app().versions->get("packproj_2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "PackProj") << "the strategy still reads the project from it";
    EXPECT_EQ(second->name(), "my pack");
    EXPECT_EQ(second->path(), (dialogs.games() / "packproj_2").string());
    EXPECT_EQ(read_file(dialogs.games() / "packproj_2" / "config" / "a.cfg"), "a=1");
    EXPECT_EQ(zv::testing::tree(first_dir), first_tree);
    EXPECT_EQ(app().versions->get("packproj")->to_dict(), first_record);
}

// Each case submits a form with one thing wrong and expects its notice, a dialog that is still
// open and no operation begun: a name of spaces only, a name already taken, and a project with no
// version to choose.
TEST_F(ModpackInstallDialogTest, TheFormRefusesWhatCannotBeInstalled) {
    dialogs.start();
    app().versions->add(Version::create("taken", Version::Json{{"name", "Taken"}}));
    struct Case {
        const char* slug;
        const char* name;
        std::string notice;
        bool stays_open;
    };
    for (const Case& c : std::vector<Case>{
             {"PackProj", "   ", app().trans("fill_all_fields"), true},
             {"PackProj", "Taken", app().trans("version_exists", {{"name", "Taken"}}), true},
             {"EmptyProj", "Fresh", app().trans("version_not_found"), true}}) {
        // A new host page and dialog for each case, so no typed text is carried over from the one
        // before.
        open_loaded(c.slug);
        QTest::keyClicks(dialogs.focused_edit(), c.name);
        QTest::keyClick(dialogs.focused_edit(), Qt::Key_Return);
        pump_events();
        EXPECT_TRUE(zv::testing::pump_until([&] { return dialogs.notice(c.notice); })) << c.notice;
        EXPECT_EQ(dialog_shown() != nullptr, c.stays_open) << c.notice;
        EXPECT_FALSE(app().feedback->is_busy());
        dialogs.dismiss_warning();
    }
    // This is still the dialog of the last case, EmptyProj, which the refusal left open.
    auto* dropdown = dialogs.shown<DropdownWidget>("version_dropdown");
    ASSERT_NE(dropdown, nullptr);
    EXPECT_EQ(dropdown->combo()->count(), 0) << "a project without versions";
    // The one build is "Taken", which the test added itself.
    EXPECT_EQ(app().versions->all().size(), 1u);
    EXPECT_EQ(dialogs.operations(app().trans("installation_started")), 0);
}

// A name another build has is refused with the dialog still open, the typed name and the
// chosen version as they were: a new name is all the player changes.
TEST_F(ModpackInstallDialogTest, ANameThatIsTakenKeepsTheDialogOpenWithWhatWasChosen) {
    dialogs.start();
    app().versions->add(Version::create("taken", Version::Json{{"name", "Taken"}}));
    PackHost* host = open_loaded("PackProj");
    auto* dropdown = dialogs.shown<DropdownWidget>("version_dropdown");
    ASSERT_NE(dropdown, nullptr);
    // The choice is made explicitly, so that the check after the refusal is about a version the
    // user picked and not merely the default.
    dropdown->combo()->setCurrentIndex(0);
    emit dropdown->combo()->activated(0);
    QLineEdit* name = dialogs.focused_edit();
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "Taken");
    dialogs.click("install");
    ASSERT_TRUE(pump_until([&] {
        return dialogs.notice(app().trans("version_exists", {{"name", "Taken"}}));
    }));
    // Gives a close that might follow the notice its chance to happen before the dialog is looked
    // for.
    pump_events();
    ASSERT_NE(dialog_shown(), nullptr) << "the refusal keeps the dialog open";
    EXPECT_FALSE(host->modal->closed());
    EXPECT_FALSE(host->modal->install_pending());
    // Reads through the pointer taken before the refusal: the dialog must keep the same field, not
    // build a new form.
    EXPECT_EQ(name->text().toStdString(), "Taken");
    EXPECT_EQ(dropdown->value(), "v1");
    EXPECT_EQ(dialogs.operations(app().trans("installation_started")), 0);
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "modpack_install_name_taken.png"));

    // With the old text selected, typing replaces it; otherwise the new letters would be added to
    // "Taken".
    name->selectAll();
    QTest::keyClicks(name, "Fresh");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    auto build = app().versions->get("packproj");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->name(), "Fresh");
    EXPECT_EQ(read_file(dialogs.games() / "packproj" / "mods" / "a.jar"), "jar a");
}

// A failed install takes away the folder it made, so the project's next install gets its own
// key again; a folder that was there before the install stays.
TEST_F(ModpackInstallDialogTest, AFailedInstallRemovesTheFolderItMadeAndOnlyThat) {
    auto& fakes = dialogs.fakes;
    json damaged = testing::served_file(fakes.secure, "mods/b.jar", "jar b");
    // The digest is a well formed one of other content, so the file downloads normally and fails
    // only when it is compared.
    damaged["hashes"] = {{"sha512", digest_hex(DigestAlgorithm::sha512, "other bytes")}};
    fakes.serve_pack("badsum", plain_index({damaged}));
    // With no files and a game version the fakes do not know, this pack fails at another step than
    // the damaged one, and the clean-up is checked for both.
    json unknown_game = plain_index(json::array());
    unknown_game["dependencies"]["minecraft"] = "9.9-unknown";
    fakes.serve_pack("oddgame", unknown_game);
    fakes.secure.put("/modrinth/v2/project/FailProj", project("FailProj").dump());
    // The order gives the indexes used below: 0 installs, 1 has the damaged file, 2 asks for the
    // unknown game.
    fakes.secure.put("/modrinth/v2/project/FailProj/version",
                     json::array({version_entry("v1", "1.0.0"), version_entry("badsum", "0.8.0"),
                                  version_entry("oddgame", "0.7.0")})
                         .dump());
    dialogs.start();
    // Installs the listed version under `name`; gives the warning's text, or "" on success.
    auto install = [&](int index, const std::string& name) -> std::string {
        open_loaded("FailProj");
        auto* dropdown = dialogs.shown<DropdownWidget>("version_dropdown");
        if (!dropdown) return "no form";
        dropdown->combo()->setCurrentIndex(index);
        emit dropdown->combo()->activated(index);
        QTest::keyClicks(dialogs.focused_edit(), QString::fromStdString(name));
        dialogs.click("install");
        // Either outcome ends the wait, so a failure does not have to run into the time limit when
        // a success was expected, nor the other way round.
        const bool ended = pump_until(
            [&] {
                return dialogs.shown("warning_dialog") != nullptr ||
                       app().current_screen() == "VersionsPage";
            },
            std::chrono::seconds(60));
        if (!ended) return "no outcome";
        auto* text = dialogs.shown<QLabel>("warning_text");
        // The text is copied first, because the next line closes the dialog the label belongs to.
        std::string shown = text ? text->text().toStdString() : "";
        dialogs.dismiss_warning();
        // The warning can be on screen before the operation has ended, and an install begun while
        // the program is busy would be refused.
        EXPECT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
        return shown;
    };
    // Every install in this test aims at this key as long as no build holds it.
    const fs::path dir = dialogs.games() / "packproj";
    for (const auto& [index, why] :
         std::vector<std::pair<int, std::string>>{{1, "a damaged file"}, {2, "9.9-unknown"}}) {
        const std::string warned = install(index, "Broken");
        EXPECT_TRUE(warned.starts_with("Could not install Broken (Modrinth): ")) << warned;
        EXPECT_FALSE(fs::exists(dir)) << why;
        EXPECT_TRUE(app().versions->all().empty()) << why;
    }
    EXPECT_GE(dialogs.logged("Failed to install Modrinth pack files"), 1);
    EXPECT_GE(dialogs.logged("Version not found: 9.9-unknown"), 1);

    // Two failures came before, yet the build gets "packproj" and not "packproj_2": a failed
    // install uses up no key.
    EXPECT_EQ(install(0, "Good"), "");
    auto good = app().versions->get("packproj");
    ASSERT_TRUE(good) << "the failures took no key";
    EXPECT_EQ(good->path(), dir.string());
    const auto good_tree = zv::testing::tree(dir);

    // An empty folder where the next key points: the install goes into it, and it stays.
    const fs::path waiting = dialogs.games() / "packproj_2";
    // "packproj" is now held by the good build, so the next install aims at "packproj_2", which
    // this creates ahead of it.
    fs::create_directories(waiting);
    EXPECT_TRUE(install(1, "Again").starts_with("Could not install Again (Modrinth): "));
    EXPECT_TRUE(fs::is_directory(waiting)) << "a folder that was there before stays";
    // What the install put into the waiting folder is taken out again although the folder itself
    // stays.
    EXPECT_FALSE(fs::exists(waiting / "mods"));
    EXPECT_EQ(zv::testing::tree(dir), good_tree);
    EXPECT_EQ(app().versions->all().size(), 1u);
}

// Checks what a failed install leaves behind: the warning naming build and service, no busy state,
// the same screen, no build and no mods folder.
TEST_F(ModpackInstallDialogTest, AFailedInstallWarnsOnceAndWritesNoBuild) {
    dialogs.start();
    QLabel* text = install_broken();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Could not install Broken (Modrinth): "))
        << text->text().toStdString();
    EXPECT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
    EXPECT_EQ(app().current_screen(), "DialogHost");
    EXPECT_TRUE(app().versions->all().empty());
    EXPECT_FALSE(fs::exists(dialogs.games() / "packproj" / "mods"));
}

// The warning tells the service's refusal in the chosen language, not in the transfer's own
// English words.
TEST_F(ModpackInstallDialogTest, AFailedInstallTellsItsReasonInTheChosenLanguage) {
    // Comes before start() so that the application starts in this language; the wizard's flag is
    // given again along with it.
    dialogs.world.preset(R"({"setup_wizard_completed": "yes", "lang": "uk_UA"})");
    dialogs.start();
    QLabel* text = install_broken();
    ASSERT_NE(text, nullptr);
    const std::string shown = text->text().toStdString();
    // Searching backwards from position 0 can match only at the start of the text, so 0 means that
    // the warning begins with these words.
    EXPECT_EQ(shown.rfind("Не вдалося встановити Broken (Modrinth): ", 0), 0u) << shown;
    // The 404 is the server's answer for "gone", which is listed without a pack.
    EXPECT_NE(shown.find("відповів зі статусом 404"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("HTTP"), std::string::npos) << shown;
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "modpack_install_failed_uk.png"));
}

// The same dialogs in either language.
struct ModpackFailureTest : ModpackInstallDialogTest, ::testing::WithParamInterface<const char*> {
    // Has to come before a test builds its expected texts, since trans() is asked of the running
    // application.
    void start_in_language() {
        dialogs.world.preset(std::string(R"({"setup_wizard_completed": "yes", "lang": ")") +
                             GetParam() + "\"}");
        dialogs.start();
    }
    // Keeps the screenshots of the two languages under different names.
    std::string suffix() const { return std::string(GetParam()) == "uk_UA" ? "_uk" : ""; }
    // Serves version `version` of the project, whose one file is `file`, as the only one
    // listed, and installs it as "Quiet"; the warning's text, or null when none came.
    QLabel* install_failing(const std::string& version, const json& file) {
        auto& fakes = dialogs.fakes;
        fakes.serve_pack(version, plain_index(json::array({file})));
        // Replaces the list the fixture served. With a single version listed the preselected one
        // is the right one, so nothing has to be chosen in the dropdown; it must be in place
        // before the dialog opens and asks for it.
        fakes.secure.put("/modrinth/v2/project/PackProj/version",
                         json::array({version_entry(version, "1.0.0")}).dump());
        open_loaded("PackProj");
        QTest::keyClicks(dialogs.focused_edit(), "Quiet");
        dialogs.click("install");
        if (!pump_until([&] { return dialogs.shown("warning_dialog") != nullptr; },
                        std::chrono::seconds(60)))
            return nullptr;
        return dialogs.shown<QLabel>("warning_text");
    }
};

// A pack file that fails its digest: the player reads which file failed, in the chosen
// language, with neither the digests nor the build's strategy key; the log keeps the details.
TEST_P(ModpackFailureTest, AFileThatFailsItsDigestIsNamedInTheChosenLanguage) {
    json damaged =
        testing::served_file(dialogs.fakes.secure, "mods/quiet-chat-1.0.0.jar", "chat mod");
    // A SHA-512 digest is 64 bytes, or 128 hex characters, so the entry has the right length and
    // the log line can be looked up with the whole expected digest.
    damaged["hashes"] = {{"sha512", std::string(128, '0')}};
    start_in_language();
    auto* text = install_failing("bad", damaged);
    ASSERT_NE(text, nullptr);
    // The translated reason is placed inside the translated warning. Comparing the complete text
    // proves that neither a digest nor a key slipped in.
    const std::string reason =
        app().trans("file_download_failed", {{"file", "quiet-chat-1.0.0.jar"}});
    EXPECT_EQ(text->text().toStdString(),
              app().trans("version_install_error",
                          {{"version", "Quiet"}, {"client", "Modrinth"}, {"error", reason}}));
    EXPECT_GE(dialogs.logged("SHA512 mismatch: expected " + std::string(128, '0')), 1)
        << "the log keeps what the downloader saw";
    EXPECT_TRUE(zv::testing::checked_window_screenshots(*app().window(),
                                                        "modpack_file_failed" + suffix() + ".png"));
    EXPECT_TRUE(app().versions->all().empty());
}

// A file that is not there, or whose service cannot be reached, is told for what it is and
// never as a damaged file; the file is still named, and the log keeps the transfer's words.
TEST_P(ModpackFailureTest, AFileThatIsMissingOrUnreachableIsToldForWhatItIs) {
    auto& fakes = dialogs.fakes;
    const std::string file = "quiet-chat-1.0.0.jar";
    json missing = testing::served_file(fakes.secure, "mods/" + file, "chat mod");
    // The file's record stays as served and only its address changes, to a path where nothing is
    // served, so the server answers 404.
    missing["downloads"] = {fakes.secure.url("/cdn/mods/nowhere/" + file)};
    // Starting a server and stopping it again yields a port on which nobody listens, so a
    // connection to it fails before any HTTP status exists.
    testing::TestHttpServer closed;
    closed.start();
    const std::string nobody = "https://127.0.0.1:" + std::to_string(closed.port());
    closed.stop();
    json unreachable = missing;
    unreachable["downloads"] = {nobody + "/cdn/mods/" + file};
    start_in_language();
    app().window()->resize(800, 600);
    struct Case {
        std::string version;
        json file;
        std::string reason;
        std::string logged;
    };
    // Built after the start because the reasons are translated by the application. The first case
    // has an answer with a status, the second has none, and each expects its own message and its
    // own words in the log.
    const Case cases[] = {
        {"missing", missing,
         app().trans("file_download_not_found",
                     {{"file", file}, {"address", fakes.secure.url("")}}),
         "HTTP status 404"},
        {"offline", unreachable,
         app().trans("file_download_failed_reason",
                     {{"file", file},
                      {"reason", app().trans("network_error_transport", {{"address", nobody}})}}),
         "Network error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto* text = install_failing(c.version, c.file);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(),
                  app().trans("version_install_error",
                              {{"version", "Quiet"}, {"client", "Modrinth"}, {"error", c.reason}}));
        EXPECT_GE(dialogs.logged(c.logged), 1) << "the log keeps what the downloader saw";
        EXPECT_TRUE(zv::testing::checked_screenshot(
            *app().window(), "modpack_file_" + c.version + suffix() + "_800x600.png"));
        // The old warning must be gone before the next round, whose wait for a warning would
        // otherwise end at once on this one.
        dialogs.dismiss_warning();
        ASSERT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
        EXPECT_TRUE(app().versions->all().empty());
    }
}

// A long message with a digest-long word wraps inside the word, grows with its text up to the
// window's room and scrolls beyond it: nothing is cut in the smallest window.
TEST_P(ModpackFailureTest, ALongWarningWrapsAndScrollsInTheSmallestWindow) {
    start_in_language();
    app().window()->resize(800, 600);
    zv::testing::settle_events();
    // A single word of 128 letters with no place to break, as long as a SHA-512 digest in hex.
    const std::string token = std::string(64, 'a') + std::string(64, 'f');
    std::string message;
    // Fourteen paragraphs, each with the long word, are more than a window 600 high can show, so
    // the text has to scroll.
    for (int line = 0; line < 14; ++line) {
        if (!message.empty()) message += "\n";
        message += app().trans(
            "version_install_error",
            {{"version", "Pack " + std::to_string(line)},
             {"client", "Modrinth"},
             {"error", app().trans("os_error_not_found", {{"path", "mods/" + token + ".jar"}})}});
    }
    app().feedback->warning(message);
    ASSERT_TRUE(pump_until([&] { return dialogs.notice(message); }));
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(),
                                                "warning_long" + suffix() + "_800x600.png"));
    auto* dialog = dialogs.shown("warning_dialog");
    auto* scroll = dialogs.shown<QScrollArea>("warning_scroll");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(scroll, nullptr);
    // The geometry is relative to the dialog's parent, so it is compared with the window's own
    // rectangle, which begins at 0, 0.
    EXPECT_TRUE(app().window()->rect().contains(dialog->geometry())) << "the dialog fits";
    // A scroll bar's maximum is above 0 only when the content is higher than the visible part.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rest of the text scrolls";

    // A short one is as high as its text, with nothing to scroll.
    dialogs.dismiss_warning();
    const std::string short_message = app().trans("os_error_not_found", {{"path", token}});
    app().feedback->warning(short_message);
    ASSERT_TRUE(pump_until([&] { return dialogs.notice(short_message); }));
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(),
                                                "warning_token" + suffix() + "_800x600.png"));
    // Looked up again because the earlier pointer belonged to the warning just dismissed.
    scroll = dialogs.shown<QScrollArea>("warning_scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

// Runs each TEST_P of the suite once per language; the value reaches the test through GetParam().
INSTANTIATE_TEST_SUITE_P(BothLanguages, ModpackFailureTest, ::testing::Values("en_US", "uk_UA"));

TEST_F(ModpackInstallDialogTest,
       AnOperationStartedMeanwhileRefusesTheInstallAndLeavesNothingPending) {
    // The click only queues the install. An operation that begins before its turn wins, and the
    // refused install must leave the dialog usable: nothing pending, no build, and able to show
    // again.
    dialogs.start();
    PackHost* host = open_loaded("PackProj");
    QTest::keyClicks(dialogs.focused_edit(), "Late");
    dialogs.click("install");
    // Before the install task's turn.
    OperationHandle other = app().feedback->begin_operation("Other work");
    ASSERT_TRUE(
        pump_until([&] { return dialogs.notice(app().trans("installation_already_running")); }));
    EXPECT_FALSE(host->modal->install_pending());
    EXPECT_EQ(dialogs.operations(app().trans("installation_started")), 0);
    EXPECT_TRUE(app().versions->all().empty());
    // Ends the foreign operation; while it runs, the dialog would be refused at opening too.
    other.finish(std::nullopt, false);
    dialogs.dismiss_warning();
    host->modal->show();
    EXPECT_NE(dialog_shown(), nullptr) << "the dialog opens again";
}

// "Another install is running" is the notice every other screen shows, never a warning dialog:
// at opening, and when an operation began between the click and the install's turn.
TEST_F(ModpackInstallDialogTest, ABusyProgramIsTheNoticeNotAWarning) {
    dialogs.start();
    const std::string busy = app().trans("installation_already_running");
    // Counts the recorded notices with this text and checks in passing that each has the info
    // level, so a warning with the same words would fail the test.
    auto infos = [&] {
        int count = 0;
        for (const auto& entry : app().feedback->recent_activity(0)) {
            if (entry.event == "notify" && entry.message == busy) {
                EXPECT_EQ(entry.level, FeedbackLevel::info);
                ++count;
            }
        }
        return count;
    };
    PackHost* host = open_loaded("PackProj");
    QTest::keyClicks(dialogs.focused_edit(), "Late");
    dialogs.click("install");
    // No events are pumped between the click and this line, so the other operation is certain to
    // begin first.
    OperationHandle other = app().feedback->begin_operation("Other work");
    ASSERT_TRUE(pump_until([&] { return infos() == 1; }));
    EXPECT_EQ(dialogs.shown("warning_dialog"), nullptr);
    // The second way to meet a busy program: the same dialog is asked to open while the other
    // operation still runs, and must show the notice instead of itself.
    host->modal->show();
    EXPECT_TRUE(dialogs.notice(busy));
    EXPECT_EQ(infos(), 1) << "the same notice again is one entry";
    EXPECT_EQ(dialogs.shown("warning_dialog"), nullptr);
    EXPECT_EQ(dialog_shown(), nullptr);
    other.finish(std::nullopt, false);
}

// The Modrinth API on a server that answers only when the test lets it.
struct HeldModrinth {
    zv::testing::TestHttpServer server;
    std::promise<void> gate;
    // Shared, because the project and its version list are separate requests and both wait for the
    // one gate.
    std::shared_future<void> opened = gate.get_future().share();
    // Atomic because the server's threads count up while the test's thread reads.
    std::atomic<int> answered{0};

    HeldModrinth() {
        // The second group is empty for a project request and "/version" for its list:
        // /v2/project/PackProj gets the project, /v2/project/PackProj/version an array with
        // version v1. The id is not looked at, so any id gets PackProj.
        server.server().Get(R"(/v2/project/([^/]+)(/version)?)",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                opened.wait();
                                json body = request.matches[2].length() > 0
                                                ? json::array({version_entry("v1", "1.0.0")})
                                                : project("PackProj");
                                response.set_content(body.dump(), "application/json");
                                ++answered;
                            });
        server.start();
    }
    // A test that ends early would otherwise leave requests waiting at the gate for good.
    ~HeldModrinth() { release(); }
    void release() {
        // A promise can be set only once and throws on the second try. Swallowing that lets a test
        // release the gate and the destructor do it again.
        try {
            gate.set_value();
        } catch (const std::future_error&) {
        }
    }
};

// The service is held back until the dialog has been closed, then answers; the late details must
// not bring back the dialog or build its form.
TEST_F(ModpackInstallDialogTest, ADialogClosedWhileLoadingDropsTheLateDetails) {
    HeldModrinth held;
    auto options = dialogs.options();
    options.endpoints->modrinth_api = held.server.url("/v2");
    // options() has already made a client from the former endpoints, so changing the address alone
    // is not enough.
    options.http = net::make_client(*options.endpoints);
    dialogs.start(std::move(options));
    PackHost* host = open("PackProj");
    ASSERT_NE(dialog_shown(), nullptr);
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "modpack_install_loading.png"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump_events();
    EXPECT_EQ(dialog_shown(), nullptr) << "Escape closes it";
    // The host page still owns the closed dialog, so it can be asked for its state.
    EXPECT_TRUE(host->modal->closed());
    held.release();
    // Two answers are the project and its version list, so nothing is left to arrive from the
    // server after this.
    ASSERT_TRUE(pump_until([&] { return held.answered == 2; }));
    // Nothing visible should happen, so there is no event to wait for; these turns give late
    // results time to reach the dialog.
    for (int turn = 0; turn < 20; ++turn) pump_events();
    // Searches all children and not just visible ones, so a form built in secret would be found as
    // well.
    EXPECT_EQ(app().window()->findChild<QWidget*>("version_dropdown"), nullptr);
    EXPECT_EQ(dialog_shown(), nullptr);
}

// The dialog's content fits while it loads and once loaded: no scroll bar shows, in either
// language.
TEST_P(ModpackFailureTest, TheDialogShowsNoScrollBarWithNothingToScroll) {
    HeldModrinth held;
    auto options = dialogs.options();
    options.endpoints->modrinth_api = held.server.url("/v2");
    options.http = net::make_client(*options.endpoints);
    dialogs.world.preset(std::string(R"({"setup_wizard_completed": "yes", "lang": ")") +
                         GetParam() + "\"}");
    dialogs.start(std::move(options));
    // A fatal assertion in here leaves only this function, not the test; it is also why the
    // function returns nothing.
    auto no_bar = [&](const std::string& state) {
        auto* content = dialogs.shown<QScrollArea>("modpack_install_content");
        ASSERT_NE(content, nullptr) << state;
        pump_events();
        EXPECT_EQ(content->verticalScrollBar()->maximum(), 0) << state;
        EXPECT_FALSE(content->verticalScrollBar()->isVisible()) << state;
        EXPECT_TRUE(zv::testing::checked_screenshot(
            *app().window(), "modpack_install_" + state + suffix() + "_bar.png"));
    };
    open("PackProj");
    no_bar("loading");
    // Until this line no answer can come, so the first check is sure to see the loading state.
    held.release();
    ASSERT_TRUE(pump_until([&] { return dialogs.shown("version_dropdown") != nullptr; }));
    no_bar("loaded");
}

// No project is served under this id, so the details fail to load and the dialog has to say so in
// place of its form.
TEST_F(ModpackInstallDialogTest, AProjectThatCannotBeLoadedSaysSo) {
    dialogs.start();
    open("Missing");
    ASSERT_TRUE(pump_until([&] {
        // The message is recognised by its text among all visible labels of the window.
        for (auto* found : app().window()->findChildren<QLabel*>()) {
            if (found->isVisible() &&
                found->text().toStdString() == app().trans("modpack_details_not_found"))
                return true;
        }
        return false;
    }));
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "modpack_install_failed.png"));
    EXPECT_EQ(dialogs.shown("name_input"), nullptr);
    // The button is still there without a form. Clicking it must lead to the notice for an
    // incomplete form and not to an install.
    dialogs.click("install");
    EXPECT_TRUE(
        zv::testing::pump_until([&] { return dialogs.notice(app().trans("fill_all_fields")); }));
}

}  // namespace
}  // namespace zv::ui
