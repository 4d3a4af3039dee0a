// Picking a large CurseForge export in the import dialog, offscreen in the real application:
// the longest gap of a 10 ms heartbeat timer from the pick until the manifest has been read
// and shown. Two forms, rounds interleaved, each round reading the archive cold (its pages
// dropped from the cache):
//   "dialog pick"   the dialog as built: the read runs on a worker;
//   "loop read"     the same read called on the UI loop, as a reference.
// The archive is an export of the usual shape: many override files and a manifest that lists
// many mods, `megabytes` in all.
//
//   curseforge_pick_ui_bench [rounds] [megabytes]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/file_util.h"
#include "bench/ui_bench_support.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/modals/curseforge_import_dialog.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::ui;
using nlohmann::json;
using zv::bench::Clock;
using zv::bench::ms_since;

// Answers every pick with one path, a turn later, as the system dialog would.
class OnePath : public FileDialogService {
public:
    explicit OnePath(std::string path) : _path(std::move(path)) {}
    void pick_files(const FilePickerOptions&, FilesDone done) override {
        QTimer::singleShot(0, this, [done, path = _path] {
            done(std::vector<PickedFile>{{path, fs::path(path).filename().string()}});
        });
    }
    void get_directory_path(const FilePickerOptions&, PathDone done) override {
        done(std::nullopt);
    }

private:
    std::string _path;
};

fs::path build_export(const fs::path& path, int megabytes) {
    constexpr int MODS = 4000;
    constexpr int OVERRIDES = 12000;
    json files = json::array();
    for (int i = 0; i < MODS; ++i)
        files.push_back({{"projectID", 100000 + i}, {"fileID", 2000000 + i}, {"required", true}});
    json manifest = {
        {"minecraft",
         {{"version", "1.20.1"}, {"modLoaders", {{{"id", "forge-47.2.0"}, {"primary", true}}}}}},
        {"manifestType", "minecraftModpack"},
        {"manifestVersion", 1},
        {"name", "Bench Pack"},
        {"version", "1.0"},
        {"files", files},
        {"overrides", "overrides"}};
    const std::size_t total = static_cast<std::size_t>(megabytes) * 1048576;
    const std::size_t each = total / OVERRIDES;
    std::mt19937_64 random(42);
    std::vector<zv::testing::RawZipMember> members;
    members.reserve(OVERRIDES + 1);
    for (int i = 0; i < OVERRIDES; ++i) {
        std::string data(each, '\0');
        for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
            const std::uint64_t word = random();
            std::memcpy(data.data() + at, &word, 8);
        }
        members.push_back({fmt::format("overrides/config/part{:05}/file.bin", i), std::move(data)});
    }
    // Exports list the manifest first; last makes every entry count before it is found.
    members.push_back({"manifest.json", manifest.dump()});
    zv::testing::write_raw_zip(path, members);
    return path;
}

// Drops the archive's pages from the cache, so each round reads it from disk.
void drop_cached(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Sample {
    double max_gap_ms = 0;
    double read_ms = 0;
};

// Runs `start` on the loop under a heartbeat until `done` holds, plus 100 ms.
template <class Start, class Done>
Sample measure(Start start, Done done) {
    Sample out;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    auto last = Clock::now();
    const auto began = Clock::now();
    bool finished = false;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        out.max_gap_ms = std::max(out.max_gap_ms, ms_since(last));
        last = Clock::now();
        if (!finished && done()) {
            finished = true;
            out.read_ms = ms_since(began);
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        }
    });
    heartbeat.start();
    QTimer::singleShot(20, &loop, [&] { start(); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5});
    const int megabytes = bench.number(2, 300, 1);
    App& app = bench.start_app();

    const fs::path archive = build_export(bench.home_root() / "Bench Pack.zip", megabytes);
    const double size_mb = static_cast<double>(fs::file_size(archive)) / 1048576.0;

    const std::string pick_gap = "dialog pick gap";
    const std::string pick_read = "dialog pick read";
    const std::string loop_gap = "loop read gap";
    const std::string loop_read = "loop read read";
    bench.run_rounds([&](int) {
        {
            drop_cached(archive);
            CurseForgeImportModal modal(app, [&](Page&) { return new OnePath(archive.string()); });
            modal.show();
            const Sample pick =
                measure([&] { modal.pick_file(); }, [&] { return modal.manifest().has_value(); });
            bench.note(pick_gap, pick.max_gap_ms);
            bench.note(pick_read, pick.read_ms);
            modal.close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drop_cached(archive);
        bool read = false;
        const Sample direct = measure(
            [&] {
                zv::CurseForgeLoader::load_manifest(archive);
                read = true;
            },
            [&] { return read; });
        bench.note(loop_gap, direct.max_gap_ms);
        bench.note(loop_read, direct.read_ms);
    });

    zv::bench::print_table(
        {.title = fmt::format("{:.0f} MB export, {} rounds, cold reads, medians (goal: longest "
                              "loop gap <= 50 ms)",
                              size_mb, bench.rounds()),
         .header = {"form", "longest gap ms", "pick to manifest ms"},
         .label_width = 14,
         .value_width = 18,
         .goal_width = 22,
         .rows = {{"dialog pick", bench.median_of(pick_gap),
                   fmt::format("{:.1f}", bench.median_of(pick_read))},
                  {"loop read", bench.median_of(loop_gap),
                   fmt::format("{:.1f}", bench.median_of(loop_read))}}});
    // The window and its workers are left to the process's end, as the launcher does; the
    // 300 MB archive is not.
    bench.finish();
}
