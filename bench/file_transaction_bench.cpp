// A journalled transaction (stage, activate with backups, commit, complete) of 200, 2,000 and
// 10,000 files next to the same writes and renames done bare, bare plus one fsync'd plan, and
// bare with the fsyncs a transaction makes ("same fsyncs": every staged file synced before the
// first rename, an fsync'd plan, and after each phase of renames the touched folders and the
// parent of every folder the phase made synced, a made folder before its parent).
// Rounds are interleaved so that the disk's moods touch every variant alike; the figures are
// medians. "journal bytes" is what the transaction wrote beyond the bare variant (the process's
// write count).
//
//   file_transaction_bench [rounds] [files] [variant]
// (files: one size instead of the three; variant 0-3: that variant alone, for a profiler)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/file_util.h"
#include "bench/bench_support.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/json_format.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zv::testing::write_file;
using Clock = std::chrono::steady_clock;

std::string managed(int i) { return "mods/pack/file-" + std::to_string(i) + ".jar"; }

std::vector<std::string> managed_paths(int files) {
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) paths.push_back(managed(i));
    return paths;
}

// Bytes this process has handed to write() so far.
long long bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

// Half the paths hold an original that the change backs up; everything is on disk before the
// clock starts.
void make_originals(const fs::path& base, int files) {
    fs::remove_all(base);
    for (int i = 0; i < files; i += 2)
        write_file(base / "game" / managed(i), "original " + std::to_string(i));
    ::sync();
}

void journalled(const fs::path& base, const std::vector<std::string>& paths) {
    const fs::path root = base / "game";
    zv::FileTransaction tx(root, zv::FileTransactionPlan("bench", paths));
    tx.execute(
        [&](zv::FileTransaction& t) {
            for (std::size_t i = 0; i < paths.size(); ++i)
                write_file(t.stage_path(paths[i]), "staged " + std::to_string(i));
        },
        {}, {}, [&] { zv::atomic_write_text(root / "profile.json", "{}"); }, "bench:profile");
}

// The same staging, backups and renames with no record at all; `plan` writes one durable plan
// of the whole change before the first rename; `durable` also syncs what a transaction syncs.
void bare(const fs::path& base, const std::vector<std::string>& paths, bool plan,
          bool durable = false) {
    const fs::path root = base / "game";
    const fs::path stage = base / "stage";
    const fs::path backup = base / "backup";
    for (std::size_t i = 0; i < paths.size(); ++i)
        write_file(stage / paths[i], "staged " + std::to_string(i));
    if (durable) {
        std::vector<fs::path> staged;
        for (const auto& path : paths) staged.push_back(stage / path);
        zv::bench::fsync_files(staged);
    }
    if (plan) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& path : paths)
            entries.push_back({{"path", path}, {"kind", "replace"}, {"state", "planned"}});
        zv::atomic_write_text(base / "plan.json",
                              zv::dump_json(nlohmann::json{{"entries", std::move(entries)}},
                                            zv::json_formats::sync_journal));
    }
    if (!durable) {
        for (const auto& path : paths) {
            fs::path destination = root / path;
            if (fs::is_regular_file(destination)) {
                fs::create_directories((backup / path).parent_path());
                fs::rename(destination, backup / path);
            }
            fs::create_directories(destination.parent_path());
            fs::rename(stage / path, destination);
        }
    } else {
        // Two phases as in the journal: originals to the backup, folders synced; then the
        // staged files into place, folders synced.
        std::set<fs::path> folders, created_here;
        std::vector<fs::path> made;
        auto make = [&](const fs::path& folder) {
            made.clear();
            zv::ensure_directory(folder, made);
            for (const auto& created : made) {
                folders.insert(created.parent_path());
                created_here.insert(created);
            }
        };
        for (const auto& path : paths) {
            fs::path destination = root / path;
            if (!fs::is_regular_file(destination)) continue;
            make((backup / path).parent_path());
            fs::rename(destination, backup / path);
            folders.insert(destination.parent_path());
            folders.insert((backup / path).parent_path());
        }
        zv::bench::fsync_folders(folders, created_here);
        folders.clear();
        created_here.clear();
        for (const auto& path : paths) {
            fs::path destination = root / path;
            make(destination.parent_path());
            fs::rename(stage / path, destination);
            folders.insert(destination.parent_path());
            folders.insert((stage / path).parent_path());
        }
        zv::bench::fsync_folders(folders, created_here);
    }
    zv::atomic_write_text(root / "profile.json", "{}");
    fs::remove_all(backup);
    fs::remove_all(stage);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes = {200, 2000, 10000};
    if (argc > 2) sizes = {std::max(1, std::atoi(argv[2]))};
    enum Variant { JOURNALLED, BARE, PLAN, DURABLE, VARIANTS };
    const int only = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, VARIANTS - 1) : -1;
    const char* names[VARIANTS] = {"journalled", "bare renames", "fsync'd plan", "same fsyncs"};

    zv::testing::TempHome home;
    const fs::path base = home.root() / "bench";
    std::map<int, std::vector<double>> seconds[VARIANTS];
    std::map<int, std::vector<double>> written[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int files : sizes) {
            const std::vector<std::string> paths = managed_paths(files);
            for (int k = 0; k < VARIANTS; ++k) {
                const int variant = (k + round) % VARIANTS;  // each variant goes first in turn
                if (only >= 0 && variant != only) continue;
                make_originals(base, files);
                const long long bytes_before = bytes_written();
                const auto start = Clock::now();
                if (variant == JOURNALLED) {
                    journalled(base, paths);
                } else {
                    bare(base, paths, variant != BARE, variant == DURABLE);
                }
                seconds[variant][files].push_back(
                    std::chrono::duration<double>(Clock::now() - start).count());
                written[variant][files].push_back(
                    static_cast<double>(bytes_written() - bytes_before));
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    fs::remove_all(base);

    using zv::bench::median;
    std::printf("%6s  %12s  %12s  %12s  %12s  %10s  %10s  %14s\n", "files", names[JOURNALLED],
                names[BARE], names[PLAN], names[DURABLE], "/ plan", "/ fsyncs", "journal bytes");
    for (int files : sizes) {
        const double journal = median(seconds[JOURNALLED][files]);
        const double plan = median(seconds[PLAN][files]);
        const double durable = median(seconds[DURABLE][files]);
        const double extra = median(written[JOURNALLED][files]) - median(written[BARE][files]);
        std::printf("%6d  %10.3f s  %10.3f s  %10.3f s  %10.3f s  %9.2fx  %9.2fx  %10.2f MiB\n",
                    files, journal, median(seconds[BARE][files]), plan, durable, journal / plan,
                    journal / durable, extra / (1024.0 * 1024.0));
    }
    std::printf(
        "(%d interleaved rounds, medians; ratios = journalled / fsync'd plan and / same fsyncs)\n",
        rounds);
    return 0;
}
