#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gamelib/command.h"
#include "gamelib/game_directory.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/domain/lease_token.h"

namespace zv {

using gamelib::GameDirectory;
class IntegrityChecker;
class Version;

// Before a start: makes sure the build's base game version and its component are installed in
// the shared game directory, installing or repairing what is missing. Looks for files and their
// sizes and reads version files; never hashes (installs and repairs do). Runs on the launch's
// worker thread.
class LaunchVerification {
public:
    static constexpr std::array<std::string_view, 8> KNOWN_LOADER_IDS = {
        "minecraft", "fabric",     "forge",    "neoforge",
        "quilt",     "curseforge", "modrinth", "didezuvivo"};
    static constexpr std::array<std::string_view, 5> TECHNICAL_COMPONENT_LOADERS = {
        "forge", "quilt", "fabric", "neoforge", "minecraft"};
    static constexpr std::array<std::string_view, 4> TECHNICAL_MOD_LOADERS = {"forge", "quilt",
                                                                              "fabric", "neoforge"};

    // Restores one component (loader id, game version, loader version) and answers it.
    using ComponentRestorer = std::function<InstalledComponent(
        const std::string& loader_id, const std::string& game_version,
        const std::optional<std::string>& loader_version, const InstallOperation& op)>;

    LaunchVerification(std::shared_ptr<const LaunchServices> app, GameDirectory mc_dir);

    // What a check found: whether the build may start (with the words of a refusal that has
    // its own), and the Java runtime it checked, for the command to take as it is. Never
    // raises.
    struct Outcome {
        LaunchVerdict verdict;
        std::optional<gamelib::KnownJava> java;
    };
    Outcome check(const std::shared_ptr<Version>& version, const OperationHandle& operation,
                  InstanceLease lease) const noexcept;

    // Stands in for the installed-components service (tests).
    void set_component_restorer(ComponentRestorer restorer) { _restorer = std::move(restorer); }

    // The loader id a build verifies as: its client when known, else "minecraft".
    static std::string loader_id_of(const Version& version);

private:
    Outcome run(const std::shared_ptr<Version>& version, const OperationHandle& operation,
                InstanceLease lease) const;
    bool base_version_ready(const std::string& game_version, const std::string& loader_id,
                            IntegrityChecker& checker, const InstallOperation& op) const;
    bool component_ready(const std::string& id, const std::string& component,
                         IntegrityChecker& checker) const;
    // The managed Java runtime the game version names (or the build's stored Java is), made
    // whole when it is not (installed, or completed after an install cut short); the build may
    // start also when none is needed or none is on offer for this platform. A Java chosen
    // outside the managed folders is left to the build.
    Outcome java_runtime_ready(const Version& version, const std::string& loader_id,
                               const std::string& game_version, const InstallOperation& op) const;
    InstalledComponent restore(const std::string& loader_id, const std::string& game_version,
                               const std::optional<std::string>& loader_version,
                               const InstallOperation& op) const;

    std::shared_ptr<const LaunchServices> _app;
    GameDirectory _mc_dir;
    ComponentRestorer _restorer;
};

}  // namespace zv
