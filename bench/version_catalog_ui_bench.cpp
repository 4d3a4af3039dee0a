// The version creation page in the real application, offscreen, over a fake game-files
// service on 127.0.0.1 whose version manifest lists 900 releases:
// - the first visit of the "minecraft" tab: the click until its first 80 rows are painted
//   (the fetch over loopback included), and the rows alone: rebuilding and painting the bound
//   list;
// - a return to the loaded tab from another one: the click until its rows are painted, with
//   the requests the game-files service saw meanwhile (the goal is none).
// Every round opens a new page, so nothing is cached between rounds. Medians are printed.
//
//   version_catalog_ui_bench [rounds]

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/pages/version_create/version_create_page.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/support/fake_game_files.h"

namespace {

using namespace zv::ui;
using zv::bench::Clock;
using zv::bench::ms_since;
using zv::bench::pump_until;

VersionCreatePage* page_of(App& app) {
    return dynamic_cast<VersionCreatePage*>(app.current_page());
}

// Runs `act`, then pumps until the list shows option rows and its viewport painted once.
double act_until_rows_painted(VersionCreatePage& page, const std::function<void()>& act) {
    LazyListViewWidget* list = page.catalog().list();
    zv::bench::PaintWatch watch(list->viewport());
    const auto start = Clock::now();
    act();
    if (std::getenv("ZV_BENCH_SPLIT")) fmt::print("  act {:.1f} ms\n", ms_since(start));
    pump_until([&] {
        QWidget* first = list->item_widget(0);
        return watch.painted && first && first->objectName().startsWith("catalog_option.");
    });
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7});
    zv::testing::FakeGameFiles files;
    nlohmann::json versions = nlohmann::json::array();
    for (int i = 900; i > 0; --i)
        versions.push_back({{"id", fmt::format("1.{}.0", i)},
                            {"type", "release"},
                            {"url", files.url("/v1/none.json")}});
    files.put("/mc/game/version_manifest_v2.json",
              nlohmann::json{{"latest", {{"release", "1.900.0"}}}, {"versions", versions}}.dump());

    App& app = bench.start_app({.adjust = [&](AppOptions& options) {
        options.endpoints->version_manifest = files.url("/mc/game/version_manifest_v2.json");
        options.endpoints->didezuvivo_service = "http://127.0.0.1:9";
    }});

    const std::string first_visit = "first visit: click to 80 rows painted (with fetch)";
    const std::string rows_only = "rebuild and paint of the bound 80 rows";
    const std::string return_visit = "return to the loaded tab: click to rows painted";
    int return_requests = 0;
    std::size_t shown_options = 0;
    bench.run_rounds([&](int) {
        app.show_version_create_page();
        VersionCreatePage* page = page_of(app);
        // The maker tab settles first (its service is a closed port: an empty list).
        pump_until([&] { return !page->catalog().loading("didezuvivo"); });
        bench.note(first_visit,
                   act_until_rows_painted(*page, [&] { page->catalog().show_tab("minecraft"); }));
        if (const auto* bound = page->catalog().options("minecraft")) shown_options = bound->size();
        bench.note(rows_only,
                   act_until_rows_painted(*page, [&] { page->catalog().rebuild_content(); }));
        page->catalog().show_tab("didezuvivo");
        pump_until([&] { return !page->catalog().loading("didezuvivo"); });
        QCoreApplication::processEvents();
        const int before = files.requests();
        bench.note(return_visit,
                   act_until_rows_painted(*page, [&] { page->catalog().show_tab("minecraft"); }));
        return_requests += files.requests() - before;
    });

    QWidget* window = app.window();
    zv::bench::print_table(
        {.title = fmt::format("version catalog, {} options, {} rounds, window {}x{}, medians",
                              shown_options, bench.rounds(), window->width(), window->height()),
         .header = {"measure", "median ms", "goal ms"},
         .label_width = 52,
         .rows = {bench.row(first_visit, "100"), bench.row(rows_only, "-"),
                  bench.row(return_visit, "30")}});
    fmt::print("requests during the returns, all rounds: {} (goal 0)\n", return_requests);
    // Ends without unwinding the application under its workers.
    bench.finish();
}
