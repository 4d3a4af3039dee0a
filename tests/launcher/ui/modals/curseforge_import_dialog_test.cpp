/*
 * Drives the CurseForge import dialog inside a running launcher against fake servers, from
 * choosing a pack file to the finished build or the warning that takes its place. A scripted file
 * dialog hands over a path, the dialog reads the manifest off the event loop, and the import then
 * runs the real installer into the games folder. Because those steps end at their own pace, the
 * tests pump the Qt loop until a label, warning or screen shows the outcome before they check
 * files, builds, notices and logs. Fakes and presets are set up before the launcher starts, and a
 * named pipe stands in for the pack file where a test must hold a read open. The last group
 * repeats its imports in two languages to check what the player is told.
 */
#include "launcher/ui/modals/curseforge_import_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <QTimer>

#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/models/shown_error.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/launcher/ui/modals/install_dialog_world.h"
#include "tests/support/fake_curseforge.h"
#include "tests/support/killed_child.h"
#include "tests/support/zip_builder.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;
using ImportHost = zv::testing::DialogHostPage<CurseForgeImportModal>;

// The system's file dialog as the user answers it: the path the test chose, a turn later.
class ScriptedFileDialog : public FileDialogService {
public:
    // Shares the answer string with the fixture instead of copying its text, so a test can choose
    // the path after the picker has been built.
    explicit ScriptedFileDialog(std::shared_ptr<std::string> answer) : _answer(std::move(answer)) {}
    void pick_files(const FilePickerOptions& options, FilesDone done) override {
        asked = options;
        // The path is copied now, not when the timer fires, so a later change of the shared answer
        // cannot alter a pick that is already under way.
        std::string path = *_answer;
        // The answer comes from a later turn of the loop, after pick_files has returned. With this
        // object as the timer's context, Qt drops the callback if the picker is destroyed first.
        QTimer::singleShot(0, this, [done, path] {
            done(std::vector<PickedFile>{{path, fs::path(path).filename().string()}});
        });
    }
    void get_directory_path(const FilePickerOptions&, PathDone done) override {
        done(std::nullopt);
    }
    // Holds the options of the latest pick_files call, so a test can check which file types the
    // dialog asked for.
    FilePickerOptions asked;

private:
    std::shared_ptr<std::string> _answer;
};

// A pack of the plain game with one mod.
json plain_manifest() {
    // The empty modLoaders list means no mod loader is named. Name and version together make the
    // suggested build name "Test Pack 2.0", and mod 11, file 22 is the a.jar that the fixture
    // serves.
    return {{"minecraft", {{"version", "1.0-fake"}, {"modLoaders", json::array()}}},
            {"manifestType", "minecraftModpack"},
            {"name", "Test Pack"},
            {"version", "2.0"},
            {"author", "tests"},
            {"files", {testing::entry(11, 22)}},
            {"overrides", "overrides"}};
}

// A file whose reader waits until the test writes it (a named pipe).
struct HeldFile {
    fs::path path;
    std::thread writer;
    // mkfifo fails if something already exists at the path, so a regular file there has to be
    // removed before this is constructed.
    explicit HeldFile(fs::path at) : path(std::move(at)) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    // Hands `text` to the next reader (in the background: opening waits for it).
    void release(std::string text) {
        released = true;
        // One release feeds one reader. Joining here waits until the earlier text was handed over,
        // so two writers never have the pipe open at once and mix their text.
        if (writer.joinable()) writer.join();
        writer = std::thread([path = path, text = std::move(text)] {
            // Opening a pipe for writing blocks until somebody opens it for reading, which is why
            // this runs on its own thread and not on the thread that pumps the loop.
            int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            // A write may take fewer bytes than offered, so the loop goes on from where the last
            // one stopped. The close afterwards gives the reader its end of file.
            for (std::size_t at = 0; at < text.size();) {
                ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
                if (wrote <= 0) break;
                at += static_cast<std::size_t>(wrote);
            }
            ::close(fd);
        });
    }
    // If a test leaves early through a failed ASSERT, a worker may still be blocked on the pipe.
    // Writing "{}" lets it finish. The join needs a reader to have come, since the writer's open
    // waits for one.
    ~HeldFile() {
        if (!released) release("{}");
        if (writer.joinable()) writer.join();
    }
    bool released = false;
};

struct CurseForgeImportDialogTest : ::testing::Test {
    CurseForgeImportDialogTest() {
        dialogs.fakes.serve_mod(11, 22, "a.jar", "jar a");
        // Deep enough that the label has to wrap the path.
        zip = dialogs.fakes.home.root() / "exports from the CurseForge app" / "modpacks of 2026" /
              "Test Pack.zip";
        fs::create_directories(zip.parent_path());
        // The zip carries its overrides inside, while the loose manifest further down has them in
        // a folder beside it. The different names, a.cfg and b.cfg, show which source a build came
        // from.
        testing::write_raw_zip(
            zip, {{"manifest.json", plain_manifest().dump()}, {"overrides/config/a.cfg", "a=1"}});
        loose = dialogs.fakes.home.root() / "loose" / "manifest.json";
        testing::write_file(loose, plain_manifest().dump());
        testing::write_file(loose.parent_path() / "overrides" / "config" / "b.cfg", "b=1");
    }

    // Dereferences the pointer unchecked, so the tests call dialogs.start() before they use this
    // or any helper that goes through it.
    App& app() { return *dialogs.app; }
    ImportHost* open() {
        // The modal gets a factory for its file dialog. Each call of the factory also stores the
        // new picker in the fixture, which is how a test reaches the options it was asked with.
        ImportHost* host = dialogs.host<CurseForgeImportModal>([this] {
            return std::make_unique<CurseForgeImportModal>(
                app(), [this](Page&) { return picker = new ScriptedFileDialog(answer); });
        });
        dialogs.click("open_dialog");
        return host;
    }
    // Picks the file and waits until it was read.
    void pick(ImportHost* host, const fs::path& path) {
        *answer = path.string();
        // Both conditions are needed: reading() is also false before the picker's delayed answer
        // arrives, and the label shows a different text while the read is going on. A failed read
        // ends the wait too, as the path stays in the label.
        dialogs.click("select_curseforge_file");
        EXPECT_TRUE(pump_until([&] { return label() == path.string() && !host->modal->reading(); }))
            << label();
    }
    std::string label() {
        auto* found = dialogs.shown<QLabel>("curseforge_file_label");
        return found ? found->text().toStdString() : "";
    }
    // Gives null while the dialog is closed, because the search covers shown widgets. Callers that
    // dereference it need the dialog open.
    TextFieldWidget* name_field() { return dialogs.shown<TextFieldWidget>("cf_name"); }
    QWidget* dialog_shown() { return dialogs.shown("curseforge_import_dialog"); }
    // An empty string stands for "no warning is shown", and the waits in the tests rely on that to
    // tell a refusal from silence.
    std::string warning() {
        auto* text = dialogs.shown<QLabel>("warning_text");
        return text ? text->text().toStdString() : "";
    }

