// A CurseForge pack of 300 mod files imported into a new build, against a fake CurseForge on
// 127.0.0.1 (HTTPS) where every request takes 0.15 s to be answered, as over a long line. Two
// roads, rounds interleaved, each import by a fresh strategy (so nothing is answered from an
// earlier round's metadata cache) into a build of its own:
//   "with a key"     the core API describes the files in batches, and each file comes
//                    straight from the file host its description names;
//   "without a key"  the site's API is asked for each file alone (six at a time), and each
//                    file comes through the site's download path, which redirects to the
//                    file host (here serving without a key, as before CurseForge wanted one).
// The game version is installed once before the rounds; each import's mods folder is checked
// for every file. The figures are medians.
//
//   curseforge_import_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/support/fake_curseforge.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int FILES = 300;
constexpr std::chrono::milliseconds PER_REQUEST{150};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    zv::testing::CurseForgeWorld world;
    zv::testing::FakeCurseForge curseforge(world.certificates, "bench-key");
    curseforge.require_key_for_files(false);

    json files = json::array();
    for (int i = 0; i < FILES; ++i) {
        std::string bytes(8192 + 37 * i, '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<char>((b * 131 + static_cast<std::size_t>(i) * 7919) >> 3);
        curseforge.add(2000 + i, 700000 + i, fmt::format("mod-{:03}.jar", i), bytes);
        files.push_back(zv::testing::entry(2000 + i, 700000 + i));
    }
    json manifest = zv::testing::fabric_manifest(files);
    manifest["minecraft"].erase("modLoaders");
    const fs::path zip = world.home.root() / "pack.zip";
    zv::testing::write_raw_zip(zip, {{"manifest.json", manifest.dump()}});

    zv::net::Endpoints keyed = world.endpoints;
    curseforge.aim(keyed, true);
    zv::net::Endpoints bare = world.endpoints;
    curseforge.aim(bare, false);

    int made = 0;
    auto import = [&](const zv::net::Endpoints& endpoints) {
        const std::string name = fmt::format("Bench {}", made++);
        zv::CurseForgeLoader strategy(world.services, world.http, endpoints);
        strategy.install(world.build(name, zip, "zip"));
        std::size_t count = 0;
        for (const auto& item : fs::directory_iterator(world.game(name) / "mods"))
            if (item.is_regular_file()) ++count;
        if (count != FILES) {
            std::fprintf(stderr, "an import placed %zu of %d files\n", count, FILES);
            std::exit(1);
        }
    };
    // Installs the game version, so that no round pays for it.
    import(keyed);

    curseforge.delay(PER_REQUEST);
    enum Variant { KEYED, BARE, VARIANTS };
    std::vector<double> times[VARIANTS];
    std::size_t requests[VARIANTS] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + r) % VARIANTS;  // each goes first in turn
            curseforge.reset_requests();
            times[variant].push_back(
                zv::bench::seconds_of([&] { import(variant == KEYED ? keyed : bare); }));
            requests[variant] = curseforge.requests().size();
        }
    }
    const double a = zv::bench::median(times[KEYED]), b = zv::bench::median(times[BARE]);
    std::printf("%d files, %lld ms a request, %d rounds (medians)\n", FILES,
                static_cast<long long>(PER_REQUEST.count()), rounds);
    std::printf("with a key     %8.3f s  (%zu requests)\n", a, requests[KEYED]);
    std::printf("without a key  %8.3f s  (%zu requests)\n", b, requests[BARE]);
    std::printf("ratio (without / with) %6.2fx\n", b / a);
    return 0;
}
