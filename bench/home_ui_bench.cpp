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
#include <QScrollBar>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/core/util/util.h"
#include "launcher/pages/home/home_page.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/temp_home.h"

namespace {

using namespace zv::ui;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string picture_base64() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(40, 160, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// A launcher home holding `count` builds, every outside address closed.
struct World {
    zv::testing::TempHome home;
    std::unique_ptr<App> app;

    explicit World(int count) {
        zv::util().init(false);
        const auto dir = zv::util().paths().app_state_dir;
        std::filesystem::create_directories(dir);
        nlohmann::ordered_json builds = nlohmann::ordered_json::object();
        const std::string picture = picture_base64();
        for (int i = 0; i < count; ++i) {
            const std::string key = fmt::format("build_{:04}", i + 1);
            nlohmann::ordered_json record = {{"name", fmt::format("Build {}", i + 1)},
                                             {"version", "1.20.1"},
                                             {"client", i % 3 ? "Fabric" : "Vanilla"}};
            if (i % 10 == 0) record["image"] = picture;
            builds[key] = record;
        }
        write(dir / "versions.json", builds.dump());
        write(dir / "config.json", R"({"setup_wizard_completed": "yes"})");

        AppOptions options = zv::bench::quiet_app_options();
        app = std::make_unique<App>(std::move(options));
        app->run();
        // The launcher's own size, also where the offscreen screen is smaller.
        app->window()->resize(App::WINDOW_WIDTH, App::WINDOW_HEIGHT);
        settle();
    }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) throw std::runtime_error("cannot write " + path.string());
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    static void settle() {
        const auto until = Clock::now() + std::chrono::milliseconds(200);
        while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Home* home_page() const { return dynamic_cast<Home*>(app->current_page()); }
};

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Switches to the home page and answers the time until its grid was first painted.
double switch_to_home(World& world) {
    const auto start = Clock::now();
    world.app->show_home_page();
    Home* page = world.home_page();
    if (!page || !page->grid()) return -1;
    PaintWatch watch;
    page->grid()->viewport()->installEventFilter(&watch);
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (!watch.painted && Clock::now() < bound) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double elapsed = ms_since(start);
    page->grid()->viewport()->removeEventFilter(&watch);
    return elapsed;
}

constexpr int FLING_STEP = 240;

// Scrolls the grid to its end, noting the heartbeat's gaps.
zv::bench::LoopGaps fling(World& world) {
    Home* page = world.home_page();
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    install_toolkit_theme(qt, *current_theme());

    std::vector<double> switch_100, paint_1000, gap_1000, gap_cpu_1000, max_cpu_1000;
    {
        World world(100);
        for (int round = 0; round < rounds; ++round) {
            world.app->show_versions_page();
            World::settle();
            switch_100.push_back(switch_to_home(world));
            World::settle();
        }
    }
    {
        World world(1000);
        for (int round = 0; round < rounds; ++round) {
            world.app->show_versions_page();
            World::settle();
            paint_1000.push_back(switch_to_home(world));
            World::settle();
            const zv::bench::LoopGaps scrolled = fling(world);
            gap_1000.push_back(scrolled.longest);
            gap_cpu_1000.push_back(scrolled.cpu_in_longest);
            max_cpu_1000.push_back(scrolled.max_cpu);
        }
    }
    fmt::print("{} rounds, medians\n", rounds);
    fmt::print("{:<44} {:>10} {:>8}\n", "measure", "ms", "goal");
    fmt::print("{:<44} {:>10.1f} {:>8}\n", "switch to home, 100 builds, to first paint",
               zv::bench::median(switch_100), "<= 100");
    fmt::print("{:<44} {:>10.1f} {:>8}\n", "switch to home, 1000 builds, to first paint",
               zv::bench::median(paint_1000), "<= 150");
    fmt::print("{:<44} {:>10.1f} {:>8}\n", "longest loop gap scrolling 1000 builds",
               zv::bench::median(gap_1000), "<= 50");
    fmt::print("{:<44} {:>10.1f}\n", "  UI-thread CPU within that gap",
               zv::bench::median(gap_cpu_1000));
    fmt::print("{:<44} {:>10.1f}\n", "  most UI-thread CPU between two beats",
               zv::bench::median(max_cpu_1000));
    std::fflush(stdout);
    // The launcher's own workers may still run; end as the program does.
    std::_Exit(0);
}
