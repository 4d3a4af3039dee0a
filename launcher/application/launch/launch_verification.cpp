/*
 * Decides whether a build may start, and installs or repairs what it lacks on the way. check()
 * shields the caller from exceptions, while run() settles an interrupted sync and then goes
 * through the base game version, the loader component and the managed Java runtime in that order.
 * A stage that cannot be made ready ends the pass with a refusal. A component that fails its check
 * is restored or installed and then looked at again. IntegrityChecker remembers which versions are
 * installed, so that cache is cleared after an install before the next question is asked.
 */
#include "launcher/application/launch/launch_verification.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/foundation/interrupted_sync.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The match is exact and case-sensitive, so ids must already be lower-case and trimmed, as
// loader_id_of() gives them.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// A null `app` becomes an empty set of services, so `_app` can be dereferenced everywhere. The
// services inside may still be null, which is why run() tests the launcher itself.
LaunchVerification::LaunchVerification(std::shared_ptr<const LaunchServices> app,
                                       GameDirectory mc_dir)
    : _app(app ? std::move(app) : std::make_shared<const LaunchServices>()),
      _mc_dir(std::move(mc_dir)) {}

// " Fabric " is trimmed and lower-cased to "fabric", which is a known id and is returned. A
// missing, blank or unknown client falls back to "minecraft", so callers can look the answer up in
// the loader lists as it is.
std::string LaunchVerification::loader_id_of(const Version& version) {
    std::string id = ascii_lower(trim_blanks(version.client().value_or("")));
    if (id.empty()) return "minecraft";
    return listed(KNOWN_LOADER_IDS, id) ? id : "minecraft";
}

// An exception from any stage of run() ends as a default Outcome: a refusal without a message key,
// which the workflow words as a failed integrity check.
LaunchVerification::Outcome LaunchVerification::check(const std::shared_ptr<Version>& version,
                                                      const OperationHandle& operation,
                                                      InstanceLease lease) const noexcept {
    try {
        return run(version, operation, std::move(lease));
    } catch (const std::exception& error) {
        // Building or writing the log line can throw too. An exception leaving this noexcept
        // function would end the process, so it is swallowed here.
        try {
            Logger::error("Game verify failed: " + exception_text(error));
        } catch (...) {
        }
    } catch (...) {
        try {
            Logger::error("Game verify failed: unknown error");
        } catch (...) {
        }
    }
    return {};
}

// Answers true when the version is whole, could not be checked, was installed just now, or is
// still listed after a failed repair. `listed_installed` keeps a broken version apart from an
// absent one: only a broken one is forced through the installer and may start unrepaired.
bool LaunchVerification::base_version_ready(const std::string& game_version,
                                            const std::string& loader_id, IntegrityChecker& checker,
                                            const InstallOperation& op) const {
    bool listed_installed = false;
    try {
        // The file check runs only for a version that is listed. For an absent one the flag stays
        // false and the code below installs it.
        listed_installed = checker.is_version_installed(game_version);
        if (listed_installed && checker.check_version(game_version, game_version, false).valid)
            return true;
    } catch (const std::exception& error) {
        // A check that cannot run must not block a launch the library may still start.
        Logger::debug("Base version check failed for " + game_version + ": " + error.what());
        return true;
    }
    if (listed_installed) {
        Logger::warning(fmt::format(
            "Base Minecraft version {} is incomplete; the game-launch library will repair it",
            game_version));
    }
    Logger::info(fmt::format("Base Minecraft version {} is missing, installing", game_version));
    op.feedback.update(_app->text("installing_minecraft_version", {{"version", game_version}}), 0,
                       100);
    // Fetched outside the try: an error in finding the loader is no failed repair, and goes
    // straight up to check() instead of the offline fallback.
    auto strategy = _app->launcher->get_loader(loader_id);
    try {
        // A listed but broken version is repaired in place: without the force flag the step
        // would see the folder and install nothing.
        strategy->_install_minecraft_if_needed(game_version, listed_installed, op);
    } catch (const std::exception& error) {
        // The failed attempt may have changed the version's folder, so the question below must not
        // be answered from the cache.
        IntegrityChecker::clear_installed_cache();
        // Offline: a version that is still listed may well start; the library repairs what
        // it can when it runs.
        if (listed_installed && checker.is_version_installed(game_version)) {
            Logger::warning(
                fmt::format("Unable to repair Minecraft {} before launch; starting it as it is: {}",
                            game_version, exception_text(error)));
            return true;
        }
        // Nothing is left that could start. The error passes through run() to check(), which logs
        // it and refuses the launch.
        throw;
    }
    IntegrityChecker::clear_installed_cache();
    return checker.is_version_installed(game_version);
}

