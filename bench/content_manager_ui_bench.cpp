// The content manager in the real application, offscreen. A build with 1,000 mod jars: the
// switch to the page until its first paint (the scan still running on its worker), and until
// the list's cards are painted. A build with 1 GiB of resource packs recorded as installed
// from Modrinth (so every one is hashed): the longest gap of a 10 ms heartbeat timer while the
// user switches to the resource packs tab and the list loads. Rounds open a new page each;
// medians are printed.
//
//   content_manager_ui_bench [rounds]

#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/ui_bench_support.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::ui;
using zv::bench::Clock;
using zv::bench::ms_since;

// Puts two Fabric builds on disk, one with many small jars and one with sparse packs and a
// provenance index, and times the content manager page over them inside the running application. A
// round measures paint times, then the loop gap while the mods load, then the switch to the packs
// tab; each step opens the page through open_page and lets the event loop run, because painting
// and loading finish there. The folders are filled before the first page opens. Samples are filed
// under label strings, and the closing table looks them up by the same strings.
constexpr int MOD_COUNT = 1000;
constexpr int PACK_COUNT = 64;
constexpr long long PACK_SIZE = 16ll << 20;  // 64 × 16 MiB = 1 GiB

// The path is derived from version_id(), so it can be set once create has returned the object.
// Callers keep the pointer that add returns.
std::shared_ptr<zv::Version> add_build(App& app, const std::string& name) {
    auto version = zv::Version::create(name);
    version->set_name(name);
    version->set_version("1.20.1");
    version->set_client("fabric");
    version->set_path((app.paths->games_dir / version->version_id()).string());
    return app.versions->add(version);
}

void write_mods(const fs::path& mods) {
    for (int i = 0; i < MOD_COUNT; ++i) {
        // Padding to four digits, mod0000 to mod0999, makes the file names sort in numeric order.
        const std::string id = fmt::format("mod{:04}", i);
        zv::testing::write_zip(
            mods / (id + ".jar"),
            {{"fabric.mod.json", nlohmann::json{{"id", id},
                                                {"name", "Mod " + std::to_string(i)},
                                                {"version", "1.0." + std::to_string(i)},
                                                {"description", "A mod for the benchmark."}}
                                     .dump()}});
    }
}

// Sparse packs (no disk used) with a provenance record each, as a Modrinth install leaves.
void write_recorded_packs(const fs::path& game_dir) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (int i = 0; i < PACK_COUNT; ++i) {
        const std::string name = fmt::format("pack{:02}.zip", i);
        // Opening an ofstream does not create missing folders, so this has to come before it;
        // repeating it for an existing folder does no harm.
        fs::create_directories(game_dir / "resourcepacks");
        {
            // The inner scope closes and flushes each pack before the next one is begun.
            std::ofstream out(game_dir / "resourcepacks" / name, std::ios::binary);
            // Writing one byte at offset 16,777,215 gives a length of exactly 16,777,216 bytes;
            // the skipped range reads back as zeros.
            out.seekp(PACK_SIZE - 1);
            out.put('\0');
        }
        // The key is the path relative to the game folder, such as resourcepacks/pack07.zip. The
        // hash is a filler of the right length, 128 hex digits for 64 bytes of SHA-512, and is not
        // computed from the pack.
        files["resourcepacks/" + name] = {{"content_key", "resourcepacks"},
                                          {"filename", name},
                                          {"project_id", "P" + std::to_string(i)},
                                          {"hash_algorithm", "sha512"},
                                          {"file_hash", std::string(128, 'a')}};
    }
    zv::testing::write_file(
        game_dir / ".zaruvavivediz" / "modrinth-content.json",
        nlohmann::ordered_json{{"schema_version", 2}, {"files", files}}.dump(2));
}

// Relies on the new page being the current one as soon as show_mods_manager_page returns; the cast
// gives null for a page of another type.
ModsManagerPage* open_page(App& app, const std::shared_ptr<zv::Version>& build) {
    app.show_mods_manager_page(build);
    return dynamic_cast<ModsManagerPage*>(app.current_page());
}

// Both figures are milliseconds from the same start, so cards_painted includes first_paint.
struct ModsRound {
    double first_paint = 0;
    double cards_painted = 0;
};

