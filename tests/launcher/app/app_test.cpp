#include "launcher/app.h"
#include "launcher/core/loaders/launcher.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "launcher/application/feedback_service.h"
#include "launcher/application/java_versions_cache.h"
#include "launcher/core/util.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/navigation/sidebar.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

// What the seams saw: exits and Java scans, from whichever thread.
struct Seams {
    std::atomic<int> exits{0};
    std::atomic<int> scans{0};
    std::atomic<bool> scan_fails{false};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> delays;  // guarded by mutex

    AppOptions options() {
        AppOptions out;
        out.exit_process = [this](int) { ++exits; };
        out.sleep = [this](std::chrono::milliseconds delay) {
            std::lock_guard lock(mutex);
            delays.push_back(delay);
        };
        out.java_scanner = [this] {
            ++scans;
            if (scan_fails) throw std::runtime_error("no java here");
            return std::vector<JavaEntry>{};
        };
        out.refresh_accounts = false;
        out.release_check = false;
        out.endpoints = net::Endpoints{};
        out.endpoints->report_service.clear();
        return out;
    }
};

struct AppTest : ::testing::Test {
    fs::path state_dir() { return util().paths().app_state_dir; }
    // Settings written before the application starts.
    void preset(const nlohmann::ordered_json& values) {
        util().init(false);
        zv::testing::write_file(state_dir() / "config.json", values.dump());
    }
    nlohmann::json saved() {
        return nlohmann::json::parse(zv::testing::read_text(state_dir() / "config.json"));
    }
    std::unique_ptr<App> start() {
        auto app = std::make_unique<App>(seams.options());
        app->run();
        return app;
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
    bool warning_shown(App& app, const std::string& text) {
        for (auto* label : app.window()->findChildren<QLabel*>("warning_text")) {
            if (label->isVisible() && label->text().toStdString() == text) return true;
        }
        return false;
    }
    bool save(App& app, const std::string& name) {
        zv::testing::pump_events();
        auto path = zv::testing::screenshot_dir() / ("app_" + name + ".png");
        return app.window()->grab().save(QString::fromStdString(path.string()));
    }

    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    Seams seams;
};

// A page that writes down each moment it sees.
class RecordingPage : public ShellPage {
public:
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

TEST_F(AppTest, OpensCentredWithinTheScreenOnTheHomePage) {
    auto app = start();
    QWidget* window = app->window();
    EXPECT_TRUE(window->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->size(),
              QSize(App::WINDOW_WIDTH, App::WINDOW_HEIGHT).boundedTo(screen.size()));
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(app->current_screen(), "Home");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(button(*app, "sidebar.dest." + std::to_string(i)), nullptr) << i;
    }
    EXPECT_TRUE(button(*app, "sidebar.dest.0")->isChecked());
    EXPECT_NE(log.text().find("Launcher window shown"), std::string::npos);
    // Every service that exists is mirrored onto the core's view.
    EXPECT_TRUE(app->config && app->feedback && app->instance_operations && app->shared_resources &&
                app->content && app->auth && app->profiles && app->versions && app->launcher &&
                app->java_versions && app->didezuvivo_api && app->http &&
                app->device_code_display && app->catalog && app->modrinth_mods);
    EXPECT_EQ(app->config, app->state().config);
    // The registry knows the game and the four mod-loader families.
    for (const char* name : {"minecraft", "fabric", "forge", "neoforge", "quilt"}) {
        EXPECT_NE(app->launcher->get_loader(name), nullptr) << name;
    }
    EXPECT_TRUE(save(*app, "home_collapsed"));
}

TEST_F(AppTest, PagesSeeTheSwitchInOrder) {
    auto app = start();
    std::vector<std::string> trace;
    app->show_page(std::make_unique<RecordingPage>("A", trace));
    app->show_page(std::make_unique<RecordingPage>("B", trace));
    EXPECT_EQ(trace, (std::vector<std::string>{"A.ctor", "A.view", "A.after_show", "B.ctor",
                                               "A.before_hide", "B.view", "B.after_show"}));
    EXPECT_EQ(app->current_screen(), "B");
    app->show_page(std::make_unique<BarePage>());
    EXPECT_EQ(app->current_screen(), "BarePage");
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

TEST_F(AppTest, SidebarClicksSwitchScreensAndTheCollapseIsSaved) {
    auto app = start();
    const std::vector<std::string> screens = {"Home", "VersionsPage", "ModpacksPage",
                                              "SettingsPage"};
    EXPECT_EQ(app->get_sidebar_width(), Sidebar::COLLAPSED_WIDTH);
    for (int i : {1, 2, 3, 0}) {
        button(*app, "sidebar.dest." + std::to_string(i))->click();
        zv::testing::pump_events();
        EXPECT_EQ(app->current_screen(), screens[i]);
        EXPECT_TRUE(button(*app, "sidebar.dest." + std::to_string(i))->isChecked());
        EXPECT_TRUE(save(*app, "collapsed_" + screens[i]));
    }
    button(*app, "sidebar.toggle")->click();
    zv::testing::pump_events();
    EXPECT_EQ(saved()["compact_sidebar"], "no");
    EXPECT_EQ(app->get_sidebar_width(), Sidebar::EXPANDED_WIDTH);
    EXPECT_EQ(visible(*app, "sidebar")->width(), Sidebar::EXPANDED_WIDTH);
    for (int i : {1, 2, 3, 0}) {
        button(*app, "sidebar.dest." + std::to_string(i))->click();
        zv::testing::pump_events();
        EXPECT_TRUE(save(*app, "expanded_" + screens[i]));
    }
    app->set_sidebar_collapsed(true);
    EXPECT_EQ(saved()["compact_sidebar"], "yes");
}

TEST_F(AppTest, StopEndsTheProcessOnceWhateverComesAfter) {
    auto app = start();
    app->stop();
    app->stop();
    app->disconnect();
    ASSERT_TRUE(pump_until([&] { return seams.exits.load() == 1; }));
    zv::testing::pump_events();
    EXPECT_FALSE(app->window()->isVisible()) << "the window is closed gracefully";
    {
        std::lock_guard lock(seams.mutex);
        EXPECT_EQ(seams.delays, std::vector<std::chrono::milliseconds>{App::STOP_EXIT_DELAY});
    }
    const std::string text = log.text();
    const std::string line = "Launcher shutdown requested, terminating background tasks";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("Launcher disconnected"), std::string::npos);
}

TEST_F(AppTest, ClosingTheWindowEndsTheProcessSoon) {
    auto app = start();
    app->window()->close();
    ASSERT_TRUE(pump_until([&] { return seams.exits.load() == 1; }));
    std::lock_guard lock(seams.mutex);
    EXPECT_EQ(seams.delays, std::vector<std::chrono::milliseconds>{App::DISCONNECT_EXIT_DELAY});
    EXPECT_NE(log.text().find("Launcher disconnected, terminating background tasks"),
              std::string::npos);
}

TEST_F(AppTest, ARefusedGameDirectoryIsDroppedFromTheSettings) {
    const fs::path blocker = zv::testing::write_file(home.root() / "blocker", "a file in the way");
    preset({{"minecraft_game_dir", (blocker / "game").string()}, {"lang", "en_US"}});
    auto app = start();
    EXPECT_FALSE(saved().contains("minecraft_game_dir"));
    EXPECT_EQ(saved()["lang"], "en_US");
    EXPECT_NE(app->paths->minecraft_dir, blocker / "game");
}

TEST_F(AppTest, TheJavaListIsRescannedAtFirstStartOnlyWhenDue) {
    struct Case {
        nlohmann::ordered_json settings;
        bool rescan;
    };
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
        zv::testing::TempHome own;
        preset(c.settings);
        seams.scans = 0;
        auto app = start();
        if (c.rescan) {
            ASSERT_TRUE(pump_until([&] { return seams.scans.load() == 1; })) << c.settings;
            EXPECT_TRUE(app->java_versions->needs_refresh());
        }
        app->restart();
        zv::testing::pump_events();
        EXPECT_EQ(seams.scans.load(), c.rescan ? 1 : 0) << c.settings;
        EXPECT_EQ(app->current_screen(), "Home");
    }
}