    // Notices at the information level (the snackbar, not a warning dialog).
    int info_notices(const std::string& text) {
        // Counts exact matches of the message in the activity record, so a notice given twice is
        // seen as 2 and the same text at another level is not counted.
        int count = 0;
        for (const auto& entry : app().feedback->recent_activity(0)) {
            if (entry.event == "notify" && entry.level == FeedbackLevel::info &&
                entry.message == text)
                ++count;
        }
        return count;
    }

    zv::testing::DialogWorld<zv::testing::CurseForgeWorld> dialogs;
    // Shared with each picker made by the factory, so it stays valid for a picker even when the
    // fixture's own members are being destroyed.
    std::shared_ptr<std::string> answer = std::make_shared<std::string>();
    // Not owned here, and replaced whenever a modal asks the factory for a picker. It is meant to
    // be read while the dialog that made it is still in use.
    ScriptedFileDialog* picker = nullptr;
    fs::path zip;
    fs::path loose;
};

// Runs both sources through one launcher, so the second import also proves that the first left
// nothing behind that blocks it. The first case leaves the name blank and gets "Test Pack 2.0",
// whose space and dot become underscores in the key test_pack_2_0.
TEST_F(CurseForgeImportDialogTest, AZipAndABareManifestBecomeBuilds) {
    dialogs.start();
    struct Case {
        fs::path source;
        const char* typed;  // before the pick
        const char* name;
        const char* key;
        const char* override_file;
    };
    for (const Case& c :
         std::vector<Case>{{zip, "", "Test Pack 2.0", "test_pack_2_0", "a.cfg"},
                           {loose, "Loose One", "Loose One", "loose_one", "b.cfg"}}) {
        ImportHost* host = open();
        ASSERT_NE(dialog_shown(), nullptr);
        QLineEdit* edit = dialogs.focused_edit();
        ASSERT_NE(edit, nullptr) << "the name field has the focus";
        // Typing goes to whatever edit has the focus, without a click first, so this also proves
        // that the player can type a name as soon as the dialog opens.
        QTest::keyClicks(edit, c.typed);
        pick(host, c.source);
        EXPECT_EQ(picker->asked.allowed_extensions, (std::vector<std::string>{"zip", "json"}));
        EXPECT_FALSE(picker->asked.allow_multiple);
        EXPECT_EQ(name_field()->value(), c.name) << "a typed name stays, a blank one is filled";
        if (c.source == zip) {
            EXPECT_TRUE(
                zv::testing::checked_screenshot(*app().window(), "curseforge_import_loaded.png"));
        }
        // Two quick clicks start one import.
        auto* import = dialogs.shown<QPushButton>("import");
        ASSERT_NE(import, nullptr);
        import->click();
        import->click();
        ASSERT_TRUE(dialogs.finished_on_builds_list()) << c.name;
        // The builds list can be on screen before the success notice is, so the notice is waited
        // for instead of checked at once.
        EXPECT_TRUE(zv::testing::pump_until([&] {
            return dialogs.notice(app().trans("curseforge_import_success", {{"name", c.name}}));
        }));
        auto build = app().versions->get(c.key);
        ASSERT_TRUE(build) << c.key;
        EXPECT_EQ(build->name(), c.name);
        EXPECT_EQ(build->version(), "1.0-fake");
        const fs::path dir = dialogs.games() / c.key;
        EXPECT_EQ(build->path(), dir.string());
        EXPECT_EQ(read_file(dir / "mods" / "a.jar"), "jar a");
        EXPECT_TRUE(fs::exists(dir / "config" / c.override_file));
        // The option keeps the pack's own name from the manifest, without the version and whatever
        // the player typed: the build "Loose One" still records "Test Pack" here.
        EXPECT_EQ(build->option("curseforge_manifest_name"), "Test Pack");
    }
    // Four clicks in two rounds give two log lines, one for each dialog.
    EXPECT_EQ(dialogs.logged("Installing CurseForge modpack "), 2);
    EXPECT_EQ(dialogs.notices(app().trans("installation_already_running")), 0)
        << "a second click is no second import refused";
    EXPECT_EQ(app().versions->all().size(), 2u);
}

// Imported with Return while other builds stand first on the list: the builds list opens with
// the keyboard on the new build's row, not on the first one, so a second Return opens what the
// player just made.
TEST_F(CurseForgeImportDialogTest, TheBuildsListOpensOnTheImportedBuildsRow) {
    dialogs.start();
    // Two builds made beforehand give the list other rows that could take the focus. Without them
    // the new row would be the first one anyway and the test would prove nothing.
    for (const char* name : {"Alpha", "Beta"})
        app().versions->add(Version::create(name, Version::Json{{"name", name}}));
    ImportHost* host = open();
    pick(host, zip);
    ASSERT_NE(name_field(), nullptr);
    QLineEdit* edit = name_field()->line_edit();
    // Choosing the file was a click on a button, so the focus is put back into the name field to
    // make Return act as it does for a player who is typing.
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    auto focus_name = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("(none)");
    };
    // The result of the wait is ignored on purpose: the check below reports the name of the widget
    // that really has the focus. It comes after the events have settled, so focus that moves on
    // again is caught too.
    pump_until([&] { return focus_name() == "version_row.test_pack_2_0"; },
               std::chrono::seconds(5));
    zv::testing::settle_events();
    EXPECT_EQ(focus_name(), "version_row.test_pack_2_0");
}

// The key decides, not the spelling: "My Pack", "my pack" and "MY-PACK" all come to my_pack. "Left
// Over" meets a folder that belongs to no build but holds a file, and is refused as well.
TEST_F(CurseForgeImportDialogTest, ANameWhoseBuildKeyIsTakenIsRefusedAndTheDialogStaysOpen) {
    dialogs.start();
    app().versions->add(Version::create("My Pack", Version::Json{{"name", "My Pack"}}));
    testing::write_file(dialogs.games() / "left_over" / "options.txt", "mine");
    // A snapshot of the whole games folder. Comparing it at the end shows that no refused attempt
    // created, changed or removed anything there.
    const auto before = zv::testing::tree(dialogs.games());
    ImportHost* host = open();
    pick(host, zip);
    for (const char* name : {"My Pack", "my pack", "MY-PACK", "Left Over"}) {
        QLineEdit* edit = name_field()->line_edit();
        edit->clear();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        pump_events();
        // The message quotes the name as it was typed, not the name of the build that holds the
        // key.
        EXPECT_EQ(warning(), app().trans("version_exists", {{"name", name}})) << name;
        dialogs.dismiss_warning();
        EXPECT_NE(dialog_shown(), nullptr) << name;
    }
    EXPECT_EQ(dialogs.operations(app().trans("curseforge_import_started")), 0);
    EXPECT_EQ(app().versions->all().size(), 1u);
    EXPECT_EQ(zv::testing::tree(dialogs.games()), before);
}

