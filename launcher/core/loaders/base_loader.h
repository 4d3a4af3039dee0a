#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/install/install_operation.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/loaders/loader_services.h"

namespace zv::gamelib {
class InstallerSource;
class ModLoader;
}  // namespace zv::gamelib

namespace zv {

class Version;
struct InstallerArtifact;

// What one install call is given besides the build.
struct InstallRequest {
    std::function<void()> callback;  // called last, without arguments
    // Accepted and not used: installers always run on the launcher-managed Java runtime.
    std::optional<std::string> java_path;
    std::optional<std::string> loader_version;
    // The caller's call (its lease, feedback operation and callbacks); none: the install
    // begins its own operation and finishes it.
    std::optional<InstallOperation> operation;
};

// A build's game directory held for a step: the scope when one was taken, and the lease in
// force (the caller's when it passed one).
struct InstanceHold {
    std::optional<InstanceOperationScope> scope;
    InstanceLease lease;
};

// A build's game directory made under the install's hold of it: taken before the folder is made
// and kept until the build's record is saved, since another launcher's start removes a folder
// that no build owns.
struct BuildFolder {
    InstanceHold hold;
    std::filesystem::path path;
};

// A version or component id that becomes a folder name: answered as it is, or
// InvalidArgument naming `label` and the reason.
std::string validated_version_id(const std::string& value, const std::string& label = "version id");

// The install strategy of one kind of build. Strategies are shared by every thread and keep
// nothing of a call between calls: the install frame decides the call's operation and passes
// it to every helper and nested install, so two builds may install at once. Every operation
// blocks; run them on a worker.
class BaseLoader {
public:
    static constexpr int MOD_LOADER_INSTALL_ATTEMPTS = 3;
    static constexpr int MINECRAFT_INSTALL_ATTEMPTS = 4;
    static constexpr std::string_view INCOMPLETE_INSTALL_MARKER = ".zaruvavivediz-installing";
    static constexpr std::string_view SUCCESSFUL_INSTALL_MARKER = ".zaruvavivediz-installed";

    // `app` null: nothing is reported and texts are English. The directories are the
    // overrides, else the application's layout, else the facade's; nothing is created here.
    explicit BaseLoader(std::shared_ptr<const LoaderServices> app,
                        std::optional<GameDirectory> minecraft_dir = std::nullopt,
                        std::optional<std::filesystem::path> games_dir = std::nullopt);
    virtual ~BaseLoader();
    BaseLoader(const BaseLoader&) = delete;
    BaseLoader& operator=(const BaseLoader&) = delete;

    virtual std::string get_id() const = 0;
    virtual std::string get_name() const = 0;
    // Installs or repairs what the build needs, fills in its fields, saves it, then calls the
    // request's callback. Failures raise errors whose message is shown to the user.
    void install(const std::shared_ptr<Version>& version, InstallRequest request = {});
    virtual std::vector<std::string> versions() = 0;
    // Before a launch; does nothing unless a strategy keeps a build in step with a source.
    virtual void sync_update(const std::shared_ptr<Version>& version, bool force,
                             InstanceLease lease);

    // The launcher-managed Java of a game version, installed first when missing; nothing when
    // none could be had.
    std::optional<std::filesystem::path> get_version_java_path(const std::string& minecraft_version,
                                                               const InstallOperation& op = {});
    // The same, with what the game version asks for and why no Java came back.
    JavaRuntimeService::EnsureOutcome _ensure_version_java(const std::string& minecraft_version,
                                                           const InstallOperation& op = {});
    // Makes the managed runtime a game version names whole before the game uses it: nothing is
    // done (and nothing hashed) when it is whole already; one never installed, cut short or
    // deleted is installed or completed. A runtime the index does not offer here is logged as
    // such (the game then starts on the system's Java, which the launch says); the outcome
    // carries the install's error otherwise. Nothing is needed when the version names none.
    // A runtime known not to be offered here (told so by an earlier install or Play, or a machine
    // kind no index holds) is taken as such without asking. `runtime_name`, when given, is the
    // runtime checked in place of the one the version names (a build's stored managed Java).
    JavaRuntimeService::EnsureOutcome _complete_version_java_runtime(
        const std::string& minecraft_version, const InstallOperation& op = {},
        const std::string& runtime_name = {});
    std::filesystem::path _get_required_loader_java_path(const std::string& minecraft_version,
                                                         const InstallOperation& op = {});

