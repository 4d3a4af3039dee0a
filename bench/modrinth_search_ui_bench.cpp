// The content manager's Modrinth tab in the real application, offscreen, against the Modrinth
// fake on 127.0.0.1 (TLS). A result page of 16 hits: from the submit until the list paints its
// cards, and its two anchors: the loop's own time to draw the cards again and paint them, and
// the page's answer alone (one GET of the same body over the app's client), with the cards each
// leaves built and how many of the redrawn ones are new controls. The longest gap of
// a 10 ms heartbeat while a search answers and the cards' 16 icons stream in, each answered
// 2 s late. Rounds use fresh icon addresses; medians are printed.
//
//   modrinth_search_ui_bench [rounds]

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/modrinth_search_tab.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/support/fake_modrinth.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::ui;
using nlohmann::json;
using zv::bench::Clock;

constexpr int HITS = 16;
constexpr auto ICON_DELAY = std::chrono::milliseconds(2000);

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One result page whose icons are new addresses (the image cache keys on them).
std::vector<std::string> answer_page(zv::testing::FakeModrinth& fake, int round) {
    std::vector<std::string> icons;
    json hits = json::array();
    for (int i = 0; i < HITS; ++i) {
        const std::string id = fmt::format("mod{:02}", i);
        icons.push_back(fake.file_url("icon" + id + ".png") + "?round=" + std::to_string(round));
        hits.push_back({{"project_id", id},
                        {"slug", id},
                        {"title", "Mod " + id},
                        {"author", "Maker"},
                        {"description", std::string(180, 'd')},
                        {"downloads", 1234567},
                        {"icon_url", icons.back()},
                        {"project_type", "mod"}});
    }
    const json page = {{"hits", hits}, {"total_hits", 40}};
    fake.json("/search", page);
    // The same body on a path of its own, for the answer alone.
    fake.json("/answer-alone", page);
    return icons;
}

bool icons_settled(const std::vector<std::string>& icons) {
    int loaded = 0;
    for (const auto& url : icons) {
        const auto state = remote_image_state(url);
        if (state == RemoteImageState::loading) return false;
        if (state == RemoteImageState::loaded) ++loaded;
    }
    return loaded > 0;
}

