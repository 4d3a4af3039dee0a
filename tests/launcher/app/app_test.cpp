/*
 * Runs the whole launcher window in-process against a temporary home and checks what a player
 * would see: pages, sidebar, header, footer, warnings, restarts and shutdown. The fixture writes
 * config.json first, then builds an App whose process exit, sleep, Java scan and network addresses
 * are replaced, so cases can count exits and hold work without leaving the machine. Most waiting
 * is done by pumping the Qt loop until a condition holds, since the application answers through
 * that loop. Cases about the end of the process or a restart hold a worker on a latch and compare
 * the order of the noted steps. The sidebar cases build a Sidebar alone from callbacks, without an
 * App.
 */
#include "launcher/app.h"
#include "launcher/core/loaders/launcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/cancel_token.h"
#include "base/durable_write.h"
#include "base/text.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/ui_sound.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/core/launch/launch_crash_alert.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/product.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/core/qt_loop.h"
#include "launcher/ui/feedback/progress_overlay.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/navigation/sidebar.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::count_of;
using zv::testing::pump_for;
using zv::testing::pump_until;

// What the seams saw: exits and Java scans, from whichever thread.
struct Seams {
    // The counters are atomic because the callbacks may run on worker threads while the test reads
    // them from the loop's thread.
    std::atomic<int> exits{0};
    std::atomic<int> scans{0};
    std::atomic<bool> scan_fails{false};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> delays;  // guarded by mutex

    // The callbacks capture this, so the Seams object must outlive any App built from these
    // options. In the fixture it is a member and the App is a local of the case, which is
    // destroyed first.
    AppOptions options() {
        AppOptions out;
        out.exit_process = [this](int) { ++exits; };
        // Records the requested delay and returns at once, so a case can check which exit delay
        // was chosen without waiting for it.
        out.sleep = [this](std::chrono::milliseconds delay) {
            std::lock_guard lock(mutex);
            delays.push_back(delay);
        };
        out.java_scanner = [this] {
            ++scans;
            // A case sets scan_fails to keep the Java list unsaved. The scan is counted before the
            // throw, so failed scans show in scans as well.
            if (scan_fails) throw std::runtime_error("no java here");
            return std::vector<JavaEntry>{};
        };
        out.refresh_accounts = false;
        out.release_check = false;
        out.endpoints = net::Endpoints{};
        // With this address empty the application holds no reporter, which the opening case
        // checks. A case that wants one sets the address itself.
        out.endpoints->report_service.clear();
        // Tests never reach the avatar services: a closed local port answers at once.
        for (auto& base : out.endpoints->avatar_bases) base = "http://127.0.0.1:9";
        // Nor Modrinth, which the modpack browser searches as soon as it opens.
        out.endpoints->modrinth_api = "http://127.0.0.1:9/v2";
        return out;
    }
};

// Members are built before the constructor's body runs, so preset() already finds the temporary
// home in place. A case that needs other settings calls preset() again before start(), which
// replaces the whole file instead of merging into it.
struct AppTest : ::testing::Test {
    // The first-run wizard has its own tests; here the setup is done unless a case says not.
    AppTest() { preset({}); }
    fs::path state_dir() { return util().paths().app_state_dir; }
    // Settings written before the application starts.
    void preset(nlohmann::ordered_json values) {
        // The paths are initialised before state_dir() is asked for. Cases that open a second
        // TempHome call preset() after it, so the settings are written for the home then in force.
        util().init(false);
        // A default, applied when the case has not given the key, so a case can still start with
        // the wizard pending.
        if (!values.contains("setup_wizard_completed")) values["setup_wizard_completed"] = "yes";
        // A language chosen for the screenshots replaces a "lang" the case passed in, because it
        // is assigned after the case's values.
        if (const auto language = zv::testing::screenshot_language(); !language.empty()) {
            values["lang"] = language;
        }
        zv::testing::write_file(state_dir() / "config.json", values.dump());
    }
    // Reads the file from disk on each call, so it shows what was really saved and not what the
    // running Config holds. A missing or broken file makes parse throw and fails the case.
    nlohmann::json saved() {
        return nlohmann::json::parse(zv::testing::read_text(state_dir() / "config.json"));
    }
    // Returns right after run(), without turning the loop. The window has been asked to show, but
    // its first paint and the answers of workers arrive once the case pumps events.
    std::unique_ptr<App> start() {
        auto app = std::make_unique<App>(seams.options());
        app->run();
        return app;
    }
    // A window whose warnings offer the support chat at a stood-in address.
    std::unique_ptr<App> start_with_support_chat() {
        auto options = seams.options();
        options.endpoints->support_chat_url = "https://chat.example/support";
        auto app = std::make_unique<App>(std::move(options));
        app->run();
        return app;
    }
    // Raises a warning with a report and presses its support link; false when none shows.
    bool click_support_link(App& app) {
        AlertOptions report;
        report.allow_report = true;
        app.feedback->warning("Something failed", report);
        QPushButton* support = nullptr;
        // The assignment inside the predicate keeps the button that ended the wait, and the extra
        // parentheses mark it as intended. On a time-out support is still null and nothing is
        // clicked.
        if (!pump_until([&] { return (support = button(app, "open_discord_support")); })) {
            return false;
        }
        support->click();
        return true;
    }
    // The control on screen: a replaced sidebar lingers hidden until the loop deletes it.
    QPushButton* button(App& app, const std::string& name) {
        for (auto* found : app.window()->findChildren<QPushButton*>(QString::fromStdString(name))) {
            if (found->isVisible()) return found;
        }
        return nullptr;
    }
    QWidget* visible(App& app, const char* name) {
        for (auto* found : app.window()->findChildren<QWidget*>(name)) {
            if (found->isVisible()) return found;
        }
        return nullptr;
    }
    // Compares the whole text, so two messages joined in one warning match only when the caller
    // joins them the same way. Hidden labels are passed over, as a closed warning may linger until
    // the loop deletes it.
    bool warning_shown(App& app, const std::string& text) {
        for (auto* label : app.window()->findChildren<QLabel*>("warning_text")) {
            if (label->isVisible() && label->text().toStdString() == text) return true;
        }
        return false;
    }
    // The warning a game that failed at start leaves, with its log named; a log text given is
    // written there and diagnosed.
    void show_crash_warning(App& app, const std::string& latest_log = "") {
        // Without a log text, best_path names a file that is not written and diagnostic_paths
        // stays empty, so the warning has nothing to diagnose. With one, the same file is both the
        // named log and the diagnosed one.
        LaunchCrashReport report;
        report.game_dir = home.root() / "games" / "fabric";
        report.best_path = report.game_dir / "logs" / "latest.log";
        if (!latest_log.empty()) {
            zv::testing::write_file(report.best_path, latest_log);
            report.diagnostic_paths = {report.best_path};
        }
        report.loader_id = "fabric";
        report.mc_ver = "1.21.1";
        show_launch_crash_alert(make_launch_monitor_host(app), report);
    }
    ::testing::AssertionResult save(App& app, const std::string& name) {
        // The name becomes part of the picture's file name, "home" giving app_home.png, so two
        // calls with the same name share one file. The result carries the check's verdict and is
        // meant for EXPECT_TRUE.
        return zv::testing::checked_window_screenshots(*app.window(), "app_" + name + ".png");
    }

    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    Seams seams;
};

// A page that writes down each moment it sees.
class RecordingPage : public ShellPage {
public:
    // The trace is held by reference and must outlive the page's callbacks. The class has no
    // destructor of its own, so freeing a page adds no entry.
    RecordingPage(std::string name, std::vector<std::string>& trace) : _name(name), _trace(trace) {
        _trace.push_back(_name + ".ctor");
    }
    QWidget* view() override {
        _trace.push_back(_name + ".view");
        return new QWidget;
    }
    void after_show() override { _trace.push_back(_name + ".after_show"); }
    void before_hide() override { _trace.push_back(_name + ".before_hide"); }
    std::string screen_name() const override { return _name; }

private:
    std::string _name;
    std::vector<std::string>& _trace;
};

// Without before_hide or after_show.
class BarePage : public ShellPage {
public:
    QWidget* view() override { return new QWidget; }
    std::string screen_name() const override { return "BarePage"; }
};

// A page whose load is still running when the user leaves it; it writes into itself when the
// load ends, and un-marks its pack whatever happens to the page.
class SlowLoadPage : public ShellPage {
public:
    // Shared between the test, the page and the worker, so all of them can still use it after the
    // page is freed. applied counts results written into the page, and outlived counts the final
    // callback that runs regardless of the page.
    struct Probe {
        std::atomic<bool> release{false};
        std::atomic<bool> freed{false};
        std::atomic<int> applied{0};
        std::atomic<int> outlived{0};
    };

    SlowLoadPage(App& app, std::shared_ptr<Probe> probe)
        : _app(app), _probe(std::move(probe)), _tasks(app.ui_loop()) {}
    // Lets the case tell a page that is merely hidden from one that has been destroyed.
    ~SlowLoadPage() override { _probe->freed = true; }