TEST_F(CurseForgeImportDialogTest, AnImportRefusedAsBusyLeavesTheDialogClosedUntilOpenedAgain) {
    dialogs.start();
    ImportHost* host = open();
    pick(host, zip);
    // An open operation makes the launcher busy for as long as this handle is unfinished, so the
    // import meets a refusal without a second real install having to run.
    OperationHandle other = app().feedback->begin_operation("Other work");
    const std::string busy = app().trans("installation_already_running");
    dialogs.click("import");
    // The file is read again first, off the loop.
    ASSERT_TRUE(pump_until([&] { return dialogs.notice(busy); }));
    EXPECT_EQ(info_notices(busy), 1) << "the notice, not a warning";
    EXPECT_EQ(warning(), "");
    EXPECT_EQ(dialog_shown(), nullptr);
    // The refused import must not stay marked as pending in the modal, although the other
    // operation is still running.
    EXPECT_FALSE(host->modal->install_pending());
    dialogs.dismiss_warning();
    // Showing the modal while the launcher is busy repeats the notice and opens nothing. The
    // notice is checked without waiting, since no file has to be read on this path.
    host->modal->show();
    EXPECT_TRUE(dialogs.notice(busy)) << "still busy";
    EXPECT_EQ(warning(), "");
    EXPECT_EQ(dialog_shown(), nullptr);
    dialogs.dismiss_warning();
    other.finish(std::nullopt, false);
    host->modal->show();
    EXPECT_NE(dialog_shown(), nullptr);
    EXPECT_EQ(name_field()->value(), "Test Pack 2.0") << "the same dialog, as it was";
    EXPECT_TRUE(app().versions->all().empty());
}

TEST_F(CurseForgeImportDialogTest, AnUnreadableFileIsReportedAndJudgedAgainAtImport) {
    dialogs.start();
    // The name ends in .zip but the content is plain text, so the file passes the picker's choice
    // of extensions and fails when it is read.
    const fs::path broken = testing::write_file(dialogs.fakes.home.root() / "broken.zip", "no zip");
    ImportHost* host = open();
    // A broken file offers no name to fill in, so one is typed first. It also gives the key
    // fixed_later that is looked up at the end.
    QTest::keyClicks(dialogs.focused_edit(), "Fixed Later");
    pick(host, broken);
    const std::string first = warning();
    // Translating with an empty error gives the fixed start of the message. Comparing by prefix
    // leaves the reader's own wording open, and works as long as the error is the last part of the
    // translated text.
    EXPECT_TRUE(first.starts_with(app().trans("curseforge_manifest_invalid", {{"error", ""}})))
        << first;
    EXPECT_EQ(label(), broken.string()) << "the path stays chosen";
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "curseforge_import_failed.png"));
    dialogs.dismiss_warning();

    dialogs.click("import");
    // The import reads the file once more off the loop, so the second warning has to be waited
    // for.
    ASSERT_TRUE(pump_until([&] { return !warning().empty(); }));
    EXPECT_EQ(warning(), first) << "read again, warned again";
    dialogs.dismiss_warning();
    EXPECT_NE(dialog_shown(), nullptr);

    // Mended on disk: the next import reads it afresh and goes on.
    testing::write_raw_zip(broken, {{"manifest.json", plain_manifest().dump()}});
    // No new pick is made: the chosen path alone is enough, because the import judges what the
    // file holds now and not the failure remembered from before.
    dialogs.click("import");
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    auto build = app().versions->get("fixed_later");
    ASSERT_TRUE(build);
    EXPECT_EQ(read_file(dialogs.games() / "fixed_later" / "mods" / "a.jar"), "jar a");
}

// A game version the version list does not have: the player reads it in the chosen language,
// not the game library's English words.
TEST_F(CurseForgeImportDialogTest, AnUnknownGameVersionIsToldInTheChosenLanguage) {
    // The language has to be in the settings before the launcher starts, so this comes ahead of
    // start().
    dialogs.world.preset(R"({"setup_wizard_completed": "yes", "lang": "uk_UA"})");
    dialogs.start();
    json manifest = plain_manifest();
    // The manifest stays well formed, so the pick succeeds and the failure comes later, from the
    // install itself.
    manifest["minecraft"]["version"] = "1.99.9";
    const fs::path future = dialogs.fakes.home.root() / "future" / "manifest.json";
    testing::write_file(future, manifest.dump());
    ImportHost* host = open();
    pick(host, future);
    dialogs.click("import");
    ASSERT_TRUE(pump_until([&] { return !warning().empty(); }, std::chrono::seconds(60)));
    // Two translated texts are nested: the general import error takes the sentence about the
    // missing version 1.99.9 as its reason.
    EXPECT_EQ(
        warning(),
        app().trans("curseforge_import_error",
                    {{"error", app().trans("game_version_not_found", {{"version", "1.99.9"}})}}));
    EXPECT_EQ(warning().find("Version not found"), std::string::npos);
    // The warning can appear before the operation has ended, so the list of builds is checked
    // after the launcher is idle again.
    EXPECT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
    EXPECT_TRUE(app().versions->all().empty());
}

