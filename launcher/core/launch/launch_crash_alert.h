#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/application/diagnostics/diagnostic_model.h"
#include "launcher/core/launch/launch_monitor_host.h"

namespace zv {

class Version;

// What the crash warning of one failed start is built from.
struct LaunchCrashReport {
    std::filesystem::path game_dir;
    std::filesystem::path best_path;  // the first diagnostic path, else the game directory
    std::optional<std::filesystem::path> hs_err_log;
    std::vector<std::filesystem::path> diagnostic_paths;
    std::string loader_id;
    std::string mc_ver;
    std::shared_ptr<Version> version;         // may be null
    std::optional<double> launch_started_at;  // wall-clock seconds
    // The system's Java the game was started on for want of its managed runtime, and the Java
    // the version asks for; empty otherwise (LaunchMonitorInput).
    std::string system_java;
    std::string java_version;
    std::string system_java_older;  // the older Java it states it is; empty when not known
};

// Reads each path as an artifact and analyses them with the built-in rules.
DiagnosticResult diagnose_launch_failure(const std::vector<std::filesystem::path>& paths,
                                         bool managed_pack, std::optional<double> started_at);

// Builds and shows the crash warning (with the repair marker of a maker pack first); every
// error is logged and nothing is shown then.
void show_launch_crash_alert(const std::shared_ptr<LaunchMonitorHost>& host,
                             const LaunchCrashReport& report);

// Writes the repair marker of a maker pack for a diagnosis that calls for it; errors are
// logged.
void mark_didezuvivo_repair_sync_required(LaunchMonitorHost& host,
                                          const std::shared_ptr<Version>& version,
                                          const std::string& diagnosis_kind,
                                          const std::filesystem::path& game_dir,
                                          const std::filesystem::path& diagnostic_path);

// On the UI loop: asks the user, then marks the build for a forced synchronization and starts
// it again on a worker.
void confirm_diagnostic_repair(const std::shared_ptr<LaunchMonitorHost>& host,
                               const std::shared_ptr<Version>& version);

}  // namespace zv
