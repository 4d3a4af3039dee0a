// A warm install (everything already in place) of a build shaped like 1.21.1 with 3,000
// assets and its Java runtime, next to `sha1sum -c` over the very same files (one process, and
// one per core as the install hashes on every core) and a bare stat of each. Every file is in the
// page cache; rounds are interleaved and the figures medians.
//
//   warm_install_bench [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "gamelib/install.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With the asset index and the client jar these counts give 3000 + 75 + 400 + 2 = 3477 entries in
// the checked list, the set every variant is measured against.
constexpr int ASSETS = 3000;
constexpr int LIBRARIES = 75;
constexpr int RUNTIME_FILES = 400;
const std::string RUNTIME = "java-runtime-delta";

// Builds the whole release in memory, publishes it on the fake server and keeps the path and SHA-1
// of each file an install should leave on disk. The constructor works from the leaves up, because
// each JSON document carries the hash of the ones it points to: a body must be final before its
// parent is dumped.
struct Fixture {
    zv::testing::FakeGameFiles files;
    fs::path root;
    fs::path mc;
    zv::gamelib::GameSession session;
    std::vector<std::pair<fs::path, std::string>> checked;  // every file a warm install hashes
    // The fixed seed repeats the same sizes and bytes on every run, so figures of separate runs
    // compare.
    std::mt19937_64 random{42};

    // Fills the string eight random bytes at a time; the last copy is cut to what is left, so a
    // size of 20 takes 8, 8 and 4 bytes.
    std::string blob(std::size_t size) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            const auto word = random();
            std::memcpy(data.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        return data;
    }

    // Serves the body and returns its url, sha1 and size, the shape the libraries, runtime files,
    // asset index and client jar share. It also adds the destination to the checked list, so call
    // it only for a file the install really writes at that path: sha1sum fails on a missing one.
    json record(const std::string& url_path, const std::string& body, const fs::path& dest) {
        const std::string sha1 = zv::digest_hex(zv::DigestAlgorithm::sha1, body);
        checked.emplace_back(dest, sha1);
        return {{"url", files.put(url_path, body)}, {"sha1", sha1}, {"size", body.size()}};
    }

    Fixture() {
        root = zv::testing::make_temp_dir("zv-bench");
        mc = root / "mc";
        json objects = json::object();
        std::uniform_int_distribution<std::size_t> asset_size(2 * 1024, 32 * 1024);
        for (int i = 0; i < ASSETS; ++i) {
            const std::string body = blob(asset_size(random));
            const std::string hash = zv::digest_hex(zv::DigestAlgorithm::sha1, body);
            // Assets are stored by content: hash ab12... is served from and installed under a
            // folder named ab. The index holds only hash and size, with no url, so record() does
            // not fit here.
            files.put("/resources/" + hash.substr(0, 2) + "/" + hash, body);
            checked.emplace_back(mc / "assets/objects" / hash.substr(0, 2) / hash, hash);
            objects["minecraft/sounds/bench/" + std::to_string(i) + ".ogg"] = {
                {"hash", hash}, {"size", body.size()}};
        }
        json libraries = json::array();
        std::uniform_int_distribution<std::size_t> library_size(16 * 1024, 1200 * 1024);
        for (int i = 0; i < LIBRARIES; ++i) {
            const std::string path =
                "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
            json artifact =
                record("/libraries/" + path, blob(library_size(random)), mc / "libraries" / path);
            // The path repeats the destination below the libraries folder that was given to
            // record(); the two have to agree.
            artifact["path"] = path;
            libraries.push_back({{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
                                 {"downloads", {{"artifact", artifact}}}});
        }
        const std::string index = json{{"objects", objects}}.dump();
        // The id, the file name 17.json and the version's "assets" value must stay the same.
        json asset_index = record("/indexes/17.json", index, mc / "assets/indexes/17.json");
        asset_index["id"] = "17";
        json runtime_files = json::object();
        std::uniform_int_distribution<std::size_t> runtime_size(1024, 400 * 1024);
        // The component name appears twice, above and below the platform key. The checklist finds
        // the runtime files only while this matches the folders the install creates.
        const fs::path runtime_home =
            mc / "runtime" / RUNTIME / zv::gamelib::runtime_platform_key() / RUNTIME;
        for (int i = 0; i < RUNTIME_FILES; ++i) {
            const std::string path = "lib/part" + std::to_string(i % 20) + "/f" +
                                     std::to_string(i) + (i == 0 ? "" : ".so");
            // File 0 becomes bin/java, the only one marked executable. The others spread over 20
            // folders, so file 21 is lib/part1/f21.so.
            runtime_files[i == 0 ? "bin/java" : path] = {
                {"type", "file"},
                {"executable", i == 0},
                {"downloads",
                 {{"raw", record("/runtime/files/" + std::to_string(i), blob(runtime_size(random)),
                                 runtime_home / (i == 0 ? "bin/java" : path))}}}};
        }
        const std::string manifest = json{{"files", runtime_files}}.dump();
        // The manifest is put on the server directly and not through record(), so it is not among
        // the checked files; nor is the version document below.
        json offer = {{"manifest",
                       {{"url", files.put("/runtime/manifest.json", manifest)},
                        {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, manifest)},
                        {"size", manifest.size()}}},
                      {"version", {{"name", "21.0.3"}, {"released", "2024-04-01"}}}};
        files.put("/runtime/all.json",
                  json{{zv::gamelib::runtime_platform_key(), {{RUNTIME, {offer}}}}}.dump());
        json version = {{"id", "1.21.1"},
                        {"type", "release"},
                        {"mainClass", "net.minecraft.client.main.Main"},
                        {"assetIndex", asset_index},
                        {"assets", "17"},
                        {"javaVersion", {{"component", RUNTIME}, {"majorVersion", 21}}},
                        {"libraries", libraries},
                        {"downloads",
                         {{"client", record("/data/client.jar", blob(26 << 20),
                                            mc / "versions/1.21.1/1.21.1.jar")}}}};
        // Dumped once, so that the bytes served and the hash listed for them come from the same
        // text.
        const std::string version_text = version.dump();
        files.put("/mc/game/version_manifest_v2.json",
                  json{{"versions",
                        {{{"id", "1.21.1"},
                          {"type", "release"},
                          {"url", files.put("/v1/1.21.1.json", version_text)},
                          {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, version_text)}}}}}
                      .dump());
        session = zv::gamelib::make_game_session(files.endpoints());
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 and is raised to 1, so each variant has at least one
    // timing to take a median of.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    auto* f = new Fixture();  // left alive: its server thread outlives main
    // This first install is the cold one and is not timed: it downloads everything into the
    // folder, which the timed rounds then find complete.
    zv::gamelib::install_minecraft_version("1.21.1", f->mc, {}, f->session);

