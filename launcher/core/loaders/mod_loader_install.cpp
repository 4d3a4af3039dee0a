// The mod-loader install of every strategy: reuse, the vanilla game first, then the loader's
// installer with its attempts and repairs.
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/json_text.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/core/install/minecraft_install.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/core/loaders/loader_install_errors.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A nested step borrows the shared hold `scope` took.
InstallOperation inside(const InstallOperation& op,
                        const std::optional<SharedResourceScope>& scope) {
    // The copy leaves the caller's operation as it was. With an empty scope it keeps whatever
    // shared lease the operation already carried.
    InstallOperation inner = op;
    if (scope) inner.shared = scope->lease();
    return inner;
}

}  // namespace

std::shared_ptr<const gamelib::ModLoader> BaseLoader::_get_mod_loader_instance(
    const std::string& loader_name) const {
    try {
        return gamelib::get_mod_loader(loader_name);
    } catch (const InvalidArgument& e) {
        Logger::error(fmt::format("Failed to get mod_loader '{}': {}", loader_name, e.what()));
        // The services and the feedback may both be absent; the error is then just logged and
        // passed on.
        if (_app && _app->feedback) {
            _app->feedback->notify(
                text("missing_mod_loader_support", {{"loader", loader_name}},
                     fmt::format("This build of the launcher cannot install the {} mod loader.",
                                 loader_name)),
                FeedbackLevel::warning);
        }
        // The message does not replace the error: callers need a family to go on, so the original
        // exception still reaches them.
        throw;
    }
}

// Returns the installed version id and the loader version behind it. The steps build on each
// other: the loader version settles the installed id, the id settles the folder to check, and the
// installer needs both the game and its Java in place.
std::pair<std::string, std::string> BaseLoader::_install_mod_loader(
    const std::string& mc_version, const std::string& loader_name,
    const std::optional<std::string>& requested_loader_version,
    const std::optional<std::string>& java_path, bool force_check, const InstallOperation& op) {
    // Held until the method returns, so the game install, the reuse check and the installer run
    // under one shared hold.
    auto shared = _shared_minecraft_operation(loader_name + "_install", op);
    InstallOperation inner = inside(with_callbacks(op), shared);
    _validated_version_id(mc_version, "Minecraft version id");
    auto family = _get_mod_loader_instance(loader_name);
    // An empty string counts as no request, the same as an absent value; both ask the family for
    // its latest version.
    std::string loader_version = requested_loader_version && !requested_loader_version->empty()
                                     ? *requested_loader_version
                                     : family->get_latest_loader_version(mc_version, session());
    // Checks the family's answer as well as the caller's, since either becomes part of ids and
    // paths below.
    _validated_version_id(loader_version, loader_name + " loader version");

    // Runs even when the loader turns out to be reusable, because a loader version still needs the
    // game version beneath it.
    _install_minecraft_if_needed(mc_version, force_check, inner);
    IntegrityChecker::clear_installed_cache();

    const std::string id_label = loader_name + " installed version id";
    // The family derives the id from both versions. It is validated before use because it names a
    // folder.
    std::string installed =
        _validated_version_id(family->get_installed_version(mc_version, loader_version), id_label);
    std::error_code ec;
    // With the error code passed in, a file system error reads as "not there" instead of throwing,
    // and the install goes ahead.
    bool exists = fs::exists(_version_dir(installed, id_label), ec);
    if (exists && !force_check &&
        _existing_mod_loader_install_is_reusable(installed, loader_name)) {
        Logger::info(fmt::format("{} {} already installed, skipping", loader_name, loader_version));
        return {installed, loader_version};
    }
    // Reached with a folder that failed the reuse check or with a forced check. Nothing is deleted
    // here; the installer below runs over what is there.
    if (exists) {
        Logger::info(fmt::format("Refreshing {} {}", loader_name, loader_version));
        _update_feedback_operation(
            text("refreshing_mod_loader", {{"loader", loader_name}, {"version", loader_version}},
                 fmt::format("Refreshing {} {}", loader_name, loader_version)),
            0, 100, inner.feedback);
    }
    if (java_path) {
        Logger::info(
            fmt::format("Ignoring external Java path {} for {}; using the launcher-managed runtime",
                        *java_path, loader_name));
    }
    // Asked for after the game install and by game version, so the installer runs on the runtime
    // that belongs to this game.
    fs::path java = _get_required_loader_java_path(mc_version, inner);
    Logger::info(
        fmt::format("Installing {} {} for Minecraft {}", loader_name, loader_version, mc_version));
    _update_feedback_operation(
        text("installing_mod_loader", {{"loader", loader_name}, {"version", loader_version}},
             fmt::format("Installing {} {}", loader_name, loader_version)),
        0, 100, inner.feedback);
    _run_mod_loader_install(*family, mc_version, loader_name, loader_version, java, inner, true);
    return {installed, loader_version};
}

