#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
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

// Calls `step` every 16 ms until it answers false (or `bound` passes) and answers the longest
// time between two turns of a 10 ms heartbeat meanwhile, in milliseconds.
inline double longest_loop_gap(const std::function<bool()>& step,
                               std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    using Clock = std::chrono::steady_clock;
    double gap = 0;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    auto last = Clock::now();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        gap = std::max(gap, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
        last = Clock::now();
    });
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    driver.setInterval(16);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!step()) loop.quit();
    });
    last = Clock::now();
    heartbeat.start();
    driver.start();
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    return gap;
}

}  // namespace zv::bench
