// The build settings page in the real application, offscreen, with 30 installed components
// (each a version file and a 256 KB jar the listing sizes):
// - open: from the page switch to its first paint, and until the components are listed;
// - drag: the longest gap of a 10 ms heartbeat while the heap slider moves 14 steps, one every
//   16 ms as a drag reports them; beside it the same drag with a save of the build at every
//   step, the cost the page avoids by storing nothing before Save.
// Rounds interleave the forms; medians are printed.
//
//   version_settings_ui_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QEventLoop>
#include <QSlider>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/app.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zv::ui::VersionSettingsPage;

constexpr int COMPONENTS = 30;
constexpr int DRAG_STEPS = 14;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

zv::ui::AppOptions quiet_options() {
    zv::ui::AppOptions out = zv::bench::quiet_app_options();
    out.endpoints->version_manifest = "http://127.0.0.1:9/version_manifest_v2.json";
    out.endpoints->java_runtime_index = "http://127.0.0.1:9/all.json";
    return out;
}

void add_components(const fs::path& mc) {
    const std::string jar(256 * 1024, 'j');
    for (int i = 0; i < COMPONENTS; ++i) {
        const std::string game = "1.20." + std::to_string(i);
        const std::string id =
            i % 2 ? "fabric-loader-0.15." + std::to_string(i) + "-" + game : game;
        nlohmann::json manifest = {
            {"id", id},
            {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}}};
        if (i % 2) manifest["inheritsFrom"] = game;
        zv::testing::write_file(mc / "versions" / id / (id + ".json"), manifest.dump());
        zv::testing::write_file(mc / "versions" / id / (id + ".jar"), jar);
    }
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void pump_until(const std::function<bool()>& done) {
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < bound) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

struct Open {
    double switch_ms = 0;
    double first_paint_ms = 0;
    double listed_ms = 0;
};

// The shell's own share of a switch: the builds list's stand-in page to the window's paint.
double open_anchor(zv::ui::App& app) {
    const auto start = Clock::now();
    app.show_versions_page();
    PaintWatch watch;
    app.window()->installEventFilter(&watch);
    pump_until([&] { return watch.painted; });
    app.window()->removeEventFilter(&watch);
    return ms_since(start);
}

Open open_page(zv::ui::App& app) {
    Open out;
    const auto start = Clock::now();
    app.show_version_settings_page("bench_build");
    out.switch_ms = ms_since(start);
    auto* page = dynamic_cast<VersionSettingsPage*>(app.current_page());
    PaintWatch watch;
    app.window()->installEventFilter(&watch);
    pump_until([&] { return watch.painted; });
    out.first_paint_ms = ms_since(start);
    app.window()->removeEventFilter(&watch);
    pump_until([&] { return page->components_loaded(); });
    out.listed_ms = ms_since(start);
    return out;
}

// Moves the slider through its steps as a drag does and answers the longest loop gap.
double drag(QSlider* slider, const std::function<void()>& per_step) {
    QMetaObject::Connection extra;
    if (per_step) extra = QObject::connect(slider, &QSlider::valueChanged, slider, per_step);
    const int low = slider->minimum();
    const int high = slider->maximum();
    slider->setValue(low);
    QCoreApplication::processEvents();
    int step = 0;
    slider->setSliderDown(true);
    const double max_gap = zv::bench::longest_loop_gap(
        [&] {
            if (step == DRAG_STEPS) {
                slider->setSliderDown(false);
                return false;
            }
            ++step;
            // A narrow range is walked back and forth, so every step changes the value.
            const int span = std::max(1, high - low);
            const int phase = step % (2 * span);
            slider->setValue(low + (phase <= span ? phase : 2 * span - phase));
            return true;
        },
        std::chrono::seconds(10));
    if (extra) QObject::disconnect(extra);
    return max_gap;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zv::ui::install_toolkit_theme(qt, *zv::ui::current_theme());

    zv::testing::LogCapture log;
    zv::testing::TempHome home;
    auto app = std::make_unique<zv::ui::App>(quiet_options());
    app->run();
    add_components(app->paths->minecraft_dir);
    auto build = app->versions->add(zv::Version::create(
        "bench_build", nlohmann::ordered_json{{"name", "Bench"},
                                              {"version", "1.20.0"},
                                              {"loader", "fabric-loader-0.15.1-1.20.1"},
                                              {"client", "Fabric"}}));

    std::vector<double> anchor, switched, paint, listed, gap_page, gap_saving;
    int range = 0;
    for (int round = 0; round < rounds; ++round) {
        app->show_home_page();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        anchor.push_back(open_anchor(*app));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Open open = open_page(*app);
        switched.push_back(open.switch_ms);
        paint.push_back(open.first_paint_ms);
        listed.push_back(open.listed_ms);
        auto* page = dynamic_cast<VersionSettingsPage*>(app->current_page());
        page->show_tab("runtime");
        QCoreApplication::processEvents();
        QSlider* slider = page->view()->findChild<QSlider*>("max_ram_slider");
        range = slider->maximum() - slider->minimum();
        gap_page.push_back(drag(slider, {}));
        gap_saving.push_back(drag(slider, [build] { build->save(); }));
    }
    fmt::print("{} components, {} rounds, slider range {} GiB, medians\n", COMPONENTS, rounds,
               range);
    fmt::print("{:<44} {:>10}\n", "measure", "ms");
    fmt::print("{:<44} {:>10.1f}\n", "anchor: stand-in page to first paint", median(anchor));
    fmt::print("{:<44} {:>10.1f}\n", "open: the page switch call", median(switched));
    fmt::print("{:<44} {:>10.1f}\n", "open: switch to first paint (goal <= 100)", median(paint));
    fmt::print("{:<44} {:>10.1f}\n", "open: until the components are listed", median(listed));
    fmt::print("{:<44} {:>10.1f}\n", "drag: longest loop gap (goal <= 50)", median(gap_page));
    fmt::print("{:<44} {:>10.1f}\n", "drag, saving at every step: longest gap", median(gap_saving));
    app.reset();
    return 0;
}
