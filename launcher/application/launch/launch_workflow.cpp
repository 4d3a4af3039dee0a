/*
 * Carries one launch attempt from the account to the started process and answers with a message
 * key and its placeholders, translated later by as_response(). The verification, options and start
 * steps are functions handed in by the caller; run() orders and times them. Once the steps begin,
 * every way out passes through finish(), which closes the feedback operation and gives the launch
 * slot back unless a process has started. Expected failures become results with a false status,
 * while other exceptions are rethrown after that cleanup.
 */
#include "launcher/application/launch/launch_workflow.h"

#include <cerrno>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "launcher/application/backups/world_backups_hook.h"
#include "launcher/core/auth/auth.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace {

// Rounds to the nearest millisecond and cuts negative spans to zero: 1.2346 s gives 1235, -0.5 s
// gives 0.
long long whole_ms(double seconds) { return std::llround(std::max(0.0, seconds) * 1000.0); }

// Launch-path log lines never stop a launch.
void log_quietly(LogLevel level, const std::string& line) noexcept {
    try {
        Logger::log(line, level);
    } catch (...) {
    }
}

// `reason` is a code for the caller and is passed on untranslated, apart from the placeholders
// that fill the message.
LaunchWorkflowResult fail(std::string key, Placeholders args = {},
                          std::optional<std::string> reason = std::nullopt) {
    return {false, std::move(key), std::move(args), std::move(reason)};
}

}  // namespace

// The error number picks the reason text, then what is known about the Java picks the message.
// ENOENT with "Java 21" and no system Java gives "version_start_failed_needs_java", with the text
// of "launch_java_not_found" as its reason.
LaunchWorkflowResult LaunchWorkflow::start_failure(const std::string& name,
                                                   const LaunchStartFailure& failure) const {
    std::string reason;
    switch (failure.error_code) {
        case ENOENT:
        case ENOTDIR:
            reason = _app->text("launch_java_not_found");
            break;
        case EACCES:
        case EPERM:
            reason = _app->text("launch_java_not_executable");
            break;
        case ENOEXEC:
            reason = _app->text("launch_java_wrong_system");
            break;
        default:
            // Any other number, including 0 for none, shows the system's own words.
            reason = failure.system_text;
            break;
    }
    Placeholders args{{"version", name}, {"java", failure.java}, {"reason", reason}};
    // Without a Java version the general message is used, and the "java_version" placeholder is
    // left out.
    if (failure.java_version.empty()) return fail("version_start_failed", std::move(args));
    args["java_version"] = failure.java_version;
    if (failure.system_java) return fail("version_start_failed_system_java", std::move(args));
    return fail("version_start_failed_needs_java", std::move(args));
}

// A missing or throwing translator yields the key itself, so a text can be asked for in the middle
// of a launch without ending it.
std::string LaunchServices::text(std::string_view key, const Placeholders& placeholders) const {
    if (translate) {
        try {
            return translate(key, placeholders);
        } catch (...) {
        }
    }
    return std::string(key);
}

// An empty translator leaves the message key as the text. Unlike LaunchServices::text(), an
// exception from the translator reaches the caller.
ActionResult LaunchWorkflowResult::as_response(const Translate& translator) const {
    ActionResult response;
    response.status = status;
    response.text = translator ? translator(message_key, message_args) : message_key;
    response.reason = reason;
    return response;
}

// Counts from an arbitrary start and does not follow changes of the wall clock, so only
// differences have a meaning. A request's `started_at` must come from the same clock as the
// workflow's.
double LaunchWorkflow::monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each function may be empty. Without a verify or launch step run() refuses, without an options
// step it passes an empty object, and without a clock it reads monotonic_seconds().
LaunchWorkflow::LaunchWorkflow(std::shared_ptr<const LaunchServices> app, Verify verify,
                               BuildOptions build_options, Launch launch,
                               ReleaseSlot release_launch_slot, Clock clock)
    : _app(app ? std::move(app) : std::make_shared<const LaunchServices>()),
      _verify(std::move(verify)),
      _build_options(std::move(build_options)),
      _launch(std::move(launch)),
      _release_launch_slot(std::move(release_launch_slot)),
      _clock(clock ? std::move(clock) : Clock(&LaunchWorkflow::monotonic_seconds)) {}

