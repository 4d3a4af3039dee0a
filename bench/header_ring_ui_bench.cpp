// The header's progress ring in the real launcher window (offscreen, every outside address on
// a closed port of 127.0.0.1) while an operation runs and nothing else moves on the home page:
// paint events per second over the whole window, and those of the ring itself, with the
// widgets that were painted most. Rounds of `seconds`; medians are printed.
//
//   header_ring_ui_bench [rounds] [seconds]

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/ui_bench_support.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/ui/controls/controls.h"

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
    zv::bench::UiBench bench(argc, argv, {.rounds = 3, .theme = true, .capture_log = true});
    const int seconds = bench.number(2, 5, 1);
    zv::ui::App& app = bench.start_app();
    // An operation whose sheet stays closed: the ring spins in the header.
    auto install = app.feedback->begin_operation("Installing Fabric 1.21.4", "install",
                                                 "Downloading libraries", 42, 100, true, false);
    zv::bench::run_loop_for(std::chrono::milliseconds(500));

    const std::string window = "window paint events per second";
    const std::string ring = "ring paint events per second";
    std::map<std::string, long> last_round;
    bench.run_rounds([&](int) {
        PaintCounter counter;
        qApp->installEventFilter(&counter);
        zv::bench::run_loop_for(std::chrono::seconds(seconds));
        qApp->removeEventFilter(&counter);
        bench.note(window, static_cast<double>(counter.paints) / seconds);
        bench.note(ring, static_cast<double>(counter.ring_paints) / seconds);
        last_round = counter.by_widget;
    });
    install.finish(std::nullopt, false);

    zv::bench::print_table(
        {.title = fmt::format("{} rounds of {} s, medians", bench.rounds(), seconds),
         .value_width = 8,
         .rows = {bench.row(window), bench.row(ring)}});
    std::vector<std::pair<long, std::string>> most;
    for (const auto& [widget, count] : last_round) most.emplace_back(count, widget);
    std::sort(most.rbegin(), most.rend());
    fmt::print("most painted in the last round (per second):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(8, most.size()); ++i) {
        fmt::print("  {:<50} {:>8.1f}\n", most[i].second,
                   static_cast<double>(most[i].first) / seconds);
    }
    bench.finish();
}
