// A 2,000-file journalled transaction (stage, activate with backups, commit, complete) next to
// the same file writes and renames done bare, without a journal.
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/atomic_write.h"
#include "base/file_util.h"
#include "launcher/application/file_transaction.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zv::testing::write_file;

std::string managed(int i) { return "mods/pack/file-" + std::to_string(i) + ".jar"; }

// Half the paths hold an original that the transaction backs up.
void make_originals(const fs::path& root, int files) {
    fs::remove_all(root);
    for (int i = 0; i < files; i += 2)
        write_file(root / managed(i), "original " + std::to_string(i));
}

void BM_JournalledTransaction(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    zv::testing::TempHome home;
    const fs::path root = home.root() / "game";
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) paths.push_back(managed(i));
    for (auto _ : state) {
        state.PauseTiming();
        make_originals(root, files);
        state.ResumeTiming();
        zv::FileTransaction tx(root, zv::FileTransactionPlan("bench", paths));
        tx.execute(
            [&](zv::FileTransaction& t) {
                for (int i = 0; i < files; ++i) {
                    write_file(t.stage_path(paths[i]), "staged " + std::to_string(i));
                }
            },
            {}, {}, [&] { zv::atomic_write_text(root / "profile.json", "{}"); }, "bench:profile");
    }
    state.counters["files"] = files;
    state.counters["journal_writes"] = 3.0 * files + 6;
}

void BM_BareRenames(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    zv::testing::TempHome home;
    const fs::path root = home.root() / "game";
    const fs::path stage = home.root() / "stage";
    const fs::path backup = home.root() / "backup";
    for (auto _ : state) {
        state.PauseTiming();
        make_originals(root, files);
        fs::remove_all(stage);
        fs::remove_all(backup);
        state.ResumeTiming();
        for (int i = 0; i < files; ++i)
            write_file(stage / managed(i), "staged " + std::to_string(i));
        for (int i = 0; i < files; ++i) {
            fs::path destination = root / managed(i);
            if (fs::is_regular_file(destination)) {
                fs::create_directories((backup / managed(i)).parent_path());
                fs::rename(destination, backup / managed(i));
            }
            fs::create_directories(destination.parent_path());
            fs::rename(stage / managed(i), destination);
        }
        zv::atomic_write_text(root / "profile.json", "{}");
        fs::remove_all(backup);
        fs::remove_all(stage);
    }
    state.counters["files"] = files;
}

BENCHMARK(BM_JournalledTransaction)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BareRenames)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
