#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "launcher/app.h"

namespace zv::bench {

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
    out.endpoints->report_service.clear();
    for (auto& base : out.endpoints->avatar_bases) base = "http://127.0.0.1:9";
    return out;
}

// Ends the benchmark without static destructors (workers may still run), first removing its
// temporary home, whose destructor std::_Exit skips: a run of 500 screenshots leaves 3 GB.
[[noreturn]] inline void exit_removing(const std::filesystem::path& home) {
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::_Exit(0);
}

// Runs the UI loop for `span`.
inline void run_loop_for(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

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
    using Clock = std::chrono::steady_clock;
    LoopGaps out;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    auto last = Clock::now();
    double last_cpu = thread_cpu_ms();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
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

}  // namespace zv::bench
