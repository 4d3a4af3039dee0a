#pragma once

#include <chrono>
#include <vector>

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

}  // namespace zv::bench