    QWidget* view() override {
        _label = new QLabel("loading");
        return _label;
    }
    void after_show() override {
        mark_pending(_app, "slow_pack");
        // Three callables with different lifetimes. The work captures the probe alone and the last
        // one captures the application and the probe, so both may run after the page is gone. The
        // middle one captures this, and may run only while the page is alive.
        _tasks.guard().run_blocking(
            [probe = _probe] {
                while (!probe->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return std::string("loaded");
            },
            [this](Outcome<std::string>& result) {
                _text = result.value();
                _label->setText(QString::fromStdString(_text));
                ++_probe->applied;
            },
            [app = &_app, probe = _probe](Outcome<std::string>&) {
                // Must not go through this, since the page may be freed by now. The pack's pending
                // mark belongs to the application and would stay set if it were cleared from the
                // page's own callback.
                unmark_pending(*app, "slow_pack");
                ++probe->outlived;
            });
    }
    // Closing the session here is what keeps the middle callback away from a page that has been
    // left; the case proves it by finding applied still at 0.
    void before_hide() override { _tasks.close(); }
    std::string screen_name() const override { return "SlowLoadPage"; }

private:
    App& _app;
    std::shared_ptr<Probe> _probe;
    PageSessionTasks _tasks;
    QLabel* _label = nullptr;
    std::string _text;
};

// Two switches are needed to free the page: the first hides it and the second destroys it. Only
// then is the load released, so its result arrives when the label and the text it would write to
// no longer exist.
TEST_F(AppTest, ALoadThatEndsAfterItsPageWasFreedTouchesNothingButStillEnds) {
    auto app = start();
    auto probe = std::make_shared<SlowLoadPage::Probe>();
    app->show_page(std::make_unique<SlowLoadPage>(*app, probe));
    EXPECT_EQ(pending_pack_ids(*app).count("slow_pack"), 1u);
    app->show_home_page();
    zv::testing::pump_events();
    EXPECT_FALSE(probe->freed) << "a hidden page is kept until the next switch";
    app->show_versions_page();
    EXPECT_TRUE(probe->freed);

    // From here the worker can finish. Waiting for outlived first makes the check of applied
    // meaningful, because the load has then been fully dealt with.
    probe->release = true;
    ASSERT_TRUE(zv::testing::pump_until([&] { return probe->outlived.load() == 1; }));
    EXPECT_EQ(probe->applied, 0);
    EXPECT_TRUE(pending_pack_ids(*app).empty());
    EXPECT_EQ(app->current_screen(), "VersionsPage");
}

TEST_F(AppTest, OpensCentredWithinTheScreenOnTheHomePage) {
    auto app = start();
    QWidget* window = app->window();
    EXPECT_TRUE(window->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window takes its design size, cut down to the screen where the screen is smaller. A 1000
    // pixel wide screen would give a window at most 1000 wide.
    EXPECT_EQ(window->size(),
              QSize(App::WINDOW_WIDTH, App::WINDOW_HEIGHT).boundedTo(screen.size()));
    // Centred up to the frame the platform draws around a window of the full screen's size.
    const QRect frame = window->frameGeometry();
    // How far the content lies inside its frame. With no frame this is 0, and the centres may then
    // differ by the 1 pixel that integer halving costs.
    const QPoint margin = window->geometry().topLeft() - frame.topLeft();
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), margin.x() + 1);
    EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), margin.y() + 1);
    // The offscreen screen is smaller than the design size, which then fills it: the window
    // is placed on the screen, never a pixel off its top-left edge.
    ASSERT_LT(screen.width(), App::WINDOW_WIDTH);
    EXPECT_EQ(frame.topLeft(), screen.topLeft());
    EXPECT_EQ(app->current_screen(), "Home");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(button(*app, "sidebar.dest." + std::to_string(i)), nullptr) << i;
    }
    EXPECT_TRUE(button(*app, "sidebar.dest.0")->isChecked());
    EXPECT_TRUE(
        pump_until([&] { return log.text().find("Launcher window shown") != std::string::npos; }));
    // Every service that exists is mirrored onto the core's view.
    EXPECT_TRUE(app->config && app->feedback && app->instance_operations && app->shared_resources &&
                app->content && app->auth && app->profiles && app->versions && app->launcher &&
                app->java_versions && app->didezuvivo_api && app->http &&
                app->device_code_display && app->catalog && app->modrinth_mods);
    EXPECT_TRUE(app->version_options && app->modrinth);
    EXPECT_EQ(app->reporter, nullptr) << "no report address, no reporter";
    // The screens reach the world backups themselves, not only the launch's automatic pass.
    ASSERT_TRUE(app->world_backups);
    EXPECT_TRUE(app->world_backups->scan_worlds(*Version::create("No Worlds")).empty());
    // The same object and not an equal copy: a setting changed through one must be seen through
    // the other.
    EXPECT_EQ(app->config, app->state().config);
    // The registry holds every built-in strategy, each under the id its display name gives.
    for (const std::string& id : Launcher::loader_ids()) {
        auto loader = app->launcher->get_loader(id);
        ASSERT_NE(loader, nullptr) << id;
        EXPECT_EQ(loader->get_id(), id);
        // Ties the display name to the id, so renaming a loader on screen without changing its id
        // fails here.
        EXPECT_EQ(ascii_lower(loader->get_name()), id);
    }
    // The loop above would pass with a loader missing from the list, so the number is pinned as
    // well. Adding a strategy means changing it.
    EXPECT_EQ(Launcher::loader_ids().size(), 8u);
    EXPECT_TRUE(save(*app, "home_collapsed"));
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // The widget becomes the counter's parent, so the window frees it and a case can create it
    // with a plain new.
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so counting does not stop the widget from painting.
        return false;
    }
};

// "Shown" is told when the window has painted, not when it was only asked to show; a restart
// rebuilds the window's content and tells it again once that has painted.
TEST_F(AppTest, TabRowsScrollSidewaysUnderTheirOwnRowInANarrowWindow) {
    // The expanded sidebar takes more of the width, which leaves the tab rows less room in the 800
    // pixel window set below.
    preset({{"compact_sidebar", "no"}});
    auto app = start();
    app->window()->resize(800, 600);
    for (const char* scroll_name : {"settings_tabs_scroll", "catalog_tabs_scroll"}) {
        SCOPED_TRACE(scroll_name);
        // The two rows live on different pages, so the name of the scroll area decides which page
        // is opened.
        if (std::string(scroll_name) == "settings_tabs_scroll") {
            app->show_settings_page();
        } else {
            app->show_version_create_page();
        }
        zv::testing::pump_events();
        auto* scroll = qobject_cast<QScrollArea*>(visible(*app, scroll_name));
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // The scrollbar, when it shows, lies under the row, never over its buttons.
        EXPECT_GE(scroll->height(), scroll->widget()->sizeHint().height() + SCROLLBAR_THICKNESS);
        // The row must fit the viewport's height, or the area would need to scroll vertically as
        // well and part of the buttons would be cut off.
        EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height());
        EXPECT_TRUE(save(*app, scroll_name));
    }
}

TEST_F(AppTest, TheShellsNoticesFitTheWindowCentredAtEverySize) {
    preset({{"compact_sidebar", "no"}});
    auto app = start();
    ASSERT_TRUE(pump_until([&] { return visible(*app, "sidebar.title") != nullptr; }));
    auto* title = qobject_cast<QLabel*>(visible(*app, "sidebar.title"));
    ASSERT_NE(title, nullptr);
    // Measures the text in the label's own font against the room inside its margins. A title cut
    // by the layout still returns its full text(), so comparing texts would not notice.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width())
        << "the product name is shown whole";
    EXPECT_TRUE(save(*app, "home_empty_expanded_sidebar"));

    // Climbs from the named text to the Overlay that holds it and compares the centres, allowing 1
    // pixel for rounding. At 1600 by 1000, QRect::center gives (799, 499), so a dialog centred on
    // (800, 500) passes and one at (801, 499) does not.
    auto centred = [&](const char* dialog_text) {
        QWidget* text = visible(*app, dialog_text);
        QWidget* dialog = text;
        while (dialog && !qobject_cast<Overlay*>(dialog)) dialog = dialog->parentWidget();
        // The climb ends with null when the text is not on screen or has no Overlay above it. That
        // is reported as a failure, so the geometry below is not read through a null pointer.
        if (!dialog) return ::testing::AssertionFailure() << "no dialog around " << dialog_text;
        const QPoint middle = dialog->geometry().center();
        const QPoint window = app->window()->rect().center();
        if (std::abs(middle.x() - window.x()) > 1 || std::abs(middle.y() - window.y()) > 1) {
            return ::testing::AssertionFailure()
                   << dialog_text << " at " << middle.x() << "," << middle.y() << ", not "
                   << window.x() << "," << window.y();
        }
        return ::testing::AssertionSuccess();
    };
    // Texts of the tables, so that the pictures read in the language under review.
    app->feedback->warning(app->trans("launch_diagnostic_graphics"));
    ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") != nullptr; }));
    EXPECT_TRUE(centred("warning_text"));
    EXPECT_TRUE(save(*app, "alert"));
    app->window()->resize(1600, 1000);
    zv::testing::pump_events();
    EXPECT_TRUE(centred("warning_text")) << "at 1600x1000";
    // The shortcut's signal is emitted directly, so the case does not depend on the window having
    // keyboard focus. Any shortcut bound to Escape in the window is triggered.
    for (auto* shortcut : app->window()->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::Key_Escape)) emit shortcut->activated();
    }
    ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") == nullptr; }))
        << "Escape presses the warning's Close";

    app->feedback->confirm(app->trans("warning"),
                           app->trans("confirm_delete_version", {{"version", "Fabric 1.21.1"}}),
                           [](bool) {});
    ASSERT_TRUE(pump_until([&] { return visible(*app, "confirm_text") != nullptr; }));
    EXPECT_TRUE(centred("confirm_text"));
    EXPECT_TRUE(save(*app, "confirmation"));
    app->window()->resize(1600, 1000);
    zv::testing::pump_events();
    EXPECT_TRUE(centred("confirm_text")) << "at 1600x1000";
    // The warning before this was closed by Escape; here the page's own close_dialog is used. The
    // next warning is raised only once the old text is gone, so that its check cannot find the
    // wrong dialog.
    close_dialog(*app->page());
    ASSERT_TRUE(pump_until([&] { return visible(*app, "confirm_text") == nullptr; }));

    show_crash_warning(*app);
    ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") != nullptr; }));
    EXPECT_TRUE(centred("warning_text"));
    EXPECT_TRUE(save(*app, "crash_warning"));
}

// The crash warning in either language.
struct AppLanguageTest : AppTest, ::testing::WithParamInterface<const char*> {};

