#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/application/content/mod_identity.h"
#include "launcher/application/content/mod_install_file.h"

namespace zv {

class ModrinthAPI;
class Version;

// One project version that takes part in an install plan.
struct ModrinthInstallCandidate {
    nlohmann::json project;       // normalised project map
    nlohmann::json version_data;  // the chosen version record
    ModInstallFile install_file;
    std::string action = "install";            // "install", "replace" or "satisfied"
    std::string dependency_type = "selected";  // "selected", "required" or "optional"
    std::vector<std::string> requested_by;     // titles, the selected project first
    std::optional<nlohmann::json> installed_item;
    std::optional<ModMatch> installed_match;
    std::optional<std::string> page_url;  // the project's page on the Modrinth web site

    std::string project_id() const;
    std::string title() const;
    std::string version_id() const;
    std::string version_number() const;
    // The file name of an installed mod that only a hint ties to this project, when the install
    // puts the new file beside it: that file is no launcher's to touch, so both copies stay.
    std::optional<std::string> hinted_file() const;
};

// One problem found while planning.
struct ModrinthDependencyIssue {
    std::string code;
    std::string message;
    bool blocking = true;
    std::optional<std::string> project_id;
    std::optional<std::string> project_title;
    std::optional<std::string> project_slug;
    std::optional<std::string> project_type;
    std::optional<std::string> project_url;
    std::optional<std::string> version_id;
    std::optional<std::string> file_name;
    std::string dependency_type;  // as the service sent it
    std::vector<std::string> requested_by;

    std::string display_name() const;
};

struct ModrinthDependencyPlan {
    std::optional<ModrinthInstallCandidate> main;
    std::vector<ModrinthInstallCandidate> dependencies_to_install;
    std::vector<ModrinthInstallCandidate> dependencies_to_replace;
    std::vector<ModrinthInstallCandidate> already_satisfied;
    std::vector<ModrinthInstallCandidate> optional_dependencies;
    std::vector<ModrinthDependencyIssue> skipped_embedded;
    std::vector<ModrinthDependencyIssue> blocking_issues;
    std::vector<ModrinthDependencyIssue> optional_dependency_issues;

    // Also when the selected mod would be installed beside a copy only a hint found.
    bool requires_confirmation() const;
    bool can_install() const { return main.has_value() && blocking_issues.empty(); }
    // Replacements, installs, the chosen optional candidates (each project once), main last.
    std::vector<ModrinthInstallCandidate> install_order_with_optional(
        const std::vector<ModrinthInstallCandidate>& selected = {}) const;
    // The main candidate, the dependencies to install and the optional ones, in that order,
    // that would be installed beside a hinted file.
    std::vector<ModrinthInstallCandidate> beside_hinted_files() const;
};

// Works out which version and file of a Modrinth project fit a build, and for mods which other
// projects come along. Keeps nothing between calls; planning blocks on the service (run it on
// a worker). Thread-safe.
class ModrinthModsService {
public:
    using Json = nlohmann::json;
    using Items = std::vector<Json>;

    static const std::set<std::string, std::less<>> LOADER_SCOPED_PROJECT_TYPES;
    static constexpr std::string_view FABRIC_API_PROJECT_ID = "P7dR8mSH";

    // `site_url`: the Modrinth web site, for page links.
    ModrinthModsService(std::shared_ptr<const ModrinthAPI> api, std::string site_url);

    static std::optional<std::string> get_loader_name(const Version& version);
    std::string build_search_facets(const Version& version, std::string_view project_type = "mod",
                                    const std::optional<std::string>& game_version = {}) const;
    Items get_compatible_versions(std::string_view project_id, const Version& version,
                                  std::string_view project_type = "mod",
                                  const std::optional<std::string>& game_version = {}) const;
    std::optional<Json> find_latest_version(
        std::string_view project_id, const Version& version, std::string_view project_type = "mod",
        const std::optional<std::string>& game_version = {}) const;
    Items filter_compatible_versions(const Items& versions, const Version& version,
                                     std::string_view project_type = "mod",
                                     const std::optional<std::string>& game_version = {}) const;
    // Errors listing the selected project's versions reach the caller; every later request is
    // guarded and becomes an issue or a fallback.
    ModrinthDependencyPlan build_dependency_plan(
        const Json& project, const Version& version, std::string_view project_type = "mod",
        const std::optional<std::string>& game_version = {}, const Items& installed_items = {},
        bool include_implicit_dependencies = true) const;
    static std::optional<ModInstallFile> select_primary_file(const Json& version_data);
    ModMatch match_installed(const Items& installed_items, const Json& project) const;

    // Later publication time, or at equal times the greater id.
    static bool is_newer(const Json& version, const Json& than);
    // The project's page, or nothing without an identifier.
    std::optional<std::string> page_url(const Json& project) const;

private:
    class Planner;
    friend class Planner;

    std::shared_ptr<const ModrinthAPI> _api;
    std::string _site_url;
};

}  // namespace zv
