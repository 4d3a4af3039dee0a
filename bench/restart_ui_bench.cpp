// The restart of the real launcher window (offscreen, every outside address on a closed port
// of 127.0.0.1), as the settings page's Save asks for it. The rebuild waits for the old pages'
// workers, at most App::STOP_EXIT_DELAY (1.5 s), so two workers take its two roads: one that
// ends inside that bound (`short_ms`, the rebuild comes once it has ended) and one that
// outlasts it (`long_ms`, the rebuild comes at the bound). For
// - no worker out (the anchor: the rebuild itself);
// - a worker out for each length (a slow search, a browser sign-in waiting for its callback);
// - a worker of each length that first needs one answer of the loop;
// the longest gap of the UI loop from the request until the new home page is on screen and the
// worker has ended, the time from the request to the new page, how many rounds rebuilt at the
// bound (the app logs "Restarting while background work still runs" then) and, for the asking
// workers, how long after the request they had their answer. Rounds interleave the cases; medians
// are printed, with ratios to the anchor.
//
//   restart_ui_bench [rounds] [short_ms] [long_ms]

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/ui_bench_support.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/platform/logger.h"

namespace {

using zv::bench::Clock;

// What the worker of one round saw, from its own thread.
struct WorkerTrace {
    std::atomic<bool> ended{false};
    std::atomic<double> answered_ms{-1};
};

// Starts the round's worker on the app's loop, as a page's run_blocking would.
void start_worker(zv::ui::App& app, int worker_ms, bool asks_loop, Clock::time_point asked,
                  const std::shared_ptr<WorkerTrace>& trace) {
    auto loop = app.ui_loop();
    app.run_blocking(
        [loop, worker_ms, asks_loop, asked, trace] {
            if (asks_loop) {
                // One answer of the loop, waited for, as the device-code dialog's opening is.
                auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
                auto got = std::make_shared<bool>(false);
                zv::invoke_on_ui(loop, [gate, got] {
                    std::lock_guard lock(gate->first);
                    *got = true;
                    gate->second.notify_all();
                });
                std::unique_lock lock(gate->first);
                gate->second.wait(lock, [&] { return *got; });
                trace->answered_ms = zv::bench::ms_since(asked);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(worker_ms));
            trace->ended = true;
        },
        [](std::exception_ptr) {});
}

// One case of a round: the worker out during the restart (none when `worker_ms` is 0).
struct Case {
    std::string name;
    int worker_ms = 0;
    bool asks_loop = false;
    std::string gap() const { return "longest loop gap, " + name + " (ms)"; }
    std::string to_page() const { return "request to the new page, " + name + " (ms)"; }
    std::string answer() const { return "answer to the worker, " + name + " (ms)"; }
    std::string at_bound() const { return "rebuilt at the bound, " + name; }
};

// How often the app has logged a rebuild that stopped waiting at the bound.
std::size_t rebuilds_at_bound() {
    zv::Logger::flush();
    std::error_code ec;
    if (!std::filesystem::exists(zv::Logger::log_file(), ec)) return 0;
    return zv::testing::count_of(zv::testing::read_text(zv::Logger::log_file()),
                                 "Restarting while background work still runs");
}

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5, .theme = true});
    const int bound_ms = static_cast<int>(zv::ui::App::STOP_EXIT_DELAY.count());
    const int short_ms = bench.number(2, 500, 1);
    const int long_ms = bench.number(3, 2000, 1);
    zv::ui::App& app = bench.start_app();
    zv::bench::run_loop_for(std::chrono::milliseconds(300));

    const std::vector<Case> cases = {
        {"no worker out", 0, false},
        {fmt::format("a {} ms worker out", short_ms), short_ms, false},
        {fmt::format("a {} ms worker out", long_ms), long_ms, false},
        {fmt::format("a {} ms worker asking the loop", short_ms), short_ms, true},
        {fmt::format("a {} ms worker asking the loop", long_ms), long_ms, true},
    };

    // One restart with the case's worker; the gaps until the new page is on screen and the
    // worker has ended.
    auto restart_with = [&](const Case& c) {
        auto trace = std::make_shared<WorkerTrace>();
        auto before = app.feedback;
        std::optional<Clock::time_point> asked;
        std::optional<double> to_page;
        const std::size_t warned = rebuilds_at_bound();
        const double gap = zv::bench::longest_loop_gap([&] {
            if (!asked) {
                asked = Clock::now();
                if (c.worker_ms > 0) start_worker(app, c.worker_ms, c.asks_loop, *asked, trace);
                app.restart();
                return true;
            }
            const bool rebuilt = app.feedback != before && app.current_screen() == "Home";
            // Seen at the first 16 ms step after it.
            if (rebuilt && !to_page) to_page = zv::bench::ms_since(*asked);
            return !(rebuilt && (c.worker_ms == 0 || trace->ended));
        });
        if (!to_page) throw std::runtime_error("the restart did not rebuild: " + c.name);
        bench.note(c.to_page(), *to_page);
        if (c.worker_ms > 0) bench.note(c.at_bound(), rebuilds_at_bound() > warned ? 1 : 0);
        if (c.asks_loop) bench.note(c.answer(), trace->answered_ms);
        zv::bench::run_loop_for(std::chrono::milliseconds(100));
        return gap;
    };
    std::vector<zv::bench::UiBench::Case> round;
    for (const Case& c : cases) round.push_back({c.gap(), [&] { return restart_with(c); }});
    bench.run_rounds(round);

    auto rounds_at_bound = [&](const Case& c) {
        int n = 0;
        for (double one : bench.figures(c.at_bound())) n += one > 0 ? 1 : 0;
        return n;
    };
    std::vector<zv::bench::Row> rows;
    for (const Case& c : cases) rows.push_back(bench.row(c.gap()));
    for (const Case& c : cases) rows.push_back(bench.row(c.to_page()));
    for (const Case& c : cases)
        if (c.asks_loop) rows.push_back(bench.row(c.answer()));
    for (const Case& c : cases)
        if (c.worker_ms > 0)
            rows.push_back(
                bench.ratio_row("ratio, gap " + c.name + " / anchor", c.gap(), {cases[0].gap()}));
    for (const Case& c : cases)
        if (c.worker_ms > 0)
            rows.push_back(bench.ratio_row("ratio, to the page " + c.name + " / anchor",
                                           c.to_page(), {cases[0].to_page()}));
    zv::bench::print_table(
        {.title = fmt::format("{} rounds, medians; ratio to the anchor (no worker out); the "
                              "restart waits for workers at most {} ms",
                              bench.rounds(), bound_ms),
         .label_width = 64,
         .rows = rows});
    for (const Case& c : cases)
        if (c.worker_ms > 0)
            fmt::print("{}: {} of {} rounds\n", c.at_bound(), rounds_at_bound(c), bench.rounds());
    bench.finish();
}