// A log that names more missing mods than the warning lists: the count of the rest reads as
// the chosen language writes numbers.
TEST_P(AppLanguageTest, TheCrashWarningWritesTheCountOfFurtherMissingModsAsTheLanguageDoes) {
    preset({{"lang", GetParam()}});
    auto app = start();
    app->window()->resize(800, 600);
    // This string hides the fixture's log capture of the same name for the rest of the case.
    std::string log;
    // Each line names a different pair, a0 with b0 up to a1240 with b1240, so none can be merged
    // as a repeat. Of the 1241, the text is expected to count 1,233 as further ones, which leaves
    // 8 outside that count.
    for (int i = 0; i < 1241; ++i)
        log += fmt::format("Mod a{0} requires b{0}, which is missing!\n", i);
    show_crash_warning(*app, log);
    ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") != nullptr; }));
    const bool ukrainian = std::string(GetParam()) == "uk_UA";
    const std::string told = app->trans("launch_diagnostic_missing_mod_dependency_more",
                                        {{"mod", "a0"},
                                         {"dependency", "b0"},
                                         {"count", ukrainian ? "1\u202f233" : "1,233"}});
    const auto* text = qobject_cast<QLabel*>(visible(*app, "warning_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->text().toStdString().find(told), std::string::npos)
        << text->text().toStdString();
    EXPECT_TRUE(save(*app, std::string("crash_warning_count") + (ukrainian ? "_uk" : "")));
}

// A log too long to read whole: the middle the reader leaves out may name more, so the count
// of the rest reads as the least there are, in the chosen language's numbers.
TEST_P(AppLanguageTest, ACutLogTellsTheCountOfFurtherMissingModsAsALeastNumber) {
    preset({{"lang", GetParam()}});
    auto app = start();
    app->window()->resize(800, 600);
    std::string log;
    for (int i = 0; i < 1241; ++i)
        log += fmt::format("Mod a{0} requires b{0}, which is missing!\n", i);
    // A line that names no missing mod. Repeating it makes the log long without changing how many
    // pairs it holds.
    const std::string filler = "[12:00:00] [Render thread/INFO]: Loaded a chunk of the world\n";
    while (log.size() <= MAX_ARTIFACT_BYTES) log += filler;
    show_crash_warning(*app, log);
    ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") != nullptr; }));
    const bool ukrainian = std::string(GetParam()) == "uk_UA";
    // Another message key than in the case before, with the same pair and the same number: the
    // start of the log holds all 1241 pairs, and the filler follows them.
    const std::string told = app->trans(
        "launch_diagnostic_missing_mod_dependency_more_at_least",
        {{"mod", "a0"}, {"dependency", "b0"}, {"count", ukrainian ? "1\u202f233" : "1,233"}});
    const auto* text = qobject_cast<QLabel*>(visible(*app, "warning_text"));
    ASSERT_NE(text, nullptr);
    const std::string shown = text->text().toStdString();
    EXPECT_NE(shown.find(told), std::string::npos) << shown;
    // Looks for the words themselves as well, because the check above takes its text from the same
    // table and would pass if the entry lost its "at least".
    EXPECT_NE(shown.find(ukrainian ? "щонайменше 1\u202f233" : "at least 1,233"), std::string::npos)
        << shown;
    EXPECT_TRUE(save(*app, std::string("crash_warning_cut_count") + (ukrainian ? "_uk" : "")));
}

// Runs both cases once per language. They add "_uk" to the picture's name for Ukrainian, so one
// run does not replace the other's pictures.
INSTANTIATE_TEST_SUITE_P(BothLanguages, AppLanguageTest, ::testing::Values("en_US", "uk_UA"));

// The visible controls whose names begin with `prefix` ("content_tab."), in window order.
std::vector<std::string> shown_names(App& app, const std::string& prefix) {
    std::vector<std::string> names;
    for (auto* found : app.window()->findChildren<QWidget*>()) {
        const std::string name = found->objectName().toStdString();
        // rfind with position 0 can match only at the start, so this tests for a prefix. A name
        // already listed is skipped, since a caller that clicks by name would reach the first
        // visible widget twice.
        if (found->isVisible() && name.rfind(prefix, 0) == 0 &&
            std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

// One smallest window whatever is shown: every page, tab and dialog fits it whole with the
// sidebar collapsed and expanded, and no page widens or heightens the window by itself.
TEST_F(AppTest, EveryPageFitsTheOneMinimumWindowAndNoPageResizesIt) {
    // Sets the window to its minimum once and then walks through the screens in both sidebar
    // states. The size is not set again after each page, so a page that pushed the window larger
    // is caught by the next check.
    auto app = start();
    QWidget* window = app->window();
    const QSize least(App::MIN_WINDOW_WIDTH, App::MIN_WINDOW_HEIGHT);
    EXPECT_EQ(window->minimumSize(), least);
    window->resize(least);
    auto build = Version::create("Fabric Minimum");
    build->set_name("Fabric Minimum");
    build->set_version("1.20.1");
    build->set_loader("fabric-loader-0.15-1.20.1");
    build->set_client("fabric");
    build->set_path((app->paths->games_dir / build->version_id()).string());
    // From here on the build is the object the store returned, since that is the one the pages
    // look up by id.
    build = app->versions->add(build);
    // The content manager's screenshots tab needs a picture to offer a preview. At 1920 by 1080 it
    // can test whether the preview scales it down, because the dialog must still fit the minimum
    // window.
    const fs::path shots = fs::path(*build->path()) / "screenshots";
    fs::create_directories(shots);
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((shots / "2024-05-01_12.00.00.png").string())));

    std::string sidebar;
    // Waits for workers first and then handles the events they caused, so the layout is judged
    // with its data loaded. The sidebar text is captured by reference, and the same check
    // therefore names its pictures after the current round.
    auto fits = [&](const std::string& what) {
        SCOPED_TRACE(sidebar + " " + what);
        zv::testing::pump_until_workers_answered();
        zv::testing::pump_events();
        EXPECT_EQ(window->minimumSize(), least);
        EXPECT_EQ(window->size(), least) << "the window changed its size by itself";
        // With both scrollbars hidden, the page fits its area whole. A missing page area is a
        // failure of its own, because these two checks would otherwise be skipped without a word.
        if (auto* area = qobject_cast<QScrollArea*>(visible(*app, "page_scroll"))) {
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the page is too wide";
            EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the page is too high";
        } else {
            ADD_FAILURE() << "no page area";
        }
        EXPECT_TRUE(zv::testing::layout_is_sound(*window));
        EXPECT_TRUE(save(*app, "min_" + sidebar + "_" + what));
    };
    // Buttons and clickable containers (the content manager's tabs) alike.
    auto click = [&](const std::string& name) {
        QWidget* found = pump_for([&] { return visible(*app, name.c_str()); });
        ASSERT_NE(found, nullptr) << name;
        if (auto* button = qobject_cast<QAbstractButton*>(found)) {
            button->click();
        } else {
            zv::testing::click(found, found->rect().center());
        }
    };
    // The chosen tab lies in the visible part of its row, however far along it sits.
    auto in_its_row = [&](const std::string& name) -> ::testing::AssertionResult {
        auto* scroll = qobject_cast<QScrollArea*>(visible(*app, "content_tabs_scroll"));
        QWidget* tab = visible(*app, name.c_str());
        if (!scroll || !tab) return ::testing::AssertionFailure() << "no row or no " << name;
        const QRect at(tab->mapTo(scroll->viewport(), QPoint(0, 0)), tab->size());
        if (scroll->viewport()->rect().contains(at)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " spans " << at.left() << "-" << at.right()
                                             << " of a row showing 0-"
                                             << scroll->viewport()->width() - 1;
    };
    for (bool collapsed : {true, false}) {
        app->set_sidebar_collapsed(collapsed);
        sidebar = collapsed ? "collapsed" : "expanded";
        app->show_home_page();
        fits("home");
        app->show_versions_page();
        fits("versions");
        // Checked with the expanded sidebar, where the bar is at its narrowest. The window is
        // widened to see the texts come back and narrowed again to see them go, which also
        // restores the size the later checks rely on.
        if (!collapsed) {
            // A bar too narrow for the texts shows the actions' icons, the texts as tooltips.
            QPushButton* add = button(*app, "add_version");
            ASSERT_NE(add, nullptr);
            EXPECT_TRUE(add->text().isEmpty());
            EXPECT_EQ(add->toolTip().toStdString(), app->trans("add_version"));
            window->resize(1600, 1000);
            zv::testing::pump_events();
            EXPECT_EQ(add->text().toStdString(), app->trans("add_version"));
            EXPECT_TRUE(add->toolTip().isEmpty());
            window->resize(least);
            zv::testing::pump_events();
            EXPECT_TRUE(add->text().isEmpty());
        }
        app->show_version_create_page();
        fits("version_create");
        app->show_minecraft_components_page();
        fits("components");
        app->show_modpacks_page();
        fits("modpacks");
        app->show_profiles_page();
        fits("profiles");
        app->show_settings_page();
        zv::testing::pump_events();
        // The names are collected as strings before the first click, so the loop does not hold
        // pointers to tabs that a click may rebuild.
        for (const std::string& tab : shown_names(*app, "settings_tab.")) {
            click(tab);
            fits(tab);
        }
        app->show_version_settings_page(build->version_id());
        fits("version_settings");
        app->show_mods_manager_page(build);
        zv::testing::pump_events();
        const auto tabs = shown_names(*app, "content_tab.");
        // Pins the number of tabs, since a tab that failed to appear would simply be left out of
        // the loop below.
        EXPECT_EQ(tabs.size(), 8u);
        for (const std::string& tab : tabs) {
            click(tab);
            fits(tab);
            // Done after the click, because choosing a tab is what must scroll it into view.
            EXPECT_TRUE(in_its_row(tab));
        }
        click("content_tab.screenshots");
        click("screenshot_open_preview");
        ASSERT_TRUE(pump_until([&] { return visible(*app, "screenshot_preview_dialog"); }));
        fits("screenshot_preview");
        click("screenshot_preview_close");
        // The dialog has to be gone before the page changes, or it could still be on screen when
        // the next one is checked.
        ASSERT_TRUE(pump_until([&] { return !visible(*app, "screenshot_preview_dialog"); }));

        app->show_home_page();
        show_crash_warning(*app);
        ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") != nullptr; }));
        fits("home_crash_warning");
        // Leaves no warning behind for the second round, which starts on the home page again.
        close_dialog(*app->page());
        ASSERT_TRUE(pump_until([&] { return visible(*app, "warning_text") == nullptr; }));
    }
}

TEST_F(AppTest, TheWindowIsToldShownOnlyOnceItHasPainted) {
    // Built without start(), because the paint counter must be installed between the construction
    // of the window and run().
    auto app = std::make_unique<App>(seams.options());
    auto* counter = new PaintCounter(app->window());
    // Counts the occurrences of the line in the captured log. The search moves on by one character
    // after each hit, and text is a copy, so lines logged meanwhile do not disturb it.
    auto told = [&] {
        std::size_t count = 0;
        const std::string text = log.text();
        for (auto at = text.find("Launcher window shown"); at != std::string::npos;
             at = text.find("Launcher window shown", at + 1)) {
            ++count;
        }
        return count;
    };
    app->run();
    EXPECT_TRUE(app->window()->isVisible());
    // run() has returned but no event has been handled since, so the line may not be there yet.
    // Pumping before this check would hide a line written too early.
    EXPECT_EQ(told(), 0u) << "asked to show, not painted yet";
    ASSERT_TRUE(pump_until([&] { return told() == 1; }));
    EXPECT_GT(counter->paints, 0);

    const int before = counter->paints;
    app->restart();
    // The same holds for the restart: right after the call the count is still that of the first
    // showing.
    EXPECT_EQ(told(), 1u);
    ASSERT_TRUE(pump_until([&] { return told() == 2; }));
    EXPECT_GT(counter->paints, before);
    // Gives later paints the chance to write the line a third time, which must not happen.
    zv::testing::pump_events();
    EXPECT_EQ(told(), 2u);
}

TEST_F(AppTest, WithAReportAddressOneReporterIsHeld) {
    AppOptions options = seams.options();
    // The address is enough for the reporter to be created, and the application is not even run.
    // Nothing needs to answer at it.
    options.endpoints->report_service = "http://127.0.0.1:9/";
    App app(std::move(options));
    EXPECT_NE(app.reporter, nullptr);
}

TEST_F(AppTest, AlertLinksGoThroughTheAccountsOpener) {
    // The accounts' opener starts xdg-open from the launcher's own search path; the page's
    // opener would not find this one.
    const fs::path bin = home.root() / "bin";
    const fs::path trace = home.root() / "xdg-open.args";
    // The script writes its arguments to a temporary file and then renames it, so the wait below
    // cannot see a half-written trace. It calls /bin/mv by its full path because PATH will hold
    // nothing but the test's folder.
    auto script = zv::testing::write_file(
        bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + trace.string() + ".tmp'\n" +
                              "/bin/mv '" + trace.string() + ".tmp' '" + trace.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Set before the application starts, so that the search path it begins with already leads to
    // the script.
    home.set_env("PATH", bin.string());
    auto app = start_with_support_chat();
    ASSERT_TRUE(app);
    ASSERT_TRUE(click_support_link(*app));
    ASSERT_TRUE(pump_until([&] { return fs::exists(trace); }));
    // The script prints one argument per line, so this exact text also proves that the address
    // arrived as a single argument and with nothing beside it.
    EXPECT_EQ(zv::testing::read_text(trace), "https://chat.example/support\n");
}

// xdg-open is there but has nothing to open the link with (it exits 3): the player is told,
// and the window never waits for it.
TEST_F(AppTest, AnAlertLinkWhoseOpenerFailsIsToldOnScreen) {
    // Put in place before the application is built, like the script in the case above.
    home.put_failing_opener();
    auto app = start_with_support_chat();
    ASSERT_TRUE(app);
    ASSERT_TRUE(click_support_link(*app));
    EXPECT_TRUE(
        pump_until([&] { return warning_shown(*app, app->trans("discord_support_open_failed")); }));
}

TEST_F(AppTest, PagesSeeTheSwitchInOrder) {
    auto app = start();
    std::vector<std::string> trace;
    app->show_page(std::make_unique<RecordingPage>("A", trace));
    app->show_page(std::make_unique<RecordingPage>("B", trace));
    // The new page is constructed while the old one is still shown, then the old one is told to
    // hide, and only after that is the new view built. A page may therefore not expect its
    // predecessor to be closed in its constructor.
    EXPECT_EQ(trace, (std::vector<std::string>{"A.ctor", "A.view", "A.after_show", "B.ctor",
                                               "A.before_hide", "B.view", "B.after_show"}));
    EXPECT_EQ(app->current_screen(), "B");
    app->show_page(std::make_unique<BarePage>());
    EXPECT_EQ(app->current_screen(), "BarePage");
    // BarePage overrides neither hook, so the last entry is still the one B wrote on leaving.
    EXPECT_EQ(trace.back(), "B.before_hide");
    app->show_home_page();
    EXPECT_EQ(app->current_screen(), "Home");
}

TEST_F(AppTest, TheSidebarHighlightFollowsTheScreens) {
    auto app = start();
    struct Case {
        std::function<void()> open;
        std::string screen;
        int selected;
    };
    // The order matters, as each screen is opened from the one before it. The version settings
    // appear twice: after the versions page they keep index 1, while after the profiles page,
    // which has no entry, they keep -1.
    const std::vector<Case> cases = {
        {[&] { app->show_versions_page(); }, "VersionsPage", 1},
        {[&] { app->show_version_settings_page("vanilla"); }, "VersionSettingsPage", 1},
        {[&] { app->show_modpacks_page(); }, "ModpacksPage", 2},
        {[&] { app->show_mods_manager_page(nullptr); }, "ModsManagerPage", 2},
        {[&] { app->show_profiles_page(); }, "ProfilesPage", -1},
        {[&] { app->show_version_settings_page("vanilla"); }, "VersionSettingsPage", -1},
        {[&] { app->show_settings_page(); }, "SettingsPage", 3},
        {[&] { app->show_version_create_page(); }, "VersionCreatePage", 1},
        {[&] { app->show_minecraft_components_page(); }, "MinecraftComponentsPage", 1},
    };
    for (const auto& c : cases) {
        c.open();
        EXPECT_EQ(app->current_screen(), c.screen);
        EXPECT_EQ(app->navigation()->selected_index(), c.selected) << c.screen;
    }
}

// The sidebar's toggle lies on the window's left and bottom edges: its focus ring is drawn a
// few pixels inside, whole, and no part of it falls on the window's last pixels.
TEST_F(AppTest, TheSidebarTogglesFocusRingLiesWhollyInsideTheWindow) {
    auto app = start();
    QWidget* window = app->window();
    // The focus ring needs an active window, so the case waits for the activation before it goes
    // on.
    window->activateWindow();
    ASSERT_TRUE(zv::testing::pump_until([&] { return QApplication::activeWindow() == window; }));
    QPushButton* toggle = button(*app, "sidebar.toggle");
    ASSERT_NE(toggle, nullptr);
    // The keyboard leads once a Tab was pressed.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(window, &tab);
    // Focus is given with the Tab reason, as if the player had reached the toggle by keyboard.
    // Together with the key press above, this is what makes the mark visible.
    toggle->setFocus(Qt::TabFocusReason);
    zv::testing::pump_events();
    auto* mark = toggle->findChild<QWidget*>("focus_mark");
    ASSERT_TRUE(mark && mark->isVisible());
    const QImage shot = window->grab().toImage();
    const QRect area(toggle->mapTo(window, QPoint(0, 0)), toggle->size());
    // The pixel positions below hold only if the toggle touches the left and bottom edges. These
    // two stop the case when the layout changes, rather than let it look in the wrong place.
    ASSERT_EQ(area.left(), 0) << "the toggle starts at the window's left edge";
    ASSERT_EQ(area.bottom(), shot.height() - 1) << "and ends at its bottom edge";
    const QColor ring = to_qcolor(current_theme()->primary_light());
    auto ring_at = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        // Takes the largest difference of the three channels and allows 40, so pixels blended at
        // the ring's edges still count. Against a channel of 200, a value of 165 matches and 150
        // does not.
        return std::max({std::abs(c.red() - ring.red()), std::abs(c.green() - ring.green()),
                         std::abs(c.blue() - ring.blue())}) <= 40;
    };
    int on_edge = 0;
    int inside = 0;
    // The window's last two rows count as edge, and the seven rows above them, from bottom - 8 to
    // bottom - 2, as inside. The two ranges meet without overlapping.
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y : {shot.height() - 1, shot.height() - 2}) on_edge += ring_at(x, y);
        for (int y = area.bottom() - 8; y <= area.bottom() - 2; ++y) inside += ring_at(x, y);
    }
    // The left edge is scanned the same way over columns 0 and 1, for the toggle's whole height.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x : {0, 1}) on_edge += ring_at(x, y);
    }
    EXPECT_EQ(on_edge, 0) << "ring pixels on the window's edges";
    // Finding no ring on the edges would also be true if no ring were drawn. More than half the
    // width in matching pixels shows that the bottom side is really there.
    EXPECT_GT(inside, area.width() / 2) << "the ring's bottom side is drawn inside";
}

TEST_F(AppTest, SidebarClicksSwitchScreensAndTheCollapseIsSaved) {
    auto app = start();
    const std::vector<std::string> screens = {"Home", "VersionsPage", "ModpacksPage",
                                              "SettingsPage"};
    EXPECT_EQ(app->get_sidebar_width(), Sidebar::COLLAPSED_WIDTH);
    // Starts away from Home, which is already open, so that the first click is a real switch, and
    // ends by returning to it.
    for (int i : {1, 2, 3, 0}) {
        button(*app, "sidebar.dest." + std::to_string(i))->click();
        zv::testing::pump_events();
        EXPECT_EQ(app->current_screen(), screens[i]);
        EXPECT_TRUE(button(*app, "sidebar.dest." + std::to_string(i))->isChecked());
        EXPECT_TRUE(save(*app, "collapsed_" + screens[i]));
    }
    button(*app, "sidebar.toggle")->click();
    zv::testing::pump_events();
    // The key stores the compact state, so expanding the sidebar writes "no".
    EXPECT_EQ(saved()["compact_sidebar"], "no");
    EXPECT_EQ(app->get_sidebar_width(), Sidebar::EXPANDED_WIDTH);
    // The value the application reports and the width of the widget on screen are checked
    // separately, since one could change without the other.
    EXPECT_EQ(visible(*app, "sidebar")->width(), Sidebar::EXPANDED_WIDTH);
    for (int i : {1, 2, 3, 0}) {
        button(*app, "sidebar.dest." + std::to_string(i))->click();
        zv::testing::pump_events();
        EXPECT_TRUE(save(*app, "expanded_" + screens[i]));
    }
    // The setter must save just as the click does, not merely redraw.
    app->set_sidebar_collapsed(true);
    EXPECT_EQ(saved()["compact_sidebar"], "yes");
}

TEST_F(AppTest, ALanguageChosenInTheSettingsShowsOnTheNextPageAndInTheSidebar) {
    preset({{"compact_sidebar", "no"}, {"lang", "en_US"}});
    auto app = start();
    button(*app, "sidebar.dest.3")->click();
    // The settings page is built after the click, so the dropdown is waited for. Hidden ones of
    // the same name are skipped.
    auto* language = zv::testing::pump_for([&]() -> DropdownWidget* {
        for (auto* found : app->window()->findChildren<DropdownWidget*>("language")) {
            if (found->isVisible()) return found;
        }
        return nullptr;
    });
    ASSERT_NE(language, nullptr);
    language->combo()->setCurrentIndex(language->combo()->findData("uk_UA"));
    // QComboBox sends activated for a choice made by the user and not for setCurrentIndex, so the
    // signal is emitted here to stand for the player's pick.
    emit language->combo()->activated(language->combo()->currentIndex());
    button(*app, "sidebar.dest.2")->click();
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "ModpacksPage"; }));
    ASSERT_TRUE(pump_until([&] { return visible(*app, "header.title") != nullptr; }));
    EXPECT_EQ(qobject_cast<QLabel*>(visible(*app, "header.title"))->text().toStdString(),
              "Модпаки");
    std::vector<std::string> labels;
    for (auto* label : app->window()->findChildren<QLabel*>("sidebar.dest_label")) {
        if (label->isVisible()) labels.push_back(label->text().toStdString());
    }
    // Compares the complete list in order, so a label left in the old language or a leftover from
    // the previous sidebar fails the case.
    EXPECT_EQ(labels, (std::vector<std::string>{"Головна", "Збірки", "Модпаки", "Налаштування"}));
    // The words for no account fit the sidebar whole; only a player's long name is cut.
    auto* account = qobject_cast<QLabel*>(visible(*app, "sidebar.account_name"));
    ASSERT_NE(account, nullptr);
    // text() would hold the shortened form if the label had been cut to fit, so equality with the
    // translation means it is shown whole.
    EXPECT_EQ(account->text().toStdString(), app->trans("profile_empty"));
    EXPECT_TRUE(save(*app, "language_chosen_in_settings"));
}

