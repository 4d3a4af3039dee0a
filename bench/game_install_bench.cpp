// Game install from nginx on 127.0.0.1: 3,000 asset objects and 40 libraries, cold (empty
// game directory) and warm (everything present), beside `curl --parallel --parallel-max 16`
// fetching the same files. Rounds are interleaved, each variant going first in turn; the
// figures are medians. Needs nginx (.tools/bootstrap).
//
//   game_install_bench [rounds]
#include <cstdio>
#include <memory>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/digest.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "gamelib/install.h"
#include "gamelib/session.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds a small made-up game release on a local nginx and times its installation into an empty
// and a filled directory, beside curl fetching the same payload. The fixture generates the files,
// then the documents that describe them, and points a game session's endpoints at the server. main
// fills the warm directory once, then rotates the three variants through the rounds and prints the
// medians. The server has to run for as long as the session or the curl config is used, since both
// hold its addresses.
constexpr int ASSETS = 3000;
constexpr int LIBRARIES = 40;

// Member order matters: root is initialised before nginx, which takes it as an argument, and both
// exist before the constructor body calls put. The body works from the leaves up, because each
// parent document carries the SHA-1 of the one below it: files, asset index, version, manifest.
struct Fixture {
    fs::path root = zv::testing::make_temp_dir("zv-bench");
    // Held by pointer so that main can stop the server before it deletes root.
    std::unique_ptr<zv::bench::Nginx> nginx =
        std::make_unique<zv::bench::Nginx>(root, root / "www");
    // Holds the 3,000 assets, 40 libraries and the client jar, 3,041 in all; the index, version
    // and manifest are published through put alone and stay out of curl's list.
    std::vector<std::string> urls;  // every file, for curl
    zv::gamelib::GameSession session;

    // Writes `body` where nginx serves `path` and answers its address.
    std::string put(const std::string& path, const std::string& body) {
        zv::testing::write_file(root / "www" / path.substr(1), body);
        return nginx->url(path);
    }

    Fixture() {
        std::mt19937_64 random(42);
        auto blob = [&](std::size_t size) {
            std::string data(size, '\0');
            for (auto& c : data) c = static_cast<char>(random());
            return data;
        };
        // Publishes a body, adds it to curl's list and returns the url, sha1 and size entry that
        // the version document embeds for libraries and the client.
        auto record = [&](const std::string& path, const std::string& body) {
            std::string url = put(path, body);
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
            // Assets are stored by content: a hash starting "ab" is served from /resources/ab/
            // followed by the full hash. The index entry holds just hash and size, so the address
            // has to be derived from the resources endpoint set below.
            urls.push_back(put("/resources/" + hash.substr(0, 2) + "/" + hash, body));
            objects["minecraft/bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                        {"size", body.size()}};
        }
        json libraries = json::array();
        std::uniform_int_distribution<std::size_t> library_size(100 * 1024, 1024 * 1024);
        for (int i = 0; i < LIBRARIES; ++i) {
            std::string path =
                "com/example/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
            json artifact = record("/libraries/" + path, blob(library_size(random)));
            // The path is relative to the libraries root, without the "/libraries/" prefix used
            // for serving, and follows the Maven layout of the name: com.example:lib0:1.0 becomes
            // com/example/lib0/1.0/lib0-1.0.jar.
            artifact["path"] = path;
            libraries.push_back({{"name", "com.example:lib" + std::to_string(i) + ":1.0"},
                                 {"downloads", {{"artifact", artifact}}}});
        }
        // Dumped once and kept, so that the digest and size below describe exactly the bytes that
        // are served.
        std::string index = json{{"objects", objects}}.dump();
        json asset_index = {{"id", "bench"},
                            {"url", put("/indexes/bench.json", index)},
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
                            {"url", put("/v1/bench.json", version_text)},
                            {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, version_text)}}}}};
        put("/mc/game/version_manifest_v2.json", manifest.dump());
        zv::net::Endpoints endpoints;
        endpoints.version_manifest = nginx->url("/mc/game/version_manifest_v2.json");
        endpoints.resources = nginx->url("/resources");
        endpoints.libraries = nginx->url("/libraries");
        session = zv::gamelib::make_game_session(endpoints);
        // The fixture publishes no Java runtime, so the install must not ask for one.
        session.install_java_runtime = false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Fixture f;
    const fs::path cold = f.root / "cold";
    const fs::path warm = f.root / "warm";
    const fs::path out = f.root / "curl";
    const fs::path config = f.root / "curl.conf";
    {
        // Outputs are named by position in the list, which keeps them distinct in one flat folder.
        // The block closes the stream before curl reads the file.
        std::ofstream file(config);
        for (std::size_t i = 0; i < f.urls.size(); ++i)
            file << "url = \"" << f.urls[i] << "\"\noutput = \""
                 << (out / std::to_string(i)).string() << "\"\n";
    }
    zv::ProcessCommand curl;
    curl.argv = {"curl",   "--parallel",    "--parallel-max", "16",           "--silent",
                 "--fail", "--create-dirs", "--config",       config.string()};
    curl.env = {{"PATH", "/usr/bin:/bin"}};
    // Untimed first install that fills the warm directory; the rounds never clear it, so each warm
    // run finds the files already there.
    zv::gamelib::install_minecraft_version("bench", warm, {}, f.session);

    enum Variant { COLD, WARM, CURL, VARIANTS };
    const char* names[VARIANTS] = {"cold install", "warm install", "curl --parallel 16"};
    std::vector<double> seconds[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            // Round 0 goes cold, warm, curl; round 1 warm, curl, cold; round 2 curl, cold, warm.
            const int variant = (k + round) % VARIANTS;
            // Both targets are emptied before every run, outside the timed part, so the cost of
            // deleting thousands of files is in no figure.
            fs::remove_all(cold);
            fs::remove_all(out);
            seconds[variant].push_back(zv::bench::seconds_of([&] {
                if (variant == COLD) {
                    zv::gamelib::install_minecraft_version("bench", cold, {}, f.session);
                } else if (variant == WARM) {
                    zv::gamelib::install_minecraft_version("bench", warm, {}, f.session);
                } else if (zv::run_process(curl).exit_code != 0) {
                    std::fprintf(stderr, "curl failed\n");
                }
            }));
        }
    }
    std::printf("%zu files from nginx, %d interleaved rounds, medians:\n", f.urls.size(), rounds);
    for (int v = 0; v < VARIANTS; ++v)
        std::printf("  %-20s %8.1f ms\n", names[v], zv::bench::median(seconds[v]) * 1000);
    // Above 1 the cold install is slower than curl: 900 ms against 600 ms prints 1.50x.
    std::printf("  ratio cold install / curl: %.2fx\n",
                zv::bench::median(seconds[COLD]) / zv::bench::median(seconds[CURL]));
    // Stops the server before its document root is deleted.
    f.nginx.reset();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing after the results are printed;
    // the error is ignored.
    fs::remove_all(f.root, ec);
    return 0;
}