TEST_F(CurseForgeImportDialogTest, OnlyTheNewestReadOfAnOpenDialogCounts) {
    dialogs.start();
    // Declared inside the test body, so it is destroyed before the fixture's launcher is. A worker
    // still blocked on the pipe is let go before the launcher is taken down.
    HeldFile slow(dialogs.fakes.home.root() / "held" / "slow.json");
    ImportHost* host = open();
    *answer = slow.path.string();
    // Clicked by hand because pick() would wait for a read that cannot end until the pipe is
    // written.
    dialogs.click("select_curseforge_file");
    const std::string reading =
        app().trans("curseforge_reading_file", {{"path", slow.path.string()}});
    ASSERT_TRUE(pump_until([&] { return label() == reading; }));
    EXPECT_TRUE(host->modal->reading());
    EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(), "curseforge_import_loading.png"));

    // A second pick before the first read ends; then the first read fails late.
    pick(host, loose);
    slow.release("not json");
    // The join shows that the text was handed over, not that the modal has handled it. As nothing
    // visible should follow, there is no event to wait for, and the pumping below gives a late
    // result time to do harm.
    slow.writer.join();
    for (int turn = 0; turn < 20; ++turn) pump_events();
    EXPECT_EQ(warning(), "") << "the older read's failure is dropped";
    EXPECT_EQ(label(), loose.string());
    EXPECT_EQ(name_field()->value(), "Test Pack 2.0");
    // The manifest must be the loose file's, as the newer pick decides. The failure of the older
    // read must neither clear it nor replace it.
    ASSERT_TRUE(host->modal->manifest());
    EXPECT_EQ((*host->modal->manifest())["name"], "Test Pack");
}

TEST_F(CurseForgeImportDialogTest, AnImportPressedWhileTheFileIsReadGoesOnOnceItIsRead) {
    dialogs.start();
    const fs::path folder = dialogs.fakes.home.root() / "held pack";
    testing::write_file(folder / "overrides" / "config" / "c.cfg", "c=1");
    HeldFile held(folder / "manifest.json");
    ImportHost* host = open();
    // Typed before the pick so that the name is already settled when the manifest arrives. It
    // gives the key held_pack.
    QTest::keyClicks(dialogs.focused_edit(), "Held Pack");
    *answer = held.path.string();
    dialogs.click("select_curseforge_file");
    ASSERT_TRUE(pump_until([&] { return host->modal->reading(); }));
    dialogs.click("import");
    // The second click while the read is still going on must not queue a second import. The single
    // log line at the end proves it.
    dialogs.click("import");
    pump_events();
    EXPECT_NE(dialog_shown(), nullptr) << "nothing starts before the file is read";
    EXPECT_EQ(dialogs.operations(app().trans("curseforge_import_started")), 0);

    held.release(plain_manifest().dump());
    // One text was released, so the dialog may close after one read. If it read the file again
    // before starting, that read would block on the empty pipe and this wait would fail.
    ASSERT_TRUE(pump_until([&] { return dialog_shown() == nullptr; }));
    // The strategy reads the manifest once more, for the install itself.
    held.release(plain_manifest().dump());
    ASSERT_TRUE(dialogs.finished_on_builds_list());
    auto build = app().versions->get("held_pack");
    ASSERT_TRUE(build);
    EXPECT_EQ(read_file(dialogs.games() / "held_pack" / "config" / "c.cfg"), "c=1");
    EXPECT_EQ(dialogs.logged("Installing CurseForge modpack "), 1);
}

TEST_F(CurseForgeImportDialogTest, ADialogClosedBeforeTheReadEndsDropsIt) {
    dialogs.start();
    HeldFile slow(dialogs.fakes.home.root() / "held" / "slow.json");
    ImportHost* host = open();
    *answer = slow.path.string();
    dialogs.click("select_curseforge_file");
    // The dialog is closed while the read is certainly under way. Closing it earlier would test a
    // pick that had not begun.
    ASSERT_TRUE(pump_until([&] { return host->modal->reading(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump_events();
    EXPECT_EQ(dialog_shown(), nullptr) << "Escape closes it";
    slow.release(plain_manifest().dump());
    slow.writer.join();
    for (int turn = 0; turn < 20; ++turn) pump_events();
    EXPECT_FALSE(host->modal->manifest());
    // Looked up through the modal's own dialog, because name_field() finds shown widgets and the
    // dialog is closed here. An empty value means the late manifest did not fill in its name.
    EXPECT_EQ(host->modal->dialog()->findChild<TextFieldWidget*>("cf_name")->value(), "");
    EXPECT_EQ(warning(), "");
}

// The pack file changed on disk after it was picked: the import reads it again, on a worker,
// and an invalid manifest is answered with the dialog still open; nothing begins.
TEST_F(CurseForgeImportDialogTest, AFileChangedAfterThePickIsReadAgainAtImport) {
    dialogs.start();
    const fs::path folder = dialogs.fakes.home.root() / "changing";
    const fs::path manifest =
        testing::write_file(folder / "manifest.json", plain_manifest().dump());
    ImportHost* host = open();
    pick(host, manifest);
    ASSERT_EQ(name_field()->value(), "Test Pack 2.0");

    // Now a file that answers only when the test lets it: the loop keeps running meanwhile.
    fs::remove(manifest);
    // The path the dialog remembers now leads to a pipe. A read on the loop's own thread would
    // freeze the test at this point, so reaching the checks below shows that the import reads on a
    // worker.
    HeldFile held(manifest);
    dialogs.click("import");
    pump_events();
    EXPECT_TRUE(host->modal->reading()) << "the import reads the file again";
    EXPECT_NE(dialog_shown(), nullptr);
    // Cut off after a key, so it is no longer valid JSON, though the same path held a good
    // manifest when it was picked.
    held.release("{\"minecraft\": ");
    ASSERT_TRUE(pump_until([&] { return !warning().empty(); }));
    EXPECT_TRUE(warning().starts_with(app().trans("curseforge_manifest_invalid", {{"error", ""}})))
        << warning();
    dialogs.dismiss_warning();
    EXPECT_NE(dialog_shown(), nullptr) << "the dialog stays open for another file";
    EXPECT_EQ(dialogs.operations(app().trans("curseforge_import_started")), 0);
    EXPECT_FALSE(app().feedback->is_busy());
    EXPECT_TRUE(app().versions->all().empty());
}

// An import that fails takes away the folder it made, so the same name imports into its own
// key afterwards; a folder that was there before the import stays.
TEST_F(CurseForgeImportDialogTest, AFailedImportRemovesTheFolderItMadeAndOnlyThat) {
    auto& fakes = dialogs.fakes;
    // The metadata's digest is not the served bytes'.
    fakes.serve_metadata(
        31, 41,
        {{"fileName", "b.jar"},
         {"fileLength", 5},
         {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, "other")}, {"algo", 1}}}}});
    // "jar b" has the five bytes that the metadata promises, so the length agrees and the digest
    // is what gives the damage away.
    fakes.secure.put(fakes.file_path(31, 41) + "/download", "jar b");
    json damaged = plain_manifest();
    damaged["files"] = {testing::entry(31, 41)};
    json unknown_game = plain_manifest();
    unknown_game["minecraft"]["version"] = "9.9-unknown";
    const fs::path exports = dialogs.fakes.home.root() / "failing";
    const fs::path damaged_zip = exports / "damaged.zip";
    const fs::path unknown_zip = exports / "unknown.zip";
    fs::create_directories(exports);
    testing::write_raw_zip(damaged_zip, {{"manifest.json", damaged.dump()}});
    testing::write_raw_zip(unknown_zip, {{"manifest.json", unknown_game.dump()}});
    dialogs.start();
    // Imports the file under `name`; gives the warning's text, or "" on success.
    auto import = [&](const fs::path& source, const std::string& name) -> std::string {
        ImportHost* host = open();
        pick(host, source);
        QLineEdit* edit = name_field()->line_edit();
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(name));
        dialogs.click("import");
        const bool ended = pump_until(
            [&] { return !warning().empty() || app().current_screen() == "VersionsPage"; },
            std::chrono::seconds(60));
        // Tells a timeout apart from success, which is an empty string, so a hanging import cannot
        // pass for a good one.
        if (!ended) return "no outcome";
        const std::string shown = warning();
        dialogs.dismiss_warning();
        // The next import would be refused as busy if this one's operation were still open.
        EXPECT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
        return shown;
    };
    const std::string failed = app().trans("curseforge_import_error", {{"error", ""}});
    const fs::path dir = dialogs.games() / "broken_p1";
    // The two packs fail at different points, one at a mod download and one at the game version,
    // and both use the same name. The second round therefore also proves that the first left the
    // key free.
    for (const fs::path& source : {damaged_zip, unknown_zip}) {
        const std::string warned = import(source, "Broken P1");
        EXPECT_TRUE(warned.starts_with(failed)) << warned;
        EXPECT_FALSE(fs::exists(dir)) << source;
        EXPECT_TRUE(app().versions->all().empty()) << source;
    }
    EXPECT_GE(dialogs.logged("Failed to download 1 files."), 1);
    EXPECT_GE(dialogs.logged("Version not found: 9.9-unknown"), 1);

    EXPECT_EQ(import(zip, "Broken P1"), "");
    auto good = app().versions->get("broken_p1");
    ASSERT_TRUE(good) << "the failures took no key";
    EXPECT_EQ(read_file(dir / "mods" / "a.jar"), "jar a");

    // An empty folder under the name's key: the import goes into it, and it stays.
    const fs::path waiting = dialogs.games() / "left_empty";
    fs::create_directories(waiting);
    EXPECT_TRUE(import(damaged_zip, "Left Empty").starts_with(failed));
    EXPECT_TRUE(fs::is_directory(waiting)) << "a folder that was there before stays";
    // The failed import has to undo its own work inside the folder even though the folder itself
    // is kept.
    EXPECT_FALSE(fs::exists(waiting / "mods"));
    EXPECT_EQ(app().versions->all().size(), 1u);
}

