// Copying a build's game directory: the launcher's build copy against `cp -a` of the same tree,
// both followed by one syncfs of the volume (the copy syncs its tree that way before it renames
// it into place), rounds interleaved, medians. Then the same copy started from the copy dialog
// of the real window (offscreen): the longest gap between turns of the UI loop while it runs,
// beside the longest gap of the same loop left idle for as long (what the machine's load
// alone costs).
// The tree (about `mib` MiB): large files as mods and region files are, many middling ones,
// and small config files.
//
//   build_copy_ui_bench [rounds] [mib]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "base/process.h"
#include "bench/ui_bench_support.h"
#include "launcher/application/foundation/build_copy.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/modals/version_copy_dialog.h"

namespace {

namespace fs = std::filesystem;

// About `mib` MiB in 40% large files, 59% middling ones and a few thousand small ones.
std::int64_t make_tree(const fs::path& root, int mib) {
    const double scale = mib / 2048.0;
    const int large = std::max(1, static_cast<int>(48 * scale));
    const int middling = std::max(1, static_cast<int>(4800 * scale));
    std::int64_t total = 0;
    for (int i = 0; i < large; ++i) {
        zv::bench::write_sized(root / "mods" / fmt::format("mod-{}.jar", i), 16u << 20, 'm');
        total += 16 << 20;
    }
    for (int i = 0; i < middling; ++i) {
        zv::bench::write_sized(root / "saves" / fmt::format("World{}", i / 400) / "region" /
                                   fmt::format("r.{}.mca", i),
                               256u << 10, 'r');
        total += 256 << 10;
    }
    for (int i = 0; i < 2000; ++i) {
        zv::bench::write_sized(
            root / "config" / fmt::format("part{}", i / 100) / fmt::format("c{}.toml", i), 1024,
            'c');
        total += 1024;
    }
    return total;
}

void sync_volume(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

void cp_a(const fs::path& source, const fs::path& destination) {
    zv::ProcessCommand command;
    command.argv = {"/bin/cp", "-a", source.string(), destination.string()};
    command.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
    auto result = zv::run_process(command);
    if (result.exit_code != 0) std::fprintf(stderr, "cp failed: %s\n", result.output.c_str());
    sync_volume(destination);
}

void clear(const fs::path& path) {
    fs::remove_all(path);
    ::sync();
}

// The longest time between two turns of a 1 ms timer (and when it ended, both in ms) while
// the loop turns until `done` holds at a turn or `bound` passes. With `begin`, the gaps count
// from its call, `settle` after the start.
struct TickGap {
    double longest = 0;
    double at = 0;
};
TickGap longest_tick_gap(std::chrono::milliseconds bound, const std::function<bool()>& done = {},
                         std::chrono::milliseconds settle = {},
                         const std::function<void()>& begin = {}) {
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longest_at = 0;
    bool counting = !begin;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (counting && now - last > longest) {
            longest = now - last;
            longest_at = now;
        }
        last = now;
        if (counting && done && done()) loop.quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    clock.start();
    tick.start();
    if (begin) {
        QTimer::singleShot(settle, &loop, [&] {
            counting = true;
            last = clock.nsecsElapsed();
            begin();
        });
    }
    loop.exec();
    return {static_cast<double>(longest) / 1e6, static_cast<double>(longest_at) / 1e6};
}

// Starts the copy from the dialog and turns the loop until the dialog's flow has opened the
// builds list.
TickGap longest_gap_of_dialog_copy(zv::ui::App& app, const std::shared_ptr<zv::Version>& source,
                                   const std::string& name) {
    app.show_home_page();
    zv::ui::VersionCopyModal modal(app, source);
    modal.show();
    auto* field = modal.dialog()->findChild<QWidget*>("version_name");
    auto* edit = field ? field->findChild<QLineEdit*>() : nullptr;
    if (edit) edit->setText(QString::fromStdString(name));
    auto* copy = modal.dialog()->findChild<QPushButton*>("copy");
    // The home page and the dialog settle first; the gaps counted are the copy's. The screen is
    // read without the store's lock: the copy ends by switching to the builds list.
    return longest_tick_gap(
        std::chrono::minutes(10), [&] { return app.current_screen() == "VersionsPage"; },
        std::chrono::milliseconds(500), [copy] { copy->click(); });
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5, .theme = true, .capture_log = true});
    const int mib = bench.number(2, 2048, 16);
    zv::ui::App& app = bench.start_app();
    const fs::path games = app.paths->games_dir;
    const fs::path source_dir = games / "big";
    const std::int64_t bytes = make_tree(source_dir, mib);
    ::sync();
    std::fprintf(stderr, "tree of %.0f MiB made under %s\n", bytes / 1048576.0, source_dir.c_str());
    auto source = app.versions->add(
        zv::Version::create("Big", zv::Version::Json{{"name", "Big"},
                                                     {"version", "1.21.1"},
                                                     {"client", "Fabric"},
                                                     {"path", source_dir.string()}}));