    // install_dir/<version_id>, created; an id that is no valid directory name is refused
    // before anything is created.
    std::filesystem::path get_game_path(const std::string& version_id) const;
    InstanceHold _instance_operation(const std::filesystem::path& path, const std::string& kind,
                                     InstanceLease lease = nullptr) const;
    // The pack strategies' hold of a build's game directory (from get_game_path) with their
    // kind, borrowing the caller's lease; a busy directory raises Error with the
    // `instance_operation_busy` text and the busy error nested.
    InstanceHold _pack_instance_operation(const Version& version, const std::string& kind,
                                          InstanceLease lease = nullptr) const;
    // `dir` held under `kind` (borrowing `lease`), a busy one raising Error as above.
    InstanceHold _build_instance_operation(const Version& version, const std::filesystem::path& dir,
                                           const std::string& kind,
                                           InstanceLease lease = nullptr) const;
    // A catalog build's game directory `path` (a new build's or a repaired one's): held under
    // this strategy's id + "_install", or by the caller's lease when that holds the directory,
    // then made. A busy directory raises Error as _pack_instance_operation does.
    BuildFolder _hold_build_folder(const Version& version, const std::filesystem::path& path,
                                   const InstallOperation& op) const;
    // Saves the build, whose path names `folder`, while the hold lasts; a folder gone by then
    // raises Error in words and nothing is saved.
    void _save_into_build_folder(Version& version, const BuildFolder& folder) const;
    void _ensure_instance_idle(const std::filesystem::path& path,
                               const std::string& version_name) const;
    // Whether the build's game directory is yet to be made: a failed install removes only a
    // folder it made, never one that was there before.
    bool _game_path_is_new(const std::string& version_id) const;
    // Takes away the game directory of an install that failed before its build came to be, so
    // it pushes no later install of that name to another key; logged, never raised.
    static void _remove_failed_game_path(const std::filesystem::path& game_path) noexcept;
    // A pack strategy's install: the build's game directory held under `kind` (borrowing the
    // caller's lease) and idle, then `body` with that directory and the call holding it. When
    // `body` fails before it sets `committed` (once the build's record is saved), the record is
    // put back as it was and a game directory this call made is removed again (one that was
    // there before stays); after a success the request's callback runs.
    void _run_pack_install(
        const std::shared_ptr<Version>& version, const InstallRequest& request,
        const InstallOperation& caller, std::string_view kind,
        const std::function<void(const std::filesystem::path& game_path, const InstallOperation& op,
                                 bool& committed)>& body);
    // The shared game directory for `kind`, borrowing the hold `op` carries; nothing without a
    // coordinator. Busy raises Error with the cause nested.
    std::optional<SharedResourceScope> _shared_minecraft_operation(
        const std::string& kind, const InstallOperation& op = {}) const;

    OperationHandle begin_feedback_operation(const std::optional<std::string>& status = {},
                                             double progress = 0, double max_progress = 100,
                                             const std::optional<std::string>& title = {},
                                             const std::string& kind = "install",
                                             bool visible = true, bool auto_open = true) const;
    void finish_feedback_operation(const OperationHandle& operation,
                                   const std::optional<std::string>& message = {},
                                   bool show_success = true,
                                   FeedbackLevel level = FeedbackLevel::success) const;
    // An empty status keeps the status; progress and total are always set.
    void _update_feedback_operation(const std::string& status, double progress, double max_progress,
                                    const OperationHandle& operation) const;
    // The library's progress callbacks reporting into `operation`; empty without an application.
    gamelib::CallbackSet install_callback(const OperationHandle& operation) const;
    // The call as given when it carries callbacks, else with those reporting into its feedback
    // operation: a caller that built its operation by hand still moves the progress bar.
    InstallOperation with_callbacks(InstallOperation op) const;

    std::string _validated_version_id(const std::string& value,
                                      const std::string& label = "version id") const;
    std::filesystem::path _version_dir(const std::string& version_id,
                                       const std::string& label = "version id") const;
    std::filesystem::path loaders_path(const std::string& id) const { return _version_dir(id); }
    bool loader_exists(const std::string& id) const;

    void _install_minecraft_if_needed(const std::string& mc_version, bool force_check = false,
                                      const InstallOperation& op = {});

    // Installs a loader version (the newest when none is asked) for a game version, reusing a
    // complete earlier install unless `force_check`; answers (installed version id, loader
    // version). `java_path` is ignored: installers run on the managed runtime.
    std::pair<std::string, std::string> _install_mod_loader(
        const std::string& mc_version, const std::string& loader_name,
        const std::optional<std::string>& requested_loader_version = std::nullopt,
        const std::optional<std::string>& java_path = std::nullopt, bool force_check = false,
        const InstallOperation& op = {});
    // The library's family object; an unknown family is logged, shown and raised.
    std::shared_ptr<const gamelib::ModLoader> _get_mod_loader_instance(
        const std::string& loader_name) const;
    void _run_mod_loader_install(const gamelib::ModLoader& mod_loader,
                                 const std::string& mc_version, const std::string& loader_name,
                                 const std::string& loader_version, std::filesystem::path java_path,
                                 const InstallOperation& op = {}, bool repair_managed_java = false);
    bool _existing_mod_loader_install_is_reusable(const std::string& version_id,
                                                  const std::string& loader_name) const;
    std::optional<std::filesystem::path> _repair_managed_java_runtime_after_loader_failure(
        const std::string& mc_version, const std::string& loader_name,
        const std::string& loader_version, const InstallOperation& op);