// Kills the importing child once the journal says its files are applied.
void die_once_applied(const fs::path& journal) {
    // Parsing without exceptions turns a broken or partly written journal into a discarded value.
    // That is no object, so the child simply goes on until a readable journal appears.
    auto record = json::parse(zv::testing::read_text(journal), nullptr, false);
    if (record.is_object() && record.value("status", "") == "files_applied")
        zv::testing::die_here();
}

// An import killed after its files were applied leaves its folder with the journal and no
// build; the next start rolls it back and removes it, and the same name imports.
TEST_F(CurseForgeImportDialogTest, AnImportKilledMidwayLeavesItsNameFreeAtTheNextStart) {
    const fs::path games = util().games_path();
    ASSERT_FALSE(games.empty());
    auto& fakes = dialogs.fakes;
    // The loader is used directly, without the launcher, because the launcher's start is what
    // clears up afterwards and has to come later.
    auto importer = std::make_shared<CurseForgeLoader>(fakes.services, fakes.http, fakes.endpoints,
                                                       std::nullopt, games);
    // The hook is set inside the child's function, so the later import in this process does not
    // run into it. The expected result is the kill itself: an install that ran to its end would
    // fail the check.
    ASSERT_EQ(zv::testing::run_in_killed_child([&] {
                  zv::detail::set_journal_write_hook(&die_once_applied);
                  importer->install(fakes.build("Kill Stage", zip, "zip"));
              }),
              zv::testing::CHILD_KILLED);
    // Proves that the kill struck in between, with the journal still in place. Without this the
    // check after the start could pass although nothing had been left to roll back.
    ASSERT_TRUE(fs::exists(games / "kill_stage" / std::string(SYNC_JOURNAL_FILENAME)));

    dialogs.start();
    // Checked straight after the start without pumping, so the rollback has to be complete by the
    // time start() returns.
    EXPECT_FALSE(fs::exists(games / "kill_stage"));
    ImportHost* host = open();
    pick(host, zip);
    QLineEdit* edit = name_field()->line_edit();
    edit->clear();
    QTest::keyClicks(edit, "Kill Stage");
    dialogs.click("import");
    ASSERT_TRUE(
        pump_until([&] { return !warning().empty() || app().current_screen() == "VersionsPage"; },
                   std::chrono::seconds(60)));
    EXPECT_EQ(warning(), "") << "the name is free";
    auto build = app().versions->get("kill_stage");
    ASSERT_TRUE(build);
    EXPECT_EQ(read_file(games / "kill_stage" / "mods" / "a.jar"), "jar a");
}

// A name whose key can never be a folder name is refused at once, saying why.
TEST_F(CurseForgeImportDialogTest, ANameThatCanNeverBeAFolderIsRefusedAtOnce) {
    dialogs.start();
    ImportHost* host = open();
    pick(host, zip);
    // Windows reserves "con" and "NUL" as device names in any letter case. A name of 200 letters
    // is still within the 255 bytes that Linux file systems usually allow, so its refusal is a
    // rule of the launcher and not a failed folder creation.
    for (const std::string& name :
         {std::string("con"), std::string(200, 'a'), std::string("NUL")}) {
        QLineEdit* edit = name_field()->line_edit();
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(name));
        dialogs.click("import");
        pump_events();
        EXPECT_EQ(warning(), app().trans("version_name_unusable", {{"name", name}})) << name;
        dialogs.dismiss_warning();
        EXPECT_NE(dialog_shown(), nullptr) << name;
    }
    EXPECT_EQ(dialogs.operations(app().trans("curseforge_import_started")), 0);
    EXPECT_TRUE(app().versions->all().empty());
}

