// The content manager's Modrinth tab in the real application, offscreen, against the Modrinth
// fake on 127.0.0.1 (TLS). A result page of 16 hits: from the submit until the list paints its
// cards, and the loop's own time to draw the 16 cards again and paint them. The longest gap of
// a 10 ms heartbeat while a search answers and the cards' 16 icons stream in, each answered
// 2 s late. Rounds use fresh icon addresses; medians are printed.
//
//   modrinth_search_ui_bench [rounds]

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
#include <QEvent>
#include <QImage>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/core/util/util.h"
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
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int HITS = 16;
constexpr auto ICON_DELAY = std::chrono::milliseconds(2000);

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Notes when the watched widget last painted.
class PaintWatch : public QObject {
public:
    Clock::time_point last{};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) last = Clock::now();
        return false;
    }
};

std::string png() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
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
    fake.json("/search", {{"hits", hits}, {"total_hits", 40}});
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
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (busy() && Clock::now() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Its home is the application's too.
    zv::testing::FakeModrinth fake;
    const std::string picture = png();
    for (int i = 0; i < HITS; ++i)
        fake.file(fmt::format("iconmod{:02}.png", i), picture, ICON_DELAY);
    zv::util().init(false);
    zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                            R"({"setup_wizard_completed": "yes"})");
    AppOptions options = zv::bench::quiet_app_options();
    options.endpoints->modrinth_api = fake.endpoints.modrinth_api;
    options.endpoints->modrinth_site = fake.endpoints.modrinth_site;
    options.endpoints->ca_file = fake.endpoints.ca_file;
    auto app = std::make_unique<App>(std::move(options));
    app->run();
    QCoreApplication::processEvents();

    auto build = zv::Version::create("Forged");
    build->set_name("Forged");
    build->set_version("1.20.1");
    build->set_loader("forge-47.2.0");
    build->set_client("forge");
    build->set_path((app->paths->games_dir / build->version_id()).string());
    build = app->versions->add(build);
    fs::create_directories(fs::path(*build->path()) / "mods");

    std::vector<double> submit_to_paint, redraw, gaps, gap_cpu, turn_cpu;
    for (int round = 0; round < rounds; ++round) {
        app->show_versions_page();
        app->show_mods_manager_page(build);
        auto* page = dynamic_cast<ModsManagerPage*>(app->current_page());
        pump_while([&] { return page->is_loading(); });
        ModrinthSearchTab* tab = page->modrinth_tab();
        answer_page(fake, round * 2);
        page->_switch_inner_tab("modrinth");
        pump_while([&] { return tab->state().loading(); });

        // Submit until the cards are painted: the request, the answer and the drawing.
        answer_page(fake, round * 2 + 1);
        QWidget* viewport = tab->results()->viewport();
        PaintWatch watch;
        viewport->installEventFilter(&watch);
        const auto start = Clock::now();
        tab->_search_mods();
        pump_while([&] { return tab->state().loading(); });
        const auto applied = Clock::now();
        pump_while([&] { return watch.last < applied - std::chrono::milliseconds(2); });
        submit_to_paint.push_back(ms_between(start, std::max(watch.last, applied)));

        // The loop's own part: the 16 cards made again and painted.
        const auto drawn = Clock::now();
        tab->_refresh_visible_modrinth_search_results();
        viewport->repaint();
        redraw.push_back(ms_between(drawn, Clock::now()));
        viewport->removeEventFilter(&watch);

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
        gaps.push_back(measured.longest);
        gap_cpu.push_back(measured.cpu_in_longest);
        turn_cpu.push_back(measured.max_cpu);
    }

    using zv::bench::median;
    fmt::print("Modrinth search tab, {} rounds, medians\n", rounds);
    fmt::print("{:<62} {:>10} {:>8}\n", "measure", "median ms", "goal ms");
    fmt::print("{:<62} {:>10.1f} {:>8}\n",
               "16 hits: submit until the cards are painted (loopback TLS)",
               median(submit_to_paint), "-");
    fmt::print("{:<62} {:>10.1f} {:>8}\n", "16 hits: the cards made again and painted",
               median(redraw), "100");
    fmt::print("{:<62} {:>10.1f} {:>8}\n", "longest loop gap: a search answers, 16 icons 2 s late",
               median(gaps), "50");
    fmt::print("{:<62} {:>10.1f} {:>8}\n", "  the loop's own CPU time within that gap",
               median(gap_cpu), "-");
    fmt::print("{:<62} {:>10.1f} {:>8}\n", "  the most CPU time of the loop between two turns",
               median(turn_cpu), "-");
    fmt::print("worst of rounds: submit to paint {:.1f}, redraw {:.1f}, gap {:.1f}\n",
               *std::max_element(submit_to_paint.begin(), submit_to_paint.end()),
               *std::max_element(redraw.begin(), redraw.end()),
               *std::max_element(gaps.begin(), gaps.end()));
    std::fflush(stdout);
    // No destructors run past here (workers may still hold the services): the home goes now.
    std::error_code ignored;
    fs::remove_all(fake.home.root(), ignored);
    std::_Exit(0);
}