    // The installer runs of one attempt.
    void _install_neoforge_loader_with_capture(const gamelib::ModLoader& mod_loader,
                                               const std::string& mc_version,
                                               const std::string& loader_version,
                                               const std::filesystem::path& java_path,
                                               const InstallOperation& op = {});
    void _install_fabric_quilt_loader_with_capture(const gamelib::ModLoader& mod_loader,
                                                   const std::string& mc_version,
                                                   const std::string& loader_name,
                                                   const std::string& loader_version,
                                                   const std::filesystem::path& java_path,
                                                   const InstallOperation& op = {});
    void _install_fabric_quilt_profile_from_metadata(const gamelib::ModLoader& mod_loader,
                                                     const std::string& mc_version,
                                                     const std::string& loader_name,
                                                     const std::string& loader_version,
                                                     const InstallOperation& op = {});
    InstallerArtifact _installer_artifact(const gamelib::InstallerSource& source,
                                          const std::string& mc_version,
                                          const std::string& loader_version) const;
    void _verify_installer_artifact(const std::filesystem::path& path,
                                    const InstallerArtifact& artifact) const;
    std::pair<std::string, std::string> _download_installer_checksum(const std::string& url) const;
    // `value` when it is a valid id equal to `expected` (ignoring case where paths do).
    std::string _validated_profile_id(const std::string& value, const std::string& expected,
                                      const std::string& label) const;

    void _mark_install_incomplete(const std::string& id) const;
    void _mark_install_successful(const std::string& id) const;
    bool _has_incomplete_install_marker(const std::string& id) const;

    const GameDirectory& minecraft_dir() const noexcept { return _minecraft_dir; }
    const std::filesystem::path& install_dir() const noexcept { return _install_dir; }
    IntegrityChecker& integrity_checker() noexcept { return *_integrity_checker; }
    JavaRuntimeService& runtime() noexcept { return *_runtime; }
    const std::shared_ptr<const LoaderServices>& app() const noexcept { return _app; }
    // The player's language, or none without the services.
    const Translate& translation() const noexcept;
    // The game-files session every library call of this strategy uses.
    const gamelib::GameSession& session() const noexcept { return _session; }

protected:
    // The game-version install the installer runs complete their version with.
    void complete_version(const std::string& version_id, const InstallOperation& op);
    // Writes a loader's version profile as versions/<id>/<id>.json.
    void write_version_profile(const std::string& id, const std::string& label,
                               nlohmann::ordered_json profile) const;

    // The strategy's own install, inside the frame.
    virtual void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                             const InstallOperation& op) = 0;
    // The text of a key, or `fallback` without a translation function or when it fails.
    std::string text(std::string_view key, const Placeholders& placeholders,
                     const std::string& fallback) const;

    // A runtime install's progress as the player reads it: `on_install` logs the install and
    // shows its stage, which names the runtime "Java 21" (the Java it holds), never by its id;
    // the library's own status, which does, gives way to that stage in `callbacks`.
    struct JavaRuntimeStage {
        gamelib::CallbackSet callbacks;
        JavaRuntimeService::OnInstall on_install;
    };
    JavaRuntimeStage _java_runtime_stage(const InstallOperation& op, bool reinstall) const;
    // Runs `ensure` with the stage of a runtime install inside the shared Java runtime
    // operation, and rescans the Java list after any runtime it installed or mended.
    JavaRuntimeService::EnsureOutcome _ensure_java_staged(
        const std::string& minecraft_version, const InstallOperation& call,
        const std::function<JavaRuntimeService::EnsureOutcome(const JavaRuntimeStage&)>& ensure);

private:
    std::shared_ptr<const LoaderServices> _app;
    GameDirectory _minecraft_dir;
    std::filesystem::path _install_dir;
    gamelib::GameSession _session;
    std::shared_ptr<JavaRuntimeService> _runtime;
    std::shared_ptr<IntegrityChecker> _integrity_checker;
};

namespace detail {
// Test hook, run once a catalog install has made and holds its build's game directory, before
// the record is saved; unset in normal runs.
using BuildFolderHook = void (*)(const std::filesystem::path& game_path);
void set_build_folder_hook(BuildFolderHook hook);
}  // namespace detail

}  // namespace zv