// A profile key in the request selects that account; without one the default account is used. No
// auth service, no entry, null and an empty map all come out as nullopt, which run() reports as a
// missing profile.
std::optional<LaunchWorkflow::Json> LaunchWorkflow::profile(
    const LaunchPreparationRequest& request) const {
    if (!_app->auth) return std::nullopt;
    auto found = request.profile_key ? _app->auth->get_profile_data(*request.profile_key)
                                     : _app->auth->get_default_profile_data();
    // The store answers an empty map for a key it does not hold.
    if (!found || found->is_null() || (found->is_object() && found->empty())) return std::nullopt;
    return found;
}

// Here nullopt means success; a value is the refusal for run() to hand back. Only std::exception
// is turned into a message, anything else travels on to the catch in run().
std::optional<LaunchWorkflowResult> LaunchWorkflow::synchronize(
    const LaunchPreparationRequest& request) const {
    const auto& version = request.version;
    try {
        version->sync_update(false, request.instance_lease);
    } catch (const std::exception& error) {
        log_quietly(LogLevel::error,
                    fmt::format("Version sync failed for {}: {}", version->name(), error.what()));
        return fail("version_sync_failed", {{"version", version->name()}, {"error", error.what()}});
    }
    return std::nullopt;
}

// World backups are a courtesy to the player: worlds that could not be saved and exceptions from
// the service are logged, and the launch goes on.
void LaunchWorkflow::backup_worlds(const LaunchPreparationRequest& request,
                                   const OperationHandle& operation) const {
    auto backups = _app->world_backups;
    // Read before the try so that both handlers can name the build.
    const std::string name = request.version->name();
    try {
        if (!backups || !backups->enabled()) return;
        WorldBackupCounts counts =
            backups->auto_backup_changed_worlds(request.version, operation, request.instance_lease);
        if (counts.created > 0)
            log_quietly(LogLevel::info,
                        fmt::format("Created {} world backup(s) before launching {}",
                                    counts.created, name));
        if (counts.failed > 0)
            log_quietly(LogLevel::warning,
                        fmt::format("Failed to create {} world backup(s) before launching {}",
                                    counts.failed, name));
    } catch (const std::exception& error) {
        log_quietly(LogLevel::warning,
                    fmt::format("World backup step failed before launching {}: {}", name,
                                exception_text(error)));
    } catch (...) {
        log_quietly(
            LogLevel::warning,
            fmt::format("World backup step failed before launching {}: unknown error", name));
    }
}