// False means "repair it", not yet a refusal: run() restores or installs the component and asks
// again. For ids outside TECHNICAL_MOD_LOADERS being installed is enough; the mod loaders must
// also pass the marker, manifest and library checks.
bool LaunchVerification::component_ready(const std::string& id, const std::string& component,
                                         IntegrityChecker& checker) const {
    if (!checker.is_version_installed(component)) return false;
    if (!listed(TECHNICAL_MOD_LOADERS, id)) return true;
    fs::path dir = _mc_dir.path() / "versions" / component;
    // The error_code form of exists() does not throw; a lookup that fails counts as an absent
    // file.
    std::error_code ec;
    // Only the incomplete marker on its own asks for a repair. When the success marker lies beside
    // it, the component goes on to the manifest and library checks.
    if (fs::exists(dir / BaseLoader::INCOMPLETE_INSTALL_MARKER, ec) &&
        !fs::exists(dir / BaseLoader::SUCCESSFUL_INSTALL_MARKER, ec)) {
        Logger::warning(id + " has an incomplete install marker; repairing before launch");
        return false;
    }
    try {
        if (!checker.check_version_manifest(component) || !checker.check_libraries(component)) {
            Logger::warning(id + " is incomplete; repairing before launch");
            return false;
        }
    } catch (const std::exception& error) {
        // The opposite of the base version's rule: a loader that cannot be checked counts as
        // broken and is repaired.
        Logger::warning(fmt::format("Unable to verify {} loader libraries before launch: {}", id,
                                    exception_text(error)));
        return false;
    }
    return true;
}

// A restorer that was set takes the whole call. Otherwise a service is built for this one restore;
// its callbacks hold their own shared pointers. A missing version store reads as an empty list,
// while the launcher is used untested because run() has already rejected a null one.
InstalledComponent LaunchVerification::restore(const std::string& loader_id,
                                               const std::string& game_version,
                                               const std::optional<std::string>& loader_version,
                                               const InstallOperation& op) const {
    if (_restorer) return _restorer(loader_id, game_version, loader_version, op);
    auto versions = _app->versions;
    auto launcher = _app->launcher;
    InstalledComponentsService service(
        _mc_dir, _app->paths->games_dir,
        [versions] { return versions ? versions->all() : std::vector<std::shared_ptr<Version>>{}; },
        [launcher](const std::string& id) { return launcher->get_loader(id); },
        _app->shared_resources);
    return service.install_component(loader_id, game_version, loader_version, op);
}

