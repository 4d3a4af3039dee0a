// The header's progress ring in the real launcher window (offscreen, every outside address on
// a closed port of 127.0.0.1) while an operation runs and nothing else moves on the home page:
// paint events per second over the whole window, and those of the ring itself, with the
// widgets that were painted most. Rounds of `seconds`; medians are printed.
//
//   header_ring_ui_bench [rounds] [seconds]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/util/util.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

// Paint events of the window's widgets, by widget.
class PaintCounter : public QObject {
public:
    long paints = 0;
    long ring_paints = 0;
    std::map<std::string, long> by_widget;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        if (qobject_cast<zv::ui::ProgressRingWidget*>(watched)) ++ring_paints;
        const std::string name = watched->objectName().toStdString();
        ++by_widget[std::string(watched->metaObject()->className()) +
                    (name.empty() ? "" : " " + name)];
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::ui::install_toolkit_theme(qt, *zv::ui::current_theme());

    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    zv::util().init(false);
    zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                            R"({"setup_wizard_completed": "yes"})");
    auto app = std::make_unique<zv::ui::App>(zv::bench::quiet_app_options());
    app->run();
    // An operation whose sheet stays closed: the ring spins in the header.
    auto install = app->feedback->begin_operation("Installing Fabric 1.21.4", "install",
                                                  "Downloading libraries", 42, 100, true, false);
    zv::bench::run_loop_for(std::chrono::milliseconds(500));

    std::vector<double> window, ring;
    std::map<std::string, long> last_round;
    for (int round = 0; round < rounds; ++round) {
        PaintCounter counter;
        qApp->installEventFilter(&counter);
        zv::bench::run_loop_for(std::chrono::seconds(seconds));
        qApp->removeEventFilter(&counter);
        window.push_back(static_cast<double>(counter.paints) / seconds);
        ring.push_back(static_cast<double>(counter.ring_paints) / seconds);
        last_round = counter.by_widget;
    }
    install.finish(std::nullopt, false);

    fmt::print("{} rounds of {} s, medians\n", rounds, seconds);
    fmt::print("{:<44} {:>8.1f}\n", "window paint events per second", zv::bench::median(window));
    fmt::print("{:<44} {:>8.1f}\n", "ring paint events per second", zv::bench::median(ring));
    std::vector<std::pair<long, std::string>> most;
    for (const auto& [widget, count] : last_round) most.emplace_back(count, widget);
    std::sort(most.rbegin(), most.rend());
    fmt::print("most painted in the last round (per second):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(8, most.size()); ++i) {
        fmt::print("  {:<50} {:>8.1f}\n", most[i].second,
                   static_cast<double>(most[i].first) / seconds);
    }
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
