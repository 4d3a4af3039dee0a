#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/launch/launch_monitor.h"
#include "launcher/models/translator.h"

namespace zv {

class FeedbackService;
class InstanceOperationCoordinator;
class Version;

// A game that exits within this many seconds failed to start, whatever its exit code.
inline constexpr double EARLY_EXIT_SECONDS = 5.0;
// Lines of each log copied into the launcher log after a crash.
inline constexpr int LOG_TAIL_LINES = 40;
// Diagnoses that mark a maker pack for a repair synchronization.
inline constexpr std::string_view REPAIR_SYNC_DIAGNOSIS_KINDS[] = {"missing_mod_dependency",
                                                                   "locked_file"};

// What the launch monitor and its crash warning use of the application, which the core cannot
// see: the services, read on every call, and the UI-loop functions. The application context
// implements it (make_launch_monitor_host). Callable from any thread.
class LaunchMonitorHost {
public:
    virtual ~LaunchMonitorHost() = default;

    virtual std::shared_ptr<FeedbackService> feedback() const = 0;
    // Null: the repair marker is written without a lease.
    virtual std::shared_ptr<InstanceOperationCoordinator> instance_operations() const = 0;
    virtual std::string trans(std::string_view key, const Placeholders& placeholders) const = 0;
    // The system file manager on the paths; a non-empty answer is a message for the user.
    virtual std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths) = 0;
    // A log or crash report the launcher found in the build: opened whatever its mode bits.
    virtual std::optional<std::string> open_launcher_file(const std::string& path) {
        return open_mc_dir({path});
    }
    // True when the crash warning offers to send an error report (a report service is set).
    virtual bool reports_offered() const { return false; }
    // On the UI loop.
    virtual void show_mods_manager_page(std::shared_ptr<Version> version) = 0;
    virtual void run_task(std::function<void()> task) = 0;
    virtual void run_blocking(std::function<void()> work,
                              std::function<void(std::exception_ptr)> done) = 0;
};

class AppContextLink;

// The application context's host, through its link: a monitor that outlives the context finds
// no services (and shows no warning) instead of reaching freed memory.
std::shared_ptr<LaunchMonitorHost> make_launch_monitor_host(AppContext& app);
std::shared_ptr<LaunchMonitorHost> make_launch_monitor_host(std::shared_ptr<AppContextLink> link);

// The monitor over a host: what monitor_launch_process(AppContext&, ...) runs.
void monitor_launch_process(const std::shared_ptr<LaunchMonitorHost>& host,
                            LaunchMonitorInput input);

}  // namespace zv
