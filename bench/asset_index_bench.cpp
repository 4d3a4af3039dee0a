// Assets at scale, two figures:
//  - 5,000 virtual copies made from objects already on disk (plan and copy, folders synced
//    once each), beside the same files copied one by one with std::filesystem::copy_file and
//    no sync at all; interleaved rounds, medians.
//  - a no-op reinstall of an asset index of 100,000 objects, every object in place, run in a
//    fresh child process whose peak resident size (getrusage) is the figure.
//
//   asset_index_bench [rounds]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/file_util.h"
#include "gamelib/assets.h"
#include "gamelib/session.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int COPIES = 5000;
constexpr int HUGE_INDEX = 100000;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Writes `count` objects into <mc>/assets/objects and answers the index text naming them.
std::string make_objects(const fs::path& mc, int count, bool is_virtual, std::size_t body_size) {
    std::string text = is_virtual ? R"({"virtual":true,"objects":{)" : R"({"objects":{)";
    for (int i = 0; i < count; ++i) {
        std::string body = fmt::format("asset {} ", i);
        body.resize(std::max(body.size(), body_size), 'x');
        const std::string hash = zv::digest_hex(zv::DigestAlgorithm::sha1, body);
        zv::testing::write_file(mc / "assets/objects" / hash.substr(0, 2) / hash, body);
        text += fmt::format(R"({}"minecraft/sounds/block/{}/{}.ogg":{{"hash":"{}","size":{}}})",
                            i == 0 ? "" : ",", i % 40, i, hash, body.size());
    }
    return text + "}}";
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The child: a no-op reinstall of the index at <mc>/assets/indexes/huge.json.
int reinstall_child(const fs::path& mc) {
    const long before = resident_kib();
    const std::string text = zv::read_file(mc / "assets/indexes/huge.json");
    json version = {{"assetIndex",
                     {{"id", "huge"},
                      {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, text)},
                      {"size", text.size()}}}};
    zv::net::Endpoints nowhere;
    nowhere.resources = "http://127.0.0.1:9/resources";
    const auto session = zv::gamelib::make_game_session(nowhere);
    const auto start = Clock::now();
    zv::gamelib::install_assets(version, mc, {}, session);
    std::printf("%.3f %ld\n", std::chrono::duration<double>(Clock::now() - start).count(), before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--reinstall") == 0) return reinstall_child(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (getenv("ONLYCOPY")) {
        auto r = rounds;
        (void)r;
    }
    zv::testing::TempHome home;

    // Copies.
    const fs::path mc = home.root() / "copies";
    const std::string index = make_objects(mc, COPIES, true, 4096);
    enum Variant { PLANNED, BARE, VARIANTS };
    std::vector<double> seconds[VARIANTS];
    std::vector<double> planning;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + round) % VARIANTS;
            fs::remove_all(mc / "assets/virtual");
            ::sync();
            const auto start = Clock::now();
            const auto plan = zv::gamelib::plan_assets(index, "bench", mc, "http://unused");
            if (variant == PLANNED)
                planning.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (variant == PLANNED) {
                zv::gamelib::make_asset_copies(plan);
            } else {
                for (std::size_t i = 0; i < plan.copy_count(); ++i) {
                    const fs::path dest = plan.copy_job(i).dest;
                    fs::create_directories(dest.parent_path());
                    fs::copy_file(plan.object_path(i), dest);
                }
            }
            seconds[variant].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    std::printf("%d virtual copies of 4 KiB, %d interleaved rounds, medians:\n", COPIES, rounds);
    std::printf("  parallel copies, one sync per folder  %7.1f ms\n",
                median(seconds[PLANNED]) * 1000);
    std::printf("  copy_file one by one, no sync         %7.1f ms\n", median(seconds[BARE]) * 1000);
    std::printf("  ratio: %.2fx (both include reading the index and checking its paths: %.1f ms)\n",
                median(seconds[PLANNED]) / median(seconds[BARE]), median(planning) * 1000);
    std::fflush(stdout);

    // The huge index, every object in place.
    const fs::path huge = home.root() / "huge";
    zv::testing::write_file(huge / "assets/indexes/huge.json",
                            make_objects(huge, HUGE_INDEX, false, 16));
    std::vector<double> reinstall_seconds;
    std::vector<double> peak_mib;
    double before_mib = 0;
    for (int round = 0; round < 3; ++round) {
        int out[2];
        if (::pipe(out) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--reinstall",
                    dir = huge.string();
        char* child_argv[] = {self.data(), flag.data(), dir.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, child_argv, environ) != 0) return 1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string answer;
        char buffer[256];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(out[0]);
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        double elapsed = 0;
        long before = 0;
        if (std::sscanf(answer.c_str(), "%lf %ld", &elapsed, &before) != 2) {
            std::fprintf(stderr, "the child failed: %s\n", answer.c_str());
            return 1;
        }
        reinstall_seconds.push_back(elapsed);
        peak_mib.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
        before_mib = static_cast<double>(before) / 1024.0;
    }
    std::printf("no-op reinstall of %d asset objects (3 child runs, medians):\n", HUGE_INDEX);
    std::printf("  %.2f s, peak resident %.1f MiB (%.1f MiB before the install began)\n",
                median(reinstall_seconds), median(peak_mib), before_mib);
    return 0;
}
