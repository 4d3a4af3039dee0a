// The file work of a maker pack synchronization that finds nothing to change: 300 managed
// files of about 500 MB, all present and intact, planned (every file's size and SHA-256
// checked) and applied (nothing to do), next to sha256sum over the same files, in one process
// and spread over one per core (the planner hashes on every core). The service
// answers from the client's caches, as at a launch soon after the install. Rounds are
// interleaved and the figures are medians; the files stay in the page cache for both.
//
//   maker_sync_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "launcher/application/packs/didezuvivo_content.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 300;
constexpr std::size_t FILE_BYTES = 1'750'000;  // 300 files, about 500 MB

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "game";
    zv::testing::FakeMakerService service;

    // Distinct bytes per file, so no two digests are alike.
    Json list = Json::array();
    std::vector<std::string> placed;
    std::string body(FILE_BYTES, '\0');
    for (int i = 0; i < FILES; ++i) {
        for (std::size_t b = 0; b < body.size(); ++b)
            body[b] = static_cast<char>((b * 131 + static_cast<std::size_t>(i) * 7919) >> 3);
        const std::string place = fmt::format("mods/pack-{:03}.jar", i);
        zv::testing::write_file(root / place, body);
        placed.push_back((root / place).string());
        list.push_back({{"relative_path", place},
                        {"download_url", service.url("/never/" + place)},
                        {"sha256", zv::digest_hex(zv::DigestAlgorithm::sha256, body)},
                        {"size", body.size()}});
    }
    service.answer("/api/mods", R"([{"slug": "pack", "client": {"id": "pack"}}])");
    service.answer("/api/mods/pack", list.dump());
    service.answer(
        "/api/mods/pack/force-update",
        Json{{"files", list}, {"directories", Json::parse(R"([{"path": "mods"}])")}}.dump());

    zv::net::Endpoints endpoints;
    endpoints.didezuvivo_service = service.address();
    auto http = zv::net::make_client(endpoints);
    zv::DidezUvivoSeams seams;
    seams.caches = std::make_shared<zv::DidezUvivoCaches>();
    auto api = std::make_shared<zv::DidezUvivoAPI>(http, endpoints, seams);
    zv::DidezUvivoContentInstall content(
        zv::make_content_api(api), zv::DidezUvivoContentInstall::default_downloader_factory(http));

    zv::ProcessCommand anchor;
    anchor.argv = {"sha256sum"};
    anchor.argv.insert(anchor.argv.end(), placed.begin(), placed.end());
    anchor.env = {{"PATH", "/usr/bin:/bin"}};
    anchor.output = zv::OutputMode::discard;
    const zv::ProcessCommand spread =
        zv::bench::spread_over_cores({"sha256sum"}, placed, home.root());
    auto sync = [&] {
        auto plan = content.prepare(root, "pack");
        if (plan.has_changes()) {
            std::fprintf(stderr, "unexpected changes\n");
            std::exit(1);
        }
        content.apply(
            plan, "pack", {}, [] {}, "didezuvivo-profile:bench");
    };
    auto checksum = [&](const zv::ProcessCommand& command) {
        return [&] {
            if (zv::run_process(command).exit_code != 0) {
                std::fprintf(stderr, "sha256sum failed\n");
                std::exit(1);
            }
        };
    };
    sync();  // warms the caches and the page cache
    checksum(anchor)();
    checksum(spread)();

    enum Variant { SYNC, ONE, SPREAD, VARIANTS };
    std::vector<double> times[VARIANTS];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + r) % VARIANTS;  // each goes first in turn
            if (variant == SYNC)
                times[SYNC].push_back(zv::bench::seconds_of(sync));
            else
                times[variant].push_back(
                    zv::bench::seconds_of(checksum(variant == ONE ? anchor : spread)));
        }
    }
    const double a = zv::bench::median(times[SYNC]), b = zv::bench::median(times[ONE]),
                 c = zv::bench::median(times[SPREAD]);
    std::printf("%d managed files, %.0f MB, %d rounds (medians)\n", FILES,
                FILES * static_cast<double>(FILE_BYTES) / 1e6, rounds);
    std::printf("no-change synchronization  %8.3f s\n", a);
    std::printf("sha256sum                  %8.3f s\n", b);
    std::printf("sha256sum x%-2u (xargs -P)  %8.3f s\n", zv::bench::cores(), c);
    std::printf("ratio (sync / sha256sum)   %8.2fx\n", a / b);
    std::printf("ratio (sync / sha256sum x%u) %6.2fx (same cores)\n", zv::bench::cores(), a / c);
    return 0;
}