// The import in the language the player chose: each step of the pack install says what it does
// and how far it is, and what failed is told once, by what failed.
class CurseForgeImportWordsTest : public CurseForgeImportDialogTest,
                                  public ::testing::WithParamInterface<std::string> {
protected:
    void start_in_chosen_language() {
        // The test parameter is spliced between two raw strings. For en_US the text becomes
        // {"setup_wizard_completed": "yes", "lang": "en_US"}.
        dialogs.world.preset(R"({"setup_wizard_completed": "yes", "lang": ")" + GetParam() +
                             R"("})");
        dialogs.start();
    }
    // Imports `manifest` from a zip under `name`; answers the warning shown, or "" when the
    // import ended on the builds list without one. A warning is pictured as `screenshot`.
    std::string import_as(const json& manifest, const std::string& name,
                          const std::string& screenshot = "") {
        const fs::path source = dialogs.fakes.home.root() / "packs" / (name + ".zip");
        fs::create_directories(source.parent_path());
        testing::write_raw_zip(source, {{"manifest.json", manifest.dump()}});
        ImportHost* host = open();
        pick(host, source);
        QLineEdit* edit = name_field()->line_edit();
        // Picking the file has already filled the empty field with "Test Pack 2.0", which must be
        // cleared or the typed name would be added to it.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(name));
        dialogs.click("import");
        const bool ended = pump_until(
            [&] { return !warning().empty() || app().current_screen() == "VersionsPage"; },
            std::chrono::seconds(60));
        if (!ended) return "no outcome";
        // A warning may follow the success notice.
        EXPECT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));
        pump_events();
        const std::string shown = warning();
        if (!shown.empty() && !screenshot.empty()) {
            // The language is part of the picture's name, as in
            // curseforge_import_refused_uk_UA.png, so the two runs do not overwrite each other.
            EXPECT_TRUE(zv::testing::checked_screenshot(*app().window(),
                                                        screenshot + "_" + GetParam() + ".png"));
        }
        // Leaves the screen without a warning, since the next import takes any visible warning for
        // its own outcome.
        dialogs.dismiss_warning();
        return shown;
    }
    // The statuses the pack install's operations went through, in order.
    std::vector<std::string> statuses() {
        // Other kinds of activity, such as notices, are left out, so what remains can be compared
        // with the order of the install's steps.
        std::vector<std::string> seen;
        for (const auto& entry : app().feedback->recent_activity(0))
            if (entry.event == "update") seen.push_back(entry.message);
        return seen;
    }
    std::string site() { return shown_address(dialogs.fakes.endpoints.curseforge_api); }
    json pack(json files) {
        json manifest = plain_manifest();
        manifest["files"] = std::move(files);
        return manifest;
    }
    // A mod its author keeps off other apps: the site names it but gives no download address.
    void serve_kept_off_other_apps() {
        // The null downloadUrl is what marks the file. No bytes are served for it, so its length
        // and digest are never compared with anything.
        dialogs.fakes.serve_metadata(
            238222, 4593548,
            {{"fileName", "OptiFine_1.20.1_HD_U_I6.jar"},
             {"fileLength", 7},
             {"downloadUrl", nullptr},
             {"hashes",
              {{{"value", digest_hex(DigestAlgorithm::sha1, "optifine")}, {"algo", 1}}}}});
    }
    std::string import_error(const std::string& reason) {
        return app().trans("curseforge_import_error", {{"error", reason}});
    }
};

