// The modpack browser in the real application, offscreen, over a fake Modrinth on 127.0.0.1
// (TLS) whose search answers pages of 20 hits (45 in all), each hit with its own picture:
// - the next page: the click until its 20 cards are painted (the fetch over loopback
//   included), and the cards alone: the bound list rebuilt and painted;
// - the longest gap of a 10 ms heartbeat while the pictures of a page's built cards stream in
//   (each answered 300 ms after it is asked for), and while a search is answered 300 ms late.
// Every round has new picture addresses, so nothing comes from the image cache. Medians are
// printed.
//
//   modpacks_ui_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/core/util/util.h"
#include "launcher/pages/modpacks/modpacks_page.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "net/http_client.h"
#include "tests/support/fake_modrinth.h"

namespace {

using namespace zv::ui;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Answer = zv::testing::FakeMakerService::Answer;

constexpr auto PICTURE_DELAY = std::chrono::milliseconds(300);
constexpr auto SEARCH_DELAY = std::chrono::milliseconds(300);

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

void pump_until(const std::function<bool()>& done) {
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string png_bytes() {
    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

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
    LazyListViewWidget* list = page.results_list();
    PaintWatch watch;
    list->viewport()->installEventFilter(&watch);
    const auto start = Clock::now();
    act();
    pump_until([&] { return watch.painted && first_title(page) == title; });
    const double ms = ms_since(start);
    list->viewport()->removeEventFilter(&watch);
    return ms;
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::testing::FakeModrinth modrinth;
    const std::string png = png_bytes();
    for (int n = 0; n < 45; ++n) modrinth.file(fmt::format("icon-{}.png", n), png, PICTURE_DELAY);

    zv::testing::TempHome home;
    zv::util().init(false);
    zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                            R"({"setup_wizard_completed": "yes"})");
    AppOptions options = zv::bench::quiet_app_options();
    options.endpoints->modrinth_api = modrinth.endpoints.modrinth_api;
    options.endpoints->ca_file = modrinth.endpoints.ca_file;
    options.endpoints->didezuvivo_service = "http://127.0.0.1:9";
    options.http = zv::net::make_client(*options.endpoints);
    auto app = std::make_unique<App>(std::move(options));
    app->run();
    QCoreApplication::processEvents();

    std::vector<double> next_page, cards_only, picture_gaps, search_gaps;
    for (int round = 0; round < rounds; ++round) {
        modrinth.service.script("/v2/search",
                                {{200, search_page(modrinth, 0, 20, round)},
                                 {200, search_page(modrinth, 20, 20, round)},
                                 {200, search_page(modrinth, 0, 20, round), SEARCH_DELAY}});
        app->show_modpacks_page();
        ModpacksPage* page = page_of(*app);
        pump_until([&] { return first_title(*page) == "Pack 0"; });

        // The first page's pictures stream in while the loop keeps turning.
        picture_gaps.push_back(zv::bench::longest_loop_gap([&] { return !pictures_in(*page); }));
        next_page.push_back(act_until_cards_painted(*page, "Pack 20", [&] { page->next_page(); }));
        cards_only.push_back(act_until_cards_painted(*page, "Pack 20", [&] {
            page->results_list()->set_item_count(0);
            page->results_list()->set_item_count(20);
        }));
        // A search answered late: from the submit until its cards are up.
        bool submitted = false;
        search_gaps.push_back(zv::bench::longest_loop_gap([&] {
            if (!submitted) {
                page->on_search("pack");
                submitted = true;
            }
            return first_title(*page) != "Pack 0";
        }));
        pump_until([&] { return pictures_in(*page); });
    }

    using zv::bench::median;
    QWidget* window = app->window();
    fmt::print("modpack browser, 20 cards a page, {} rounds, window {}x{}, medians\n", rounds,
               window->width(), window->height());
    fmt::print("{:<56} {:>10} {:>10}\n", "measure", "median ms", "goal ms");
    fmt::print("{:<56} {:>10.1f} {:>10}\n", "next page: click to 20 cards painted (with fetch)",
               median(next_page), "100");
    fmt::print("{:<56} {:>10.1f} {:>10}\n", "cards alone: bound page rebuilt and painted",
               median(cards_only), "-");
    fmt::print("{:<56} {:>10.1f} {:>10}\n", "longest loop gap while the pictures stream in",
               median(picture_gaps), "50");
    fmt::print("{:<56} {:>10.1f} {:>10}\n", "longest loop gap while a search answers (300 ms)",
               median(search_gaps), "50");
    std::fflush(stdout);
    // Ends without unwinding the application under its workers.
    std::_Exit(0);
}