TEST_F(AppTest, StopEndsTheProcessOnceWhateverComesAfter) {
    auto app = start();
    // The first call decides. The second stop() and the disconnect() must neither exit again nor
    // add their own delay or log line.
    app->stop();
    app->stop();
    app->disconnect();
    ASSERT_TRUE(pump_until([&] { return seams.exits.load() == 1; }));
    // Lets a second exit, if one were queued, arrive before the checks below.
    zv::testing::pump_events();
    EXPECT_FALSE(app->window()->isVisible()) << "the window is closed gracefully";
    {
        std::lock_guard lock(seams.mutex);
        // Exactly one delay, and the one that belongs to stop(); an entry from disconnect() would
        // make the lists differ.
        EXPECT_EQ(seams.delays, std::vector<std::chrono::milliseconds>{App::STOP_EXIT_DELAY});
    }
    const std::string text = log.text();
    const std::string line = "Launcher shutdown requested, terminating background tasks";
    EXPECT_NE(text.find(line), std::string::npos);
    // The first and the last occurrence are at the same place, which means the line was written
    // once.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("Launcher disconnected"), std::string::npos);
}

TEST_F(AppTest, ClosingTheWindowEndsTheProcessSoon) {
    auto app = start();
    app->window()->close();
    ASSERT_TRUE(pump_until([&] { return seams.exits.load() == 1; }));
    std::lock_guard lock(seams.mutex);
    // Closing the window takes the disconnect path, with its own delay and its own log line,
    // instead of those of stop().
    EXPECT_EQ(seams.delays, std::vector<std::chrono::milliseconds>{App::DISCONNECT_EXIT_DELAY});
    EXPECT_NE(log.text().find("Launcher disconnected, terminating background tasks"),
              std::string::npos);
}

// Steps noted from any thread in the order they happen, and a latch a worker waits on.
// Shared, so a worker that outlives its case still has it.
class Steps {
public:
    void note(const std::string& step) {
        std::lock_guard lock(_mutex);
        _steps.push_back(step);
    }
    bool has(const std::string& step) {
        std::lock_guard lock(_mutex);
        return std::find(_steps.begin(), _steps.end(), step) != _steps.end();
    }
    std::vector<std::string> list() {
        std::lock_guard lock(_mutex);
        return _steps;
    }
    // Unlocks before notifying, so a woken worker does not run straight into the mutex. The latch
    // is not closed again, so later waits pass at once.
    void release() {
        {
            std::lock_guard lock(_mutex);
            _released = true;
        }
        _let_go.notify_all();
    }
    // Bounded: a latch nobody lets go (the end forgot to wait for the work) fails the case
    // with the step "never let go" instead of hanging it.
    void wait_released() {
        // The condition is tested before sleeping as well, so a release() that came first is not
        // missed.
        std::unique_lock lock(_mutex);
        if (!_let_go.wait_for(lock, LATCH_LIMIT, [&] { return _released; })) {
            _steps.push_back("never let go");
        }
    }
    bool released() {
        std::lock_guard lock(_mutex);
        return _released;
    }

private:
    static constexpr auto LATCH_LIMIT = std::chrono::seconds(60);

    std::mutex _mutex;
    std::condition_variable _let_go;
    std::vector<std::string> _steps;  // guarded by _mutex
    bool _released = false;           // guarded by _mutex
};

