// The builds list in the real application, offscreen: the page switch to it with 100 builds
// (build + first paint of the list), and with 1,000 builds the first paint and the longest gap
// of a 10 ms heartbeat timer while the list is flung to its end (240 px a frame) and back.
// The anchor is the switch to a page that shows nothing (the placeholder of a screen not built
// yet): what every switch costs before the list's own work. Half the builds carry their own
// picture as Base64 data, as a picked file is stored. Rounds interleave the anchor and the
// list; medians are printed.
//
//   builds_list_ui_bench [rounds]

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
#include <QTimer>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/pages/versions/versions_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/support/temp_home.h"

namespace {

using namespace zv::ui;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int FLING_STEP = 240;

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

std::string picture_base64(int seed) {
    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

void add_builds(App& app, int from, int to) {
    for (int i = from; i < to; ++i) {
        auto version = zv::Version::create("Build " + std::to_string(i + 1));
        version->set_name("Build " + std::to_string(i + 1));
        version->set_version("1.21.1");
        version->set_client(i % 3 ? "fabric" : "forge");
        if (i % 2) version->set_image(picture_base64(i));
        app.versions->add(version);
    }
}

// The time from the switch until the new page's area was painted once.
double switch_and_paint(App& app, bool to_list) {
    const auto start = Clock::now();
    if (to_list) {
        app.show_versions_page();
    } else {
        app.show_modpacks_page();
    }
    QWidget* target = nullptr;
    if (auto* page = dynamic_cast<VersionsPage*>(app.current_page())) {
        target = page->list()->viewport();
    } else {
        for (auto* area : app.window()->findChildren<QWidget*>("page_area")) {
            if (!area->isHidden()) target = area;
        }
    }
    PaintWatch watch;
    if (target) target->installEventFilter(&watch);
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (target && !watch.painted && Clock::now() < bound) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double ms = ms_since(start);
    if (target) target->removeEventFilter(&watch);
    return ms;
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::testing::TempHome home;
    zv::util().init(false);
    zv::testing::write_file(zv::util().paths().app_state_dir / "config.json",
                            R"({"setup_wizard_completed": "yes"})");
    auto app = std::make_unique<App>(zv::bench::quiet_app_options());
    app->run();
    QCoreApplication::processEvents();

    add_builds(*app, 0, 100);
    std::vector<double> anchor_100, list_100;
    for (int round = 0; round < rounds; ++round) {
        anchor_100.push_back(switch_and_paint(*app, false));
        list_100.push_back(switch_and_paint(*app, true));
    }

    add_builds(*app, 100, 1000);
    std::vector<double> anchor_1000, list_1000, gaps;
    for (int round = 0; round < rounds; ++round) {
        anchor_1000.push_back(switch_and_paint(*app, false));
        list_1000.push_back(switch_and_paint(*app, true));
        gaps.push_back(fling_gap(*app));
    }

    using zv::bench::median;
    QWidget* window = app->window();
    fmt::print("builds list, {} rounds, window {}x{}, medians\n", rounds, window->width(),
               window->height());
    fmt::print("{:<44} {:>10} {:>10}\n", "measure", "median ms", "goal ms");
    fmt::print("{:<44} {:>10.1f} {:>10}\n", "anchor: switch to an empty page (100 builds)",
               median(anchor_100), "-");
    fmt::print("{:<44} {:>10.1f} {:>10}\n", "switch to the list, 100 builds", median(list_100),
               "100");
    fmt::print("{:<44} {:>10.1f} {:>10}\n", "anchor: switch to an empty page (1000 builds)",
               median(anchor_1000), "-");
    fmt::print("{:<44} {:>10.1f} {:>10}\n", "first paint of the list, 1000 builds",
               median(list_1000), "150");
    fmt::print("{:<44} {:>10.1f} {:>10}\n", "longest loop gap flinging 1000 builds", median(gaps),
               "50");
    fmt::print("worst of rounds: switch 100 {:.1f}, first paint 1000 {:.1f}, gap {:.1f}\n",
               *std::max_element(list_100.begin(), list_100.end()),
               *std::max_element(list_1000.begin(), list_1000.end()),
               *std::max_element(gaps.begin(), gaps.end()));
    // Ends without unwinding the application under its workers.
    zv::bench::exit_removing(home.root());
}