ModsRound open_mods(App& app, const std::shared_ptr<zv::Version>& build) {
    ModsRound round;
    const auto start = Clock::now();
    ModsManagerPage* page = open_page(app, build);
    QWidget* viewport = page->installed_list("mods")->viewport();
    zv::bench::PaintWatch watch(viewport);
    const auto bound = start + std::chrono::seconds(60);
    // Worked out anew for each wait, so the three waits share one 60 s limit: if the first takes
    // 20 s, 40 s remain for the other two.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now());
    };
    zv::bench::pump_until([&] { return watch.painted; }, left());
    round.first_paint = ms_since(start);
    zv::bench::pump_until([&] { return !page->is_loading(); }, left());
    // Paints during loading have already set the flag. Without the reset the last wait would end
    // at once, and without the requested update it could wait for a paint that is not due.
    watch.painted = false;
    viewport->update();
    zv::bench::pump_until([&] { return watch.painted; }, left());
    round.cards_painted = ms_since(start);
    return round;
}

// The longest loop gap while the page opens and the scan's 1,000 cards go into its list.
double mods_gap(App& app, const std::shared_ptr<zv::Version>& build) {
    // The null pointer marks the first call. The page is opened inside the callback so that the
    // time opening blocks the loop counts towards the gap; true keeps the measurement going until
    // loading ends.
    ModsManagerPage* page = nullptr;
    return zv::bench::longest_loop_gap([&] {
        if (!page) {
            page = open_page(app, build);
            return true;
        }
        return page->is_loading();
    });
}

// loaded and click both count from just before the tab switch, so loaded includes click.
struct PacksRound {
    double gap = 0;
    double loaded = 0;
    double click = 0;  // the switch's own handler, on the loop
};

PacksRound switch_to_packs(App& app, const std::shared_ptr<zv::Version>& build) {
    ModsManagerPage* page = open_page(app, build);
    // Lets the page's first load finish, so that its work does not fall into the gap measured for
    // the switch.
    zv::bench::pump_until([&] { return !page->is_loading(); });
    PacksRound round;
    bool switched = false;
    Clock::time_point start;
    round.gap = zv::bench::longest_loop_gap([&] {
        if (!switched) {
            switched = true;
            start = Clock::now();
            page->_switch_content_tab("resourcepacks");
            round.click = ms_since(start);
            return true;
        }
        // Asks about this tab by its key; the measurement goes on until the packs themselves are
        // loaded.
        if (!page->is_loaded("resourcepacks")) return true;
        round.loaded = ms_since(start);
        return false;
    });
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 7});
    App& app = bench.start_app();

    auto mods_build = add_build(app, "Many Mods");
    write_mods(fs::path(*mods_build->path()) / "mods");
    auto packs_build = add_build(app, "Big Packs");
    write_recorded_packs(fs::path(*packs_build->path()));

    // These strings are both the keys for note, row and worst_of and the text printed in the
    // table, so each must be the same variable in all places.
    const std::string first_paint = "1000 mods: switch to the page until its first paint";
    const std::string cards = "1000 mods: switch until the cards are painted";
    const std::string mod_gap = "1000 mods: longest loop gap while the list fills";
    const std::string gap = "1 GiB recorded packs: longest loop gap on the switch";
    const std::string click = "1 GiB recorded packs: the switch's own handler";
    const std::string loaded = "1 GiB recorded packs: switch until the list is loaded";
    bench.run_rounds([&](int) {
        app.show_versions_page();
        const ModsRound mods = open_mods(app, mods_build);
        bench.note(first_paint, mods.first_paint);
        bench.note(cards, mods.cards_painted);
        // Leaves the page that open_mods showed, so that mods_gap again measures a switch from
        // another page.
        app.show_versions_page();
        bench.note(mod_gap, mods_gap(app, mods_build));
        const PacksRound packs = switch_to_packs(app, packs_build);
        bench.note(gap, packs.gap);
        bench.note(loaded, packs.loaded);
        bench.note(click, packs.click);
    });

    zv::bench::print_table(
        {.title = fmt::format("content manager, {} rounds, medians", bench.rounds()),
         .header = {"measure", "median ms", "goal ms"},
         .label_width = 58,
         .goal_width = 8,
         .rows = {bench.row(first_paint, "150"), bench.row(cards, "-"), bench.row(mod_gap, "50"),
                  bench.row(gap, "50"), bench.row(click, "-"), bench.row(loaded, "-")}});
    // A median hides a single slow round, so the worst paint and the worst packs gap are printed
    // as well.
    fmt::print("worst of rounds: first paint {:.1f}, gap {:.1f}\n", bench.worst_of(first_paint),
               bench.worst_of(gap));
    bench.finish();
}
