/*
 * Gives content tab tests a running application, one Fabric build on disk and helpers that find
 * and click controls by object name. A test calls start() first, since the build's path and the
 * window come from the application. Lookups go through all(), which sees only visible widgets, and
 * the waiting helpers pump events until a condition holds. Registered game processes are kept in
 * the world so that its destructor can end them.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "base/process.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/pages/mods_manager/content_tab_host.h"
#include "tests/launcher/pages/page_fixture.h"

namespace zv::testing {

// The real application with one build whose folder lies under the builds' folder, and the
// ways a test drives the content manager's tab bodies.
struct ContentTabsWorld {
    // Stored before start(), so that the application comes up with the setup wizard already done.
    ContentTabsWorld() { page.preset(R"({"setup_wizard_completed": "yes"})"); }
    ~ContentTabsWorld() {
        // Each process is killed, then waited for, and its registration is released under the key
        // it was stored with.
        for (auto& game : games) {
            game.first->child().kill();
            game.first->wait();
            Game::release_process(game.second);
        }
        // Members are destroyed in reverse order, so without this the games and the build would go
        // before the application.
        app.reset();
    }

    void start() {
        app = page.start();
        build = Version::create("Tab Build");
        build->set_name("Tab Build");
        build->set_version("1.21.1");
        build->set_client("fabric");
        build->set_path((app->paths->games_dir / build->version_id()).string());
        // From here on the tests use the object the store answers with.
        build = app->versions->add(build);
        std::filesystem::create_directories(build_dir());
    }
    std::filesystem::path build_dir() const { return *build->path(); }

    // A real process registered as the build's running game until the test ends.
    void run_game() {
        ProcessCommand sleeper;
        sleeper.argv = {"/bin/sleep", "60"};
        sleeper.env = {{"PATH", "/usr/bin:/bin"}};
        sleeper.output = OutputMode::discard;
        auto process = std::make_shared<GameProcess>(ChildProcess::start(sleeper));
        // The key comes from the build's folder, so start() must have run.
        const std::string key = Game::launch_key(build_dir());
        Game::register_process(key, process);
        games.emplace_back(process, key);
    }

    // Every visible control of that name, top first.
    template <class W = QWidget>
    std::vector<W*> all(const std::string& name) {
        // Pending events run first, so that widgets just shown or hidden are counted correctly.
        QCoreApplication::processEvents();
        std::vector<W*> found;
        for (auto* widget : app->window()->findChildren<W*>(QString::fromStdString(name))) {
            if (widget->isVisible()) found.push_back(widget);
        }
        // Positions are mapped to the window because the widgets may have different parents.
        // Controls at the same height keep the order in which they were found.
        std::stable_sort(found.begin(), found.end(), [this](W* a, W* b) {
            return a->mapTo(app->window(), QPoint(0, 0)).y() <
                   b->mapTo(app->window(), QPoint(0, 0)).y();
        });
        return found;
    }
    std::vector<std::string> texts(const std::string& name) {
        std::vector<std::string> out;
        for (auto* label : all<QLabel>(name)) out.push_back(label->text().toStdString());
        return out;
    }
    QWidget* first(const std::string& name) {
        auto found = all(name);
        return found.empty() ? nullptr : found.front();
    }
    bool click_first(const std::string& name) {
        QWidget* widget = first(name);
        if (!widget) return false;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        return true;
    }
    // Answers the open yes/no question.
    bool answer(bool yes) {
        // The question may open a little later, so its button is awaited; false means that it
        // never appeared.
        if (!pump_until([&] { return first(yes ? "yes" : "no") != nullptr; })) return false;
        return click_first(yes ? "yes" : "no");
    }
    bool notice(const std::string& text) {
        return pump_until([&] { return PageWorld::notice_shown(*app, text); });
    }

    PageWorld page;
    std::unique_ptr<ui::App> app;
    std::shared_ptr<Version> build;
    std::vector<std::pair<std::shared_ptr<GameProcess>, std::string>> games;
};

}  // namespace zv::testing
