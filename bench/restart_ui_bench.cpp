// The restart of the real launcher window (offscreen, every outside address on a closed port
// of 127.0.0.1), as the settings page's Save asks for it: the longest gap of the UI loop from
// the request until the new home page is on screen, with
// - no worker out (the anchor: the rebuild itself);
// - a worker out for `worker_ms` (a slow search, a browser sign-in waiting for its callback);
// - a worker that needs one answer of the loop and then works on for `worker_ms`;
// and, for the last, how long after the request the worker had its answer. Rounds interleave
// the cases; medians are printed, with each case's ratio to the anchor.
//
//   restart_ui_bench [rounds] [worker_ms]

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/ui_bench_support.h"
#include "launcher/application/foundation/feedback_service.h"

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

}  // namespace

int main(int argc, char** argv) {
    zv::bench::UiBench bench(argc, argv, {.rounds = 5, .theme = true});
    const int worker_ms = bench.number(2, 2000, 1);
    zv::ui::App& app = bench.start_app();
    zv::bench::run_loop_for(std::chrono::milliseconds(300));

    const std::string none = "longest loop gap, no worker out (ms)";
    const std::string busy = fmt::format("longest loop gap, a {} ms worker out (ms)", worker_ms);
    const std::string asks = "longest loop gap, a worker asking the loop (ms)";
    const std::string answer = "answer to the worker after the request (ms)";

    // One restart with the worker of the case; the gaps until the new page is on screen and
    // the worker has ended.
    auto restart_with = [&](bool worker, bool asks_loop) {
        auto trace = std::make_shared<WorkerTrace>();
        auto before = app.feedback;
        bool asked = false;
        const double gap = zv::bench::longest_loop_gap([&] {
            if (!asked) {
                asked = true;
                const auto at = Clock::now();
                if (worker) start_worker(app, worker_ms, asks_loop, at, trace);
                app.restart();
                return true;
            }
            const bool rebuilt = app.feedback != before && app.current_screen() == "Home";
            return !(rebuilt && (!worker || trace->ended));
        });
        if (asks_loop) bench.note(answer, trace->answered_ms);
        zv::bench::run_loop_for(std::chrono::milliseconds(100));
        return gap;
    };
    bench.run_rounds({{none, [&] { return restart_with(false, false); }},
                      {busy, [&] { return restart_with(true, false); }},
                      {asks, [&] { return restart_with(true, true); }}});

    const double anchor = bench.median_of(none);
    zv::bench::print_table(
        {.title =
             fmt::format("{} rounds, medians; ratio to the anchor (no worker out)", bench.rounds()),
         .label_width = 52,
         .rows = {bench.row(none),
                  bench.row(busy),
                  bench.row(asks),
                  bench.row(answer),
                  {"ratio, a worker out / anchor", bench.median_of(busy) / anchor, {}, 2},
                  {"ratio, a worker asking / anchor", bench.median_of(asks) / anchor, {}, 2}}});
    bench.finish();
}
