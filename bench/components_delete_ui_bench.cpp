// Deleting a game component of about 200 MiB from the components page of the real window
// (offscreen): the longest gap between turns of the UI loop from the confirming click until the
// page has rescanned, beside the time the same removal takes when run straight (what a delete
// on the loop would hold it for). Rounds interleaved, medians.
//
//   components_delete_ui_bench [rounds] [mib]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <QPushButton>
#include <QToolButton>

#include "bench/ui_bench_support.h"
#include "launcher/pages/components/minecraft_components_page.h"
#include "launcher/ui/layout/lazy_view.h"

namespace {

namespace fs = std::filesystem;

// A component folder as an install leaves one: its manifest, a large jar and many middling
// files (unpacked natives and extracted parts), about `mib` MiB in all.
void make_component(const fs::path& folder, const std::string& id, int mib) {
    zv::testing::write_file(folder / (id + ".json"),
                            fmt::format(R"({{"id": "{}", "type": "release"}})", id));
    const std::size_t jar = static_cast<std::size_t>(mib) << 18;  // a quarter
    zv::bench::write_sized(folder / (id + ".jar"), jar);
    const std::size_t part = 256u << 10;
    const std::size_t parts = ((static_cast<std::size_t>(mib) << 20) - jar) / part;
    for (std::size_t i = 0; i < parts; ++i)
        zv::bench::write_sized(
            folder / "natives" / fmt::format("part{}", i / 64) / fmt::format("p{}.bin", i), part);
    ::sync();
}

zv::ui::MinecraftComponentsPage* page_of(zv::ui::App& app) {
    return dynamic_cast<zv::ui::MinecraftComponentsPage*>(app.current_page());
}

// Opens the page, presses the component's delete button and answers yes; answers the longest
// loop gap until the folder is gone and the page shows its rescan.
double longest_gap_of_page_delete(zv::ui::App& app, const fs::path& folder, const std::string& id) {
    app.show_minecraft_components_page();
    zv::bench::longest_loop_gap([&] { return page_of(app)->installed_components().empty(); });
    QWidget* row = page_of(app)->list()->item_widget(0);
    QToolButton* remove = nullptr;
    for (auto* button : row->findChildren<QToolButton*>(QString::fromStdString(id))) {
        if (button->property("action").toString() == "delete") remove = button;
    }
    if (!remove) {
        std::fprintf(stderr, "no delete button\n");
        return -1;
    }
    remove->click();
    QPushButton* yes = nullptr;
    zv::bench::longest_loop_gap([&] {
        for (auto* found : app.window()->findChildren<QPushButton*>("yes")) {
            if (found->isVisible()) yes = found;
        }
        return yes == nullptr;
    });
    bool clicked = false;
    return zv::bench::longest_loop_gap([&] {
        if (!clicked) {
            clicked = true;
            yes->click();
            return true;
        }
        std::error_code ec;
        return fs::exists(folder, ec) || page_of(app)->operation_pending() ||
               !page_of(app)->installed_components().empty();
    });
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5, .theme = true, .capture_log = true});
    const int mib = bench.number(2, 200, 8);
    zv::ui::App& app = bench.start_app();
    const fs::path versions = app.paths->game_directory.versions();

    const std::string gaps = "longest UI-loop gap, delete";
    const std::string straight = "removal of the same folder";
    bench.run_rounds([&](int round) {
        const std::string id = fmt::format("big-{}", round);
        make_component(versions / id, id, mib);
        bench.note(gaps, longest_gap_of_page_delete(app, versions / id, id));
        make_component(versions / id, id, mib);
        bench.note(straight, zv::bench::seconds_of([&] { fs::remove_all(versions / id); }) * 1000);
        app.show_versions_page();
        std::fprintf(stderr, "round %d of %d: page delete gap %.1f ms, straight removal %.1f ms\n",
                     round + 1, bench.rounds(), bench.figures(gaps).back(),
                     bench.figures(straight).back());
    });

    zv::bench::print_table(
        {.title = fmt::format("component of {} MiB; {} rounds, medians", mib, bench.rounds()),
         .label_width = 34,
         .value_width = 8,
         .goal_width = 0,
         .rows = {{gaps, bench.median_of(gaps),
                   fmt::format("ms (goal <= 50 ms; worst {:.1f} ms)", bench.worst_of(gaps))},
                  {straight, bench.median_of(straight),
                   "ms (what a delete on the loop would hold it)"}}});
    bench.finish();
}
