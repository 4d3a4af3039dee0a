#pragma once
// What the window benchmarks share: the offscreen Qt application, a temporary launcher home
// with the real `App` over it, rounds of named figures, their medians printed as a table, and
// an end that leaves no temporary folder behind.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "base/file_util.h"
#include "bench/bench_support.h"
#include "launcher/app.h"
#include "launcher/app_pages.h"
#include "launcher/core/util/util.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_home.h"

namespace zv::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The real application with nothing started in the background and every outside address it
// may reach on its own aimed at a closed port on 127.0.0.1.
inline ui::AppOptions quiet_app_options() {
    ui::AppOptions out;
    out.exit_process = [](int) {};
    out.sleep = [](std::chrono::milliseconds) {};
    out.java_scanner = [] { return std::vector<JavaEntry>{}; };
    out.refresh_accounts = false;
    out.release_check = false;
    out.endpoints = net::Endpoints{};
    net::Endpoints& to = *out.endpoints;
    const std::string closed = "http://127.0.0.1:9";
    for (std::string* address :
         {&to.version_manifest, &to.resources, &to.libraries, &to.java_runtime_index,
          &to.fabric_meta, &to.fabric_maven, &to.quilt_meta, &to.quilt_maven, &to.forge_files,
          &to.forge_maven, &to.neoforge_maven, &to.curseforge_api, &to.microsoft_login,
          &to.xbox_user_auth, &to.xbox_xsts, &to.minecraft_services, &to.microsoft_device_login,
          &to.support_chat_url, &to.modrinth_site, &to.release_api})
        *address = closed;
    to.modrinth_api = closed + "/v2";
    for (auto& base : to.avatar_bases) base = closed;
    to.probe_host = "127.0.0.1";
    to.probe_port = 9;
    to.report_service.clear();
    return out;
}

// The page of the window benchmarks' anchor, and the one shown between rounds: a real page of
// the shell that shows an empty title, and starts no work and no request.
inline void show_empty_page(ui::App& app) {
    app.show_page(std::make_unique<ui::PlaceholderPage>("EmptyPage", ""));
}

// Ends the benchmark without static destructors (workers may still run), first removing its
// temporary folders, whose destructors std::_Exit skips: a run of 500 screenshots leaves 3 GB.
[[noreturn]] inline void exit_removing(const std::vector<std::filesystem::path>& folders) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (const auto& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::_Exit(0);
}

[[noreturn]] inline void exit_removing(const std::filesystem::path& home) {
    exit_removing(std::vector<std::filesystem::path>{home});
}

// A file of `bytes` bytes of `fill`, written a MiB at a time, its folders made.
inline void write_sized(const std::filesystem::path& path, std::size_t bytes, char fill = 'x') {
    static std::string block(1 << 20, 'x');
    if (block.front() != fill) std::fill(block.begin(), block.end(), fill);
    ensure_directory(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string());
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        write_all(fd, std::string_view(block.data(), n), path);
        left -= n;
    }
    ::close(fd);
}

// Runs the UI loop for `span`.
inline void run_loop_for(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the UI loop in slices of `slice_ms` until `done` answers true or `bound` passes.
inline void pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(60),
                       int slice_ms = 5) {
    const auto until = Clock::now() + bound;
    while (!done() && Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice_ms);
}

// Notes the paints of one widget for as long as it lives.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) : _widget(widget) {
        if (widget) widget->installEventFilter(this);
    }
    ~PaintWatch() override {
        if (_widget) _widget->removeEventFilter(this);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    bool painted = false;
    Clock::time_point last{};

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
            last = Clock::now();
        }
        return false;
    }

private:
    QPointer<QWidget> _widget;
};

// The heartbeat's account of a run of the loop, in milliseconds: the longest wall-clock time
// between two turns, the UI thread's own CPU time within that gap (on a shared machine a long
// gap may be time the loop was not scheduled at all), and the most CPU time between two turns.
struct LoopGaps {
    double longest = 0;
    double cpu_in_longest = 0;
    double max_cpu = 0;
};