// Refuses a build without a loader at once. A build without a game version skips the base check,
// and java_runtime_ready() then asks for no runtime.
LaunchVerification::Outcome LaunchVerification::run(const std::shared_ptr<Version>& version,
                                                    const OperationHandle& operation,
                                                    InstanceLease lease) const {
    if (!version) return {};
    auto loader = version->loader();
    if (!loader || trim_blanks(*loader).empty()) return {};
    const std::string id = loader_id_of(*version);
    // check() turns this into a log line and a refusal.
    if (!_app->launcher) throw StateError("No loader registry for the launch");
    // A pack update cut short leaves the build neither old nor new: it never starts so.
    const auto profile = launch_profile(*version);
    recover_interrupted_sync(Game::version_game_dir(*version, _mc_dir), &profile);
    IntegrityChecker checker(_mc_dir, nullptr);

    // Every install below gets the caller's lease and reports into the launch's own feedback
    // operation.
    InstallOperation op;
    op.lease = lease;
    op.feedback = operation;

    const std::string game_version = trim_blanks(version->version().value_or(""));
    if (!game_version.empty() && !base_version_ready(game_version, id, checker, op)) return {};

    if (component_ready(id, *version->loader(), checker))
        return java_runtime_ready(*version, id, game_version, op);

    // Known ids outside this list (curseforge, modrinth, didezuvivo) go to their own loader's
    // install() in the other branch, which receives the whole build rather than one component.
    if (listed(TECHNICAL_COMPONENT_LOADERS, id)) {
        InstalledComponent component =
            restore(id, version->version().value_or(""), version->loader_version(), op);
        // The restored component may have another version id than the stored one, so the three
        // fields are replaced together; the loader is read back from the build below.
        version->set_loader(component.version_id);
        version->set_client(component.loader_name);
        version->set_loader_version(component.loader_version);
        // A failed save does not stop the launch, because the build in memory already names the
        // repaired component.
        try {
            version->save();
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Unable to persist repaired component for {}: {}",
                                        version->name(), exception_text(error)));
        }
    } else {
        InstallRequest request;
        request.loader_version = version->loader_version();
        request.operation = op;
        _app->launcher->get_loader(id)->install(version, request);
    }
    // Without this the next question could still be answered with the state from before the
    // repair.
    IntegrityChecker::clear_installed_cache();
    // Read again, since either branch can have changed the build's loader.
    const std::string component = version->loader().value_or("");
    if (!checker.is_version_installed(component)) return {};
    // Mod loaders go through the full check a second time, so a repair that left a lone incomplete
    // marker or missing libraries is refused instead of started.
    if (listed(TECHNICAL_MOD_LOADERS, id) && !component_ready(id, component, checker)) return {};
    return java_runtime_ready(*version, id, game_version, op);
}

// Finds the Java stored for the build, asks whether it belongs to a managed runtime, and has that
// runtime completed. An answer that is ready but has no `java` means no managed runtime was
// settled here.
LaunchVerification::Outcome LaunchVerification::java_runtime_ready(
    const Version& version, const std::string& loader_id, const std::string& game_version,
    const InstallOperation& op) const {
    Outcome ready{LaunchVerdict(true), std::nullopt};
    if (game_version.empty()) return ready;
    // The build's own path wins; the "executablePath" option is read only when that path is
    // missing or blank, and a value that is not a string is ignored.
    std::string own = trim_blanks(version.executable_path().value_or(""));
    if (own.empty()) {
        const auto options = version.options();
        if (auto found = options.find("executablePath");
            found != options.end() && found->is_string())
            own = trim_blanks(found->get<std::string>());
    }
    auto strategy = _app->launcher->get_loader(loader_id);
    // The catalog stores the managed runtime's own Java as the build's: that is the managed
    // runtime, checked and mended as for "Automatic". A Java chosen elsewhere is the build's.
    std::string managed;
    if (!own.empty()) {
        // No answer means the Java lies outside the managed runtimes, so it is accepted without a
        // check.
        auto runtime = strategy->runtime().managed_runtime_of(own);
        if (!runtime) return ready;
        managed = *runtime;
    }
    // An empty `managed` leaves the choice to the game version; otherwise the runtime the build's
    // stored Java belongs to is completed.
    auto java = strategy->_complete_version_java_runtime(game_version, op, managed);
    if (!java.runtime) return ready;
    // Not on offer here: the game starts on the system's Java, as the launch says.
    if (java.java || java.not_offered) {
        // The last field is true when the runtime came from the Java stored for the build, false
        // when the game version chose it.
        ready.java = gamelib::KnownJava{*java.runtime, java.java, !managed.empty()};
        return ready;
    }
    Logger::warning(fmt::format("Java runtime {} of Minecraft {} could not be installed: {}",
                                java.runtime->name, game_version,
                                java.error ? exception_text(java.error) : "no executable"));
    // The player reads which Java could not be had and why: its service not reached, a page
    // that is no runtime index, or the file of it that failed.
    if (!java.error) return {};
    // The verdict stays false by default. Its message key makes the workflow show this text
    // instead of the general integrity failure.
    Outcome refused;
    refused.verdict.message_key = "version_java_runtime_failed";
    refused.verdict.message_args = {
        {"version", version.name()},
        {"java", gamelib::runtime_display_name(*java.runtime)},
        {"minecraft_version", game_version},
        {"reason", java.error ? shown_error(_app->translate, java.error) : std::string()}};
    return refused;
}

}  // namespace zv
