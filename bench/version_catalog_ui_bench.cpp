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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QEventLoop>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/core/util/util.h"
#include "launcher/pages/version_create/version_create_page.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/temp_home.h"

namespace {

using namespace zv::ui;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

VersionCreatePage* page_of(App& app) {
    return dynamic_cast<VersionCreatePage*>(app.current_page());
}

// Pumps the loop until `done` (bounded).
void pump_until(const std::function<bool()>& done) {
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs `act`, then pumps until the list shows option rows and its viewport painted once.
double act_until_rows_painted(VersionCreatePage& page, const std::function<void()>& act) {
    LazyListViewWidget* list = page.catalog().list();
    PaintWatch watch;
    list->viewport()->installEventFilter(&watch);
    const auto start = Clock::now();
    act();
    if (std::getenv("ZV_BENCH_SPLIT")) fmt::print("  act {:.1f} ms\n", ms_since(start));
    pump_until([&] {
        QWidget* first = list->item_widget(0);
        return watch.painted && first && first->objectName().startsWith("catalog_option.");
    });
    const double ms = ms_since(start);
    list->viewport()->removeEventFilter(&watch);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    nlohmann::json versions = nlohmann::json::array();
    for (int i = 900; i > 0; --i)
        versions.push_back({{"id", fmt::format("1.{}.0", i)},
                            {"type", "release"},
                            {"url", files.url("/v1/none.json")}});
    files.put("/mc/game/version_manifest_v2.json",
              nlohmann::json{{"latest", {{"release", "1.900.0"}}}, {"versions", versions}}.dump());

    zv::util().init(false);
    zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                            R"({"setup_wizard_completed": "yes"})");
    AppOptions options = zv::bench::quiet_app_options();
    options.endpoints->version_manifest = files.url("/mc/game/version_manifest_v2.json");
    options.endpoints->didezuvivo_service = "http://127.0.0.1:9";
    auto app = std::make_unique<App>(std::move(options));
    app->run();
    QCoreApplication::processEvents();

    std::vector<double> first_visit, rows_only, return_visit;
    int return_requests = 0;
    std::size_t shown_options = 0;
    for (int round = 0; round < rounds; ++round) {
        app->show_version_create_page();
        VersionCreatePage* page = page_of(*app);
        // The maker tab settles first (its service is a closed port: an empty list).
        pump_until([&] { return !page->catalog().loading("didezuvivo"); });
        first_visit.push_back(
            act_until_rows_painted(*page, [&] { page->catalog().show_tab("minecraft"); }));
        if (const auto* bound = page->catalog().options("minecraft")) shown_options = bound->size();
        rows_only.push_back(
            act_until_rows_painted(*page, [&] { page->catalog().rebuild_content(); }));
        page->catalog().show_tab("didezuvivo");
        pump_until([&] { return !page->catalog().loading("didezuvivo"); });
        QCoreApplication::processEvents();
        const int before = files.requests();
        return_visit.push_back(
            act_until_rows_painted(*page, [&] { page->catalog().show_tab("minecraft"); }));
        return_requests += files.requests() - before;
    }

    using zv::bench::median;
    QWidget* window = app->window();
    fmt::print("version catalog, {} options, {} rounds, window {}x{}, medians\n", shown_options,
               rounds, window->width(), window->height());
    fmt::print("{:<52} {:>10} {:>10}\n", "measure", "median ms", "goal ms");
    fmt::print("{:<52} {:>10.1f} {:>10}\n", "first visit: click to 80 rows painted (with fetch)",
               median(first_visit), "100");
    fmt::print("{:<52} {:>10.1f} {:>10}\n", "rebuild and paint of the bound 80 rows",
               median(rows_only), "-");
    fmt::print("{:<52} {:>10.1f} {:>10}\n", "return to the loaded tab: click to rows painted",
               median(return_visit), "30");
    fmt::print("requests during the returns, all rounds: {} (goal 0)\n", return_requests);
    // Ends without unwinding the application under its workers.
    zv::bench::exit_removing(home.root());
}
