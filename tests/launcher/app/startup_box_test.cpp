// The real program on a display of its own, with its list of builds or of accounts in a state
// it cannot read: a folder where the file should be. The start shows a box in the player's
// language that names the file, says why and what to do; once the player closes it the
// launcher ends with status 1, and every file of the player's is as it was. The box itself is
// also built in this process, for each reason and language, and grabbed for review.

#include <csignal>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include "base/process.h"
#include "launcher/app_startup_box.h"
#include "launcher/core/util/util.h"
#include "launcher/storage/unreadable_store.h"
#include "tests/launcher/app/binary_run.h"
#include "tests/launcher/app/virtual_desktop.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::MappedWidget;
using zv::testing::wait_until;

// Hang guards, not timing checks.
constexpr auto BOX_WAIT = std::chrono::seconds(60);
constexpr auto BOX_END_WAIT = std::chrono::seconds(20);

// The real program set up before, in `lang`, with the list `file` a folder of the player's.
struct FolderListRun {
    FolderListRun(const std::string& lang, const std::string& file)
        : data(run.root / ".dev"),
          settings(R"({"setup_wizard_completed": "yes", "lang": ")" + lang + "\"}"),
          store(data / file),
          map_file(run.root / "widgets.tsv") {
        zv::testing::write_file(data / "config.json", settings);
        zv::testing::write_file(store / "notes.txt", "the player's");
    }
    // On the display, mapping its widgets for the test.
    void on(const zv::testing::VirtualDesktop& desktop) {
        run.command.env["QT_QPA_PLATFORM"] = "xcb";
        run.command.env["DISPLAY"] = desktop.display();
        run.command.env["ZARUVAVIVEDIZ_WIDGET_MAP"] = map_file.string();
    }
    std::string log() const { return zv::testing::logs_under(run.root); }
    // The box's text and OK button once shown; nothing when the program ended first.
    std::optional<std::pair<MappedWidget, MappedWidget>> box(ChildProcess& program) const {
        std::optional<MappedWidget> text, ok;
        wait_until(
            [&] {
                for (auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (widget.name() == "startup_error_text") text = widget;
                    if (widget.name() == "startup_error_ok") ok = widget;
                }
                return (text && ok) || program.poll().has_value();
            },
            BOX_WAIT);
        if (!text || !ok) return std::nullopt;
        return std::make_pair(*text, *ok);
    }
    // How the program ended; nothing when it went on (it is then killed).
    static std::optional<int> end_of(ChildProcess& program) {
        const auto status = program.wait_for(BOX_END_WAIT);
        if (!status) {
            program.kill(9);
            program.wait();
        }
        return status;
    }
    // The start ended as a refused start does, and every file of the player's is as it was.
    void expect_a_refused_start_that_changed_nothing() const {
        EXPECT_NE(run.output().find("Fatal startup error: "), std::string::npos) << run.output();
        EXPECT_TRUE(fs::is_directory(store));
        EXPECT_EQ(zv::testing::list_names(store), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(zv::testing::read_text(store / "notes.txt"), "the player's");
        EXPECT_EQ(zv::testing::read_text(data / "config.json"), settings);
        for (const auto& name : zv::testing::list_names(data)) {
            EXPECT_FALSE(name.ends_with(".tmp") || name.find(".bad-") != std::string::npos) << name;
        }
    }
    // The error that refused the start, naming the list, on standard error and in the log.
    void expect_the_error_told() const {
        const std::string error = "read: [Errno 21] Is a directory: '" + store.string() + "'";
        for (const std::string& told : {run.output(), log()}) {
            EXPECT_NE(told.find("Fatal startup error:"), std::string::npos) << told;
            EXPECT_NE(told.find(error), std::string::npos) << told;
        }
    }

    zv::testing::BinaryRun run;
    fs::path data;
    std::string settings;
    fs::path store;
    fs::path map_file;
};