TEST_F(AppTest, RestartIsRefusedWhileAnInstallRuns) {
    auto app = start();
    app->show_versions_page();
    auto running = app->feedback->begin_operation("Installing", "install");
    auto before = app->feedback;
    app->restart();
    EXPECT_EQ(app->feedback, before);
    EXPECT_TRUE(app->feedback->is_busy());
    EXPECT_EQ(app->current_screen(), "VersionsPage");
    EXPECT_TRUE(pump_until(
        [&] { return warning_shown(*app, app->trans("installation_already_running")); }));
    running.finish(std::nullopt, false);
    app->restart();
    EXPECT_NE(app->feedback, before);
    EXPECT_EQ(app->current_screen(), "Home");
}

// An old worker keeps the stores it started with; its write must not undo the Save.
TEST_F(AppTest, ASaveSurvivesAWriteFromAWorkerOfTheOldContainer) {
    auto app = start();
    std::shared_ptr<Config> old_config = app->config;
    std::shared_ptr<Profiles> old_profiles = app->profiles;
    app->config->set("lang", "uk_UA");
    app->restart();
    old_config->set("launcher_java_versions_last_scan", 12.5);
    EXPECT_EQ(saved()["lang"], "uk_UA");
    EXPECT_EQ(saved()["launcher_java_versions_last_scan"], 12.5);
    EXPECT_EQ(app->config->get_string("lang", ""), "uk_UA");
    EXPECT_EQ(app->trans("home_title"), "Головна");

    ASSERT_EQ(app->profiles->create_profile("Steve", {{"name", "Steve"}}).status, true);
    app->restart();
    EXPECT_TRUE(old_profiles->set_default_profile("Steve"));
    ASSERT_TRUE(app->profiles->get_default_profile());
    EXPECT_EQ(app->profiles->get_default_profile()->at("name"), "Steve");
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

// A failing avatar service answers at once and its answer redraws the sidebar: without the
// interval that would be a loop of fetches.
TEST(SidebarTest, AFailingAvatarIsAskedForOncePerInterval) {
    zv::testing::TempHome home;
    double now = 1000;
    int fetches = 0;
    std::unique_ptr<Sidebar> sidebar;
    std::vector<std::unique_ptr<QWidget>> drawn;
    SidebarSources sources;
    sources.account = [] { return SidebarAccount{"0f0e-uuid", "Steve"}; };
    sources.cached_avatar = [](const std::string&) { return std::optional<std::string>(); };
    sources.clock = [&] { return now; };
    sources.prefetch = [&](const std::string& key, std::function<void()>) {
        EXPECT_EQ(key, "0f0e-uuid");
        ++fetches;
        if (drawn.size() < 10) drawn.emplace_back(sidebar->view());  // the redraw it causes
    };
    sidebar = std::make_unique<Sidebar>(sources);
    for (int i = 0; i < 10; ++i) drawn.emplace_back(sidebar->view());
    EXPECT_EQ(fetches, 1);
    now += Sidebar::PREFETCH_INTERVAL_SEC - 1;
    drawn.emplace_back(sidebar->view());
    EXPECT_EQ(fetches, 1);
    now += 2;
    drawn.emplace_back(sidebar->view());
    EXPECT_EQ(fetches, 2);
    auto* avatar = drawn.back()->findChild<QWidget*>("sidebar.avatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->size(), QSize(24, 24));
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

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

    auto action = std::make_unique<QPushButton>("Act");
    action->setObjectName("page.action");
    HeaderParams params;
    params.subtitle = "only a subtitle";
    params.show_back_btn = true;
    params.actions = {action.get()};
    app->header()->set_params(params);
    for (int i = 0; i < 3; ++i) {
        app->refresh_shell();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    zv::testing::pump_events();
    EXPECT_EQ(shown_child(app->window(), "header.titles"), nullptr)
        << "a subtitle without a title shows no text block";
    EXPECT_EQ(shown_child(app->window(), "page.action"), action.get())
        << "the page's action lives on in the rebuilt bar";
    EXPECT_TRUE(save(*app, "header_actions"));
    auto* back = qobject_cast<QToolButton*>(shown_child(app->window(), "header.back"));
    ASSERT_NE(back, nullptr);
    back->click();
    zv::testing::pump_events();
    EXPECT_EQ(app->current_screen(), "Home");
}

}  // namespace
}  // namespace zv::ui
