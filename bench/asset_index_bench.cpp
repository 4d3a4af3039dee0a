// Assets at scale, two figures:
//  - 5,000 virtual copies made from objects already on disk (plan and copy, folders synced
//    once each), beside the same files copied one by one with std::filesystem::copy_file and
//    no sync at all; interleaved rounds, medians.
//  - a no-op reinstall of an asset index of 100,000 objects, every object in place, run in a
//    fresh child process that reports its own peak resident size (VmHWM: on this kernel
//    wait4's ru_maxrss carries the parent's high-water mark), beside `sha1sum -c` over the same
//    objects spread over one process per core, interleaved. The child then plans the same
//    index alone (parse, order, path checks), so the figure splits into planning and the rest
//    (reading the stored index and checking the objects).
//
//   asset_index_bench [rounds]
#include <spawn.h>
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
#include "bench/bench_support.h"
#include "gamelib/assets.h"
#include "gamelib/session.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The copies go through both variants in each round; the huge index is used only by the child runs
// and their sha1sum anchor.
constexpr int COPIES = 5000;
constexpr int HUGE_INDEX = 100000;

// Writes `count` objects into <mc>/assets/objects and answers the index text naming them;
// `checklist`, when given, gets one "sha1  path" line per object.
std::string make_objects(const fs::path& mc, int count, bool is_virtual, std::size_t body_size,
                         std::vector<std::string>* checklist = nullptr) {
    // The virtual flag marks an index whose objects are also laid out under their readable names;
    // the huge index leaves it out, so its run is about the objects alone.
    std::string text = is_virtual ? R"({"virtual":true,"objects":{)" : R"({"objects":{)";
    for (int i = 0; i < count; ++i) {
        // The number in the body makes each object's content, and so its hash and path, different.
        // Padding only lengthens: "asset 99999 " has 12 bytes and grows to 16 for the huge index.
        std::string body = fmt::format("asset {} ", i);
        body.resize(std::max(body.size(), body_size), 'x');
        const std::string hash = zv::digest_hex(zv::DigestAlgorithm::sha1, body);
        const fs::path object = mc / "assets/objects" / hash.substr(0, 2) / hash;
        zv::testing::write_file(object, body);
        if (checklist) checklist->push_back(hash + "  " + object.string());
        // The names fall into 40 folders by i % 40, so 5,000 copies put 125 files in each. The
        // comma goes before every entry but the first, which keeps the JSON valid.
        text += fmt::format(R"({}"minecraft/sounds/block/{}/{}.ogg":{{"hash":"{}","size":{}}})",
                            i == 0 ? "" : ",", i % 40, i, hash, body.size());
    }
    return text + "}}";
}

// Finds the line that starts with `field`, colon included, and reads the number after it; atol
// skips the blanks and stops before the unit. Answers 0 when no line matches.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
    return 0;
}

