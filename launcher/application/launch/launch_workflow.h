#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/domain/action_result.h"
#include "launcher/domain/lease_token.h"
#include "launcher/models/translator.h"
#include "launcher/platform/path_service.h"

namespace zv {

class Auth;
class Config;
class InstanceOperationCoordinator;
class Launcher;
class SharedResourceCoordinator;
class Version;
class Versions;
class WorldBackups;
struct LaunchMonitorInput;

// What a launch uses of the application: its services, texts, the shell's stop and the hook
// that watches a started game. The application makes one per service container; any service
// may be empty (no lease, no backups, English texts).
struct LaunchServices {
    PathsView paths;
    Translate translate;
    std::shared_ptr<Config> config;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    std::shared_ptr<SharedResourceCoordinator> shared_resources;
    std::shared_ptr<Auth> auth;
    std::shared_ptr<Versions> versions;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<WorldBackups> world_backups;
    // Ends the launcher (auto-close after a start); may be empty.
    std::function<void()> stop;
    // Runs on the monitor thread of one started game; empty: the process is only released
    // from the registry once it ended.
    std::function<void(LaunchMonitorInput)> monitor;

    std::string text(std::string_view key, const Placeholders& placeholders = {}) const;
};

struct LaunchPreparationRequest {
    std::shared_ptr<Version> version;
    std::string launch_key;
    double started_at = 0;  // seconds on the workflow's clock
    std::optional<std::string> profile_key;
    InstanceLease instance_lease;
};

struct LaunchWorkflowResult {
    bool status = false;
    std::string message_key;
    Placeholders message_args;
    std::optional<std::string> reason;

    // {"status", "text"[, "reason"]} with the message translated.
    ActionResult as_response(const Translate& translator) const;
};

// Why a game's process could not be started: the Java tried and the system's reason.
struct LaunchStartFailure {
    std::string java;         // the executable tried, as the command names it
    int error_code = 0;       // the system's error number (ENOENT, EACCES, ENOEXEC, ...); 0: none
    std::string system_text;  // the system's own words for it
    // What the game version asks for ("Java 21"); empty when it names no major version.
    std::string java_version;
    // The Java of the system's path was tried because no managed runtime was there for it.
    bool system_java = false;
};

// What the process-start step answers: whether the game's process started and, when it did
// not start for want of a Java that runs, why. Made from a bool too.
struct LaunchStart {
    bool started = false;
    std::optional<LaunchStartFailure> failure;

    LaunchStart(bool started_ = false) : started(started_) {}  // NOLINT: a bool answers too
    explicit LaunchStart(LaunchStartFailure why) : failure(std::move(why)) {}
    explicit operator bool() const noexcept { return started; }
};

// What the verification step answers: whether the build may start and, where it may not for a
// reason told in words of its own (a Java runtime that could not be installed), that text; any
// other refusal reads "version_integrity_check_failed". Made from a bool too.
struct LaunchVerdict {
    bool ok = false;
    std::optional<std::string> message_key;
    Placeholders message_args;

    LaunchVerdict(bool ok_ = false) : ok(ok_) {}  // NOLINT: a bool answers too
    explicit operator bool() const noexcept { return ok; }
};

// One launch attempt: account, re-sign-in check, synchronization and verification in the
// order that suits the build, world backups, launch options and the process start, inside one
// hidden feedback operation. Serves one attempt; runs on the caller's worker thread.
class LaunchWorkflow {
public:
    using Json = nlohmann::ordered_json;
    using Verify = std::function<LaunchVerdict(const std::shared_ptr<Version>&,
                                               const OperationHandle&, InstanceLease)>;
    using BuildOptions = std::function<Json(const std::shared_ptr<Version>&, const Json& profile)>;
    using Launch = std::function<LaunchStart(
        const std::string& loader_id, const std::string& game_version, const Json& options,
        const std::string& launch_key, const std::shared_ptr<Version>&)>;
    using ReleaseSlot = std::function<void(const std::string& launch_key)>;
    using Clock = std::function<double()>;

    LaunchWorkflow(std::shared_ptr<const LaunchServices> app, Verify verify,
                   BuildOptions build_options, Launch launch, ReleaseSlot release_launch_slot,
                   Clock clock = {});

    LaunchWorkflowResult run(const LaunchPreparationRequest& request);

    // The monotonic seconds both the workflow and the game launcher read by default.
    static double monotonic_seconds();

private:
    std::optional<Json> profile(const LaunchPreparationRequest& request) const;
    std::optional<LaunchWorkflowResult> synchronize(const LaunchPreparationRequest& request) const;
    void backup_worlds(const LaunchPreparationRequest& request,
                       const OperationHandle& operation) const;
    // The answer for a process that did not start although its files passed their check.
    LaunchWorkflowResult start_failure(const std::string& name,
                                       const LaunchStartFailure& failure) const;

    std::shared_ptr<const LaunchServices> _app;
    Verify _verify;
    BuildOptions _build_options;
    Launch _launch;
    ReleaseSlot _release_launch_slot;
    Clock _clock;
};

}  // namespace zv
