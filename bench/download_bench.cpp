// Verified parallel downloads against the curl command line over the same files served by
// nginx on 127.0.0.1: 2,000 files of 1-64 KiB and 4 files of 32 MiB, at 4 and 16 workers.
// curl verifies nothing. Each round runs both sides at both worker counts, the side that goes
// first alternating, each with cold connections; the figures are medians. Needs nginx
// (.tools/bootstrap).
//
//   download_bench [rounds]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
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

// Writes random files for a local nginx to serve, then times AsyncDownloader and curl fetching all
// of them. Every body comes from one generator with a fixed seed, so each run serves the same
// bytes. main records each file's size and SHA-1 as it writes it; later these go into the download
// tasks, while curl gets the same addresses through a config file. Each timed batch adds one
// figure to a list kept by side and worker count, and the medians of those lists are printed at
// the end.
std::string make_body(std::mt19937_64& random, std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        auto word = random();
        // The last copy is cut to what is left, so a size that is not a multiple of 8 does not
        // overrun the string: at 1027 bytes the final step has i = 1024 and copies 3 bytes.
        std::memcpy(body.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 5 rounds; text that is not a number, zero or a negative gives 1, so
    // the median lists are not left empty.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "bench";
    const fs::path docroot = root / "www";
    std::mt19937_64 random(42);
    std::vector<std::int64_t> sizes;
    std::vector<std::string> digests;
    double total = 0;
    for (int i = 0; i < 2004; ++i) {
        const std::string body =
            make_body(random, i < 2000 ? 1024 + random() % (63 * 1024 + 1) : 32 << 20);
        zv::testing::write_file(docroot / fmt::format("{}.bin", i), body);
        sizes.push_back(static_cast<std::int64_t>(body.size()));
        digests.push_back(zv::digest_hex(zv::DigestAlgorithm::sha1, body));
        total += static_cast<double>(body.size());
    }
    // Declared after home, so it is destroyed first, before the directory it serves from.
    zv::bench::Nginx nginx(root, docroot);
    auto url = [&](std::size_t i) { return nginx.url(fmt::format("/{}.bin", i)); };

    const fs::path curl_config = root / "curl.conf";
    {
        // The inner block closes the stream, which flushes the config to disk before curl first
        // reads it.
        std::ofstream out(curl_config);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            out << "url = \"" << url(i) << "\"\noutput = \""
                << (root / "curl" / fmt::format("{}.bin", i)).string() << "\"\n";
    }

    const int worker_counts[] = {4, 16};
    enum Side { ZV, CURL, SIDES };
    std::map<int, std::vector<double>> seconds[SIDES];
    for (int round = 0; round < rounds; ++round) {
        for (int workers : worker_counts) {
            for (int k = 0; k < SIDES; ++k) {
                // Round 0 runs ZV then CURL, round 1 CURL then ZV, so neither side gains steadily
                // from what the other left in the caches.
                const int side = (k + round) % SIDES;  // each side goes first in turn
                // Clearing the outputs and building the tasks stay outside the timed lambda, and
                // both sides start with no files from an earlier batch.
                fs::remove_all(root / "zv");
                fs::remove_all(root / "curl");
                std::vector<zv::DownloadTask> tasks;
                for (std::size_t i = 0; i < sizes.size(); ++i)
                    tasks.emplace_back(url(i), root / "zv" / fmt::format("{}.bin", i), sizes[i],
                                       digests[i], "sha1");
                zv::ProcessCommand curl;
                // --create-dirs is needed because the output folder was just removed; --fail makes
                // an HTTP error a failed transfer instead of a saved error page.
                curl.argv = {
                    "curl",       "--silent",          "--show-error",          "--fail",
                    "--parallel", "--parallel-max",    std::to_string(workers), "--create-dirs",
                    "-K",         curl_config.string()};
                curl.env = {{"PATH", "/usr/bin:/bin"}};
                seconds[side][workers].push_back(zv::bench::seconds_of([&] {
                    if (side == ZV) {
                        // A fresh client per batch: cold connections, as for curl.
                        zv::net::ClientOptions options;
                        // Matches curl's --parallel-max, so both sides may open the same number of
                        // connections.
                        options.max_connections = static_cast<std::size_t>(workers);
                        zv::AsyncDownloader downloader(
                            std::make_shared<zv::net::HttpClient>(options),
                            zv::download_storage_check(), workers);
                        const auto result = downloader.download_files(tasks);
                        // A failed batch prints a message and the run goes on with its time
                        // recorded, so read stderr before trusting the figures.
                        if (result.success != static_cast<int>(tasks.size()))
                            std::fprintf(stderr, "downloads failed\n");
                    } else {
                        const auto result = zv::run_process(curl);
                        if (result.exit_code != 0)
                            std::fprintf(stderr, "%s\n", result.output.c_str());
                    }
                }));
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("2,004 files (%.0f MiB) from nginx, %d interleaved rounds, medians:\n",
                total / (1 << 20), rounds);
    for (int workers : worker_counts) {
        const double zv_s = zv::bench::median(seconds[ZV][workers]);
        const double curl_s = zv::bench::median(seconds[CURL][workers]);
        // The ratio is our time over curl's: 1.2 s against 1.0 s prints 1.20x, and a value below 1
        // means the downloader was faster.
        std::printf("N=%2d  AsyncDownloader %.3f s (verified)  curl %.3f s  ratio %.2fx\n", workers,
                    zv_s, curl_s, zv_s / curl_s);
    }
    fs::remove_all(root / "zv");
    fs::remove_all(root / "curl");
    return 0;
}
