/*
 * Holds the steps that install strategies share: choosing directories, checking ids, reporting
 * progress, taking leases on folders, and installing Minecraft and its Java runtime. An install
 * settles its operation once in install(), and the steps receive it by value with its callbacks,
 * lease and shared scope. Work on a build folder runs under an instance hold, while work on the
 * common Minecraft directory runs under a shared-resource scope; both turn a busy resource into an
 * Error with the cause nested. Without application services the steps still run, but with no
 * feedback, no translation and no coordination.
 */
#include "launcher/core/loaders/base_loader.h"

#include <atomic>
#include <cctype>
#include <exception>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/os_file_lock.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/text.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/install_leftovers.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/models/java_runtime_unavailable.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Null means no hook, and _hold_build_folder then calls nothing. It is atomic because installs on
// other threads may read it while it is being set.
std::atomic<detail::BuildFolderHook> build_folder_hook{nullptr};

// The cast matters: std::isspace has undefined behaviour for a negative char, which bytes of UTF-8
// text can be.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Counts UTF-8 code points by leaving out continuation bytes, those of the form 10xxxxxx. The two
// bytes C3 A9 of one accented letter count as 1: C3 & C0 is C0, but A9 & C0 is 80.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

std::string capitalised(const std::string& label) {
    std::string text = ascii_lower(label);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The first source that has an answer wins: the explicit override, then the application's layout,
// then the launcher-wide paths. Within a layout the ready GameDirectory is preferred, and the
// plain path is resolved only when that one is empty.
GameDirectory pick_minecraft_dir(const std::shared_ptr<const LoaderServices>& app,
                                 const std::optional<GameDirectory>& override_dir) {
    if (override_dir) return *override_dir;
    if (app) {
        auto layout = app->paths.operator->();
        if (layout && !layout->minecraft_dir.empty()) {
            return layout->game_directory.empty() ? GameDirectory::resolve(layout->minecraft_dir)
                                                  : layout->game_directory;
        }
    }
    LauncherPaths paths = util().paths();
    return paths.game_directory.empty() ? GameDirectory::resolve(paths.minecraft_dir)
                                        : paths.game_directory;
}

// Same order of sources as pick_minecraft_dir, so a loader built without overrides takes both
// directories from the application where it has them.
fs::path pick_games_dir(const std::shared_ptr<const LoaderServices>& app,
                        const std::optional<fs::path>& override_dir) {
    if (override_dir) return *override_dir;
    if (app) {
        auto layout = app->paths.operator->();
        if (layout && !layout->games_dir.empty()) return layout->games_dir;
    }
    return util().paths().games_dir;
}

}  // namespace

// Both picks read the member _app, because the parameter has been moved from; _app must therefore
// be initialised before the two directories.
BaseLoader::BaseLoader(std::shared_ptr<const LoaderServices> app,
                       std::optional<GameDirectory> minecraft_dir,
                       std::optional<fs::path> games_dir)
    : _app(std::move(app)),
      _minecraft_dir(pick_minecraft_dir(_app, minecraft_dir)),
      _install_dir(pick_games_dir(_app, games_dir)) {
    // A session without a client (no application, a bare record) gets one of its own.
    if (_app && _app->session.client) {
        _session = _app->session;
    } else {
        _session = gamelib::make_game_session(_app ? _app->session.endpoints : net::Endpoints{});
    }
    // The order counts: the Java service needs the chosen session, and the integrity checker
    // shares that same Java service.
    _runtime = std::make_shared<JavaRuntimeService>(_minecraft_dir, _session);
    _integrity_checker = std::make_shared<IntegrityChecker>(_minecraft_dir, _runtime);
}

BaseLoader::~BaseLoader() = default;

// Does nothing by default; a strategy that has something to synchronize overrides it.
void BaseLoader::sync_update(const std::shared_ptr<Version>&, bool, InstanceLease) {}

// Returns a reference, so the empty translator is a static object that outlives the call.
const Translate& BaseLoader::translation() const noexcept {
    static const Translate none;
    return _app ? _app->translate : none;
}

