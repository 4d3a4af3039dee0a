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
#include <functional>
#include <string>

#include <fmt/format.h>
#include <QSlider>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/storage/versions.h"

namespace {

namespace fs = std::filesystem;
using zv::bench::Clock;
using zv::bench::ms_since;
using zv::ui::VersionSettingsPage;

constexpr int COMPONENTS = 30;
constexpr int DRAG_STEPS = 14;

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

void pump_until(const std::function<bool()>& done) {
    zv::bench::pump_until(done, std::chrono::seconds(30), 2);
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
    zv::bench::PaintWatch watch(app.window());
    pump_until([&] { return watch.painted; });
    return ms_since(start);
}

Open open_page(zv::ui::App& app) {
    Open out;
    const auto start = Clock::now();
    app.show_version_settings_page("bench_build");
    out.switch_ms = ms_since(start);
    auto* page = dynamic_cast<VersionSettingsPage*>(app.current_page());
    {
        zv::bench::PaintWatch watch(app.window());
        pump_until([&] { return watch.painted; });
        out.first_paint_ms = ms_since(start);
    }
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

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7, .theme = true, .capture_log = true});
    zv::ui::App& app = bench.start_app({.adjust = [](zv::ui::AppOptions& options) {
        options.endpoints->version_manifest = "http://127.0.0.1:9/version_manifest_v2.json";
        options.endpoints->java_runtime_index = "http://127.0.0.1:9/all.json";
    }});
    add_components(app.paths->minecraft_dir);
    auto build = app.versions->add(zv::Version::create(
        "bench_build", nlohmann::ordered_json{{"name", "Bench"},
                                              {"version", "1.20.0"},
                                              {"loader", "fabric-loader-0.15.1-1.20.1"},
                                              {"client", "Fabric"}}));

    const std::string anchor = "anchor: stand-in page to first paint";
    const std::string switched = "open: the page switch call";
    const std::string paint = "open: switch to first paint (goal <= 100)";
    const std::string listed = "open: until the components are listed";
    const std::string gap_page = "drag: longest loop gap (goal <= 50)";
    const std::string gap_saving = "drag, saving at every step: longest gap";
    int range = 0;
    bench.run_rounds([&](int) {
        app.show_home_page();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bench.note(anchor, open_anchor(app));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const Open open = open_page(app);
        bench.note(switched, open.switch_ms);
        bench.note(paint, open.first_paint_ms);
        bench.note(listed, open.listed_ms);
        auto* page = dynamic_cast<VersionSettingsPage*>(app.current_page());
        page->show_tab("runtime");
        QCoreApplication::processEvents();
        QSlider* slider = page->view()->findChild<QSlider*>("max_ram_slider");
        range = slider->maximum() - slider->minimum();
        bench.note(gap_page, drag(slider, {}));
        bench.note(gap_saving, drag(slider, [build] { build->save(); }));
    });
    zv::bench::print_table(
        {.title = fmt::format("{} components, {} rounds, slider range {} GiB, medians", COMPONENTS,
                              bench.rounds(), range),
         .header = {"measure", "ms"},
         .rows = {bench.row(anchor), bench.row(switched), bench.row(paint), bench.row(listed),
                  bench.row(gap_page), bench.row(gap_saving)}});
    bench.finish();
}
