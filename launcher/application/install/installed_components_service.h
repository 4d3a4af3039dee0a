#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/install/install_operation.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/install/integrity_checker.h"

namespace zv {

class BaseLoader;
class Version;

// One game version or mod-loader version in the shared "versions" folder.
struct InstalledComponent {
    std::string version_id;
    std::string kind;  // "minecraft", "forge", "neoforge", "fabric", "quilt" or "unknown"
    std::string loader_name;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> loader_version;
    std::optional<std::string> inherits_from;
    std::filesystem::path path;  // as the listing met it
    std::int64_t size_bytes = 0;
    std::optional<std::int64_t> modified_at;  // seconds since the epoch
    std::vector<std::string> used_by;
    std::vector<std::string> dependent_components;

    bool is_loader() const {
        return kind == "forge" || kind == "quilt" || kind == "fabric" || kind == "neoforge";
    }
    bool is_used() const { return !used_by.empty() || !dependent_components.empty(); }
};

// How a delete ended: the component is out of the listing either way; some of its files may
// have stayed (a file held open), and the next listing tries to remove them again.
struct ComponentDeleteResult {
    bool files_remain = false;
    std::filesystem::path remains;  // where they stayed
};

// Lists, verifies, reinstalls, deletes and installs the components builds use, and switches a
// build to a component once it installed. Runs on workers; every call reads the disk afresh.
class InstalledComponentsService {
public:
    using VersionsProvider = std::function<std::vector<std::shared_ptr<Version>>()>;
    using LoaderProvider = std::function<std::shared_ptr<BaseLoader>(const std::string& id)>;

    // `shared_resources` guards deletes against installs into the same directory; `runtime`
    // serves the Java test of a verify (none: one over the default services).
    InstalledComponentsService(GameDirectory minecraft_dir,
                               std::optional<std::filesystem::path> games_dir = std::nullopt,
                               VersionsProvider versions_provider = {},
                               LoaderProvider loader_provider = {},
                               std::shared_ptr<SharedResourceCoordinator> shared_resources = {},
                               std::shared_ptr<JavaRuntimeService> runtime = {});

    std::vector<InstalledComponent> list_installed() const;
    std::optional<InstalledComponent> get_component(const std::string& version_id) const;
    ComponentDeleteResult delete_component(const std::string& version_id);
    IntegrityReport verify_component(const InstalledComponent& component) const;
    InstalledComponent reinstall_component(const InstalledComponent& component,
                                           const InstallOperation& op = {});
    InstalledComponent install_component(const std::string& loader_id,
                                         const std::string& minecraft_version,
                                         const std::optional<std::string>& loader_version = {},
                                         const InstallOperation& op = {}, bool force_check = true);
    std::shared_ptr<Version> install_game_build(const std::shared_ptr<Version>& version,
                                                const InstallOperation& op = {});
    InstalledComponent install_profile_component(
        const std::shared_ptr<Version>& version, const std::string& loader_id,
        const std::string& minecraft_version, const std::optional<std::string>& loader_version = {},
        const InstallOperation& op = {});
    // games_dir/<id>, created with its parents; an id that cannot be one folder name there
    // (such as "../x") is refused before anything is created.
    std::filesystem::path game_path(const std::string& version_id) const;

    static std::optional<std::string> expected_component_id(
        const std::string& loader_id, const std::string& minecraft_version,
        const std::optional<std::string>& loader_version = {});
    static std::string normalize_loader_id(const std::string& value);

    const GameDirectory& minecraft_dir() const noexcept { return _minecraft_dir; }
    const std::filesystem::path& versions_dir() const noexcept { return _versions_dir; }

    // Stands in for the removal of a deleted component's folder (tests cut it short).
    using TreeRemover = std::function<void(const std::filesystem::path&)>;
    void set_tree_remover(TreeRemover remover) { _remover = std::move(remover); }

private:
    std::filesystem::path component_dir(const std::string& version_id) const;
    nlohmann::json read_manifest(const std::filesystem::path& folder,
                                 const std::string& requested_id) const;
    void check_reference(const InstalledComponent& component) const;
    // games_dir/<id> as game_path names it, not made.
    std::filesystem::path game_folder(const std::string& version_id) const;
    // Switches the build to the component (with its managed Java); saves nothing.
    void fill_component(Version& version, const InstalledComponent& component,
                        const InstallOperation& op) const;
    std::shared_ptr<BaseLoader> loader_for(const std::string& id) const;

    GameDirectory _minecraft_dir;
    std::filesystem::path _versions_dir;
    std::filesystem::path _games_dir;
    VersionsProvider _versions_provider;
    LoaderProvider _loader_provider;
    std::shared_ptr<SharedResourceCoordinator> _shared_resources;
    std::shared_ptr<IntegrityChecker> _integrity;
    TreeRemover _remover;
};

}  // namespace zv
