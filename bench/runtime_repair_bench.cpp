// A Play's repair of a Java runtime that lost one file, next to the Play's check of the whole
// runtime (the anchor): a runtime of small files over nested folders, as a JDK lays them out,
// served by the fake game-files service on loopback (answering at once) and installed once.
// Each round one file is removed and the runtime service's ensure mends it (the check that
// finds it, then the index, the manifest and that one file fetched, the install's local pass
// and the check after it), and the check of the whole runtime runs beside it; the two go first
// in turn. Medians per listed file and their ratio, for 320 and 3,000 files. Rounds: the first
// argument (default 9).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digest.h"
#include "bench/bench_support.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"
#include "launcher/application/install/java_runtime_service.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* RUNTIME = "java-runtime-delta";

// Relative paths of `count` files: a few top folders, each with nested folders of ten files.
std::vector<std::string> runtime_paths(std::size_t count) {
    static const char* TOP[] = {"lib", "legal", "conf", "include", "lib/server", "jmods"};
    std::vector<std::string> paths = {"bin/java", "release"};
    for (std::size_t i = 0; paths.size() < count; ++i) {
        const std::string top = TOP[i % std::size(TOP)];
        paths.push_back(top + "/part" + std::to_string(i / 60) + "/set" +
                        std::to_string((i / 10) % 6) + "/file" + std::to_string(i) + ".dat");
    }
    return paths;
}

struct Runtime {
    std::vector<std::string> paths;
    zv::gamelib::VersionRuntimeInfo info{RUNTIME, 21};
};

// Serves a runtime of `count` files (1 KiB each, bin/java a shell script) and its index.
Runtime serve_runtime(zv::testing::FakeGameFiles& files, std::size_t count) {
    Runtime runtime;
    runtime.paths = runtime_paths(count);
    json entries = json::object();
    for (std::size_t i = 0; i < runtime.paths.size(); ++i) {
        const std::string& path = runtime.paths[i];
        std::string body = i == 0 ? std::string("#!/bin/sh\nexit 0\n")
                                  : std::string(1024, static_cast<char>('a' + i % 26));
        const std::string url = files.put("/objects/" + std::to_string(i), body);
        entries[path] = {{"type", "file"},
                         {"executable", i == 0},
                         {"downloads",
                          {{"raw",
                            {{"url", url},
                             {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, body)},
                             {"size", body.size()}}}}}};
        for (auto slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            entries[path.substr(0, slash)] = {{"type", "directory"}};
    }
    const std::string manifest = json{{"files", entries}}.dump();
    const std::string manifest_url = files.put("/manifest.json", manifest);
    json offer = {{"manifest",
                   {{"url", manifest_url},
                    {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, manifest)},
                    {"size", manifest.size()}}},
                  {"version", {{"name", "21.0.99"}, {"released", ""}}}};
    files.put("/runtime/all.json",
              json{{zv::gamelib::runtime_platform_key(), {{RUNTIME, {offer}}}}}.dump());
    return runtime;
}

void run(std::size_t count, int rounds) {
    zv::testing::FakeGameFiles files;
    const fs::path root = zv::testing::make_temp_dir("zv-runtime-repair-bench");
    const fs::path mc = root / "mc";
    fs::create_directories(mc);
    const Runtime runtime = serve_runtime(files, count);
    const auto game = zv::GameDirectory::resolve(mc);
    zv::JavaRuntimeService service(
        game, zv::JavaRuntimeLibrary::of(game, zv::gamelib::make_game_session(files.endpoints())));
    if (!service.ensure_named_runtime_outcome(runtime.info, "bench").java)
        throw std::runtime_error("the runtime did not install");
    const fs::path home = zv::gamelib::runtime_home(RUNTIME, mc);

    enum Variant { REPAIR, CHECK, VARIANTS };
    std::vector<double> times[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + round) % VARIANTS;
            if (variant == REPAIR) {
                // A different file each round, in the middle of the listing's order and after.
                const std::string& lost =
                    runtime.paths[(runtime.paths.size() / 2 + round * 7) % runtime.paths.size()];
                fs::remove(home / lost);
                const int asked = files.requests();
                times[REPAIR].push_back(
                    1000 * zv::bench::seconds_of([&] {
                        if (!service.ensure_named_runtime_outcome(runtime.info, "bench").java)
                            throw std::runtime_error("the repair failed");
                    }));
                // The index, the manifest and the lost file: nothing else was fetched.
                if (files.requests() != asked + 3 || !fs::is_regular_file(home / lost))
                    throw std::runtime_error("the repair fetched more or less than one file");
            } else {
                times[CHECK].push_back(
                    1000 * zv::bench::seconds_of([&] {
                        if (!zv::gamelib::get_complete_executable_path(RUNTIME, mc))
                            throw std::runtime_error("the whole runtime is not whole");
                    }));
            }
        }
    }
    const double repair = zv::bench::median(times[REPAIR]);
    const double check = zv::bench::median(times[CHECK]);
    const double files_count = static_cast<double>(runtime.paths.size());
    std::printf(
        "%zu files, %d rounds: repair of one lost file %.2f ms (%.1f us a file), check of the "
        "whole runtime %.2f ms (%.1f us a file), ratio %.2f\n",
        runtime.paths.size(), rounds, repair, repair * 1000 / files_count, check,
        check * 1000 / files_count, repair / check);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    try {
        for (std::size_t count : {std::size_t{320}, std::size_t{3000}}) run(count, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