    const fs::path checklist = f->root / "checklist.sha1";
    std::vector<std::string> lines;
    // Two spaces between hash and path are the format sha1sum -c reads.
    for (const auto& [path, sha1] : f->checked) lines.push_back(sha1 + "  " + path.string());
    {
        // The inner scope closes the stream, so the list is fully written before sha1sum opens it.
        std::ofstream out(checklist);
        for (const auto& line : lines) out << line << "\n";
    }
    zv::ProcessCommand sha1sum;
    sha1sum.argv = {"sha1sum", "--quiet", "-c", checklist.string()};
    sha1sum.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

    zv::ProcessCommand spread = zv::bench::spread_over_cores(
        {"sha1sum", "--quiet", "-c"}, zv::bench::split_checklist(lines, f->root, "checklist"),
        f->root);

    // The values index both names and seconds, and the last one is their count; a new variant
    // needs its name at the same position.
    enum Variant { INSTALL, SHA1SUM, SPREAD, STAT, VARIANTS };
    const std::string spread_name = "sha1sum -c x" + std::to_string(zv::bench::cores());
    const char* names[VARIANTS] = {"warm install", "sha1sum -c", spread_name.c_str(), "stat only"};
    std::vector<double> seconds[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            // Each round starts one variant later: round 1 runs 1, 2, 3, 0. No variant keeps the
            // advantage or the cost of a fixed place.
            const int variant = (k + round) % VARIANTS;
            const auto start = Clock::now();
            if (variant == INSTALL) {
                f->files.reset_requests();
                zv::gamelib::install_minecraft_version("1.21.1", f->mc, {}, f->session);
                // A request here means something was not found in place, and the round's time then
                // includes a download. It is reported, but the timing still counts.
                if (f->files.requests() != 0) std::fprintf(stderr, "a warm install fetched\n");
            } else if (variant == SHA1SUM || variant == SPREAD) {
                const auto result = zv::run_process(variant == SHA1SUM ? sha1sum : spread);
                if (result.exit_code != 0) std::fprintf(stderr, "%s failed\n", names[variant]);
            } else {
                struct stat st {};
                // The results are ignored: this is the floor, the cost of looking up each file
                // without reading it.
                for (const auto& entry : f->checked) ::stat(entry.first.c_str(), &st);
            }
            seconds[variant].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    // Summed after the rounds, so these look-ups are in no timing.
    std::uintmax_t bytes = 0;
    for (const auto& entry : f->checked) bytes += fs::file_size(entry.first);
    std::printf("%zu files, %.0f MiB, %d interleaved rounds, medians:\n", f->checked.size(),
                static_cast<double>(bytes) / (1 << 20), rounds);
    for (int v = 0; v < VARIANTS; ++v)
        std::printf("  %-14s %8.1f ms\n", names[v], zv::bench::median(seconds[v]) * 1000);
    // Above 1 the install is the slower one: 300 ms against 200 ms prints 1.50x.
    std::printf("  ratio warm install / sha1sum -c: %.2fx\n",
                zv::bench::median(seconds[INSTALL]) / zv::bench::median(seconds[SHA1SUM]));
    std::printf("  ratio warm install / %s: %.2fx (same cores)\n", spread_name.c_str(),
                zv::bench::median(seconds[INSTALL]) / zv::bench::median(seconds[SPREAD]));
    // _Exit does not flush stdio, so without this the table could be lost when the output goes to
    // a pipe or a file.
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(f->root, ec);
    // Leaves without running destructors or exit handlers, as the fixture's server thread is still
    // alive. The temporary folder is therefore removed by hand above, with an error code so that a
    // failed removal does not throw.
    std::_Exit(0);
}