// CPU time of the calling thread.
inline double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Calls `step` every 16 ms until it answers false (or `bound` passes) while a 10 ms heartbeat
// notes its gaps.
inline LoopGaps loop_gaps(const std::function<bool()>& step,
                          std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    LoopGaps out;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    auto last = Clock::now();
    double last_cpu = thread_cpu_ms();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = ms_since(last);
        const double cpu = thread_cpu_ms() - last_cpu;
        if (gap > out.longest) {
            out.longest = gap;
            out.cpu_in_longest = cpu;
        }
        out.max_cpu = std::max(out.max_cpu, cpu);
        last = Clock::now();
        last_cpu = thread_cpu_ms();
    });
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    driver.setInterval(16);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!step()) loop.quit();
    });
    last = Clock::now();
    last_cpu = thread_cpu_ms();
    heartbeat.start();
    driver.start();
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    return out;
}

// The longest gap of loop_gaps, in milliseconds.
inline double longest_loop_gap(const std::function<bool()>& step,
                               std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    return loop_gaps(step, bound).longest;
}

// One line of a table of figures: the label, the figure (`decimals` after the point, then
// `unit` right after it) and the goal column (empty: none).
struct Row {
    std::string label{};
    double value = 0;
    std::string goal{};
    int decimals = 1;
    std::string unit{};
};

// A title line, an optional header (the label column's, the figure's and the goal's) and the
// rows, in columns of the given widths; the header's figure column also spans the units.
struct Table {
    std::string title{};
    std::vector<std::string> header{};
    int label_width = 44;
    int value_width = 10;
    int unit_width = 0;
    int goal_width = 10;
    std::vector<Row> rows{};
};

inline void print_table(const Table& table) {
    fmt::print("{}\n", table.title);
    if (!table.header.empty()) {
        std::string line = fmt::format("{:<{}}", table.header[0], table.label_width);
        if (table.header.size() > 1)
            line += fmt::format(" {:>{}}", table.header[1], table.value_width + table.unit_width);
        if (table.header.size() > 2)
            line += fmt::format(" {:>{}}", table.header[2], table.goal_width);
        fmt::print("{}\n", line);
    }
    for (const Row& row : table.rows) {
        std::string line = fmt::format("{:<{}} {:>{}.{}f}{}", row.label, table.label_width,
                                       row.value, table.value_width, row.decimals, row.unit);
        if (!row.goal.empty()) line += fmt::format(" {:>{}}", row.goal, table.goal_width);
        fmt::print("{}\n", line);
    }
}

struct UiBenchOptions {
    int rounds = 7;            // when the command line names none
    bool theme = false;        // the launcher's toolkit theme, as the program installs it
    bool capture_log = false;  // the log at DEBUG into a folder of its own, per app
};

// What an app's start may change: files written into the launcher's state folder before the
// app reads them, and its options.
struct AppSetup {
    std::function<void(const std::filesystem::path& state_dir)> prepare{};
    std::function<void(ui::AppOptions&)> adjust{};
    // The home the process's platform already names (a fake's) instead of a new one.
    bool current_home = false;
};

// A window benchmark: the offscreen Qt application, a temporary home past the setup wizard
// with the real `App` over it, the figures of its rounds by measure, and its end.
//
//   bench [rounds] [further numbers...]
class UiBench {
public:
    UiBench(int& argc, char** argv, UiBenchOptions options)
        : _argc(argc), _argv(argv), _options(options), _qt((offscreen(), argc), argv) {
        if (_options.theme) ui::install_toolkit_theme(_qt, *ui::current_theme());
        _rounds = number(1, _options.rounds, 1);
    }
    UiBench(const UiBench&) = delete;
    UiBench& operator=(const UiBench&) = delete;

