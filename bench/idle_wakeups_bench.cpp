// How often the UI thread wakes while nothing happens: the real launcher window (offscreen,
// every outside address on a closed port of 127.0.0.1) against a bare Qt window of the same
// size, in one process, rounds interleaved. Counted over each quiet stretch: timer events
// delivered on the UI thread and wake-ups of its event dispatcher.
//
//   idle_wakeups_bench [rounds] [seconds]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

struct Counts {
    double timers_per_second = 0;
    double wakes_per_second = 0;
};

class TimerCounter : public QObject {
public:
    long timers = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++timers;
        return false;
    }
};

// Counts over `seconds` of quiet, after a settling pause for start-up's own tasks.
Counts count_idle(int seconds) {
    zv::bench::run_loop_for(std::chrono::seconds(2));
    TimerCounter counter;
    long wakes = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    auto connection =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakes; });
    qApp->installEventFilter(&counter);
    zv::bench::run_loop_for(std::chrono::seconds(seconds));
    qApp->removeEventFilter(&counter);
    QObject::disconnect(connection);
    // The quit timer of the stretch itself is one of them.
    return {static_cast<double>(counter.timers - 1) / seconds,
            static_cast<double>(wakes) / seconds};
}

Counts launcher_window(int seconds) {
    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    auto app = std::make_unique<zv::ui::App>(zv::bench::quiet_app_options());
    app->run();
    Counts out = count_idle(seconds);
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

Counts bare_window(int seconds) {
    QLabel label("hello");
    label.resize(zv::ui::App::WINDOW_WIDTH, zv::ui::App::WINDOW_HEIGHT);
    label.show();
    return count_idle(seconds);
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

    std::vector<double> app_timers, app_wakes, bare_timers, bare_wakes;
    for (int round = 0; round < rounds; ++round) {
        Counts app = launcher_window(seconds);
        Counts bare = bare_window(seconds);
        app_timers.push_back(app.timers_per_second);
        app_wakes.push_back(app.wakes_per_second);
        bare_timers.push_back(bare.timers_per_second);
        bare_wakes.push_back(bare.wakes_per_second);
        fmt::print(
            "round {}: launcher {:.1f} timer events/s, {:.1f} wakes/s; bare window {:.1f} "
            "timer events/s, {:.1f} wakes/s\n",
            round + 1, app.timers_per_second, app.wakes_per_second, bare.timers_per_second,
            bare.wakes_per_second);
    }
    fmt::print("idle over {} s, medians of {} rounds (goal: a few wakes a second)\n", seconds,
               rounds);
    fmt::print("{:<16} {:>16} {:>10}\n", "window", "timer events/s", "wakes/s");
    fmt::print("{:<16} {:>16.1f} {:>10.1f}\n", "launcher", median(app_timers), median(app_wakes));
    fmt::print("{:<16} {:>16.1f} {:>10.1f}\n", "bare Qt window", median(bare_timers),
               median(bare_wakes));
    fmt::print("launcher / bare: wakes {:.1f}x\n",
               median(app_wakes) / std::max(median(bare_wakes), 0.1));
    return 0;
}
