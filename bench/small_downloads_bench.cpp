// 2,000 small files (1-64 KiB) served by nginx on 127.0.0.1, fetched by AsyncDownloader at 16
// workers (every file's size and SHA-1 verified, moved into place) and by
// `curl --parallel --parallel-max 16` (verifies nothing). Rounds are interleaved, each side
// starting with cold connections; the figures are medians. Needs nginx (.tools/bootstrap).
//
//   small_downloads_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "launcher/application/foundation/download_preflight.h"
#include "launcher/core/download/async_downloader.h"
#include "net/http_client.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills a folder with files of random bytes, noting each one's size and digest, and serves it
// through nginx. The index of a file ties together its name, its URL, its entry in the size and
// digest lists, and its line pair in curl's config. Each round then runs both clients over the
// full set into emptied target folders, and only the fetching is timed. The per-variant times end
// in two medians and their ratio.
constexpr int FILES = 2000;
constexpr int WORKERS = 16;

}  // namespace

int main(int argc, char** argv) {
    // Text that atoi can't read counts as 0 and is raised to 1, so at least one round runs and the
    // medians have a value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "bench";
    const fs::path docroot = root / "www";
    std::vector<std::string> digests;
    std::vector<std::int64_t> sizes;
    // The fixed seed gives the same sizes and contents on each run, so figures from different runs
    // compare like with like.
    std::mt19937_64 random(42);
    for (int i = 0; i < FILES; ++i) {
        // The remainder runs from 0 to 64512, so sizes run from 1024 to 65536 bytes, both ends
        // included.
        std::string body(1024 + random() % (63 * 1024 + 1), '\0');
        for (char& c : body) c = static_cast<char>(random());
        zv::testing::write_file(docroot / fmt::format("{}.bin", i), body);
        digests.push_back(zv::digest_hex(zv::DigestAlgorithm::sha1, body));
        sizes.push_back(static_cast<std::int64_t>(body.size()));
    }

    zv::bench::Nginx nginx(root, docroot);
    auto url = [&](int i) { return nginx.url(fmt::format("/{}.bin", i)); };

    const fs::path curl_config = root / "curl.conf";
    {
        // The block closes the stream, which flushes the config to disk before curl reads it.
        std::ofstream out(curl_config);
        for (int i = 0; i < FILES; ++i)
            out << "url = \"" << url(i) << "\"\noutput = \""
                << (root / "curl" / fmt::format("{}.bin", i)).string() << "\"\n";
    }
    zv::ProcessCommand curl;
    curl.argv = {"curl",       "--silent",          "--show-error",          "--fail",
                 "--parallel", "--parallel-max",    std::to_string(WORKERS), "--create-dirs",
                 "-K",         curl_config.string()};
    curl.env = {{"PATH", "/usr/bin:/bin"}};

    enum Variant { ZV, CURL, VARIANTS };
    std::vector<double> seconds[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            // Round 0 runs ZV then CURL; in round 1, k = 0 gives 1, so CURL goes first.
            const int variant = (k + round) % VARIANTS;
            // Cleared before the clock starts, so deletion isn't timed and neither client finds
            // files of an earlier run.
            fs::remove_all(root / "zv");
            fs::remove_all(root / "curl");
            std::vector<zv::DownloadTask> tasks;
            for (int i = 0; i < FILES; ++i)
                tasks.emplace_back(url(i), root / "zv" / fmt::format("{}.bin", i), sizes[i],
                                   digests[i], "sha1");
            // The clock covers building and destroying the client and downloader on one side, and
            // starting the curl process on the other.
            const auto start = Clock::now();
            if (variant == ZV) {
                zv::net::ClientOptions options;
                options.max_connections = WORKERS;
                zv::AsyncDownloader downloader(std::make_shared<zv::net::HttpClient>(options),
                                               zv::download_storage_check(), WORKERS);
                const auto result = downloader.download_files(tasks);
                if (result.success != FILES) std::fprintf(stderr, "downloads failed\n");
            } else {
                const auto result = zv::run_process(curl);
                if (result.exit_code != 0) std::fprintf(stderr, "%s\n", result.output.c_str());
            }
            seconds[variant].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }

    const double zv_s = zv::bench::median(seconds[ZV]);
    const double curl_s = zv::bench::median(seconds[CURL]);
    std::printf("%d files of 1-64 KiB from nginx, %d workers, %d interleaved rounds, medians:\n",
                FILES, WORKERS, rounds);
    std::printf("  AsyncDownloader (verified)  %7.1f ms\n", zv_s * 1000);
    std::printf("  curl --parallel             %7.1f ms\n", curl_s * 1000);
    // Above 1 means AsyncDownloader took longer than curl.
    std::printf("  ratio AsyncDownloader / curl: %.2fx\n", zv_s / curl_s);
    return 0;
}