// The child: a no-op reinstall of the index at <mc>/assets/indexes/huge.json.
int reinstall_child(const fs::path& mc) {
    // Taken before the index is read, so the text itself counts as growth of the install and not
    // as part of the starting size.
    const long before = status_kib("VmRSS:");
    const std::string text = zv::read_file(mc / "assets/indexes/huge.json");
    // The id names the stored file, and the digest and size are computed from its own text, so the
    // description agrees with the index on disk.
    json version = {{"assetIndex",
                     {{"id", "huge"},
                      {"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, text)},
                      {"size", text.size()}}}};
    zv::net::Endpoints nowhere;
    // Nothing is meant to be fetched in a no-op run; a closed loopback port keeps a stray download
    // from reaching a real server.
    nowhere.resources = "http://127.0.0.1:9/resources";
    const auto session = zv::gamelib::make_game_session(nowhere);
    const auto start = Clock::now();
    zv::gamelib::install_assets(version, mc, {}, session);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The high-water mark never falls by itself, so it is read before the second planning pass,
    // whose memory would otherwise count in the install's peak.
    const long peak = status_kib("VmHWM:");
    const auto plan_start = Clock::now();
    zv::gamelib::plan_assets(text, "huge", mc, nowhere.resources);
    const double planning = std::chrono::duration<double>(Clock::now() - plan_start).count();
    // The parent parses these four numbers in this order: install seconds, planning seconds,
    // resident KiB before, peak KiB.
    std::printf("%.3f %.3f %ld %ld\n", elapsed, planning, before, peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark starts its own binary again with this flag, so the child branch must come
    // before the first argument is read as a number of rounds.
    if (argc == 3 && std::strcmp(argv[1], "--reinstall") == 0) return reinstall_child(argv[2]);
    // Text that is no number gives 0 and is raised to 1. The count applies to the copies only; the
    // child runs are fixed at five.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    zv::testing::TempHome home;

    // Copies.
    const fs::path mc = home.root() / "copies";
    const std::string index = make_objects(mc, COPIES, true, 4096);
    enum Variant { PLANNED, BARE, VARIANTS };
    std::vector<double> seconds[VARIANTS];
    std::vector<double> planning;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            // The starting variant changes each round: round 0 runs PLANNED then BARE, round 1
            // BARE then PLANNED, so neither always gains from running second.
            const int variant = (k + round) % VARIANTS;
            // Each variant starts without copies, and the sync that follows writes out what the
            // last one left pending, so that cost stays outside the timed stretch.
            fs::remove_all(mc / "assets/virtual");
            ::sync();
            const auto start = Clock::now();
            // Both variants plan inside the timed stretch, so their ratio compares whole runs and
            // not the copying alone.
            const auto plan = zv::gamelib::plan_assets(index, "bench", mc, "http://unused");
            if (variant == PLANNED)
                planning.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (variant == PLANNED) {
                zv::gamelib::make_asset_copies(plan);
            } else {
                // Takes sources and destinations from the same plan, so both variants make the
                // same files; create_directories accepts a folder that an earlier copy made.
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
                zv::bench::median(seconds[PLANNED]) * 1000);
    std::printf("  copy_file one by one, no sync         %7.1f ms\n",
                zv::bench::median(seconds[BARE]) * 1000);
    std::printf("  ratio: %.2fx (both include reading the index and checking its paths: %.1f ms)\n",
                zv::bench::median(seconds[PLANNED]) / zv::bench::median(seconds[BARE]),
                zv::bench::median(planning) * 1000);
    std::fflush(stdout);

    // The huge index, every object in place.
    const fs::path huge = home.root() / "huge";
    std::vector<std::string> checklist;
    // make_objects runs as an argument here and fills the checklist as it goes, so the checklist
    // must not be split before this statement.
    zv::testing::write_file(huge / "assets/indexes/huge.json",
                            make_objects(huge, HUGE_INDEX, false, 16, &checklist));
    // split_checklist answers one file per core, so spread_over_cores hands each sha1sum process
    // exactly one of them.
    const zv::ProcessCommand sha1sum = zv::bench::spread_over_cores(
        {"sha1sum", "--quiet", "-c"}, zv::bench::split_checklist(checklist, home.root(), "objects"),
        home.root());
    std::vector<double> reinstall_seconds;
    std::vector<double> planning_seconds;
    std::vector<double> anchor_seconds;
    std::vector<double> peak_mib;
    double before_mib = 0;
    zv::run_process(sha1sum);  // warm: every object in the page cache
    for (int round = 0; round < 5; ++round) {
        // Odd rounds run the anchor before the child and even rounds after it, which gives five
        // samples of each and varies the order.
        if (round % 2 == 1) {
            anchor_seconds.push_back(zv::bench::seconds_of([&] {
                if (zv::run_process(sha1sum).exit_code != 0)
                    std::fprintf(stderr, "sha1sum failed\n");
            }));
        }
        int out[2];
        if (::pipe(out) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's printf goes into the pipe as its standard output, while its standard error
        // stays that of the parent.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn wants writable argument strings, so these locals own the buffers that
        // child_argv points into and must outlive the call.
        std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--reinstall",
                    dir = huge.string();
        char* child_argv[] = {self.data(), flag.data(), dir.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, child_argv, environ) != 0) return 1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Reading ends at end of file, which needs every write end closed: the parent has just
        // closed its own, and the child's go when it exits.
        std::string answer;
        char buffer[256];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        double elapsed = 0, planning = 0;
        long before = 0, peak = 0;
        // A child that ended before its printf leaves fewer than four numbers, and the benchmark
        // stops instead of counting a run of zeros.
        if (std::sscanf(answer.c_str(), "%lf %lf %ld %ld", &elapsed, &planning, &before, &peak) !=
            4) {
            std::fprintf(stderr, "the child failed: %s\n", answer.c_str());
            return 1;
        }
        reinstall_seconds.push_back(elapsed);
        planning_seconds.push_back(planning);
        // The kernel reports KiB, so 51200 becomes 50 MiB. The peak is kept per run for a median,
        // while the starting size is that of the last run.
        peak_mib.push_back(static_cast<double>(peak) / 1024.0);
        before_mib = static_cast<double>(before) / 1024.0;
        if (round % 2 == 0) {
            anchor_seconds.push_back(zv::bench::seconds_of([&] {
                if (zv::run_process(sha1sum).exit_code != 0)
                    std::fprintf(stderr, "sha1sum failed\n");
            }));
        }
    }
    using zv::bench::median;
    std::printf("no-op reinstall of %d asset objects (5 child runs, interleaved, medians):\n",
                HUGE_INDEX);
    std::printf("  %.2f s, peak resident %.1f MiB (%.1f MiB before the install began)\n",
                median(reinstall_seconds), median(peak_mib), before_mib);
    // The rest is the difference of two medians, not a time measured by itself, so it is an
    // estimate.
    std::printf(
        "  of which planning (parse, order, path checks) %.3f s, the rest (index read, "
        "object checks) %.3f s\n",
        median(planning_seconds), median(reinstall_seconds) - median(planning_seconds));
    std::printf("  sha1sum -c x%u (xargs -P) %.2f s; ratio %.2fx\n", zv::bench::cores(),
                median(anchor_seconds), median(reinstall_seconds) / median(anchor_seconds));
    return 0;
}