// `request.version` must not be null, as it is used at once. The steps run on the calling thread,
// and the call returns once the process has started or the attempt has failed.
LaunchWorkflowResult LaunchWorkflow::run(const LaunchPreparationRequest& request) {
    const auto& version = request.version;
    const std::string name = version->name();
    // Two flags, because they can differ: if a step after the start throws, the operation closes
    // as failed, but the slot must stay taken for the running process.
    bool process_started = false;
    bool succeeded = false;
    OperationHandle operation;
    if (_app->feedback) {
        operation = _app->feedback->begin_operation(_app->text("syncing_files_check"), "launch",
                                                    std::nullopt, 0, 100, false, false);
    }
    // The flags are captured by reference and read when finish() is called, so they must be set
    // before each call.
    auto finish = [&] {
        // An error in the feedback must not keep the slot release below from happening, or the
        // launch key would stay taken.
        try {
            if (succeeded) {
                bool synced = version->force_update() || version->is_didezuvivo();
                operation.finish(
                    _app->text(synced ? "syncing_files_complete" : "installation_complete"), true);
            } else {
                operation.finish(std::nullopt, false);
            }
        } catch (...) {
        }
        if (!process_started && _release_launch_slot) _release_launch_slot(request.launch_key);
    };

    try {
        double auth_ms = 0, verify_ms = 0, sync_ms = 0, opts_ms = 0, launch_ms = 0;
        // The account is settled before any sync or verification, so a launch that cannot sign in
        // costs no file work.
        auto account = profile(request);
        if (!account) {
            finish();
            return fail("no_default_profile", {}, std::string(MISSING_PROFILE_REASON));
        }
        if (Auth::profile_requires_reauth(*account)) {
            finish();
            return fail("profile_reauth_required");
        }
        // Measured from the caller's own stamp, so time spent before run() was entered counts as
        // well.
        auth_ms = _clock() - request.started_at;

        // Stores how long the step took and passes its answer through, which lets one helper serve
        // the sync, verify and start steps with their different result types.
        auto timed = [this](double& slot, auto&& step) {
            double begun = _clock();
            auto answer = step();
            slot = _clock() - begun;
            return answer;
        };
        auto verify = [&] {
            return _verify ? _verify(version, operation, request.instance_lease)
                           : LaunchVerdict(false);
        };
        // A verdict with a message of its own, such as a Java runtime that could not be installed,
        // keeps it; the rest share one general text.
        auto refusal = [&](const LaunchVerdict& verdict) {
            if (verdict.message_key) return fail(*verdict.message_key, verdict.message_args);
            return fail("version_integrity_check_failed", {{"version", name}});
        };
        auto sync = [&] { return synchronize(request); };

        std::optional<LaunchWorkflowResult> refused;
        // These builds are synchronized first, so that verification looks at the files the sync
        // has left. Other builds are verified first and synchronized only when an update is
        // forced; otherwise their sync time stays 0 in the log.
        if (version->is_didezuvivo()) {
            refused = timed(sync_ms, sync);
            if (!refused) {
                if (LaunchVerdict verdict = timed(verify_ms, verify); !verdict)
                    refused = refusal(verdict);
            }
        } else {
            if (LaunchVerdict verdict = timed(verify_ms, verify); !verdict) {
                refused = refusal(verdict);
            } else if (version->force_update()) {
                refused = timed(sync_ms, sync);
            }
        }
        if (refused) {
            finish();
            return *refused;
        }

        // The options time in the log includes the world backups, which run before the process
        // starts so that worlds are saved before the game can write to them.
        double opts_begun = _clock();
        backup_worlds(request, operation);
        Json options = _build_options ? _build_options(version, *account) : Json::object();
        opts_ms = _clock() - opts_begun;

        // Read only now, because verification may have repaired the component and given the build
        // a new loader id.
        const std::string loader = version->loader().value_or("");
        const std::string game_version = version->version().value_or("");
        LaunchStart start = timed(launch_ms, [&] {
            return _launch ? _launch(loader, game_version, options, request.launch_key, version)
                           : LaunchStart(false);
        });
        // Set before anything below can throw, since finish() decides by this flag whether the
        // slot is released.
        process_started = start.started;
        // Logged for failed starts too. With `started_at` at 10.0 and the clock at 12.5 the total
        // reads 2500ms.
        log_quietly(LogLevel::info,
                    fmt::format("Launch timing: ver={} loader={} auth={}ms verify={}ms sync={}ms "
                                "opts={}ms launch={}ms total={}ms",
                                game_version, loader, whole_ms(auth_ms), whole_ms(verify_ms),
                                whole_ms(sync_ms), whole_ms(opts_ms), whole_ms(launch_ms),
                                whole_ms(_clock() - request.started_at)));
        if (!process_started) {
            finish();
            // The files passed their check: a Java that does not run is told as such.
            if (start.failure) return start_failure(name, *start.failure);
            return fail("version_integrity_check_failed", {{"version", name}});
        }
        // Marked after a successful start and only when not yet pinned, so a failed attempt leaves
        // the mark as it was.
        if (version->is_didezuvivo() && !version->is_home_pinned()) version->mark_home_pinned();
        succeeded = true;
        finish();
        return {true, "version_starting", {{"version", name}}, std::nullopt};
    } catch (...) {
        // Makes finish() close the operation as failed even if the flag was already set.
        // `process_started` is left alone, so a running game keeps its slot while the exception
        // goes on to the caller.
        succeeded = false;
        finish();
        throw;
    }
}

}  // namespace zv