// A missing translator and one that throws a std::exception both give the fallback, so a bad
// translation cannot turn a status line or an error message into another failure.
std::string BaseLoader::text(std::string_view key, const Placeholders& placeholders,
                             const std::string& fallback) const {
    if (!_app || !_app->translate) return fallback;
    try {
        return _app->translate(key, placeholders);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Runs the strategy's run_install with feedback around it. With an operation in the request, the
// caller keeps control of it and must finish it; otherwise one is opened here and finished on
// success and on failure alike.
void BaseLoader::install(const std::shared_ptr<Version>& version, InstallRequest request) {
    // The call's operation is decided here, once, and travels down by value.
    OperationHandle own;
    InstallOperation op;
    if (request.operation) {
        op = *request.operation;
    } else {
        own = begin_feedback_operation(text("installation_started", {}, "Installation started"));
        op.feedback = own;
    }
    // Done after op.feedback is set, since the callbacks are built around that handle.
    op = with_callbacks(std::move(op));
    try {
        run_install(version, request, op);
    } catch (...) {
        if (!request.operation) finish_feedback_operation(own);
        throw;
    }
    if (!request.operation) finish_feedback_operation(own);
}

// Without a feedback service the answer is an empty handle. The shown title is the given title,
// else the status, else the standard installation text; the status is also passed on separately,
// so it may appear in both roles.
OperationHandle BaseLoader::begin_feedback_operation(const std::optional<std::string>& status,
                                                     double progress, double max_progress,
                                                     const std::optional<std::string>& title,
                                                     const std::string& kind, bool visible,
                                                     bool auto_open) const {
    if (!_app || !_app->feedback) return {};
    std::string shown = title    ? *title
                        : status ? *status
                                 : text("installation_started", {}, "Installation started");
    return _app->feedback->begin_operation(shown, kind, status, progress, max_progress, visible,
                                           auto_open);
}

void BaseLoader::finish_feedback_operation(const OperationHandle& operation,
                                           const std::optional<std::string>& message,
                                           bool show_success, FeedbackLevel level) const {
    operation.finish(message, show_success, level);
}

void BaseLoader::_update_feedback_operation(const std::string& status, double progress,
                                            double max_progress,
                                            const OperationHandle& operation) const {
    // An empty status is passed as no value, which is distinct from passing an empty text.
    operation.update(status.empty() ? std::nullopt : std::optional<std::string>(status), progress,
                     max_progress);
}

// Uses the application's callback factory or the default one. A factory that returns null, like a
// missing application, gives an empty set, so users of the set must accept callbacks that are not
// there.
gamelib::CallbackSet BaseLoader::install_callback(const OperationHandle& operation) const {
    if (!_app) {
        Logger::warning("App instance is not initialised; install callbacks unavailable");
        return {};
    }
    auto factory =
        _app->install_callback ? _app->install_callback : default_install_callback_factory();
    auto callback = factory(_app->translate, operation);
    return callback ? callback->get_install_callbacks() : gamelib::CallbackSet{};
}

// Fills in callbacks only when status, progress and maximum are all unset. A set with even one of
// them is kept as it is, so nested steps can call this again without replacing what the caller
// chose.
InstallOperation BaseLoader::with_callbacks(InstallOperation op) const {
    if (!op.callbacks.set_status && !op.callbacks.set_progress && !op.callbacks.set_max)
        op.callbacks = install_callback(op.feedback);
    return op;
}

// Returns the id unchanged or throws InvalidArgument. The specific checks come first to give a
// precise message, and the id has to be usable as a single directory name.
std::string validated_version_id(const std::string& value, const std::string& label) {
    const std::string quoted = fmt::format("Invalid {}: '{}'", label, value);
    // The empty test must come first, because front() and back() are undefined on an empty string.
    if (value.empty() || is_blank(value.front()) || is_blank(value.back()))
        throw InvalidArgument("Invalid " + label);
    // The limit is in characters, not bytes: 180 two-byte letters take 360 bytes and still pass,
    // while 181 plain letters fail.
    if (character_count(value) > 180)
        throw InvalidArgument(fmt::format("Invalid {}: value is too long", label));
    // Windows drops a trailing dot from a name, so "1.20." and "1.20" would mean the same folder
    // there.
    if (value == "." || value == ".." || value.back() == '.') throw InvalidArgument(quoted);
    if (value.find_first_of("<>:\"/\\|?*") != std::string::npos) throw InvalidArgument(quoted);
    // Unsigned bytes keep UTF-8 bytes of 128 and above from comparing as negative and being taken
    // for control characters. The message leaves the value out, as it would carry those characters
    // along.
    for (unsigned char c : value) {
        if (c < 32)
            throw InvalidArgument(
                fmt::format("Invalid {}: control characters are not allowed", label));
    }
    if (is_reserved_device_name(value))
        throw InvalidArgument(fmt::format("Invalid {}: reserved file name", label));
    // The one directory-name rule of the program has the last word.
    if (!is_safe_name(value) || directory_name_problem(value)) throw InvalidArgument(quoted);
    return value;
}

std::string BaseLoader::_validated_version_id(const std::string& value,
                                              const std::string& label) const {
    return validated_version_id(value, label);
}

// Turns an id into its folder directly below the versions directory, or throws. It creates
// nothing, and the folder need not exist.
fs::path BaseLoader::_version_dir(const std::string& version_id, const std::string& label) const {
    std::string id = _validated_version_id(version_id, label);
    fs::path root = safe_resolve(_minecraft_dir.versions());
    fs::path candidate = root / id;
    std::error_code ec;
    // Tested on the unresolved path, because resolving follows the link and would hide it.
    if (fs::is_symlink(candidate, ec))
        throw InvalidArgument(fmt::format("Invalid {}: symbolic links are not supported", label));
    fs::path resolved = safe_resolve(candidate);
    // Root and candidate are both resolved, so the parents compare in the same form. For an id
    // "1.20.1" the parent has to be exactly the versions directory, not merely some folder below
    // it.
    if (resolved.parent_path() != root)
        throw InvalidArgument(
            fmt::format("{} escapes versions directory: {}", capitalised(label), id));
    return resolved;
}

// A path that cannot be examined counts as absent, since the error code overload answers false on
// an error.
bool BaseLoader::loader_exists(const std::string& id) const {
    std::error_code ec;
    return fs::exists(loaders_path(id), ec);
}

// Creates the folder as well as naming it. Code that needs to know whether the folder was there
// before must ask _game_path_is_new first.
fs::path BaseLoader::get_game_path(const std::string& version_id) const {
    _validated_version_id(version_id);
    fs::path path = _install_dir / version_id;
    ensure_directory(path);
    return path;
}

// The hold owns a scope only when there is a coordinator; otherwise it just carries the caller's
// lease on. The caller must keep the hold alive for as long as it works in the folder, and pass
// hold.lease to nested steps.
InstanceHold BaseLoader::_instance_operation(const fs::path& path, const std::string& kind,
                                             InstanceLease lease) const {
    InstanceHold hold;
    hold.lease = lease;
    if (!_app || !_app->instance_operations) return hold;
    hold.scope.emplace(_app->instance_operations->operation(path, kind, std::move(lease)));
    hold.lease = hold.scope->lease();
    return hold;
}

InstanceHold BaseLoader::_pack_instance_operation(const Version& version, const std::string& kind,
                                                  InstanceLease lease) const {
    // Held before the folder is made: another start takes an empty folder no build owns.
    const std::string id = _validated_version_id(version.version_id());
    InstanceHold hold =
        _build_instance_operation(version, _install_dir / id, kind, std::move(lease));
    get_game_path(id);
    return hold;
}

InstanceHold BaseLoader::_build_instance_operation(const Version& version, const fs::path& dir,
                                                   const std::string& kind,
                                                   InstanceLease lease) const {
    // Only the busy case is translated into a message for the user; the original exception stays
    // nested, and other errors pass unchanged.
    try {
        return _instance_operation(dir, kind, std::move(lease));
    } catch (const InstanceOperationBusy&) {
        std::string name = version.name();
        std::throw_with_nested(Error(text(
            "instance_operation_busy", {{"version", name}},
            fmt::format("Build {} is busy with another operation. Try again when it has finished.",
                        name))));
    }
}

BuildFolder BaseLoader::_hold_build_folder(const Version& version, const fs::path& path,
                                           const InstallOperation& op) const {
    // A repair under the caller's lease on this very folder borrows it; any other lease the
    // caller holds is on another folder and leaves this one to a hold of its own.
    InstanceLease lease = op.lease;
    // Compares resource keys rather than path text, so the lease is judged by the folder it
    // resolves to. On a mismatch the null lease makes the call below ask for a new operation.
    if (lease && lease->key() != resolve_resource(path).key) lease = nullptr;
    BuildFolder folder{_build_instance_operation(version, path, get_id() + "_install", lease),
                       path};
    // The folder is made only after the hold has been taken, and the hook runs once both are in
    // place.
    ensure_directory(path);
    if (auto hook = build_folder_hook.load(std::memory_order_relaxed)) hook(path);
    return folder;
}

// Checks the folder just before saving, so that a build whose folder vanished during the install
// fails with a clear message instead of being recorded without its files.
void BaseLoader::_save_into_build_folder(Version& version, const BuildFolder& folder) const {
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec)) {
        const std::string name = version.name();
        throw Error(text("build_folder_missing",
                         {{"version", name}, {"path", folder.path.string()}},
                         fmt::format("The folder of build {} was removed before the build was "
                                     "saved: {}. Install it again.",
                                     name, folder.path.string())));
    }
    version.save();
}

