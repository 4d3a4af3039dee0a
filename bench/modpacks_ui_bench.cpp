// The modpack browser in the real application, offscreen, over a fake Modrinth on 127.0.0.1
// (TLS) whose search answers pages of 20 hits (45 in all), each hit with its own picture:
// - the next page: the click until its 20 cards are painted (the fetch over loopback
//   included), and its two anchors: the cards alone (the bound list rebuilt and painted) and
//   the page's answer alone (one GET of the same body over the app's client), with the cards
//   each leaves built;
// - the longest gap of a 10 ms heartbeat while the pictures of a page's built cards stream in
//   (each answered 300 ms after it is asked for), and while a search is answered 300 ms late.
// Every round has new picture addresses, so nothing comes from the image cache. Medians are
// printed.
//
//   modpacks_ui_bench [rounds]

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/pages/modpacks/modpacks_page.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "net/http_client.h"
#include "tests/support/fake_modrinth.h"

namespace {

using namespace zv::ui;
using nlohmann::json;
using zv::bench::Clock;
using zv::bench::pump_until;
using Answer = zv::testing::FakeMakerService::Answer;

constexpr auto PICTURE_DELAY = std::chrono::milliseconds(300);
constexpr auto SEARCH_DELAY = std::chrono::milliseconds(300);

// A page of hits from `first`; pictures named after the round, so each round fetches anew.
std::string search_page(zv::testing::FakeModrinth& modrinth, int first, int count, int round) {
    json hits = json::array();
    for (int n = first; n < first + count; ++n) {
        hits.push_back(
            {{"slug", fmt::format("pack-{}", n)},
             {"project_id", fmt::format("P{}", n)},
             {"title", fmt::format("Pack {}", n)},
             {"author", "Maker"},
             {"description", std::string(200, 'd')},
             {"downloads", 1234567 + n},
             {"icon_url", modrinth.file_url(fmt::format("icon-{}.png?round={}", n, round))}});
    }
    return json{{"hits", hits}, {"total_hits", 45}}.dump();
}

ModpacksPage* page_of(App& app) { return dynamic_cast<ModpacksPage*>(app.current_page()); }

std::string first_title(ModpacksPage& page) {
    QWidget* row = page.results_list()->item_widget(0);
    auto* label = row ? row->findChild<QLabel*>("card_title") : nullptr;
    return label ? label->text().toStdString() : "";
}

// Runs `act`, then pumps until the first card reads `title` and the list painted once.
double act_until_cards_painted(ModpacksPage& page, const std::string& title,
                               const std::function<void()>& act) {
    zv::bench::PaintWatch watch(page.results_list()->viewport());
    const auto start = Clock::now();
    act();
    pump_until([&] { return watch.painted && first_title(page) == title; });
    return zv::bench::ms_since(start);
}

// Whether the pictures of every card built so far have arrived (the list builds the cards in
// view and a band around them, and only those ask for their pictures).
bool pictures_in(ModpacksPage& page) {
    for (int index : page.results_list()->built_indices()) {
        const std::string url = page.results().at(index).value("icon_url", "");
        if (remote_image_state(url) == RemoteImageState::loading ||
            remote_image_state(url) == RemoteImageState::unknown)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7});
    zv::testing::FakeModrinth modrinth;
    bench.remove_at_exit(modrinth.home.root());
    const std::string png = zv::testing::png_bytes(96, 96, Qt::darkCyan);
    for (int n = 0; n < 45; ++n) modrinth.file(fmt::format("icon-{}.png", n), png, PICTURE_DELAY);

    App& app = bench.start_app({.adjust = [&](AppOptions& options) {
        options.endpoints->modrinth_api = modrinth.endpoints.modrinth_api;
        options.endpoints->ca_file = modrinth.endpoints.ca_file;
        options.endpoints->didezuvivo_service = "http://127.0.0.1:9";
        options.http = zv::net::make_client(*options.endpoints);
    }});

    const std::string next_page = "next page: click to 20 cards painted (with fetch)";
    const std::string cards_only = "cards alone: bound page rebuilt and painted";
    const std::string answer_only = "answer alone: one GET of the page, app's client";
    const std::string next_built = "  cards built when the next page is painted";
    const std::string cards_built = "  cards built when the cards alone are painted";
    const std::string picture_gap = "longest loop gap while the pictures stream in";
    const std::string search_gap = "longest loop gap while a search answers (300 ms)";
    bench.run_rounds([&](int round) {
        modrinth.service.script("/v2/search",
                                {{200, search_page(modrinth, 0, 20, round)},
                                 {200, search_page(modrinth, 20, 20, round)},
                                 {200, search_page(modrinth, 0, 20, round), SEARCH_DELAY}});
        app.show_modpacks_page();
        ModpacksPage* page = page_of(app);
        pump_until([&] { return first_title(*page) == "Pack 0"; });

        // The first page's pictures stream in while the loop keeps turning.
        bench.note(picture_gap, zv::bench::longest_loop_gap([&] { return !pictures_in(*page); }));
        bench.note(next_page,
                   act_until_cards_painted(*page, "Pack 20", [&] { page->next_page(); }));
        bench.note(next_built, static_cast<double>(page->results_list()->built_indices().size()));
        bench.note(cards_only, act_until_cards_painted(*page, "Pack 20", [&] {
                       page->results_list()->set_item_count(0);
                       page->results_list()->set_item_count(20);
                   }));
        bench.note(cards_built, static_cast<double>(page->results_list()->built_indices().size()));
        // The same body the next page fetched, on a path of its own.
        const std::string body = search_page(modrinth, 20, 20, round);
        modrinth.service.script("/v2/answer-alone", {{200, body}});
        const auto asked = Clock::now();
        const zv::net::Response alone = app.http->get(modrinth.service.url("/v2/answer-alone"));
        bench.note(answer_only, zv::bench::ms_since(asked));
        if (alone.status != 200 || alone.body != body)
            throw std::runtime_error("the answer alone came back wrong");
        // A search answered late: from the submit until its cards are up.
        bool submitted = false;
        bench.note(search_gap, zv::bench::longest_loop_gap([&] {
                       if (!submitted) {
                           page->on_search("pack");
                           submitted = true;
                       }
                       return first_title(*page) != "Pack 0";
                   }));
        pump_until([&] { return pictures_in(*page); });
    });

    QWidget* window = app.window();
    zv::bench::print_table(
        {.title = fmt::format("modpack browser, 20 cards a page, {} rounds, window {}x{}, medians",
                              bench.rounds(), window->width(), window->height()),
         .header = {"measure", "median ms", "goal ms"},
         .label_width = 56,
         .rows = {bench.row(next_page, "100"), bench.row(cards_only, "-"),
                  bench.row(answer_only, "-"), bench.row(picture_gap, "50"),
                  bench.row(search_gap, "50"), bench.row(next_built, "-", 0),
                  bench.row(cards_built, "-", 0),
                  bench.ratio_row("ratio, next page / cards alone", next_page, {cards_only}, "-"),
                  bench.ratio_row("ratio, next page / answer alone + cards alone", next_page,
                                  {answer_only, cards_only}, "-")}});
    bench.finish();
}