    const std::string ours = "launcher build copy";
    const std::string theirs = "cp -a";
    const std::string gaps = "longest UI-loop gap";
    const std::string idle_gaps = "longest idle-loop gap";
    const std::string dialog = "dialog copy, end to end";
    bench.run_rounds([&](int round) {
        for (int k = 0; k < 2; ++k) {
            const bool launcher_first = (round % 2) == 0;
            const bool launcher = (k == 0) == launcher_first;
            const fs::path destination = games / (launcher ? "copy_ours" : "copy_cp");
            const double seconds = zv::bench::seconds_of([&] {
                if (launcher) {
                    zv::copy_build_tree(source_dir, destination);
                } else {
                    cp_a(source_dir, destination);
                }
            });
            bench.note(launcher ? ours : theirs, seconds);
            clear(destination);
        }
        const std::string name = fmt::format("Dialog copy {}", round);
        TickGap gap_at;
        const double dialog_seconds =
            zv::bench::seconds_of([&] { gap_at = longest_gap_of_dialog_copy(app, source, name); });
        bench.note(dialog, dialog_seconds);
        // The same timer over an idle loop as long: the gaps the machine's own load makes.
        const auto span = std::chrono::milliseconds(static_cast<long>(dialog_seconds * 1000));
        bench.note(idle_gaps, longest_tick_gap(span).longest);
        bench.note(gaps, gap_at.longest);
        app.versions->remove(zv::util().normalize_string(name), true);
        ::sync();
        std::fprintf(stderr,
                     "round %d of %d: copy %.2f s, cp -a %.2f s, UI gap %.1f ms (at %.0f ms of "
                     "%.0f)\n",
                     round + 1, bench.rounds(), bench.figures(ours).back(),
                     bench.figures(theirs).back(), gap_at.longest, gap_at.at,
                     dialog_seconds * 1000);
    });

    const double mebibytes = bytes / 1048576.0;
    const double copy = bench.median_of(ours);
    const double cp = bench.median_of(theirs);
    zv::bench::print_table(
        {.title = fmt::format("tree: {:.0f} MiB; {} interleaved rounds, medians; both sides end "
                              "with one syncfs",
                              mebibytes, bench.rounds()),
         .label_width = 26,
         .goal_width = 0,
         .rows = {{ours, copy, fmt::format("s  ({:.0f} MiB/s)", mebibytes / copy), 2},
                  {theirs, cp, fmt::format("s  ({:.0f} MiB/s)", mebibytes / cp), 2},
                  {"copy / cp -a", copy / cp, " (goal <= 1.2x)", 2, "x"},
                  {gaps, bench.median_of(gaps),
                   fmt::format("ms (goal <= 50 ms; worst {:.1f} ms)", bench.worst_of(gaps))},
                  {idle_gaps, bench.median_of(idle_gaps),
                   "ms (no copy, same span: the machine's own load)"},
                  {dialog, bench.median_of(dialog), "s", 2}}});
    bench.finish();
}