// Throws when a game is active in this folder. It complements the lease, which covers launcher
// operations.
void BaseLoader::_ensure_instance_idle(const fs::path& path,
                                       const std::string& version_name) const {
    if (Game::is_game_dir_active(path, _minecraft_dir)) {
        throw Error(text(
            "instance_game_running", {{"version", version_name}},
            fmt::format("The game of build {} is running. Close it and try again.", version_name)));
    }
}

bool BaseLoader::_game_path_is_new(const std::string& version_id) const {
    const std::string id = _validated_version_id(version_id);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. Any error other
    // than "not found" gives another type and so the answer false, which keeps a later rollback
    // from deleting a folder it cannot vouch for.
    return fs::symlink_status(_install_dir / id, ec).type() == fs::file_type::not_found;
}

// Called while another exception is being handled, so a failed removal is only logged. The inner
// catch is needed because an exception leaving a noexcept function ends the program.
void BaseLoader::_remove_failed_game_path(const fs::path& game_path) noexcept {
    // A build that never came to be leaves no folder (with only the journal of its rollback).
    try {
        remove_install_folder(game_path);
    } catch (const std::exception& error) {
        try {
            Logger::warning(fmt::format("Could not remove the folder of a failed install {}: {}",
                                        game_path.string(), error.what()));
        } catch (...) {
        }
    }
}

