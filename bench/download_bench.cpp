// Verified parallel downloads against the curl command line over the same loopback files:
// 2,000 files of 1-64 KiB and 4 files of 32 MiB, at 4 and 16 workers. curl verifies nothing.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/process.h"
#include "launcher/application/foundation/download_preflight.h"
#include "launcher/core/download/async_downloader.h"
#include "net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    zv::testing::TempHome home;
    zv::testing::TestHttpServer server;
    std::vector<std::string> bodies;
    std::vector<std::string> digests;
    // curl configurations: every file, the small ones, the large ones.
    std::array<fs::path, 3> curl_config;

    Fixture() {
        std::mt19937_64 random(42);
        for (int i = 0; i < 2000; ++i)
            bodies.push_back(make_body(random, 1024 + random() % (63 * 1024 + 1)));
        for (int i = 0; i < 4; ++i) bodies.push_back(make_body(random, 32 << 20));
        for (const std::string& body : bodies)
            digests.push_back(zv::digest_hex(zv::DigestAlgorithm::sha1, body));

        auto& s = server.server();
        s.new_task_queue = [] { return new httplib::ThreadPool(40); };
        s.set_keep_alive_max_count(100000);
        s.set_tcp_nodelay(true);  // else every small reply waits out a delayed ACK
        s.Get(R"(/f/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string& body = bodies.at(std::stoul(req.matches[1]));
            res.set_content_provider(
                body.size(), "application/octet-stream",
                [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                    return true;
                });
        });
        server.start();

        for (int set = 0; set < 3; ++set) {
            curl_config[set] = home.root() / fmt::format("curl{}.conf", set);
            std::ofstream out(curl_config[set]);
            for (std::size_t i : indexes(set))
                out << "url = \"" << server.url(fmt::format("/f/{}", i)) << "\"\noutput = \""
                    << (home.root() / "curl" / fmt::format("{}.bin", i)).string() << "\"\n";
        }
    }

    std::vector<std::size_t> indexes(int set) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < bodies.size(); ++i)
            if (set == 0 || (set == 1) == (i < 2000)) out.push_back(i);
        return out;
    }

    static std::string make_body(std::mt19937_64& random, std::size_t size) {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            auto word = random();
            std::memcpy(body.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        return body;
    }

    std::vector<zv::DownloadTask> tasks(int set) const {
        std::vector<zv::DownloadTask> out;
        for (std::size_t i : indexes(set))
            out.emplace_back(server.url(fmt::format("/f/{}", i)),
                             home.root() / "zv" / fmt::format("{}.bin", i),
                             static_cast<std::int64_t>(bodies[i].size()), digests[i], "sha1");
        return out;
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // left alive: the server thread outlives main's end
    return *f;
}

std::map<int, double>& seconds(const std::string& who) {
    static std::map<std::string, std::map<int, double>> table;
    return table[who];
}

void record(const std::string& who, int workers, int set, double elapsed) {
    if (set != 0) return;
    auto& best = seconds(who)[workers];
    if (best == 0 || elapsed < best) best = elapsed;
}

void BM_AsyncDownloader(benchmark::State& state) {
    Fixture& f = fixture();
    const int workers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.home.root() / "zv");
        auto tasks = f.tasks(static_cast<int>(state.range(1)));
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        // A fresh client per batch, as a downloader once made its own: cold connections.
        zv::net::ClientOptions options;
        options.max_connections = static_cast<std::size_t>(workers);
        zv::AsyncDownloader downloader(std::make_shared<zv::net::HttpClient>(options),
                                       zv::download_storage_check(), workers);
        auto result = downloader.download_files(tasks);
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.success != static_cast<int>(tasks.size()))
            state.SkipWithError("downloads failed");
        record("zv", workers, static_cast<int>(state.range(1)), elapsed);
    }
}

void BM_CurlParallel(benchmark::State& state) {
    Fixture& f = fixture();
    const int workers = static_cast<int>(state.range(0));
    zv::ProcessCommand invocation;
    invocation.argv = {"curl",
                       "--silent",
                       "--show-error",
                       "--fail",
                       "--parallel",
                       "--parallel-max",
                       std::to_string(workers),
                       "--create-dirs",
                       "-K",
                       f.curl_config[static_cast<std::size_t>(state.range(1))].string()};
    invocation.env = {{"PATH", "/usr/bin:/bin"}};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.home.root() / "curl");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        auto result = zv::run_process(invocation);
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.exit_code != 0) state.SkipWithError(result.output.c_str());
        record("curl", workers, static_cast<int>(state.range(1)), elapsed);
    }
}

// Arguments: workers; files (0 all, 1 the 2,000 small ones, 2 the 4 large ones).
void arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"workers", "set"});
    for (int workers : {4, 16})
        for (int set : {0, 1, 2}) b->Args({workers, set});
    b->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_AsyncDownloader)->Apply(arguments);
BENCHMARK(BM_CurlParallel)->Apply(arguments);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nbest wall time of 5, 2,004 files (%.0f MiB):\n", [] {
        double total = 0;
        for (const auto& b : fixture().bodies) total += static_cast<double>(b.size());
        return total / (1 << 20);
    }());
    for (int workers : {4, 16}) {
        double zv_s = seconds("zv")[workers];
        double curl_s = seconds("curl")[workers];
        if (zv_s > 0 && curl_s > 0)
            std::printf("N=%2d  AsyncDownloader %.3f s (verified)  curl %.3f s  ratio %.2fx\n",
                        workers, zv_s, curl_s, zv_s / curl_s);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
