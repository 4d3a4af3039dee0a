// The builds list in the real application, offscreen: the page switch to it with 100 builds
// (build + first paint of the list), and with 1,000 builds the first paint and the longest gap
// of a 10 ms heartbeat timer while the list is flung to its end (240 px a frame) and back.
// The anchor is the switch to a page that shows nothing (the shell's placeholder page, empty):
// what every switch costs before the list's own work. Half the builds carry their own
// picture as Base64 data, as a picked file is stored. Rounds interleave the anchor and the
// list; medians are printed.
//
//   builds_list_ui_bench [rounds]

#include <string>

#include <fmt/format.h>
#include <QScrollBar>

#include "bench/ui_bench_support.h"
#include "launcher/domain/version.h"
#include "launcher/pages/versions/versions_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/layout/lazy_view.h"

namespace {

using namespace zv::ui;
using zv::bench::Clock;

constexpr int FLING_STEP = 240;

void add_builds(App& app, int from, int to) {
    for (int i = from; i < to; ++i) {
        auto version = zv::Version::create("Build " + std::to_string(i + 1));
        version->set_name("Build " + std::to_string(i + 1));
        version->set_version("1.21.1");
        version->set_client(i % 3 ? "fabric" : "forge");
        if (i % 2)
            version->set_image(
                zv::testing::png_base64(96, 96, QColor::fromHsv(i * 37 % 360, 160, 200)));
        app.versions->add(version);
    }
}

// The time from the switch until the new page's area was painted once.
double switch_and_paint(App& app, bool to_list) {
    const auto start = Clock::now();
    if (to_list) {
        app.show_versions_page();
    } else {
        zv::bench::show_empty_page(app);
    }
    QWidget* target = nullptr;
    if (auto* page = dynamic_cast<VersionsPage*>(app.current_page())) {
        target = page->list()->viewport();
    } else {
        for (auto* area : app.window()->findChildren<QWidget*>("page_area")) {
            if (!area->isHidden()) target = area;
        }
    }
    zv::bench::PaintWatch watch(target);
    zv::bench::pump_until([&] { return !target || watch.painted; }, std::chrono::seconds(30));
    return zv::bench::ms_since(start);
}

// The longest loop gap while the shown list is flung to its end and back to its start.
double fling_gap(App& app) {
    auto* page = dynamic_cast<VersionsPage*>(app.current_page());
    if (!page) return -1;
    QScrollBar* bar = page->list()->verticalScrollBar();
    int direction = 1;
    return zv::bench::longest_loop_gap([&] {
        if (direction > 0 && bar->value() >= bar->maximum()) direction = -1;
        if (direction < 0 && bar->value() <= bar->minimum()) return false;
        bar->setValue(bar->value() + direction * FLING_STEP);
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7});
    App& app = bench.start_app();

    const std::string anchor_100 = "anchor: switch to an empty page (100 builds)";
    const std::string list_100 = "switch to the list, 100 builds";
    add_builds(app, 0, 100);
    bench.run_rounds({{anchor_100, [&] { return switch_and_paint(app, false); }},
                      {list_100, [&] { return switch_and_paint(app, true); }}});

    const std::string anchor_1000 = "anchor: switch to an empty page (1000 builds)";
    const std::string list_1000 = "first paint of the list, 1000 builds";
    const std::string gap = "longest loop gap flinging 1000 builds";
    add_builds(app, 100, 1000);
    bench.run_rounds({{anchor_1000, [&] { return switch_and_paint(app, false); }},
                      {list_1000, [&] { return switch_and_paint(app, true); }},
                      {gap, [&] { return fling_gap(app); }}});

    QWidget* window = app.window();
    zv::bench::print_table(
        {.title = fmt::format("builds list, {} rounds, window {}x{}, medians", bench.rounds(),
                              window->width(), window->height()),
         .header = {"measure", "median ms", "goal ms"},
         .rows = {bench.row(anchor_100, "-"), bench.row(list_100, "100"),
                  bench.row(anchor_1000, "-"), bench.row(list_1000, "150"), bench.row(gap, "50")}});
    fmt::print("worst of rounds: switch 100 {:.1f}, first paint 1000 {:.1f}, gap {:.1f}\n",
               bench.worst_of(list_100), bench.worst_of(list_1000), bench.worst_of(gap));
    bench.finish();
}