// Frame for a pack install: take the folder, run body, and on failure undo the record and the
// folder. The body must set its bool to true once the record is saved; from then on an exception
// still reaches the caller, but nothing is rolled back.
void BaseLoader::_run_pack_install(
    const std::shared_ptr<Version>& version, const InstallRequest& request,
    const InstallOperation& caller, std::string_view kind,
    const std::function<void(const fs::path&, const InstallOperation&, bool&)>& body) {
    const std::string id = version->version_id();
    // Asked before the hold is taken, because _pack_instance_operation creates the folder and the
    // answer would then be false for a new build too.
    const bool made_here = _game_path_is_new(id);
    // A busy folder is another operation's: it stays whoever made it.
    InstanceHold hold = _pack_instance_operation(*version, std::string(kind), caller.lease);
    const fs::path game_path = get_game_path(id);
    // A copy of the caller's operation with the lease of this hold, so that steps inside body
    // borrow the folder instead of finding it busy.
    InstallOperation op = caller;
    op.lease = hold.lease;

    const VersionProfileSnapshot snapshot = capture_version_profile(*version);
    bool committed = false;
    // The snapshot was taken before this point, so a refusal by the idle check also goes through
    // the restore. A folder that existed before is kept whatever happens.
    try {
        _ensure_instance_idle(game_path, version->name());
        body(game_path, op, committed);
    } catch (...) {
        // Once the record is saved the files stay, so the record must stay too.
        if (!committed) {
            restore_version_profile(*version, snapshot);
            // Still under the lease, so nothing else wrote into it.
            if (made_here) _remove_failed_game_path(game_path);
        }
        throw;
    }
    // Outside the try block: an exception from the callback does not undo a finished install. The
    // hold is still alive while it runs.
    if (request.callback) request.callback();
}