    int rounds() const { return _rounds; }
    // The number at `index` of the command line (at least `least`), or `fallback`.
    int number(int index, int fallback, int least) const {
        return _argc > index ? std::max(least, std::atoi(_argv[index])) : fallback;
    }

    // A fresh home and the real App over it, started; the app before it is closed first, its
    // home removed.
    ui::App& start_app(const AppSetup& setup = {}) {
        close_app();
        if (_options.capture_log) {
            _log = std::make_unique<testing::LogCapture>();
            _leftovers.push_back(_log->root());
        }
        if (!setup.current_home) {
            _home = std::make_unique<testing::TempHome>();
            _leftovers.push_back(_home->root());
        }
        util().init(false);
        const std::filesystem::path state = util().paths().app_state_dir;
        testing::write_file(state / "config.json", R"({"setup_wizard_completed": "yes"})");
        if (setup.prepare) setup.prepare(state);
        ui::AppOptions options = quiet_app_options();
        if (setup.adjust) setup.adjust(options);
        _app = std::make_unique<ui::App>(std::move(options));
        _app->run();
        QCoreApplication::processEvents();
        return *_app;
    }
    ui::App& app() { return *_app; }
    const std::filesystem::path& home_root() const { return _home->root(); }
    // A folder made outside the home (a fake service's) that the end removes too.
    void remove_at_exit(const std::filesystem::path& folder) { _leftovers.push_back(folder); }

    // Notes a figure of the round under `measure`.
    void note(const std::string& measure, double value) { _figures[measure].push_back(value); }
    const std::vector<double>& figures(const std::string& measure) const {
        const auto found = _figures.find(measure);
        if (found == _figures.end()) throw std::logic_error("no figures of " + measure);
        return found->second;
    }
    double median_of(const std::string& measure) const { return median(figures(measure)); }
    double worst_of(const std::string& measure) const {
        const auto& values = figures(measure);
        return *std::max_element(values.begin(), values.end());
    }
    // A row of `measure`'s median, the measure its label.
    Row row(const std::string& measure, std::string goal = {}, int decimals = 1) const {
        return Row{measure, median_of(measure), std::move(goal), decimals, {}};
    }
    // A row of `measure`'s median over the sum of its anchors' medians.
    Row ratio_row(std::string label, const std::string& measure,
                  const std::vector<std::string>& anchors, std::string goal = {}) const {
        double sum = 0;
        for (const std::string& anchor : anchors) sum += median_of(anchor);
        return Row{std::move(label), median_of(measure) / sum, std::move(goal), 2, {}};
    }

    // `rounds()` rounds of `round`, which notes its figures; the rounds interleave whatever
    // forms one round measures.
    void run_rounds(const std::function<void(int round)>& round) {
        for (int i = 0; i < _rounds; ++i) round(i);
    }
    // A case of a round: its measure and what answers the figure.
    struct Case {
        std::string measure{};
        std::function<double()> run{};
    };
    // `rounds()` rounds, each running every case in turn.
    void run_rounds(const std::vector<Case>& cases) {
        run_rounds([&](int) {
            for (const Case& one : cases) note(one.measure, one.run());
        });
    }

    // Ends the process without unwinding the app under its workers, removing every folder the
    // benchmark made.
    [[noreturn]] void finish() { exit_removing(_leftovers); }

private:
    static int offscreen() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return 0;
    }
    void close_app() {
        if (!_app) return;
        _app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _home.reset();
        _log.reset();
    }

    int& _argc;
    char** _argv;
    UiBenchOptions _options;
    QApplication _qt;
    int _rounds = 1;
    std::unique_ptr<testing::LogCapture> _log;
    std::unique_ptr<testing::TempHome> _home;
    std::unique_ptr<ui::App> _app;
    std::map<std::string, std::vector<double>> _figures;
    std::vector<std::filesystem::path> _leftovers;
};

}  // namespace zv::bench