TEST_P(CurseForgeImportWordsTest, WhatFailedIsToldOnceByWhatFailed) {
    auto& fakes = dialogs.fakes;
    // Refused lookups, as the site answers them.
    fakes.secure.fail(fakes.file_path(41, 1), 403);
    fakes.secure.fail(fakes.file_path(42, 2), 404);
    // A second 403 on purpose: three refusals must be told as "403, 404", with each status named
    // once.
    fakes.secure.fail(fakes.file_path(43, 3), 403);
    // Lookups the site fails on.
    fakes.secure.fail(fakes.file_path(51, 1), 500);
    fakes.secure.fail(fakes.file_path(52, 2), 500);
    // A file whose bytes are not the ones its metadata names, and one not at its address.
    fakes.serve_metadata(
        31, 41,
        {{"fileName", "b.jar"},
         {"fileLength", 5},
         {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, "other")}, {"algo", 1}}}}});
    // Five bytes as promised but with another digest, while c.jar has correct metadata and no
    // bytes behind it. They are two different reasons for a download to fail.
    fakes.secure.put(fakes.file_path(31, 41) + "/download", "jar b");
    fakes.serve_metadata(
        61, 1,
        {{"fileName", "c.jar"},
         {"fileLength", 5},
         {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, "jar c")}, {"algo", 1}}}}});
    start_in_chosen_language();
    auto trans = [&](const std::string& key, const Placeholders& values = {}) {
        return app().trans(key, values);
    };
    // Names a file by its numbers. Where a lookup failed, no metadata came back, so there is no
    // file name to show.
    auto file_ref = [&](int project, int file) {
        return trans("curseforge_file_ref",
                     {{"file", std::to_string(file)}, {"project", std::to_string(project)}});
    };
    struct Case {
        const char* name;
        json files;
        std::string reason;
    };
    // A single failed download is told by its own reason alone. With several, the message gives
    // the count, the total and the names, then the reason of the first: in "Two Downloads", 2 of 3
    // failed, b.jar and c.jar, followed by the sentence about b.jar.
    std::vector<Case> cases = {
        {"Refused",
         {testing::entry(41, 1), testing::entry(42, 2), testing::entry(43, 3)},
         trans("curseforge_lookups_refused", {{"address", site()}, {"status", "403, 404"}}) + ". " +
             trans("curseforge_no_api_key")},
        {"Lookups Fail",
         {testing::entry(11, 22), testing::entry(51, 1), testing::entry(52, 2)},
         trans("curseforge_lookups_failed", {{"count", "2"},
                                             {"total", "3"},
                                             {"files", file_ref(51, 1) + ", " + file_ref(52, 2)}}) +
             ". " + trans("network_error_status", {{"address", site()}, {"status", "500"}})},
        {"Not Intact",
         {testing::entry(11, 22), testing::entry(31, 41)},
         trans("file_download_failed", {{"file", "b.jar"}})},
        {"Two Downloads",
         {testing::entry(31, 41), testing::entry(11, 22), testing::entry(61, 1)},
         trans("curseforge_downloads_failed",
               {{"count", "2"}, {"total", "3"}, {"files", "b.jar, c.jar"}}) +
             ". " + trans("file_download_failed", {{"file", "b.jar"}})},
    };
    // Files the file host refuses to hand out without a key, as CurseForge's do.
    for (int project : {81, 82}) {
        const std::string bytes = "jar " + std::to_string(project);
        fakes.serve_metadata(
            project, 1,
            {{"fileName", fmt::format("r{}.jar", project)},
             {"fileLength", bytes.size()},
             {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, bytes)}, {"algo", 1}}}}});
        // Project 81 is answered with 401 and 82 with 403. Their metadata is correct in length and
        // digest, so the refusal is the one thing that can fail, and both statuses must appear in
        // the message.
        fakes.secure.fail(fakes.file_path(project, 1) + "/download", project == 81 ? 401 : 403);
    }
    cases.push_back(
        {"Downloads Refused",
         {testing::entry(81, 1), testing::entry(82, 1)},
         trans("curseforge_downloads_refused", {{"address", site()}, {"status", "401, 403"}}) +
             ". " + trans("curseforge_no_api_key")});
    // Seven files whose bytes are not the ones listed: the list stops after five.
    json seven = json::array();
    std::vector<std::string> seven_names;
    for (int i = 1; i <= 7; ++i) {
        const std::string name = fmt::format("s{}.jar", i);
        fakes.serve_metadata(
            70 + i, 1,
            {{"fileName", name},
             {"fileLength", 5},
             {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, "other")}, {"algo", 1}}}}});
        // "jar 1" to "jar 7" are five bytes long like the length given, so again the digest alone
        // is wrong.
        fakes.secure.put(fakes.file_path(70 + i, 1) + "/download", "jar " + std::to_string(i));
        seven.push_back(testing::entry(70 + i, 1));
        seven_names.push_back(name);
    }
    // Seven of seven fail: the first five are named in the pack's order and the remaining 7 - 5 =
    // 2 are given as a number. The reason that follows is the first file's, s1.jar.
    cases.push_back({"Seven Downloads", seven,
                     trans("curseforge_downloads_failed",
                           {{"count", "7"},
                            {"total", "7"},
                            {"files", trans("curseforge_files_and_more",
                                            {{"files", "s1.jar, s2.jar, s3.jar, s4.jar, s5.jar"},
                                             {"count", "2"}})}}) +
                         ". " + trans("file_download_failed", {{"file", "s1.jar"}})});
    // The cases share one launcher. Each must fail without leaving a build, which is checked at
    // the end of every round.
    for (const Case& c : cases) {
        // The name is a C string, so it is compared through std::string; comparing the pointers
        // would not compare the text.
        const std::string screenshot =
            c.name == std::string("Two Downloads") ? "curseforge_import_failed_files"
            : c.name == std::string("Refused")     ? "curseforge_import_refused"
                                                   : "";
        const std::string shown = import_as(pack(c.files), c.name, screenshot);
        EXPECT_EQ(shown, import_error(c.reason)) << c.name;
        // Words from the downloader and bare pairs such as 41:1 belong in the log. The exact
        // comparison above already excludes them, but these checks name the word that slipped into
        // the message.
        std::vector<std::string> raw = {"Failed to download", "HTTP", "mismatch", "SHA1"};
        for (const auto& file : c.files)
            raw.push_back(
                fmt::format("{}:{}", file["projectID"].get<int>(), file["fileID"].get<int>()));
        for (const auto& words : raw)
            EXPECT_EQ(shown.find(words), std::string::npos) << c.name << ": " << words;
        EXPECT_TRUE(app().versions->all().empty()) << c.name;
    }
    // The log keeps what the site and the downloader said.
    EXPECT_GE(dialogs.logged("CurseForge metadata request failed with HTTP 403"), 1);
    EXPECT_GE(dialogs.logged("Failed to download 2 files."), 1);
}

TEST_P(CurseForgeImportWordsTest,
       EachStepShowsItsOwnStatusAndAFileKeptOffOtherAppsIsLeftToThePlayer) {
    auto& fakes = dialogs.fakes;
    serve_kept_off_other_apps();
    start_in_chosen_language();
    // The import succeeds and still shows a warning, so import_as waits until the launcher is idle
    // before it reads the text.
    const std::string shown =
        import_as(pack({testing::entry(11, 22), testing::entry(238222, 4593548)}), "By Hand",
                  "curseforge_import_by_hand");
    const fs::path mods = dialogs.games() / "by_hand" / "mods";
    EXPECT_EQ(shown, app().trans("curseforge_files_by_hand",
                                 {{"files", app().trans("curseforge_file_of_project",
                                                        {{"file", "OptiFine_1.20.1_HD_U_I6.jar"},
                                                         {"project", "238222"}})},
                                  {"folder", mods.string()}}));
    auto build = app().versions->get("by_hand");
    ASSERT_TRUE(build) << "the rest of the pack is the build";
    EXPECT_TRUE(dialogs.finished_on_builds_list());
    EXPECT_EQ(read_file(mods / "a.jar"), "jar a");
    EXPECT_FALSE(fs::exists(mods / "OptiFine_1.20.1_HD_U_I6.jar"));
    // Counts requests to the file's download address, so the file has to be set aside from its
    // metadata alone, before the download step.
    EXPECT_EQ(fakes.secure.requests(fakes.file_path(238222, 4593548) + "/download"), 0)
        << "never asked for, so never retried";

    // The base loader's line, then the lookups and the downloads, each with its count.
    const std::vector<std::string> seen = statuses();
    // Two files are looked up but one is downloaded, since the file left to the player is not
    // counted among the downloads.
    std::vector<std::string> expected = {
        app().trans("curseforge_status_base_loader", {{"version", "1.0-fake"}}),
        app().trans("curseforge_status_lookups", {{"completed", "0"}, {"total", "2"}}),
        app().trans("curseforge_status_lookups", {{"completed", "2"}, {"total", "2"}}),
        app().trans("curseforge_status_downloads", {{"completed", "0"}, {"total", "1"}}),
        app().trans("curseforge_status_downloads", {{"completed", "1"}, {"total", "1"}})};
    // The expected lines must appear in this order, but others may stand between them. Each search
    // starts where the last one ended, so a line that is missing makes the ones after it fail as
    // well.
    auto at = seen.begin();
    for (const auto& status : expected) {
        at = std::find(at, seen.end(), status);
        EXPECT_NE(at, seen.end()) << status;
    }
    for (const auto& status : seen) {
        EXPECT_FALSE(status.starts_with("Downloaded: ")) << status;
        // Checked for Ukrainian alone, because in English the translated status could itself begin
        // with these words.
        if (GetParam() == "uk_UA") {
            EXPECT_FALSE(status.starts_with("Installing base")) << status;
        }
    }
}