// Passes op.shared on, so the coordinator learns which scope the caller already works under.
// Without a coordinator the result is empty and the work goes on uncoordinated; otherwise the
// caller must keep the result in a local until the work is done.
std::optional<SharedResourceScope> BaseLoader::_shared_minecraft_operation(
    const std::string& kind, const InstallOperation& op) const {
    if (!_app || !_app->shared_resources) return std::nullopt;
    try {
        return _app->shared_resources->operation(_minecraft_dir, kind, op.shared);
    } catch (const SharedResourceBusy&) {
        std::string message = _app->translate
                                  ? text("shared_minecraft_operation_busy", {},
                                         "Another installation is updating shared Minecraft files.")
                                  : "Another installation is updating shared Minecraft files.";
        std::throw_with_nested(Error(message));
    }
}

void BaseLoader::_install_minecraft_if_needed(const std::string& mc_version, bool force_check,
                                              const InstallOperation& call) {
    const InstallOperation op = with_callbacks(call);
    // Taken before the folder is looked at, so the decision to skip, refresh or install is made
    // under the same scope as the work itself.
    auto shared = _shared_minecraft_operation("minecraft_install", op);
    const std::string label = "Minecraft version id";
    fs::path dir = _version_dir(mc_version, label);
    std::error_code ec;
    bool exists = fs::exists(dir, ec);
    // Presence of the folder is the whole test: the library's installer decides what is missing.
    if (exists && !force_check) {
        // A folder left by a broken install is skipped as well; repairing one requires
        // force_check.
        Logger::info(fmt::format("Minecraft {} already installed, skipping", mc_version));
        return;
    }
    const Placeholders values{{"version", mc_version}};
    if (exists) {
        Logger::info(fmt::format("Refreshing Minecraft {}", mc_version));
        _update_feedback_operation(text("repairing_minecraft_version", values,
                                        fmt::format("Repairing Minecraft {}", mc_version)),
                                   0, 100, op.feedback);
    } else {
        Logger::info(fmt::format("Installing Minecraft {}", mc_version));
        _update_feedback_operation(text("installing_minecraft_version", values,
                                        fmt::format("Installing Minecraft {}", mc_version)),
                                   0, 100, op.feedback);
    }
    // Called for its checks alone: the id is tested again right before files are written, in case
    // the folder has become a link since the first call.
    _version_dir(mc_version, label);
    ensure_directory(_minecraft_dir.path());
    // Cleared here and again after the install, so answers cached before or during the download
    // are not used for the files that now stand there.
    IntegrityChecker::clear_installed_cache();
    VersionInstaller installer = _app && _app->version_installer
                                     ? _app->version_installer
                                     : library_version_installer(_session);
    RetrySleep sleep = _app ? _app->retry_sleep : RetrySleep(sleep_seconds);
    install_minecraft_version_with_retries(mc_version, _minecraft_dir.path(), op.callbacks,
                                           installer, MINECRAFT_INSTALL_ATTEMPTS,
                                           DEFAULT_MINECRAFT_INSTALL_RETRY_DELAY, sleep);
    IntegrityChecker::clear_installed_cache();
    // The library's version install brings the version's runtime too: once it stands whole, an
    // earlier "not offered" answer no longer holds.
    _runtime->forget_not_offered_when_whole(mc_version);
}

// Gives an empty value when no runtime could be provided. Callers that cannot go on without one
// use _get_required_loader_java_path, which throws instead.
std::optional<fs::path> BaseLoader::get_version_java_path(const std::string& minecraft_version,
                                                          const InstallOperation& call) {
    return _ensure_version_java(minecraft_version, call).java;
}