// Goes from cheap to costly: the marker, then the manifest's own id, then the integrity checks
// with library digests. The first one that fails makes the caller install again.
bool BaseLoader::_existing_mod_loader_install_is_reusable(const std::string& version_id,
                                                          const std::string& loader_name) const {
    if (_has_incomplete_install_marker(version_id)) {
        Logger::warning(fmt::format("{} has an incomplete {} install marker; refreshing",
                                    version_id, loader_name));
        return false;
    }
    try {
        fs::path file = _version_dir(version_id) / (version_id + ".json");
        nlohmann::json manifest = parse_json_text(read_file(file));
        if (!manifest.is_object()) return false;
        auto id = manifest.find("id");
        if (id == manifest.end()) return false;
        // An id that is not a string is compared by its JSON text: the number 5 becomes "5", which
        // matches a folder named 5.
        std::string text = id->is_string() ? id->get<std::string>() : id->dump();
        if (text != version_id) return false;
    } catch (const std::exception&) {
        // A missing, unreadable or malformed manifest means "install again", not a failed install.
        return false;
    }
    // What an install keeps instead of fetching again must match its digests.
    return _integrity_checker->check_version_manifest(version_id) &&
           _integrity_checker->check_libraries(version_id, LibraryCheck::digests);
}

// Tries the installer until it succeeds or fails for good. Between attempts it may replace the
// Java path and has the game files checked by force, so java_path is taken by value and can change
// from one attempt to the next.
void BaseLoader::_run_mod_loader_install(const gamelib::ModLoader& mod_loader,
                                         const std::string& mc_version,
                                         const std::string& loader_name,
                                         const std::string& loader_version, fs::path java_path,
                                         const InstallOperation& op, bool repair_managed_java) {
    auto shared = _shared_minecraft_operation(loader_name + "_installer", op);
    InstallOperation inner = inside(op, shared);
    _validated_version_id(mc_version, "Minecraft version id");
    _validated_version_id(loader_version, loader_name + " loader version");
    ensure_directory(_minecraft_dir.path());

    const int attempts = MOD_LOADER_INSTALL_ATTEMPTS;
    for (int attempt = 1;; ++attempt) {
        try {
            // Both guards belong to a single attempt. They are destroyed before the handler below
            // starts, so repairs run without them, and the next attempt builds the Java scope from
            // the path as it stands then.
            SuppressWindowsErrorDialogs error_mode;
            LauncherJavaPath java_scope(java_path);
            const gamelib::InstallerSource* source = mod_loader.installer_source();
            // Capturing installs need an installer source. Every other case, such as forge, or
            // neoforge without a source, goes to the library's own install.
            if ((loader_name == "fabric" || loader_name == "quilt") && source) {
                _install_fabric_quilt_loader_with_capture(mod_loader, mc_version, loader_name,
                                                          loader_version, java_path, inner);
            } else if (loader_name == "neoforge" && source) {
                _install_neoforge_loader_with_capture(mod_loader, mc_version, loader_version,
                                                      java_path, inner);
            } else {
                mod_loader.install(mc_version, fs::path(_minecraft_dir.path().string()),
                                   loader_version, inner.callbacks, java_path, session());
            }
            return;
        } catch (...) {
            // Kept in a variable because the handler uses it several times, also after a repair
            // that may throw and catch exceptions of its own.
            std::exception_ptr error = std::current_exception();
            // With a limit of 3, failures 1 and 2 may lead to another attempt and failure 3 always
            // throws. An error that is not retryable throws at once, whatever the count.
            if (attempt >= attempts || !is_retryable_install_error(error)) {
                // What the player reads: the loader's own sentences in the chosen language.
                const Translate& translate = translation();
                std::throw_with_nested(Error(format_install_error(error, [&](std::exception_ptr e) {
                    return loader_install_error_sentence(e, translate);
                })));
            }
            // Just for failures of the Java process itself, and if the caller allowed it. An empty
            // result keeps the previous path for the next attempt.
            if (repair_managed_java && is_java_runtime_process_failure(error)) {
                if (auto repaired = _repair_managed_java_runtime_after_loader_failure(
                        mc_version, loader_name, loader_version, inner))
                    java_path = *repaired;
            }
            Logger::warning(fmt::format("{} {} install attempt {}/{} failed; retrying. {}",
                                        loader_name, loader_version, attempt, attempts,
                                        format_install_error(error)));
            // Cleared first, so that the forced check below does not rest on results cached before
            // the failure.
            IntegrityChecker::clear_installed_cache();
            try {
                _install_minecraft_if_needed(mc_version, true, inner);
            } catch (...) {
                // A failed repair is logged and no more: the next installer attempt decides
                // whether the install can still succeed.
                Logger::warning(fmt::format("Pre-retry Minecraft {} repair failed: {}", mc_version,
                                            format_install_error(std::current_exception())));
            }
        }
    }
}

// Repairs the runtime of this game version under a shared hold of its own, and returns the path
// for the next attempt, or nothing if the repair yields none.
std::optional<fs::path> BaseLoader::_repair_managed_java_runtime_after_loader_failure(
    const std::string& mc_version, const std::string& loader_name,
    const std::string& loader_version, const InstallOperation& op) {
    Logger::warning(fmt::format(
        "{} {} installer failed because Java could not start; repairing Java runtime for "
        "Minecraft {}",
        loader_name, loader_version, mc_version));
    auto shared = _shared_minecraft_operation("java_runtime", op);
    JavaRuntimeStage stage = _java_runtime_stage(op, true);
    return _runtime->repair_runtime(mc_version, mc_version, stage.callbacks, stage.on_install);
}

}  // namespace zv