// A pack whose every file the player must fetch: the folder the warning names is there.
TEST_P(CurseForgeImportWordsTest, TheModsFolderNamedForFilesFetchedByHandIsThere) {
    serve_kept_off_other_apps();
    start_in_chosen_language();
    const std::string shown = import_as(pack({testing::entry(238222, 4593548)}), "Only By Hand");
    const fs::path mods = dialogs.games() / "only_by_hand" / "mods";
    EXPECT_NE(shown.find(mods.string()), std::string::npos) << shown;
    // No mod was downloaded here, so the folder cannot have come about as a side effect of saving
    // one. The player has to find it in order to put the file there.
    EXPECT_TRUE(fs::is_directory(mods));
    EXPECT_TRUE(fs::is_empty(mods));
}

// A download whose body stops short is told as a connection that broke off, not as a service
// out of reach; the log keeps the transfer's own words.
TEST_P(CurseForgeImportWordsTest, ADownloadCutShortIsToldAsAConnectionThatBrokeOff) {
    testing::FakeCurseForge curseforge(dialogs.fakes.certificates, "");
    curseforge.aim(dialogs.fakes.endpoints, false);
    // The body is announced with 2656 bytes. The log line checked at the end speaks of 1328 still
    // to come, so the connection breaks after half of it.
    curseforge.add(11, 22, "filler-131-1.0.jar", std::string(2656, 'f'),
                   testing::FakeCurseForge::Place::broken_off);
    start_in_chosen_language();
    const std::string shown = import_as(pack({testing::entry(11, 22)}), "Cut Short");
    const std::string reason =
        app().trans("network_error_broken_off", {{"address", shown_address(curseforge.url(""))}});
    EXPECT_EQ(shown,
              import_error(app().trans("file_download_failed_reason",
                                       {{"file", "filler-131-1.0.jar"}, {"reason", reason}})));
    // Guards against the more general network message, which names the same address and would send
    // the player looking for a service that is down.
    EXPECT_EQ(shown.find(app().trans("network_error_transport",
                                     {{"address", shown_address(curseforge.url(""))}})),
              std::string::npos);
    // These are libcurl's own words, with 2656 - 1328 = 1328 bytes outstanding. They are fit for
    // the log but not for the player.
    EXPECT_GE(dialogs.logged("transfer closed with 1328 bytes remaining to read"), 1);
}

// Without a key, a file host that refuses every file is asked once for each, and the refusal
// is told once as soon as the downloads have had their answers.
TEST_P(CurseForgeImportWordsTest, AFileHostRefusingEveryFileIsAskedOnceAFileAndToldOnce) {
    testing::FakeCurseForge curseforge(dialogs.fakes.certificates, "");
    curseforge.aim(dialogs.fakes.endpoints, false);
    json files = json::array();
    for (int i = 1; i <= 300; ++i) {
        // Projects run from 1001 to 1300 and files from 5001 to 5300, so the two numbers of a file
        // can never be mistaken for each other in a request path.
        curseforge.add(1000 + i, 5000 + i, fmt::format("mod-{}.jar", i), fmt::format("mod {}", i));
        files.push_back(testing::entry(1000 + i, 5000 + i));
    }
    start_in_chosen_language();
    const std::string shown = import_as(pack(files), "Refused Everywhere");
    EXPECT_EQ(shown, import_error(app().trans("curseforge_downloads_refused",
                                              {{"address", shown_address(curseforge.url(""))},
                                               {"status", "401"}}) +
                                  ". " + app().trans("curseforge_no_api_key")));
    // import_as has dismissed the first warning, so any text found after another pump would be a
    // second one.
    pump_events();
    EXPECT_EQ(warning(), "") << "told once";
    for (int i = 1; i <= 300; ++i) {
        const std::string lookup = fmt::format("/site/api/v1/mods/{}/files/{}", 1000 + i, 5000 + i);
        EXPECT_EQ(curseforge.requests(lookup + "/download").size(), 1u) << i;
        EXPECT_EQ(
            curseforge.requests(curseforge.file_host_path(5000 + i, fmt::format("mod-{}.jar", i)))
                .size(),
            1u)
            << i;
    }
    // The loop above accounts for 600 requests, a redirect and a refusal for each of the 300
    // files. A total of 900 leaves 300 for the lookups and no room for a retry.
    EXPECT_EQ(curseforge.requests().size(), 900u) << "a lookup, a redirect and a refusal a file";
    EXPECT_EQ(dialogs.logged("Retrying download"), 0);
    EXPECT_TRUE(app().versions->all().empty());
}

// A file named with nothing, or with characters no font draws, is still named readably.
TEST_P(CurseForgeImportWordsTest, AFileWithoutANameOrWithControlCharactersIsNamedReadably) {
    auto& fakes = dialogs.fakes;
    // Serves metadata and no bytes: these files are refused for their names, so the digest and
    // length play no part.
    auto describe = [&](int project, const std::string& name) {
        fakes.serve_metadata(
            project, 1,
            {{"fileName", name},
             {"fileLength", 5},
             {"hashes", {{{"value", digest_hex(DigestAlgorithm::sha1, "bytes")}, {"algo", 1}}}}});
    };
    describe(91, "");
    // The length is given because a plain C string would end at the zero byte. It counts 3 for
    // "nul", 1 for the zero and 8 for "name.jar", 12 in all.
    describe(92, std::string("nul\0name.jar", 12));
    describe(93, "bell\x07/sub.jar");
    start_in_chosen_language();
    const std::string shown = import_as(
        pack({testing::entry(91, 1), testing::entry(92, 1), testing::entry(93, 1)}), "Unnamed");
    // With an empty name there is nothing to quote, so the message falls back on the numbers, file
    // 1 of project 91.
    const std::string unnamed =
        app().trans("curseforge_file_unnamed", {{"file", "1"}, {"project", "91"}});
    // The doubled backslash stands for visible text: the player sees the four characters \x07
    // where the name holds one control byte. The slash in the third name is kept as it is.
    EXPECT_EQ(shown, import_error(app().trans(
                         "curseforge_files_unplaceable",
                         {{"files", unnamed + ", nul\\x00name.jar, bell\\x07/sub.jar"}})));
    // The search is for a single character. Given as a string, the zero byte would be an empty
    // text, which is found in any message.
    EXPECT_EQ(shown.find('\0'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
}

// Runs each of the parameterised tests once per language, so an expected text is built from the
// same translations as the one shown.
INSTANTIATE_TEST_SUITE_P(Languages, CurseForgeImportWordsTest,
                         ::testing::Values(std::string("en_US"), std::string("uk_UA")));

}  // namespace
}  // namespace zv::ui