JavaRuntimeService::EnsureOutcome BaseLoader::_ensure_version_java(
    const std::string& minecraft_version, const InstallOperation& call) {
    return _ensure_java_staged(minecraft_version, call, [&](const JavaRuntimeStage& stage) {
        return _runtime->ensure_runtime_outcome(minecraft_version, minecraft_version,
                                                stage.callbacks, stage.on_install);
    });
}

// Runs one way of ensuring a runtime under the shared scope, with launcher status texts, and
// refreshes the Java list when something was installed.
JavaRuntimeService::EnsureOutcome BaseLoader::_ensure_java_staged(
    const std::string& /*minecraft_version*/, const InstallOperation& call,
    const std::function<JavaRuntimeService::EnsureOutcome(const JavaRuntimeStage&)>& ensure) {
    const InstallOperation op = with_callbacks(call);
    auto shared = _shared_minecraft_operation("java_runtime", op);
    JavaRuntimeStage stage = _java_runtime_stage(op, false);
    // Shared, because std::function copies its captures: the copy that ensure calls and this
    // function must see the same flag.
    auto installed = std::make_shared<bool>(false);
    // Wraps the stage's own on_install, copied into inner before it is replaced, so the status
    // text is still set.
    stage.on_install = [installed, inner = stage.on_install](const std::string& runtime_name,
                                                             const std::string& game_version) {
        *installed = true;
        inner(runtime_name, game_version);
    };
    auto outcome = ensure(stage);
    // Whatever runtime was installed or mended (the version's or the build's own), the scanned
    // Java list learns what now stands; a failed rescan is not the install's failure.
    if (outcome.java && *installed && _app && _app->refresh_java_versions) {
        try {
            _app->refresh_java_versions();
        } catch (const std::exception& e) {
            Logger::debug(std::string("Java versions refresh failed after runtime install: ") +
                          e.what());
        }
    }
    return outcome;
}

// Finds the runtime a start needs and completes it when parts are missing. The result has java set
// on success, not_offered set when the platform has no such runtime, and neither when no runtime
// is known or the install gave none.
JavaRuntimeService::EnsureOutcome BaseLoader::_complete_version_java_runtime(
    const std::string& minecraft_version, const InstallOperation& call,
    const std::string& runtime_name) {
    JavaRuntimeService::EnsureOutcome outcome;
    outcome.runtime = _runtime->get_runtime_info(minecraft_version);
    // A build's own runtime name wins over the version's. An empty name, or one equal to the
    // version's, keeps the information already found.
    if (!runtime_name.empty() && (!outcome.runtime || outcome.runtime->name != runtime_name))
        outcome.runtime = _runtime->get_named_runtime_info(runtime_name);
    if (!outcome.runtime) return outcome;
    // A copy, since outcome is overwritten further down while name and the lambda still refer to
    // this runtime.
    const gamelib::VersionRuntimeInfo runtime = *outcome.runtime;
    const std::string& name = runtime.name;
    const std::string java = gamelib::runtime_display_name(runtime);
    // A complete runtime is answered at once, without opening the shared scope or showing any
    // progress.
    if (auto whole = _runtime->whole_executable(name)) {
        outcome.java = whole;
        return outcome;
    }
    auto not_offered = [&] {
        Logger::warning(fmt::format(
            "Java runtime {} ({}) is not offered for {}; Minecraft {} will start on the "
            "system's Java",
            name, java, gamelib::runtime_platform_key(), minecraft_version));
    };
    // A machine no index holds is offered nothing: nothing to ask.
    if (!gamelib::runtime_index_knows_platform(gamelib::runtime_platform_key())) {
        outcome.not_offered = true;
        not_offered();
        return outcome;
    }
    Logger::info(fmt::format("Java runtime {} ({}) of Minecraft {} is not installed completely",
                             name, java, minecraft_version));
    outcome = _ensure_java_staged(minecraft_version, call, [&](const JavaRuntimeStage& stage) {
        return _runtime->ensure_named_runtime_outcome(runtime, minecraft_version, stage.callbacks,
                                                      stage.on_install, true);
    });
    if (outcome.java) return outcome;
    if (outcome.not_offered) not_offered();
    return outcome;
}