// Lets the steps' latch go once the application says in its log, from now on, that it waits
// for its workers (or for what `line` names), so held work can end only while the end or the
// restart waits for it.
class ReleaseWhenWaitedFor {
public:
    // The log's length is taken here, in the constructing thread, so a line already written by an
    // earlier round does not count. The constructor must therefore run before the end or restart
    // it watches.
    ReleaseWhenWaitedFor(zv::testing::LogCapture& log, std::shared_ptr<Steps> steps,
                         std::string line = WAITING_FOR_WORK)
        : _steps(std::move(steps)),
          _watch([this, &log, line = std::move(line), from = log.text().size()] {
              while (!_stop && log.text().find(line, from) == std::string::npos) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              // Reached when the line was found and also when the object is destroyed first, so
              // held work is let go either way.
              _steps->release();
          }) {}
    // Stops the watch and joins it, so the thread cannot touch the log or this object afterwards.
    // Leaving the scope opens the latch, so a case has to judge whether the end waited before that
    // point.
    ~ReleaseWhenWaitedFor() {
        _stop = true;
        _watch.join();
    }

    static constexpr char WAITING_FOR_WORK[] = "Waiting for background work to finish";

private:
    std::shared_ptr<Steps> _steps;
    std::atomic<bool> _stop{false};
    // Declared last, because the thread starts in the constructor and uses the two members above
    // straight away.
    std::thread _watch;
};

// The Microsoft token endpoint on 127.0.0.1, holding each request until the steps let go.
struct HeldTokenEndpoint {
    explicit HeldTokenEndpoint(std::shared_ptr<Steps> steps) {
        server.server().Post("/consumers/oauth2/v2.0/token", [steps](const httplib::Request&,
                                                                     httplib::Response& res) {
            // The request stays open until the latch opens, which keeps the refresh that sent it
            // unfinished. "written" is noted just before the answer goes out, so it marks the
            // earliest moment the refresh can end.
            steps->wait_released();
            steps->note("written");
            // Answers with an error, so no new tokens are handed out and the case depends on the
            // order of events alone.
            res.status = 400;
            res.set_header("Connection", "close");
            res.set_content(R"({"error":"temporarily_unavailable"})", "application/json");
        });
        server.start();
    }
    zv::testing::TestHttpServer server;
};

// Work a page began on a worker (a store being rewritten, say), and the start-up refresh of
// the accounts (tokens being stored), belong to the application: the process ends, the
// restarted container starts and the application ends only after it.
TEST_F(AppTest, WorkBegunOnAWorkerFinishesBeforeTheEndOrTheRestart) {
    struct Work {
        const char* name;
        // Starts the work held on the steps' latch; it notes "written" once let go.
        std::function<std::unique_ptr<App>(const std::shared_ptr<Steps>&)> start;
    };
    struct End {
        const char* name;
        std::function<void(std::unique_ptr<App>&, Steps&)> end;
        // Notes "restarted" once the new container stands.
        bool restarts = false;
    };
    const std::vector<Work> works = {
        {"a page's worker",
         [&](const std::shared_ptr<Steps>& steps) {
             AppOptions options = seams.options();
             // Replaces the counting exit with one that notes a step, so the exit's place in the
             // order can be compared with that of the work.
             options.exit_process = [steps](int) { steps->note("exit"); };
             auto app = std::make_unique<App>(std::move(options));
             app->run();
             app->run_blocking(
                 [steps] {
                     steps->wait_released();
                     steps->note("written");
                 },
                 [](std::exception_ptr) {});
             return app;
         }},
        {"the accounts' refresh",
         [&](const std::shared_ptr<Steps>& steps) {
             auto endpoint = std::make_shared<HeldTokenEndpoint>(steps);
             {
                 // A store of its own writes the account before the application starts and is gone
                 // by the end of this block, so the refresh at start-up finds the account on disk.
                 // Its translator returns the key it is given.
                 Profiles store(
                     [](std::string_view key, const Placeholders&) { return std::string(key); },
                     state_dir());
                 EXPECT_TRUE(
                     store
                         .create_profile("Steve", {{"id", "cdb5aee80f904fdda63ba16d38cd6b3b"},
                                                   {"name", "Steve"},
                                                   {"access_token", "game-old"},
                                                   {"refresh_token", "M.R3-old"},
                                                   {"expires_at", 1}})
                         .status);
             }
             AppOptions options = seams.options();
             // The endpoint is captured although the callback does not use it. This keeps the
             // server alive for as long as the application holds the callback, past the end of
             // this function.
             options.exit_process = [steps, endpoint](int) { steps->note("exit"); };
             options.refresh_accounts = true;
             options.endpoints->microsoft_login = endpoint->server.url();
             auto app = std::make_unique<App>(std::move(options));
             app->run();
             return app;
         }},
    };
    const std::vector<End> ends = {
        {"the window closed", [](std::unique_ptr<App>& app, Steps&) { app->window()->close(); }},
        {"a restart", [](std::unique_ptr<App>& app, Steps&) { app->restart(); }, true},
        {"the application's end",
         [](std::unique_ptr<App>& app, Steps& steps) {
             app.reset();
             steps.note("ended");
         }},
    };
    // Tries both kinds of work with all three ends, six rounds in total, each with new steps and a
    // new application.
    for (const auto& work : works) {
        for (const auto& end : ends) {
            SCOPED_TRACE(fmt::format("{}, {}", work.name, end.name));
            auto steps = std::make_shared<Steps>();
            auto app = work.start(steps);
            // A restart replaces the services, so a feedback service other than this one shows
            // that the new container stands.
            auto before = app->feedback;
            {
                ReleaseWhenWaitedFor release(log, steps);
                end.end(app, *steps);
                ASSERT_TRUE(pump_until([&] {
                    // restarts is tested first because the third end has already destroyed the
                    // application, and app is null then.
                    if (end.restarts && app->feedback != before && !steps->has("restarted")) {
                        steps->note("restarted");
                    }
                    // An end noted while the work is still held has not waited for it.
                    const auto order = steps->list();
                    // A round is over with two steps, such as "written" and then "exit". One step
                    // while the latch is still closed can only be an end that did not wait, so the
                    // loop stops there instead of running into its time limit.
                    return order.size() >= 2 || (!order.empty() && !steps->released());
                })) << fmt::format("{}", fmt::join(steps->list(), ", "));
            }
            // Opens the latch whatever happened above, so that a held worker can finish before the
            // application is destroyed.
            steps->release();
            const auto order = steps->list();
            EXPECT_EQ(order.front(), "written") << fmt::format("{}", fmt::join(order, ", "));
            if (app) app.reset();
        }
    }
}