TEST(StartupErrorBox, AListThatIsAFolderIsNamedInABoxAndNothingIsWritten) {
    ZV_NEEDS_VIRTUAL_DESKTOP();
    struct Case {
        const char* file;
        const char* lang;
        const char* reason;  // the words of a folder in the file's place
        const char* button;
    };
    const Case cases[] = {
        {"versions.json", "en_US", "there is a folder where this file should be", "OK"},
        {"profiles.json", "uk_UA", "на місці цього файлу лежить папка", "Гаразд"},
    };
    zv::testing::VirtualDesktop desktop(1280, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FolderListRun start(c.lang, c.file);
        start.on(desktop);
        ChildProcess program = ChildProcess::start(start.run.command);
        const auto box = start.box(program);
        ASSERT_TRUE(box) << "no start-up error box\n" << start.run.output() << start.log();
        const auto& [text, ok] = *box;
        EXPECT_NE(text.text.find(start.store.string()), std::string::npos) << text.text;
        EXPECT_NE(text.text.find(c.reason), std::string::npos) << text.text;
        EXPECT_EQ(ok.text, c.button);

        desktop.click(ok.x + ok.width / 2, ok.y + ok.height / 2);
        const auto status = FolderListRun::end_of(program);
        ASSERT_TRUE(status) << "the launcher went on after the box\n" << start.log();
        EXPECT_EQ(*status, 1);
        start.expect_a_refused_start_that_changed_nothing();
    }
}

// A SIGTERM (a logout, a service manager, kill) or a SIGHUP (the session goes) while the box
// is up ends the start as the box's OK does.
TEST(StartupErrorBox, ASignalWhileTheBoxIsUpEndsTheStartAsItsOkDoes) {
    ZV_NEEDS_VIRTUAL_DESKTOP();
    zv::testing::VirtualDesktop desktop(1280, 800);
    for (const int number : {SIGTERM, SIGHUP}) {
        const std::string name = number == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        FolderListRun start("en_US", "versions.json");
        start.on(desktop);
        ChildProcess program = ChildProcess::start(start.run.command);
        ASSERT_TRUE(start.box(program)) << start.run.output() << start.log();

        program.kill(number);
        const auto status = FolderListRun::end_of(program);
        ASSERT_TRUE(status) << "the box outlived the signal\n" << start.log();
        EXPECT_EQ(*status, 1) << start.run.output();
        EXPECT_NE(start.log().find("Launcher asked to end by " + name), std::string::npos)
            << start.log();
        start.expect_a_refused_start_that_changed_nothing();
        start.expect_the_error_told();
    }
}

// A scripted or headless start has no screen anyone sees: no box waits there for a click, the
// start ends at once as a refused start does.
TEST(StartupErrorBox, WithNoScreenToSeeNoBoxWaitsAndTheStartEnds) {
    for (const char* platform : {"offscreen", "minimal"}) {
        SCOPED_TRACE(platform);
        FolderListRun start("en_US", "versions.json");
        start.run.command.env["QT_QPA_PLATFORM"] = platform;
        ChildProcess program = ChildProcess::start(start.run.command);
        const auto status = FolderListRun::end_of(program);
        ASSERT_TRUE(status) << "the start waited for nobody\n" << start.log();
        EXPECT_EQ(*status, 1) << start.run.output();
        EXPECT_EQ(start.log().find("Start-up error box shown"), std::string::npos) << start.log();
        start.expect_a_refused_start_that_changed_nothing();
        start.expect_the_error_told();
    }
}

// The box as the player sees it, in each language, for each reason; grabbed for review.
TEST(StartupErrorBox, TheBoxNamesTheFileTheReasonAndWhatToDo) {
    struct Case {
        const char* lang;
        const char* file;
        int code;
        const char* words;  // of the reason
    };
    const Case cases[] = {
        {"en_US", "versions.json", EISDIR, "there is a folder where this file should be"},
        {"uk_UA", "profiles.json", EACCES, "не має права читати цей файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        zv::testing::TempHome home;
        util().init(false);
        const fs::path data = util().paths().app_state_dir;
        zv::testing::write_file(data / "config.json",
                                std::string(R"({"lang": ")") + c.lang + "\"}");
        auto box = ui::unreadable_store_box(UnreadableStoreError(c.code, data / c.file));
        box->show();
        zv::testing::settle_events();
        auto* text = box->findChild<QLabel*>("startup_error_text");
        ASSERT_TRUE(text);
        const std::string shown = text->text().toStdString();
        EXPECT_NE(shown.find((data / c.file).string()), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.words), std::string::npos) << shown;
        EXPECT_EQ(box->windowTitle().toStdString(), "ZaruvAvivediz");
        const fs::path shot =
            zv::testing::screenshot_dir() / (std::string("startup_error_box_") + c.lang + ".png");
        EXPECT_TRUE(box->grab().save(QString::fromStdString(shot.string())));
    }
}

}  // namespace
}  // namespace zv
