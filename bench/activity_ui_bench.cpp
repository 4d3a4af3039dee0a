// The activity centre in the real launcher window (offscreen, every outside address on a closed
// port of 127.0.0.1), with 80 events and a running operation:
// - repaints of the window while the activity tab sits idle for `seconds`, against the same
//   window on the launcher tab (the goal: none);
// - the longest gap of the UI loop while the page scrolls through the 80 entries and back, once
//   with the operation changing every 100 ms (the panel redraws at each poll) and once quiet;
// - the time the switch to the activity tab takes with the 80 entries.
// Rounds interleave the cases; medians are printed.
//
//   activity_ui_bench [rounds] [seconds]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/util/util.h"
#include "launcher/pages/activity/activity_panel.h"
#include "launcher/pages/settings/settings_page.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Paint events of the whole window, and of the activity panel's own widgets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QPointer<QWidget> panel) : _panel(std::move(panel)) {}
    long paints = 0;
    long panel_paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && _panel && (widget == _panel || _panel->isAncestorOf(widget))) ++panel_paints;
        return false;
    }

private:
    QPointer<QWidget> _panel;
};

template <class W>
W* shown(zv::ui::App& app, const char* name) {
    QCoreApplication::processEvents();
    for (auto* found : app.window()->findChildren<W*>(name)) {
        if (found->isVisible()) return found;
    }
    return nullptr;
}

void click_tab(zv::ui::App& app, const char* tab) {
    if (auto* button = shown<QPushButton>(app, (std::string("settings_tab.") + tab).c_str()))
        button->click();
    QCoreApplication::processEvents();
}

struct World {
    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    std::unique_ptr<zv::ui::App> app;
    zv::OperationHandle install;
    zv::OperationHandle steps;

    World() {
        zv::util().init(false);
        zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                                R"({"setup_wizard_completed": "yes"})");
        app = std::make_unique<zv::ui::App>(zv::bench::quiet_app_options());
        app->run();
        install = app->feedback->begin_operation("Installing Fabric 1.21.4", "install",
                                                 "Downloading libraries", 42, 100, true, false);
        // 80 events without 80 snackbars: status changes of a hidden operation.
        steps = app->feedback->begin_operation("Library steps", "download", std::nullopt, 0, 100,
                                               false, false);
        for (int i = 0; i < 80; ++i)
            steps.update(fmt::format("Library {} of 80 checked", i + 1), std::nullopt, std::nullopt,
                         false);
        app->show_settings_page();
        zv::bench::run_loop_for(std::chrono::milliseconds(300));
    }
    ~World() {
        install.finish(std::nullopt, false);
        steps.finish(std::nullopt, false);
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    zv::ui::SettingsPage* page() {
        return dynamic_cast<zv::ui::SettingsPage*>(app->current_page());
    }
};

struct Paints {
    double window = 0;
    double panel = 0;
};

Paints idle_paints(World& world, const char* tab, int seconds) {
    click_tab(*world.app, tab);
    zv::bench::run_loop_for(std::chrono::seconds(2));
    PaintCounter counter(world.page()->activity_panel().view());
    qApp->installEventFilter(&counter);
    zv::bench::run_loop_for(std::chrono::seconds(seconds));
    qApp->removeEventFilter(&counter);
    return {static_cast<double>(counter.paints), static_cast<double>(counter.panel_paints)};
}

// The longest stretch (ms) the UI loop did not turn while the page scrolled down and back.
double scroll_gap(World& world, bool changing) {
    click_tab(*world.app, "activity");
    zv::bench::run_loop_for(std::chrono::milliseconds(700));
    auto* area = shown<QScrollArea>(*world.app, "settings_page");
    if (!area) return -1;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    QTimer change;
    int tick = 0;
    QObject::connect(&change, &QTimer::timeout, [&] {
        ++tick;
        world.install.update(fmt::format("Downloading libraries {}", tick), 42 + tick % 50, 100);
    });
    if (changing) change.start(100);
    double longest = 0;
    auto last = Clock::now();
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    turn.start(0);
    QEventLoop loop;
    QTimer step;
    int direction = 40;
    bool back = false;
    QObject::connect(&step, &QTimer::timeout, [&] {
        bar->setValue(bar->value() + direction);
        if (!back && bar->value() >= bar->maximum()) {
            back = true;
            direction = -40;
        } else if (back && bar->value() <= 0) {
            loop.quit();
        }
    });
    last = Clock::now();
    step.start(16);
    loop.exec();
    turn.stop();
    change.stop();
    return longest;
}

double tab_switch_ms(World& world) {
    click_tab(*world.app, "launcher");
    zv::bench::run_loop_for(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    click_tab(*world.app, "activity");
    world.app->window()->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::ui::install_toolkit_theme(qt, *zv::ui::current_theme());

    std::vector<double> panel_idle, window_idle, launcher_window_idle, gap_changing, gap_quiet,
        switches;
    for (int round = 0; round < rounds; ++round) {
        World world;
        const Paints activity = idle_paints(world, "activity", seconds);
        const Paints launcher = idle_paints(world, "launcher", seconds);
        const double changing = scroll_gap(world, true);
        const double quiet = scroll_gap(world, false);
        const double switch_ms = tab_switch_ms(world);
        panel_idle.push_back(activity.panel);
        window_idle.push_back(activity.window);
        launcher_window_idle.push_back(launcher.window);
        gap_changing.push_back(changing);
        gap_quiet.push_back(quiet);
        switches.push_back(switch_ms);
        fmt::print(
            "round {}: idle {} s on the activity tab: {} panel repaints, {} window repaints "
            "(launcher tab: {}); longest loop gap scrolling 80 entries: {:.1f} ms changing, "
            "{:.1f} ms quiet; switch to the activity tab {:.1f} ms\n",
            round + 1, seconds, activity.panel, activity.window, launcher.window, changing, quiet,
            switch_ms);
    }
    fmt::print("medians of {} rounds, {} s idle stretches\n", rounds, seconds);
    fmt::print("{:<58} {:>8}\n", "activity panel repaints, idle activity tab (goal 0)",
               median(panel_idle));
    fmt::print("{:<58} {:>8}\n", "window repaints, idle activity tab (header ring spins)",
               median(window_idle));
    fmt::print("{:<58} {:>8}\n", "window repaints, idle launcher tab",
               median(launcher_window_idle));
    fmt::print("{:<58} {:>8.1f}\n", "longest loop gap scrolling, snapshot changing (ms)",
               median(gap_changing));
    fmt::print("{:<58} {:>8.1f}\n", "longest loop gap scrolling, quiet (ms)", median(gap_quiet));
    fmt::print("{:<58} {:>8.1f}\n", "switch to the activity tab with 80 entries (ms)",
               median(switches));
    return 0;
}
