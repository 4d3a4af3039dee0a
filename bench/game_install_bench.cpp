// Game install from a loopback game-files service: 3,000 asset objects and 40 libraries,
// cold (empty game directory) and warm (everything present), beside
// `curl --parallel --parallel-max 16` fetching the same files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/digest.h"
#include "base/process.h"
#include "gamelib/install.h"
#include "gamelib/session.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int ASSETS = 3000;
constexpr int LIBRARIES = 40;

struct Fixture {
    zv::testing::FakeGameFiles files;
    fs::path root;
    std::vector<std::string> urls;  // every file, for curl
    zv::gamelib::GameSession session;

    Fixture() {
        root = zv::testing::make_temp_dir("zv-bench");
        std::mt19937_64 random(42);
        auto blob = [&](std::size_t size) {
            std::string data(size, '\0');
            for (auto& c : data) c = static_cast<char>(random());
            return data;
        };
        auto record = [&](const std::string& path, const std::string& body) {
            std::string url = files.put(path, body);
            urls.push_back(url);
            return json{{"url", url},
                        {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, body)},
                        {"size", body.size()}};
        };
        json objects = json::object();
        std::uniform_int_distribution<std::size_t> asset_size(2 * 1024, 32 * 1024);
        for (int i = 0; i < ASSETS; ++i) {
            std::string body = blob(asset_size(random));
            std::string hash = zv::digest_hex(zv::DigestAlgorithm::sha1, body);
            urls.push_back(files.put("/resources/" + hash.substr(0, 2) + "/" + hash, body));
            objects["minecraft/bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                        {"size", body.size()}};
        }
        json libraries = json::array();
        std::uniform_int_distribution<std::size_t> library_size(100 * 1024, 1024 * 1024);
        for (int i = 0; i < LIBRARIES; ++i) {
            std::string path =
                "com/example/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
            json artifact = record("/libraries/" + path, blob(library_size(random)));
            artifact["path"] = path;
            libraries.push_back({{"name", "com.example:lib" + std::to_string(i) + ":1.0"},
                                 {"downloads", {{"artifact", artifact}}}});
        }
        std::string index = json{{"objects", objects}}.dump();
        json asset_index = {{"id", "bench"},
                            {"url", files.put("/indexes/bench.json", index)},
                            {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, index)},
                            {"size", index.size()}};
        json version = {
            {"id", "bench"},
            {"type", "release"},
            {"mainClass", "bench.Main"},
            {"assetIndex", asset_index},
            {"libraries", libraries},
            {"downloads", {{"client", record("/data/client.jar", blob(4 * 1024 * 1024))}}}};
        std::string version_text = version.dump();
        json manifest = {{"versions",
                          {{{"id", "bench"},
                            {"type", "release"},
                            {"url", files.put("/v1/bench.json", version_text)},
                            {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, version_text)}}}}};
        files.put("/mc/game/version_manifest_v2.json", manifest.dump());
        session = zv::gamelib::make_game_session(files.endpoints());
        session.install_java_runtime = false;
    }
};

// Never deleted: its server thread outlives main. Made on first use, so a filter that runs
// nothing makes no folder.
Fixture* shared_fixture = nullptr;

Fixture& fixture() {
    if (shared_fixture == nullptr) shared_fixture = new Fixture();
    return *shared_fixture;
}

void BM_InstallCold(benchmark::State& state) {
    Fixture& f = fixture();
    fs::path mc = f.root / "cold";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(mc);
        state.ResumeTiming();
        zv::gamelib::install_minecraft_version("bench", mc, {}, f.session);
    }
}

void BM_InstallWarm(benchmark::State& state) {
    Fixture& f = fixture();
    fs::path mc = f.root / "warm";
    zv::gamelib::install_minecraft_version("bench", mc, {}, f.session);
    for (auto _ : state) zv::gamelib::install_minecraft_version("bench", mc, {}, f.session);
}

void BM_CurlParallel16(benchmark::State& state) {
    Fixture& f = fixture();
    fs::path out = f.root / "curl";
    fs::path config = f.root / "curl.conf";
    {
        std::ofstream file(config);
        for (std::size_t i = 0; i < f.urls.size(); ++i)
            file << "url = \"" << f.urls[i] << "\"\noutput = \""
                 << (out / std::to_string(i)).string() << "\"\n";
    }
    zv::ProcessCommand invocation;
    invocation.argv = {"curl",   "--parallel",    "--parallel-max", "16",           "--silent",
                       "--fail", "--create-dirs", "--config",       config.string()};
    if (const char* path = ::getenv("PATH")) invocation.env["PATH"] = path;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        auto result = zv::run_process(invocation);
        if (result.exit_code != 0) state.SkipWithError(("curl failed: " + result.output).c_str());
    }
}

BENCHMARK(BM_InstallCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InstallWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlParallel16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (shared_fixture != nullptr) {
        std::error_code ec;
        fs::remove_all(shared_fixture->root, ec);
    }
    benchmark::Shutdown();
    std::_Exit(0);
}
