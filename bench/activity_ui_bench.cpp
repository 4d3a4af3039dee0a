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
#include <string>

#include <fmt/format.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "bench/ui_bench_support.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/pages/activity/activity_panel.h"
#include "launcher/pages/settings/settings_page.h"

namespace {

using zv::bench::Clock;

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

// A fresh app with an operation running and 80 events, on the settings page.
struct World {
    zv::ui::App& app;
    zv::OperationHandle install;
    zv::OperationHandle steps;

    explicit World(zv::bench::UiBench& bench) : app(bench.start_app()) {
        install = app.feedback->begin_operation("Installing Fabric 1.21.4", "install",
                                                "Downloading libraries", 42, 100, true, false);
        // 80 events without 80 snackbars: status changes of a hidden operation.
        steps = app.feedback->begin_operation("Library steps", "download", std::nullopt, 0, 100,
                                              false, false);
        for (int i = 0; i < 80; ++i)
            steps.update(fmt::format("Library {} of 80 checked", i + 1), std::nullopt, std::nullopt,
                         false);
        app.show_settings_page();
        zv::bench::run_loop_for(std::chrono::milliseconds(300));
    }
    ~World() {
        install.finish(std::nullopt, false);
        steps.finish(std::nullopt, false);
    }
    zv::ui::SettingsPage* page() { return dynamic_cast<zv::ui::SettingsPage*>(app.current_page()); }
};

struct Paints {
    double window = 0;
    double panel = 0;
};

Paints idle_paints(World& world, const char* tab, int seconds) {
    click_tab(world.app, tab);
    zv::bench::run_loop_for(std::chrono::seconds(2));
    PaintCounter counter(world.page()->activity_panel().view());
    qApp->installEventFilter(&counter);
    zv::bench::run_loop_for(std::chrono::seconds(seconds));
    qApp->removeEventFilter(&counter);
    return {static_cast<double>(counter.paints), static_cast<double>(counter.panel_paints)};
}

// The longest stretch (ms) the UI loop did not turn while the page scrolled down and back.
double scroll_gap(World& world, bool changing) {
    click_tab(world.app, "activity");
    zv::bench::run_loop_for(std::chrono::milliseconds(700));
    auto* area = shown<QScrollArea>(world.app, "settings_page");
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
    click_tab(world.app, "launcher");
    zv::bench::run_loop_for(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    click_tab(world.app, "activity");
    world.app.window()->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 3, .theme = true, .capture_log = true});
    const int seconds = bench.number(2, 10, 1);

    const std::string panel_idle = "activity panel repaints, idle activity tab (goal 0)";
    const std::string window_idle = "window repaints, idle activity tab (header ring spins)";
    const std::string launcher_idle = "window repaints, idle launcher tab";
    const std::string gap_changing = "longest loop gap scrolling, snapshot changing (ms)";
    const std::string gap_quiet = "longest loop gap scrolling, quiet (ms)";
    const std::string switches = "switch to the activity tab with 80 entries (ms)";
    bench.run_rounds([&](int round) {
        World world(bench);
        const Paints activity = idle_paints(world, "activity", seconds);
        const Paints launcher = idle_paints(world, "launcher", seconds);
        const double changing = scroll_gap(world, true);
        const double quiet = scroll_gap(world, false);
        const double switch_ms = tab_switch_ms(world);
        bench.note(panel_idle, activity.panel);
        bench.note(window_idle, activity.window);
        bench.note(launcher_idle, launcher.window);
        bench.note(gap_changing, changing);
        bench.note(gap_quiet, quiet);
        bench.note(switches, switch_ms);
        fmt::print(
            "round {}: idle {} s on the activity tab: {} panel repaints, {} window repaints "
            "(launcher tab: {}); longest loop gap scrolling 80 entries: {:.1f} ms changing, "
            "{:.1f} ms quiet; switch to the activity tab {:.1f} ms\n",
            round + 1, seconds, activity.panel, activity.window, launcher.window, changing, quiet,
            switch_ms);
    });
    zv::bench::print_table(
        {.title = fmt::format("medians of {} rounds, {} s idle stretches", bench.rounds(), seconds),
         .label_width = 58,
         .value_width = 8,
         .rows = {bench.row(panel_idle, {}, 0), bench.row(window_idle, {}, 0),
                  bench.row(launcher_idle, {}, 0), bench.row(gap_changing), bench.row(gap_quiet),
                  bench.row(switches)}});
    bench.finish();
}