// Pairs the callbacks with an on_install that share one status string. It starts empty, and the
// library's own status texts pass through until on_install fills it; after that each of them is
// replaced by the launcher's text.
BaseLoader::JavaRuntimeStage BaseLoader::_java_runtime_stage(const InstallOperation& op,
                                                             bool reinstall) const {
    auto status = std::make_shared<std::string>();
    JavaRuntimeStage stage;
    stage.callbacks = op.callbacks;
    // Wrapped only when there is a status callback to forward to; an empty one stays empty.
    if (auto library_status = op.callbacks.set_status) {
        stage.callbacks.set_status = [library_status, status](const std::string& named) {
            library_status(status->empty() ? named : *status);
        };
    }
    // Captures this, so the stage must not be used after the loader is gone. op is captured by
    // value and keeps its feedback handle.
    stage.on_install = [this, op, reinstall, status](const std::string& runtime_name,
                                                     const std::string& game_version) {
        // Named by the runtime being installed: a build's own managed Java may be another
        // runtime than the one its game version asks for.
        gamelib::VersionRuntimeInfo runtime;
        if (auto info = _runtime->get_runtime_info(game_version)) runtime = *info;
        // Also covers a game version without runtime information: the default record's name does
        // not match, so the runtime is looked up by its name.
        if (runtime.name != runtime_name) runtime = _runtime->get_named_runtime_info(runtime_name);
        const std::string java = gamelib::runtime_display_name(runtime);
        if (reinstall) {
            Logger::info(fmt::format("Reinstalling Java runtime {} for Minecraft {}", runtime_name,
                                     game_version));
            *status = text("reinstalling_java_runtime", {{"java", java}},
                           fmt::format("Reinstalling {}", java));
        } else {
            Logger::info(fmt::format("Installing Java runtime {} for Minecraft {}", runtime_name,
                                     game_version));
            *status = text("installing_java_runtime", {{"java", java}},
                           fmt::format("Installing {}", java));
        }
        _update_feedback_operation(*status, 0, 100, op.feedback);
    };
    return stage;
}

fs::path BaseLoader::_get_required_loader_java_path(const std::string& minecraft_version,
                                                    const InstallOperation& op) {
    auto outcome = _ensure_version_java(minecraft_version, op);
    if (!outcome.java) {
        std::string java;
        // A major version of 0 or less is not shown as a Java name; the exception then carries an
        // empty one.
        if (outcome.runtime && outcome.runtime->java_major_version > 0)
            java = gamelib::runtime_display_name(*outcome.runtime);
        throw JavaRuntimeUnavailable(minecraft_version, java);
    }
    return *outcome.java;
}

// The new marker is written before the old one is removed, so a stop between the two steps leaves
// both rather than none, and the install still reads as incomplete.
void BaseLoader::_mark_install_incomplete(const std::string& id) const {
    fs::path dir = _version_dir(id);
    ensure_directory(dir);
    atomic_write_text(dir / INCOMPLETE_INSTALL_MARKER, "1");
    remove_quietly(dir / SUCCESSFUL_INSTALL_MARKER);
}

// Call it last, after the files are in place. A stop before the removal leaves both markers, and
// _has_incomplete_install_marker then still answers true, so an interrupted finish is not taken
// for a complete one.
void BaseLoader::_mark_install_successful(const std::string& id) const {
    fs::path dir = _version_dir(id);
    ensure_directory(dir);
    atomic_write_text(dir / SUCCESSFUL_INSTALL_MARKER, "1");
    remove_quietly(dir / INCOMPLETE_INSTALL_MARKER);
}

// The incomplete marker alone decides, whether or not the successful one exists. An invalid id
// throws, while a folder that is not there answers false.
bool BaseLoader::_has_incomplete_install_marker(const std::string& id) const {
    std::error_code ec;
    return fs::exists(_version_dir(id) / INCOMPLETE_INSTALL_MARKER, ec);
}

namespace detail {
void set_build_folder_hook(BuildFolderHook hook) {
    // Relaxed order is enough for exchanging the pointer itself, but it publishes no other data:
    // whatever the hook reads must be made visible to the installing thread by other means. Null
    // switches the hook off.
    build_folder_hook.store(hook, std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace zv
