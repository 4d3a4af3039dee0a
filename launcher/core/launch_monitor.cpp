/*
 * Blocks until one game process ends, logs its exit code, and then releases it under its launch
 * key, even when waiting or logging threw a std::exception.
 */
#include "launcher/core/launch_monitor.h"

#include <fmt/format.h>

#include "base/exception_text.h"
#include "launcher/core/game.h"
#include "launcher/platform/logger.h"

namespace zv {

void monitor_launch_process(AppContext&, LaunchMonitorInput input) {
    // Without a process there is nothing to wait for and nothing to release.
    if (!input.process) return;
    try {
        int code = input.process->wait();
        if (code == 0) {
            Logger::info(fmt::format("Minecraft process exited normally: pid={} loader={} mc={}",
                                     input.process->pid(), input.loader_id, input.mc_ver));
        } else {
            Logger::error(
                fmt::format("Minecraft exited with a non-zero exit code: pid={} "
                            "exit_code={} loader={} mc={}",
                            input.process->pid(), code, input.loader_id, input.mc_ver));
        }
    } catch (const std::exception& error) {
        // Logging can throw too; the inner catch keeps that from skipping the release below.
        try {
            Logger::error("Launch diagnostics monitor failed: " + exception_text(error));
        } catch (...) {
        }
    }
    Game::release_process(input.launch_key, input.process);
}

}  // namespace zv