void pump_while(const std::function<bool()>& busy) {
    zv::bench::pump_until([&] { return !busy(); }, std::chrono::seconds(60), 2);
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7});
    // Its home is the application's too.
    zv::testing::FakeModrinth fake;
    bench.remove_at_exit(fake.home.root());
    const std::string picture = zv::testing::png_bytes(64, 64, Qt::darkCyan);
    for (int i = 0; i < HITS; ++i)
        fake.file(fmt::format("iconmod{:02}.png", i), picture, ICON_DELAY);
    App& app =
        bench.start_app({.adjust =
                             [&](AppOptions& options) {
                                 options.endpoints->modrinth_api = fake.endpoints.modrinth_api;
                                 options.endpoints->modrinth_site = fake.endpoints.modrinth_site;
                                 options.endpoints->ca_file = fake.endpoints.ca_file;
                             },
                         .current_home = true});

    auto build = zv::Version::create("Forged");
    build->set_name("Forged");
    build->set_version("1.20.1");
    build->set_loader("forge-47.2.0");
    build->set_client("forge");
    build->set_path((app.paths->games_dir / build->version_id()).string());
    build = app.versions->add(build);
    fs::create_directories(fs::path(*build->path()) / "mods");

    const std::string submit_to_paint =
        "16 hits: submit until the cards are painted (loopback TLS)";
    const std::string redraw = "16 hits: the cards made again and painted";
    const std::string answer_only = "16 hits: the answer alone, one GET over the app's client";
    const std::string submit_built = "  cards built when the submitted page is painted";
    const std::string redraw_built = "  cards built when the redrawn page is painted";
    const std::string redraw_new = "  of those, controls made anew by the redraw";
    const std::string gap = "longest loop gap: a search answers, 16 icons 2 s late";
    const std::string gap_cpu = "  the loop's own CPU time within that gap";
    const std::string turn_cpu = "  the most CPU time of the loop between two turns";
    bench.run_rounds([&](int round) {
        app.show_versions_page();
        app.show_mods_manager_page(build);
        auto* page = dynamic_cast<ModsManagerPage*>(app.current_page());
        pump_while([&] { return page->is_loading(); });
        ModrinthSearchTab* tab = page->modrinth_tab();
        answer_page(fake, round * 2);
        page->_switch_inner_tab("modrinth");
        pump_while([&] { return tab->state().loading(); });

        {
            // Submit until the cards are painted: the request, the answer and the drawing.
            answer_page(fake, round * 2 + 1);
            QWidget* viewport = tab->results()->viewport();
            zv::bench::PaintWatch watch(viewport);
            const auto start = Clock::now();
            tab->_search_mods();
            pump_while([&] { return tab->state().loading(); });
            const auto applied = Clock::now();
            pump_while([&] { return watch.last < applied - std::chrono::milliseconds(2); });
            bench.note(submit_to_paint, ms_between(start, std::max(watch.last, applied)));
            // The cards on screen are marked; a card made again carries no mark.
            LazyListViewWidget* list = tab->results();
            for (int index : list->built_indices())
                list->item_widget(index)->setProperty("bench_seen", true);
            bench.note(submit_built, static_cast<double>(list->built_indices().size()));

            // The loop's own part: the 16 cards made again and painted.
            const auto drawn = Clock::now();
            tab->_refresh_visible_modrinth_search_results();
            viewport->repaint();
            bench.note(redraw, ms_between(drawn, Clock::now()));
            int made_anew = 0;
            for (int index : list->built_indices())
                if (!list->item_widget(index)->property("bench_seen").toBool()) ++made_anew;
            bench.note(redraw_built, static_cast<double>(list->built_indices().size()));
            bench.note(redraw_new, made_anew);

            // The fetch's part: the same answer, asked for alone.
            const auto asked = Clock::now();
            const zv::net::Response alone = app.http->get(fake.service.url("/v2/answer-alone"));
            bench.note(answer_only, ms_between(asked, Clock::now()));
            if (alone.status != 200 || json::parse(alone.body)["hits"].size() != HITS)
                throw std::runtime_error("the answer alone came back wrong");
        }

        // A search answering and its icons streaming in, 2 s late each.
        const std::vector<std::string> icons = answer_page(fake, 1000 + round);
        bool submitted = false;
        const zv::bench::LoopGaps measured = zv::bench::loop_gaps([&] {
            if (!submitted) {
                submitted = true;
                tab->_search_mods();
                return true;
            }
            return tab->state().loading() || !icons_settled(icons);
        });
        bench.note(gap, measured.longest);
        bench.note(gap_cpu, measured.cpu_in_longest);
        bench.note(turn_cpu, measured.max_cpu);
    });

    zv::bench::print_table(
        {.title = fmt::format("Modrinth search tab, {} rounds, medians", bench.rounds()),
         .header = {"measure", "median ms", "goal ms"},
         .label_width = 62,
         .goal_width = 8,
         .rows = {bench.row(submit_to_paint, "-"), bench.row(redraw, "100"),
                  bench.row(answer_only, "-"), bench.row(gap, "50"), bench.row(gap_cpu, "-"),
                  bench.row(turn_cpu, "-"), bench.row(submit_built, "-", 0),
                  bench.row(redraw_built, "-", 0), bench.row(redraw_new, "-", 0),
                  bench.ratio_row("ratio, submit to paint / cards made again", submit_to_paint,
                                  {redraw}, "-"),
                  bench.ratio_row("ratio, submit to paint / answer alone + cards made again",
                                  submit_to_paint, {answer_only, redraw}, "-")}});
    fmt::print("worst of rounds: submit to paint {:.1f}, redraw {:.1f}, gap {:.1f}\n",
               bench.worst_of(submit_to_paint), bench.worst_of(redraw), bench.worst_of(gap));
    // No destructors run past here (workers may still hold the services).
    bench.finish();
}
