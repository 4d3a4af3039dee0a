// The content manager's screenshots tab in the real application, offscreen, over 500 1080p
// PNG screenshots made at start: the first screen painted after the tab is shown (listing
// included), the longest gap of a 10 ms heartbeat timer while the list pages down a screen at
// a time, each once its thumbnails have streamed in (so all 500 are decoded), and the
// resident growth of the process over the first round. Each round moves the pictures' times, so the
// thumbnails are decoded anew (the image cache keys on the modification time). Medians are printed.
//
//   screenshots_tab_ui_bench [rounds]

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "bench/ui_bench_support.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/screenshots_tab.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/mods_manager/content_tab_host.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::ui;
using zv::bench::Clock;
using zv::bench::ms_since;
using Host = zv::testing::ContentTabHost<ScreenshotsTab>;

constexpr int COUNT = 500;

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// A 1920x1080 picture with some detail (gradients and shapes), as a game screenshot has.
void write_screenshots(const fs::path& dir) {
    fs::create_directories(dir);
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int i = 0; i < COUNT; ++i) {
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 1080);
        sky.setColorAt(0, QColor::fromHsv(i * 7 % 360, 120, 230));
        sky.setColorAt(1, QColor::fromHsv((i * 7 + 90) % 360, 200, 90));
        painter.fillRect(image.rect(), sky);
        for (int b = 0; b < 40; ++b) {
            painter.fillRect((b * 97 + i * 13) % 1800, 600 + (b * 31) % 400, 64, 64,
                             QColor::fromHsv((b * 23 + i) % 360, 180, 160));
        }
        painter.end();
        image.save(QString::fromStdString((dir / fmt::format("{:04}.png", i)).string()), "PNG", 90);
    }
}

// Gives every picture a new time (newest first by name), so nothing comes from the cache.
void retime(const fs::path& dir, int round) {
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * (round + 2));
    for (int i = 0; i < COUNT; ++i) {
        fs::last_write_time(dir / fmt::format("{:04}.png", i), base + std::chrono::seconds(i));
    }
}

bool thumbnails_done(Host& host) {
    QWidget* list = host.tab().view();
    for (auto* image : list->findChildren<ImageWidget*>("screenshot_thumbnail")) {
        if (image->isVisible() && image->pixmap().isNull() && !image->failed()) return false;
    }
    return true;
}

struct Round {
    double first_paint = 0;
    double gap = 0;
    double growth = 0;
};

Round run_round(App& app, const std::shared_ptr<zv::Version>& build) {
    Round out;
    const double before = resident_mib();
    const auto start = Clock::now();
    auto& host = zv::testing::show_tab_host<ScreenshotsTab>(app, build);
    host.tab().rebuild(true);
    auto* list = static_cast<LazyListViewWidget*>(host.tab().view());
    {
        zv::bench::PaintWatch watch(list->viewport());
        const auto bound = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < bound) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!host.tab().loaded()) {
                watch.painted = false;
                continue;
            }
            if (watch.painted) break;
        }
        out.first_paint = ms_since(start);
    }

    // A screen at a time down to the end, each once its thumbnails are in: every one of the
    // 500 is decoded while the loop is timed.
    QScrollBar* bar = list->verticalScrollBar();
    out.gap = zv::bench::longest_loop_gap([&] {
        if (!thumbnails_done(host)) return true;
        if (bar->value() >= bar->maximum()) return false;
        bar->setValue(bar->value() + list->viewport()->height());
        return true;
    });
    out.growth = resident_mib() - before;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5});
    App& app = bench.start_app();

    auto build = zv::Version::create("Shots");
    build->set_name("Shots");
    build->set_version("1.21.1");
    build->set_client("fabric");
    build->set_path((app.paths->games_dir / build->version_id()).string());
    build = app.versions->add(build);
    const fs::path dir = fs::path(*build->path()) / "screenshots";
    const auto made = Clock::now();
    write_screenshots(dir);
    fmt::print("made {} 1080p screenshots in {:.1f} s\n", COUNT, ms_since(made) / 1000.0);

    std::atomic<int> decoded{0};
    set_image_file_open_observer([&decoded](const std::string&) { ++decoded; });
    const std::string paint = "first screen painted (listing included)";
    const std::string gap = "longest loop gap while thumbnails stream";
    double growth = 0;
    bench.run_rounds([&](int round) {
        retime(dir, round);
        zv::bench::show_empty_page(app);  // an empty page between rounds
        QCoreApplication::processEvents();
        const Round result = run_round(app, build);
        bench.note(paint, result.first_paint);
        bench.note(gap, result.gap);
        if (round == 0) {
            growth = result.growth;
            fmt::print("first round decoded {} pictures\n", decoded.load());
        }
    });

    QWidget* window = app.window();
    zv::bench::print_table(
        {.title = fmt::format("screenshots tab, {} 1080p screenshots, {} rounds, window {}x{}, "
                              "medians",
                              COUNT, bench.rounds(), window->width(), window->height()),
         .header = {"measure", "median", "goal"},
         .label_width = 52,
         .value_width = 8,
         .unit_width = 2,
         .goal_width = 8,
         .rows = {{paint, bench.median_of(paint), "150ms", 1, "ms"},
                  {gap, bench.median_of(gap), "50ms", 1, "ms"},
                  {"resident growth, first round (500 thumbnails)", growth, "100MB", 1, "MB"}}});
    fmt::print("worst of rounds: first paint {:.1f} ms, gap {:.1f} ms\n", bench.worst_of(paint),
               bench.worst_of(gap));
    bench.finish();
}
