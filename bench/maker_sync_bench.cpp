// The file work of a maker pack synchronization that finds nothing to change: 300 managed
// files of about 500 MB, all present and intact, planned (every file's size and SHA-256
// checked) and applied (nothing to do), next to sha256sum over the same files. The service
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class F>
double seconds_of(F&& run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "game";
    zv::testing::FakeMakerService service;

    // Distinct bytes per file, so no two digests are alike.
    Json list = Json::array();
    std::string body(FILE_BYTES, '\0');
    for (int i = 0; i < FILES; ++i) {
        for (std::size_t b = 0; b < body.size(); ++b)
            body[b] = static_cast<char>((b * 131 + static_cast<std::size_t>(i) * 7919) >> 3);
        const std::string place = fmt::format("mods/pack-{:03}.jar", i);
        zv::testing::write_file(root / place, body);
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

    const std::string anchor =
        fmt::format("cd '{}' && sha256sum mods/*.jar > /dev/null", root.string());
    auto sync = [&] {
        auto plan = content.prepare(root, "pack");
        if (plan.has_changes()) {
            std::fprintf(stderr, "unexpected changes\n");
            std::exit(1);
        }
        content.apply(
            plan, "pack", {}, [] {}, "didezuvivo-profile:bench");
    };
    auto checksum = [&] {
        if (std::system(anchor.c_str()) != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            std::exit(1);
        }
    };
    sync();  // warms the caches and the page cache
    checksum();

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ours.push_back(seconds_of(sync));
            theirs.push_back(seconds_of(checksum));
        } else {
            theirs.push_back(seconds_of(checksum));
            ours.push_back(seconds_of(sync));
        }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%d managed files, %.0f MB, %d rounds (medians)\n", FILES,
                FILES * static_cast<double>(FILE_BYTES) / 1e6, rounds);
    std::printf("no-change synchronization  %8.3f s\n", a);
    std::printf("sha256sum                  %8.3f s\n", b);
    std::printf("ratio (sync / sha256sum)   %8.2fx\n", a / b);
    return 0;
}
