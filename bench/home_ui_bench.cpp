// The home page of the real application, offscreen in a window of the launcher's size
// (1280 x 800):
// - the switch to the home page with 100 builds (from the builds list and back, rounds
//   alternating), from the call to the first paint of its grid;
// - with 1,000 builds, the first paint after the switch, and the longest gap of a 10 ms
//   heartbeat while the grid scrolls to its end as a fast fling does (240 px a frame).
// Every tenth build carries its own picture as Base64 data, the others the packaged one.
// Medians over the rounds.
//
//   home_ui_bench [rounds]

#include <string>

#include <fmt/format.h>
#include <QScrollBar>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/pages/home/home_page.h"
#include "launcher/ui/layout/lazy_view.h"

namespace {

using namespace zv::ui;
using zv::bench::Clock;

void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Home* home_page(App& app) { return dynamic_cast<Home*>(app.current_page()); }

// Starts the app over a home holding `count` builds, every outside address closed.
App& start_with_builds(zv::bench::UiBench& bench, int count) {
    App& app = bench.start_app({.prepare = [count](const std::filesystem::path& state) {
        nlohmann::ordered_json builds = nlohmann::ordered_json::object();
        const std::string picture = zv::testing::png_base64(64, 64, QColor(40, 160, 90));
        for (int i = 0; i < count; ++i) {
            const std::string key = fmt::format("build_{:04}", i + 1);
            nlohmann::ordered_json record = {{"name", fmt::format("Build {}", i + 1)},
                                             {"version", "1.20.1"},
                                             {"client", i % 3 ? "Fabric" : "Vanilla"}};
            if (i % 10 == 0) record["image"] = picture;
            builds[key] = record;
        }
        zv::testing::write_file(state / "versions.json", builds.dump());
    }});
    // The launcher's own size, also where the offscreen screen is smaller.
    app.window()->resize(App::WINDOW_WIDTH, App::WINDOW_HEIGHT);
    settle();
    return app;
}

// Switches to the home page and answers the time until its grid was first painted.
double switch_to_home(App& app) {
    const auto start = Clock::now();
    app.show_home_page();
    Home* page = home_page(app);
    if (!page || !page->grid()) return -1;
    zv::bench::PaintWatch watch(page->grid()->viewport());
    zv::bench::pump_until([&] { return watch.painted; }, std::chrono::seconds(30));
    return zv::bench::ms_since(start);
}

constexpr int FLING_STEP = 240;

// Scrolls the grid to its end, noting the heartbeat's gaps.
zv::bench::LoopGaps fling(App& app) {
    Home* page = home_page(app);
    if (!page || !page->grid()) return {-1, -1, -1};
    QScrollBar* bar = page->grid()->verticalScrollBar();
    return zv::bench::loop_gaps([bar] {
        if (bar->value() >= bar->maximum()) return false;
        bar->setValue(bar->value() + FLING_STEP);
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7, .theme = true});
    const std::string switch_100 = "switch to home, 100 builds, to first paint";
    const std::string paint_1000 = "switch to home, 1000 builds, to first paint";
    const std::string gap_1000 = "longest loop gap scrolling 1000 builds";
    const std::string gap_cpu_1000 = "  UI-thread CPU within that gap";
    const std::string max_cpu_1000 = "  most UI-thread CPU between two beats";
    // From the builds list to the home page, the loop settled before and after.
    const auto note_switch = [&](App& app, const std::string& measure) {
        app.show_versions_page();
        settle();
        bench.note(measure, switch_to_home(app));
        settle();
    };
    {
        App& app = start_with_builds(bench, 100);
        bench.run_rounds([&](int) { note_switch(app, switch_100); });
    }
    {
        App& app = start_with_builds(bench, 1000);
        bench.run_rounds([&](int) {
            note_switch(app, paint_1000);
            const zv::bench::LoopGaps scrolled = fling(app);
            bench.note(gap_1000, scrolled.longest);
            bench.note(gap_cpu_1000, scrolled.cpu_in_longest);
            bench.note(max_cpu_1000, scrolled.max_cpu);
        });
    }
    zv::bench::print_table(
        {.title = fmt::format("{} rounds, medians", bench.rounds()),
         .header = {"measure", "ms", "goal"},
         .goal_width = 8,
         .rows = {bench.row(switch_100, "<= 100"), bench.row(paint_1000, "<= 150"),
                  bench.row(gap_1000, "<= 50"), bench.row(gap_cpu_1000), bench.row(max_cpu_1000)}});
    // The launcher's own workers may still run; end as the program does.
    bench.finish();
}