// A restart waits for the work the old pages left on workers without holding the loop: the
// loop turns meanwhile (a worker that needs one answer of it gets it there), and the new
// services start only once that work has ended.
TEST_F(AppTest, ARestartWaitsForTheOldWorkersWithTheLoopTurning) {
    struct Case {
        const char* name;
        bool asks_loop;
        std::vector<std::string> expected;
    };
    // In the first case the worker holds on until the loop has been seen to turn. In the second it
    // cannot finish at all unless the loop answers it.
    const std::vector<Case> cases = {
        {"a worker held until let go", false, {"loop turned", "written", "restarted"}},
        {"a worker that needs one answer of the loop", true, {"answered", "restarted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = std::make_shared<Steps>();
        auto app = start();
        auto before = app->feedback;
        // The work captures the old container's auth by value, so it keeps using that one while
        // the application replaces its services.
        app->run_blocking(
            [steps, auth = app->auth, asks_loop = c.asks_loop] {
                if (!asks_loop) {
                    steps->wait_released();
                    steps->note("written");
                    return;
                }
                // The device-code sign-in opens its dialog this way.
                CancelToken cancel;
                // Called on the worker, and it returns once the dialog has been opened on the
                // loop's thread. If the restart blocked the loop while waiting for this worker,
                // neither could go on.
                auto dialog = auth->device_ui().open_dialog(
                    "ABCD-EFGH", "https://www.microsoft.com/link?otc=ABCD-EFGH", cancel);
                steps->note(dialog ? "answered" : "no dialog");
                auth->device_ui().close_dialog(dialog);
            },
            [](std::exception_ptr) {});
        app->restart();
        // Polled from the test, as nothing reports the restart. It notes the step once and then
        // keeps answering true.
        auto restarted = [&] {
            if (app->feedback != before && !steps->has("restarted")) steps->note("restarted");
            return steps->has("restarted");
        };
        // Asked once before the loop turns. A restart that did not wait would already have
        // replaced the services, and "restarted" would stand first in the list.
        restarted();
        // Posted after restart() has returned, and the latch opens only once this step is noted. A
        // restart that blocked would hold the worker to its limit and put "never let go" in the
        // list.
        if (!c.asks_loop) app->ui_loop()->post([steps] { steps->note("loop turned"); });
        EXPECT_TRUE(pump_until([&] {
            if (steps->has("loop turned")) steps->release();
            return restarted();
        }));
        steps->release();
        EXPECT_EQ(steps->list(), c.expected);
        EXPECT_EQ(app->current_screen(), "Home");
    }
}

// While a restart waits for the old workers the old page is gone: a second restart joins the
// first, a close still ends the process and builds nothing, and a click starts nothing.
TEST_F(AppTest, WhatComesWhileARestartWaitsDoesNoHarm) {
    struct Case {
        const char* name;
        std::function<void(App&)> meanwhile;
        int rebuilds;
        int exits;
        std::string screen_meanwhile;
    };
    // The last fields give the expected rebuilds and exits. A second restart must still rebuild
    // once, while a closed window rebuilds nothing and exits once.
    const std::vector<Case> cases = {
        {"a second restart", [](App& app) { app.restart(); }, 1, 0, ""},
        {"the window closed", [](App& app) { app.window()->close(); }, 0, 1, ""},
        {"a click on the sidebar",
         [](App& app) {
             // The sidebar may be gone by now, in which case the loop finds no button and the
             // click simply does not happen.
             for (auto* button : app.window()->findChildren<QAbstractButton*>("sidebar.dest.1")) {
                 if (button->isVisible()) button->click();
             }
         },
         1, 0, ""},
    };
    const std::string rebuilt = "Launcher restarted";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = std::make_shared<Steps>();
        // The log capture lasts for all rounds, so the earlier count is subtracted to get this
        // round's rebuilds.
        const std::size_t rebuilt_before = count_of(log.text(), rebuilt);
        seams.exits = 0;
        auto app = start();
        auto before = app->feedback;
        app->run_blocking([steps] { steps->wait_released(); }, [](std::exception_ptr) {});
        app->restart();
        c.meanwhile(*app);
        zv::testing::pump_events();
        // With the old page gone and the new one not built, there is no screen name. The click
        // must not have opened one either.
        EXPECT_EQ(app->current_screen(), c.screen_meanwhile);
        steps->release();
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        ASSERT_TRUE(pump_until([&] {
            // A round without a rebuild is finished when its exit has come; one with a rebuild
            // when the services have been replaced.
            return (c.rebuilds == 0 || app->feedback != before) && seams.exits.load() == c.exits;
        }));
        // The wait above stops at the first moment the numbers fit. Pumping once more lets a
        // surplus exit or rebuild show itself.
        zv::testing::pump_events();
        EXPECT_EQ(count_of(log.text(), rebuilt) - rebuilt_before,
                  static_cast<std::size_t>(c.rebuilds));
        EXPECT_EQ(seams.exits.load(), c.exits);
        EXPECT_EQ(app->feedback == before, c.rebuilds == 0);
        EXPECT_EQ(app->current_screen(), c.rebuilds > 0 ? "Home" : "");
    }
}

// A write of kept state that has begun (a store's save on a slow disk) lands before the
// process ends, and before the restarted container reads, however long past the bound it
// takes; a search still out (held until after the end) is left at the bound.
TEST_F(AppTest, AWriteThatHasBegunLandsWhateverTheBoundWhileASearchIsLeftAtIt) {
    struct End {
        const char* name;
        std::function<void(std::unique_ptr<App>&, Steps&)> end;
        bool restarts = false;
    };
    const std::vector<End> ends = {
        {"the window closed", [](std::unique_ptr<App>& app, Steps&) { app->window()->close(); }},
        {"a stop", [](std::unique_ptr<App>& app, Steps&) { app->stop(); }},
        {"a restart", [](std::unique_ptr<App>& app, Steps&) { app->restart(); }, true},
        {"the application's end",
         [](std::unique_ptr<App>& app, Steps& steps) {
             app.reset();
             steps.note("ended");
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        // Two latches with different fates: the write's opens during the end, and the search's
        // stays closed until the end has come, so waiting for the search would be noticed.
        auto write = std::make_shared<Steps>();
        auto search = std::make_shared<Steps>();  // let go only once the end has come
        AppOptions options = seams.options();
        options.exit_process = [write](int) { write->note("exit"); };
        auto app = std::make_unique<App>(std::move(options));
        app->run();
        auto before = app->feedback;
        app->run_blocking([search] { search->wait_released(); }, [](std::exception_ptr) {});
        // A plain thread, not one of the application's workers, so the DurableWrite object is the
        // one thing that tells the application about it. The object lives to the end of the
        // lambda, so "written" is noted before the write counts as over.
        std::thread writer([write] {
            DurableWrite writing;
            write->note("write begun");
            write->wait_released();
            write->note("written");
        });
        // The end must meet a write that has already begun. Without this wait it could come first
        // and find nothing to wait for.
        EXPECT_TRUE(pump_until([&] { return write->has("write begun"); }));
        {
            // Only once the end says the bound has passed and it waits for the write.
            ReleaseWhenWaitedFor release(log, write, "Waiting for a file write to finish");
            end.end(app, *write);
            EXPECT_TRUE(pump_until([&] {
                if (end.restarts && app->feedback != before && !write->has("restarted")) {
                    write->note("restarted");
                }
                // An end noted while the write is still held has not waited for it.
                const auto order = write->list();
                // A good round gives three steps, such as "write begun", "written" and "exit". Two
                // steps with the latch closed mean that the end came while the write was still
                // held.
                return order.size() >= 3 || (order.size() == 2 && !write->released());
            })) << fmt::format("{}", fmt::join(write->list(), ", "));
        }
        // Copied before the latches are opened below, so steps noted during the clean-up do not
        // enter the comparison.
        const auto order = write->list();
        EXPECT_FALSE(search->released()) << "the end waited for the search";
        // Both latches must open before the join, or a failed round would wait out their limit.
        // Both calls are harmless when the latch is open already.
        write->release();
        search->release();
        writer.join();
        ASSERT_GE(order.size(), 2u);
        // Position 0 is "write begun", so the write's end has to come next, ahead of the exit, the
        // restart or the end.
        EXPECT_EQ(order[1], "written") << fmt::format("{}", fmt::join(order, ", "));
        if (app) app.reset();
        // The search's worker was left behind and ends only now. It is awaited here so that it
        // does not reach into the next round.
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
    }
}

// The start-up refresh of the accounts gives up by itself within a few seconds on a service
// that never answers, keeping the account as it was; a restart after that waits for nothing.
TEST_F(AppTest, TheStartUpRefreshGivesUpOnAStalledServiceAndARestartThenWaitsForNothing) {
    auto held = std::make_shared<Steps>();
    auto endpoint = std::make_shared<HeldTokenEndpoint>(held);
    {
        Profiles store([](std::string_view key, const Placeholders&) { return std::string(key); },
                       state_dir());
        EXPECT_TRUE(store
                        .create_profile("Steve", {{"id", "cdb5aee80f904fdda63ba16d38cd6b3b"},
                                                  {"name", "Steve"},
                                                  {"access_token", "game-old"},
                                                  {"refresh_token", "M.R3-old"},
                                                  {"expires_at", 1}})
                        .status);
    }
    AppOptions options = seams.options();
    options.refresh_accounts = true;
    options.endpoints->microsoft_login = endpoint->server.url();
    auto app = std::make_unique<App>(std::move(options));
    app->run();
    // Well before the client's own time-outs (20 s to read, three tries) would end it.
    EXPECT_TRUE(pump_until(
        [&] { return log.text().find("Error refreshing access token") != std::string::npos; },
        std::chrono::seconds(15)))
        << log.text();
    // The endpoint is still holding its request, so the refresh ended by its own limit and not
    // because an answer came.
    EXPECT_FALSE(held->released());
    // The error is logged while the work is still winding up. The restart below may find nothing
    // left to wait for only once the loop reports no work out.
    EXPECT_TRUE(pump_until([&] { return !app->page()->loop()->work_out(); }));
    auto stored = app->profiles->get_profile("Steve");
    // A service that does not answer says nothing about the token, so the account keeps it and is
    // not marked for a new sign-in.
    EXPECT_EQ(stored.value("refresh_token", ""), "M.R3-old");
    EXPECT_FALSE(stored.value("reauth_required", false));

    const std::size_t from = log.text().size();
    auto before = app->feedback;
    app->restart();
    // Checked without pumping: the services are already replaced when restart() returns, which is
    // the difference from a restart that has to wait.
    EXPECT_NE(app->feedback, before) << "the restart waited";
    EXPECT_EQ(log.text().find("Waiting for background work to finish", from), std::string::npos);
    // Lets the endpoint's handler return, as its server is stopped when the case ends.
    held->release();
    app.reset();
}

TEST_F(AppTest, ARefusedGameDirectoryIsDroppedFromTheSettings) {
    // A regular file stands where a folder is needed, so no directory can be created below it
    // whatever the rights of the user running the tests.
    const fs::path blocker = zv::testing::write_file(home.root() / "blocker", "a file in the way");
    preset({{"minecraft_game_dir", (blocker / "game").string()}, {"lang", "en_US"}});
    auto app = start();
    EXPECT_FALSE(saved().contains("minecraft_game_dir"));
    // Only the refused key goes; the rest of the settings must survive the rewrite of the file.
    EXPECT_EQ(saved()["lang"], "en_US");
    EXPECT_NE(app->paths->minecraft_dir, blocker / "game");
}

// One stray byte in a store's file: the window says which list could not be read and where its
// original is kept, in the chosen language; the first change then keeps no second copy.
TEST_F(AppTest, AStoreThatCannotBeReadIsToldWithWhereItsOriginalIsKept) {
    struct Case {
        std::vector<std::string> lists;  // the stores whose file is broken, in the order told
        std::string language;
    };
    // The Ukrainian round leaves config.json intact, because the chosen language is read from that
    // file.
    const Case cases[] = {
        {{"versions", "profiles", "config"}, "en_US"},
        {{"versions", "profiles"}, "uk_UA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        zv::testing::TempHome own;
        preset({{"lang", c.language}});
        for (const auto& list : c.lists) {
            const fs::path file = state_dir() / (list + ".json");
            // The settings keep their real text and the other stores get an empty object. The "x"
            // after the closing brace then makes all of them invalid JSON.
            const std::string text = list == "config" ? zv::testing::read_text(file) : "{}";
            zv::testing::write_file(file, text + "x");
        }
        // Lists the copies kept beside a store's file, so the case can count them before and after
        // the first change.
        auto copies_of = [&](const std::string& list) {
            std::vector<std::string> found;
            for (const auto& name : zv::testing::list_names(state_dir())) {
                if (name.starts_with(list + ".json.bad-")) found.push_back(name);
            }
            return found;
        };
        auto app = start();
        std::string told;
        for (const auto& list : c.lists) {
            const auto copies = copies_of(list);
            ASSERT_EQ(copies.size(), 1u) << list;
            // The messages are expected in a single warning, one per line and in the order of the
            // case's list, as warning_shown compares the whole text.
            if (!told.empty()) told += "\n";
            told += app->trans("store_unreadable_" + list,
                               {{"path", (state_dir() / copies[0]).string()}});
        }
        EXPECT_TRUE(pump_until([&] { return warning_shown(*app, told); })) << told;
        EXPECT_TRUE(save(*app, "store_unreadable_" + c.language));
        // The first save after the failed read. It replaces the broken file, whose original has
        // been kept already, so the number of copies must stay at one.
        app->versions->add(Version::create("Next"));
        EXPECT_EQ(copies_of("versions").size(), 1u);
        ASSERT_TRUE(app->profiles
                        ->create_profile("N", nlohmann::ordered_json{{"name", "N"},
                                                                     {"access_token", "offline"},
                                                                     {"refresh_token", "offline"}})
                        .status);
        EXPECT_EQ(copies_of("profiles").size(), 1u);
        app.reset();
    }
}

// A folder where "config.json" should be: the window says the settings cannot be read and
// why, with no copy made; a change the player makes then is told as not saved, and the
// folder stays as it was.
TEST_F(AppTest, ASettingsFileThatCannotBeReadIsToldWithWhyAndARefusedSaveToo) {
    preset({});
    const fs::path file = state_dir() / "config.json";
    fs::remove(file);
    // Writing a file below the path turns config.json itself into a folder, and one that is not
    // empty. The note inside shows later whether anything in it was touched.
    zv::testing::write_file(file / "notes.txt", "the player's");
    auto app = start();
    const std::string reason = app->trans("store_reason_folder");
    const std::string told =
        app->trans("store_unreadable_config_os",
                   {{"path", file.string()},
                    {"reason", reason},
                    {"remedy", app->trans("store_remedy_folder", {{"path", file.string()}})}});
    EXPECT_TRUE(pump_until([&] { return warning_shown(*app, told); })) << told;

    // The save has to fail, as a folder cannot be replaced by the settings file. The change is
    // expected to end in a second warning.
    app->config->set("compact_sidebar", "no");
    const std::string refused =
        app->trans("settings_save_refused", {{"path", file.string()}, {"error", reason}});
    EXPECT_TRUE(pump_until([&] { return warning_shown(*app, refused); })) << refused;
    EXPECT_EQ(zv::testing::list_names(file), std::vector<std::string>{"notes.txt"});
    // Nothing was read, so there is no original to keep, and no "bad" copy may appear.
    for (const auto& name : zv::testing::list_names(state_dir())) {
        EXPECT_EQ(name.find("config.json.bad-"), std::string::npos) << name;
    }
    app.reset();
}

TEST_F(AppTest, TheJavaListIsRescannedAtFirstStartOnlyWhenDue) {
    struct Case {
        nlohmann::ordered_json settings;
        bool rescan;
    };
    // The second and the fourth case have the same last-scan value, so it is the listed entry that
    // makes the second one due. The first is due through its unreadable scan time and the third
    // through having no list.
    const std::vector<Case> cases = {
        {{{"launcher_java_versions", {{{"Java 17", "/usr/bin/java"}}}},
          {"launcher_java_versions_last_scan", "not a number"}},
         true},
        {{{"launcher_java_versions", {{{"java-runtime-gamma", "/x/java"}}}},
          {"launcher_java_versions_last_scan", 4e12}},
         true},
        {{}, true},
        {{{"launcher_java_versions", {{{"Java 17", "/usr/bin/java"}}}},
          {"launcher_java_versions_last_scan", 4e12}},
         false},
    };
    seams.scan_fails = true;  // a failed scan changes nothing, so the state stays due
    for (const auto& c : cases) {
        // A home for each round, so the settings and any list saved by one case do not reach the
        // next.
        zv::testing::TempHome own;
        preset(c.settings);
        seams.scans = 0;
        auto app = start();
        if (c.rescan) {
            ASSERT_TRUE(pump_until([&] { return seams.scans.load() == 1; })) << c.settings;
            // The scan ran and failed, so the list is still due. That makes the restart below a
            // real test, since a rule based on being due alone would scan again.
            EXPECT_TRUE(app->java_versions->needs_refresh());
        }
        app->restart();
        zv::testing::pump_events();
        // The count stays at 1 after the restart in the due cases, which shows that the scan
        // belongs to the first start and not to every container.
        EXPECT_EQ(seams.scans.load(), c.rescan ? 1 : 0) << c.settings;
        EXPECT_EQ(app->current_screen(), "Home");
    }
}

TEST_F(AppTest, RestartIsRefusedWhileAnInstallRuns) {
    auto app = start();
    app->show_versions_page();
    // Marks the services busy with an install, which is what the restart has to respect. The
    // handle stays open until finish() below.
    auto running = app->feedback->begin_operation("Installing", "install");
    auto before = app->feedback;
    app->restart();
    // Same services, same page and still busy: the refusal must leave everything as it was and
    // only raise the warning.
    EXPECT_EQ(app->feedback, before);
    EXPECT_TRUE(app->feedback->is_busy());
    EXPECT_EQ(app->current_screen(), "VersionsPage");
    EXPECT_TRUE(pump_until(
        [&] { return warning_shown(*app, app->trans("installation_already_running")); }));
    // The start's own background work (its Java scan and the settings save that follows) would
    // rightly hold the next restart back until it ends: let it end first.
    ASSERT_TRUE(pump_until(
        [&] { return !app->page()->loop()->work_out() && !durable_writes_running(); }));
    running.finish(std::nullopt, false);
    app->restart();
    EXPECT_NE(app->feedback, before);
    EXPECT_EQ(app->current_screen(), "Home");
}

// An old worker keeps the stores it started with; its write must not undo the Save.
TEST_F(AppTest, ASaveSurvivesAWriteFromAWorkerOfTheOldContainer) {
    auto app = start();
    // Holding these keeps the first container's stores alive after the restart, as a worker that
    // outlived it would.
    std::shared_ptr<Config> old_config = app->config;
    std::shared_ptr<Profiles> old_profiles = app->profiles;
    app->config->set("lang", "uk_UA");
    app->restart();
    // Written through the old store while the new one is in use. The file must then hold both this
    // value and the language.
    old_config->set("launcher_java_versions_last_scan", 12.5);
    EXPECT_EQ(saved()["lang"], "uk_UA");
    EXPECT_EQ(saved()["launcher_java_versions_last_scan"], 12.5);
    EXPECT_EQ(app->config->get_string("lang", ""), "uk_UA");
    EXPECT_EQ(app->trans("home_title"), "Головна");

    ASSERT_EQ(app->profiles->create_profile("Steve", {{"name", "Steve"}}).status, true);
    app->restart();
    // The second container created Steve, so the old store did not have him when it was loaded. It
    // can set him as default only by taking the newer file into account, and the current store
    // must then see the change.
    EXPECT_TRUE(old_profiles->set_default_profile("Steve"));
    ASSERT_TRUE(app->profiles->get_default_profile());
    EXPECT_EQ(app->profiles->get_default_profile()->at("name"), "Steve");
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

// The sidebar asks the avatar cache on every build (the cache's retry interval keeps a failing
// service from being asked again) and draws the account icon at the avatar's size meanwhile.
TEST(SidebarTest, EveryBuildAsksForTheAccountsAvatar) {
    zv::testing::TempHome home;
    std::vector<std::string> keys;
    SidebarSources sources;
    sources.account = [] { return SidebarAccount{"0f0e-uuid", "Steve"}; };
    // No avatar is cached, so each build has a reason to ask for one and to draw the icon instead.
    sources.cached_avatar = [](const std::string&) { return std::optional<std::string>(); };
    sources.prefetch = [&](const std::string& key, std::function<void()>) { keys.push_back(key); };
    Sidebar sidebar(sources);
    std::vector<std::unique_ptr<QWidget>> drawn;
    for (int i = 0; i < 3; ++i) drawn.emplace_back(sidebar.view());
    // Three builds ask three times with the account's id. Limiting the requests is left to whoever
    // receives them.
    EXPECT_EQ(keys, (std::vector<std::string>(3, "0f0e-uuid")));
    auto* avatar = drawn.back()->findChild<QWidget*>("sidebar.avatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->size(), QSize(24, 24));
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

// Skips hidden widgets of the same name, which a rebuilt header leaves behind until their deletion
// is handled. Returns null when none is on screen.
QWidget* shown_child(QWidget* root, const char* name) {
    for (auto* found : root->findChildren<QWidget*>(name)) {
        if (found->isVisible()) return found;
    }
    return nullptr;
}

TEST_F(AppTest, TheHeaderKeepsThePageActionsAcrossRebuildsAndGoesHomeByDefault) {
    auto app = start();
    app->show_versions_page();
    zv::testing::pump_events();
    auto* title = qobject_cast<QLabel*>(shown_child(app->window(), "header.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), app->trans("builds_title"));
    EXPECT_NE(shown_child(app->window(), "footer"), nullptr);

    // The header takes the button as a child widget while this pointer still owns it. It is
    // declared after app, so it is deleted first and leaves its parent; in the other order it
    // would be deleted twice.
    auto action = std::make_unique<QPushButton>("Act");
    action->setObjectName("page.action");
    HeaderParams params;
    params.subtitle = "only a subtitle";
    params.show_back_btn = true;
    params.actions = {action.get()};
    app->header()->set_params(params);
    for (int i = 0; i < 3; ++i) {
        app->refresh_shell();
        // Carries out the pending deleteLater calls at once. If an old bar still had the page's
        // button as its child, the button would be destroyed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    zv::testing::pump_events();
    EXPECT_EQ(shown_child(app->window(), "header.titles"), nullptr)
        << "a subtitle without a title shows no text block";
    // Compared by address, so a copy of the button in the new bar would not pass.
    EXPECT_EQ(shown_child(app->window(), "page.action"), action.get())
        << "the page's action lives on in the rebuilt bar";
    EXPECT_TRUE(save(*app, "header_actions"));
    auto* back = qobject_cast<QToolButton*>(shown_child(app->window(), "header.back"));
    ASSERT_NE(back, nullptr);
    // The parameters name no action for the back button, so its click shows the default.
    back->click();
    zv::testing::pump_events();
    EXPECT_EQ(app->current_screen(), "Home");
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

QWidget* shown(QWidget* root, const char* name) {
    for (auto* found : root->findChildren<QWidget*>(name)) {
        if (found->isVisible()) return found;
    }
    return nullptr;
}

// Missing data never breaks the chrome: each missing piece has its stand-in.
TEST(SidebarTest, TheBrandAndTheAccountFallBackWhenDataIsMissing) {
    zv::testing::TempHome home;
    const fs::path logo = home.root() / "logo.png";
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(logo.string())));
    const fs::path broken = home.root() / "broken.ico";
    // A file that exists but cannot be decoded, to tell a logo that fails to load from one that is
    // not given.
    zv::testing::write_file(broken, "not a picture");

    struct Case {
        bool expanded;
        std::optional<std::string> logo_path;
        std::string product_name;
        std::optional<SidebarAccount> account;
        bool logo_is_image;
        std::string name_shown;
        std::string account_shown;
    };
    // Covers both widths with a good, a missing and a broken logo. An empty product name falls
    // back to APP_NAME, no account to the translated text, and an account whose name is empty to
    // "Unknown".
    const std::vector<Case> cases = {
        {true, logo.string(), "Shown Name", SidebarAccount{"id-1", "Steve"}, true, "Shown Name",
         "Steve"},
        {true, std::nullopt, "", std::nullopt, false, std::string(APP_NAME), "No account"},
        {true, broken.string(), "", SidebarAccount{"Alex", ""}, false, std::string(APP_NAME),
         "Unknown"},
        {false, logo.string(), "", std::nullopt, true, std::string(APP_NAME), "No account"},
        {false, std::nullopt, "Shown Name", SidebarAccount{"id-1", "Steve"}, false, "Shown Name",
         "Steve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_shown + " / " + c.account_shown);
        auto config = std::make_shared<Config>(Config::in_dir(home.root() / "state"));
        config->set("compact_sidebar", c.expanded ? "no" : "yes");
        int opened = 0;
        SidebarSources sources;
        sources.config = config;
        sources.product_name = c.product_name;
        sources.logo_path = c.logo_path;
        // Translates one key and returns the others unchanged, so a label that went through the
        // wrong key would show the key itself.
        sources.trans = [](const std::string& key) {
            return key == "profile_empty" ? std::string("No account") : key;
        };
        sources.open_profiles = [&] { ++opened; };
        sources.account = [&] { return c.account; };
        Sidebar sidebar(sources);
        sidebar.set_destinations(
            {{"HOME_OUTLINED", "HOME", "Home", {}}, {"LAYERS_OUTLINED", "LAYERS", "Builds", {}}});
        sidebar.set_selected_index(-1);
        // The view has no parent here, so the case owns it and must delete it. It goes before the
        // sidebar it came from, being declared later.
        std::unique_ptr<QWidget> view(sidebar.view());
        view->show();
        zv::testing::pump_events();
        EXPECT_EQ(view->width(), c.expanded ? Sidebar::EXPANDED_WIDTH : Sidebar::COLLAPSED_WIDTH);

        QWidget* brand = view->findChild<QWidget*>("sidebar.logo");
        ASSERT_NE(brand, nullptr);
        // The kind of widget shows which path was taken: a loaded picture is drawn at 40 by 40,
        // while the rocket icon of size 32 replaces a logo that is missing or broken.
        if (c.logo_is_image) {
            ASSERT_NE(qobject_cast<ImageWidget*>(brand), nullptr);
            EXPECT_EQ(brand->size(), QSize(40, 40));
        } else {
            auto* rocket = qobject_cast<IconWidget*>(brand);
            ASSERT_NE(rocket, nullptr);
            EXPECT_EQ(rocket->name(), icons::ROCKET_LAUNCH);
            EXPECT_EQ(rocket->icon_size(), 32);
        }
        auto* title = view->findChild<QLabel*>("sidebar.title");
        auto* account = view->findChild<QWidget*>("sidebar.account");
        ASSERT_NE(account, nullptr);
        if (c.expanded) {
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text().toStdString(), c.name_shown);
            auto* name = view->findChild<QLabel*>("sidebar.account_name");
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text().toStdString(), c.account_shown);
        } else {
            EXPECT_EQ(title, nullptr) << "collapsed, the logo stands alone";
            // Without room for labels the same two texts move into tooltips, so neither is lost
            // when the sidebar is collapsed.
            EXPECT_EQ(brand->toolTip().toStdString(), c.name_shown);
            EXPECT_EQ(account->toolTip().toStdString(), c.account_shown);
        }
        for (int i = 0; i < 2; ++i) {
            auto* dest = view->findChild<QPushButton*>(QString("sidebar.dest.%1").arg(i));
            ASSERT_NE(dest, nullptr);
            EXPECT_FALSE(dest->isChecked()) << "index -1 highlights none";
            // Labels beside the icons exist in the expanded sidebar and are not built at all in
            // the collapsed one.
            EXPECT_EQ(dest->findChild<QLabel*>("sidebar.dest_label") != nullptr, c.expanded);
        }
        zv::testing::click(account, account->rect().center());
        EXPECT_EQ(opened, 1) << "the account block opens the accounts page";
    }
}

// A long name is cut to the expanded column with an ellipsis, never widening the sidebar.
TEST(SidebarTest, ALongAccountNameIsCutToOneLine) {
    zv::testing::TempHome home;
    auto config = std::make_shared<Config>(Config::in_dir(home.root() / "state"));
    config->set("compact_sidebar", "no");
    // 80 of a wide letter, far more than the expanded column can show in one line.
    const std::string long_name(80, 'W');
    SidebarSources sources;
    sources.config = config;
    sources.account = [&] { return SidebarAccount{"id", long_name}; };
    Sidebar sidebar(sources);
    std::unique_ptr<QWidget> view(sidebar.view());
    view->show();
    zv::testing::pump_events();
    auto* name = view->findChild<QLabel*>("sidebar.account_name");
    ASSERT_NE(name, nullptr);
    // U+2026 is the single ellipsis character, so three separate dots would not match. The tooltip
    // checked next still carries the full name.
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(name->toolTip().toStdString(), long_name);
    EXPECT_EQ(view->width(), Sidebar::EXPANDED_WIDTH);
}

TEST_F(AppTest, TheFooterBuildsItsOwnButtonsAndShowsOneCentre) {
    auto app = start();
    zv::testing::pump_events();
    QWidget* window = app->window();
    // Looks at direct children alone, so the result is the control placed in the centre and not a
    // part inside it. Null means that the centre is missing or empty.
    auto centre_content = [&]() -> QWidget* {
        QWidget* centre = shown(window, "footer.center");
        if (!centre) return nullptr;
        for (auto* child : centre->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible()) return child;
        }
        return nullptr;
    };

    auto control = std::make_unique<QLabel>("centre");
    control->setObjectName("page.centre");
    int centre_clicks = 0;
    struct Case {
        std::optional<FooterButton> center_btn;
        bool with_control;
        const char* expected;  // the object name shown in the centre, or none
    };
    // A control given by the page wins over a button, and a button without an icon or action
    // counts as none. The last case has to be the plain button, because the click below goes to
    // whatever is left in the centre.
    const std::vector<Case> cases = {
        {FooterButton{"PLAY_ARROW", [&] { ++centre_clicks; }}, true, "page.centre"},
        {FooterButton{}, false, nullptr},
        {std::nullopt, false, nullptr},
        {FooterButton{"PLAY_ARROW", [&] { ++centre_clicks; }}, false, "footer.center_btn"},
    };
    for (const auto& c : cases) {
        FooterParams params;
        params.center_btn = c.center_btn;
        if (c.with_control) params.center_control = control.get();
        app->footer()->set_params(params);
        zv::testing::pump_events();
        QWidget* content = centre_content();
        if (!c.expected) {
            EXPECT_EQ(content, nullptr);
        } else {
            ASSERT_NE(content, nullptr) << c.expected;
            EXPECT_EQ(content->objectName().toStdString(), c.expected);
        }
    }
    // One click in total: the first case had the same action but showed the control in its place.
    qobject_cast<QToolButton*>(centre_content())->click();
    EXPECT_EQ(centre_clicks, 1);

    struct Side {
        const char* name;
        std::string tooltip;
        std::string screen;
    };
    for (const Side& side :
         {Side{"footer.left_btn", app->trans("settings_title"), "SettingsPage"},
          Side{"footer.right_btn", app->trans("profile_title"), "ProfilesPage"}}) {
        // Set again in each round, since the click at the end of a round opens another page and
        // that page's footer shows neither button.
        app->footer()->set_params({.left_btn = true, .right_btn = true});
        zv::testing::pump_events();
        auto* button = qobject_cast<QToolButton*>(shown(window, side.name));
        ASSERT_NE(button, nullptr) << side.name;
        EXPECT_EQ(button->size(), QSize(26, 26));
        EXPECT_EQ(button->toolTip().toStdString(), side.tooltip);
        EXPECT_TRUE(save(*app, std::string("footer_buttons")));
        button->click();
        zv::testing::pump_events();
        EXPECT_EQ(app->current_screen(), side.screen);
        EXPECT_EQ(shown(window, side.name), nullptr) << "the new page's footer has none";
    }
    // A key without an entry may come back as it is, and the tooltip check would then compare the
    // key with itself. This makes sure that a real text was compared.
    EXPECT_NE(app->trans("profile_title"), "profile_title");
}

// The sidebar's avatar fetch reports back even when the service fails, and that report
// redraws the chrome; the redraw must not start the next fetch.
TEST_F(AppTest, TenRefreshesWithAFailingAvatarServiceFetchOnce) {
    zv::testing::TestHttpServer server;
    std::mutex mutex;
    std::vector<std::string> paths;  // guarded by mutex
    server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            paths.push_back(req.path);
        }
        res.status = 500;
        res.set_header("Connection", "close");  // no idle connection holds the server's stop
        res.set_content("down", "text/plain");
    });
    server.start();
    auto requests = [&] {
        std::lock_guard lock(mutex);
        return paths.size();
    };
    auto options = seams.options();
    // Sends each avatar service to its own path on the local server, /s0, /s1 and so on, so the
    // requests show which service was asked.
    for (std::size_t i = 0; i < options.endpoints->avatar_bases.size(); ++i) {
        options.endpoints->avatar_bases[i] = server.url("/s" + std::to_string(i));
    }
    auto app = std::make_unique<App>(options);
    app->run();
    ASSERT_TRUE(app->profiles->create_profile("Steve", {{"name", "Steve"}, {"id", "0f0e"}}).status);
    ASSERT_TRUE(app->profiles->set_default_profile("Steve"));

    // The account was added after the first drawing, so it is this refresh that builds a sidebar
    // with something to fetch.
    app->refresh_shell();
    auto flush_deletes = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Removes the sidebars that were replaced but not yet deleted, so that exactly one is left to
    // watch.
    flush_deletes();
    const auto sidebars = app->window()->findChildren<QWidget*>("sidebar");
    ASSERT_EQ(sidebars.size(), 1);
    // QPointer turns null when its widget is destroyed, so it can be asked safely after the redraw
    // has deleted the sidebar.
    QPointer<QWidget> drawn = sidebars.front();
    // The failed fetch's report replaces this sidebar.
    ASSERT_TRUE(pump_until([&] {
        flush_deletes();
        return drawn.isNull();
    }));
    // Taken once the failure has been reported, so the count includes all tries of the first
    // fetch.
    const std::size_t first = requests();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(paths.size(), 3u) << "one try per avatar service";
        for (std::size_t i = 0; i < 3; ++i) {
            // The paths must come in the order of the services, which shows that the next one is
            // tried after a failure.
            EXPECT_EQ(paths[i].rfind("/s" + std::to_string(i) + "/", 0), 0u) << paths[i];
        }
    }
    for (int i = 0; i < 10; ++i) {
        app->refresh_shell();
        zv::testing::pump_events();
    }
    // A fetch would be under way by now; waiting longer only makes a fault likelier to show.
    EXPECT_FALSE(pump_until([&] { return requests() > first; }, std::chrono::milliseconds(300)));
    auto* avatar = qobject_cast<IconWidget*>(shown(app->window(), "sidebar.avatar"));
    ASSERT_NE(avatar, nullptr) << "the account icon stands in for the avatar";
    EXPECT_EQ(avatar->name(), icons::ACCOUNT_CIRCLE);
}

// The ring stands once in the bar: last, or where the page listed it itself.
TEST_F(AppTest, TheProgressRingStandsOnceInTheHeader) {
    auto app = start();
    QWidget* ring = app->progressbar()->open_button();
    ASSERT_NE(ring, nullptr);
    auto action = std::make_unique<QPushButton>("Act");
    action->setObjectName("page.action");
    struct Case {
        std::vector<QPointer<QWidget>> actions;
        bool ring_first;
    };
    // With the action alone the ring is added after it. With the ring listed first it must stay
    // there and not be added a second time.
    const std::vector<Case> cases = {{{action.get()}, false}, {{ring, action.get()}, true}};
    for (const auto& c : cases) {
        HeaderParams params;
        params.title = "Ringed";
        params.actions = c.actions;
        app->header()->set_params(params);
        // Two rebuilds, each followed by the deletions, so a ring that was still a child of the
        // old bar would be destroyed with it.
        for (int i = 0; i < 2; ++i) {
            app->refresh_shell();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        zv::testing::pump_events();
        QWidget* bar = zv::testing::pump_for([&] { return shown(app->window(), "header"); });
        ASSERT_NE(bar, nullptr);
        const auto holders = bar->findChildren<QWidget*>("progress_open_button_slot");
        ASSERT_EQ(holders.size(), 1) << "ring first: " << c.ring_first;
        // The ring is one widget that moves from bar to bar, so it must now sit in the slot of the
        // current one. A slot without it would pass the count above.
        EXPECT_EQ(ring->parentWidget(), holders.front());
        QLayout* row = bar->layout();
        EXPECT_EQ(row->indexOf(holders.front()) < row->indexOf(action.get()), c.ring_first);
    }
}

// Every clickable part of the sidebar plays the click sound before it acts.
TEST(SidebarTest, ClicksPlayTheClickSoundFirst) {
    zv::testing::TempHome home;
    auto config = std::make_shared<Config>(Config::in_dir(home.root() / "state"));
    std::vector<std::string> events;
    // The clock handed to the sound service reads this variable, so the case decides how much time
    // passes between clicks.
    double now = 100.0;
    auto sound = std::make_shared<UiSoundService>(
        config, [&](const std::string&) { events.push_back("sound"); }, false,
        [&]() { return now; });
    QWidget window;
    Page* page = new Page(&window);
    // The sound is set on the page and not among the sidebar's sources, so the sidebar has to
    // reach it through the window both belong to.
    page->set_ui_sound(sound);
    auto* layout = new QVBoxLayout(&window);

    SidebarSources sources;
    sources.config = config;
    sources.open_profiles = [&] { events.push_back("profiles"); };
    sources.set_collapsed = [&](bool) { events.push_back("collapse"); };
    Sidebar sidebar(sources);
    sidebar.set_destinations(
        {{"HOME_OUTLINED", "HOME", "Home", [&] { events.push_back("home"); }},
         {"LAYERS_OUTLINED", "LAYERS", "Builds", [&] { events.push_back("builds"); }}});
    QWidget* view = sidebar.view();
    // Adding the view to the layout makes the window its parent, so the window deletes it and the
    // raw pointer must not be.
    layout->addWidget(view);
    window.show();
    zv::testing::pump_events();

    view->findChild<QPushButton*>("sidebar.dest.1")->click();
    EXPECT_EQ(sidebar.selected_index(), 1);
    // Moves the clock on, so that the next click is not taken by the sound service for part of the
    // same moment.
    now += 1;
    QWidget* account = view->findChild<QWidget*>("sidebar.account");
    zv::testing::click(account, account->rect().center());
    now += 1;
    view->findChild<QPushButton*>("sidebar.toggle")->click();
    // Each click gives a pair with the sound in front. Had the action come first, the list would
    // begin with "builds".
    EXPECT_EQ(events, (std::vector<std::string>{"sound", "builds", "sound", "profiles", "sound",
                                                "collapse"}));
}

}  // namespace
}  // namespace zv::ui
