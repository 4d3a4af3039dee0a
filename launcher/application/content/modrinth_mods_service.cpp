/*
 * Looks up Modrinth versions that suit a build and turns a selected project into an install plan.
 * A Planner, made for each plan, picks the main version and walks its declared dependencies
 * breadth first, expanding required ones in turn but not optional ones. Each dependency is
 * resolved to a version, a downloadable file and an action judged against the installed items.
 * Dependencies that cannot be resolved become issues in the plan instead of exceptions, while an
 * error in listing the selected project's own versions passes to the caller. Conflicts are judged
 * last, once the required set is complete.
 */
#include "launcher/application/content/modrinth_mods_service.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "base/time_text.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/domain/version.h"

namespace zv {

namespace {

using Json = nlohmann::json;
using Items = std::vector<Json>;

// Gives a shared null for a missing key or a non-object, so lookups can be chained without checks.
// That null is never freed, which keeps references to it valid even during shutdown. Any other
// result points into map, so map must outlive it.
const Json& member(const Json& map, std::string_view key) {
    static const Json* const none = new Json();
    if (!map.is_object()) return *none;
    auto it = map.find(key);
    return it == map.end() ? *none : *it;
}

// A member as text: texts as they are, numbers in JSON form, anything else "".
std::string text_of(const Json& map, std::string_view key) {
    const Json& value = member(map, key);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The comparison is exact and case-sensitive. Anything but an array gives false, so a record
// without the list counts as not offering the value.
bool contains_text(const Json& list, std::string_view wanted) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& value) {
        return value.is_string() && value.get_ref<const std::string&>() == wanted;
    });
}

// Accepts lower case only and also passes an empty text, so the caller lowers the text and checks
// its length.
bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    });
}

// https, a host, no user name or password, a valid port if any.
bool is_download_address(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != "https") {
        return false;
    }
    std::string_view rest = url.substr(colon + 3);
    // The authority ends at the first "/", "?" or "#"; with none of them it is the whole rest.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 host contains colons itself, so a port is looked for only behind the bracket:
    // "[::1]:8443" gives host "::1" and port "8443".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else if (auto last = authority.rfind(':'); last != std::string_view::npos) {
        host = authority.substr(0, last);
        port = authority.substr(last + 1);
    }
    if (host.empty()) return false;
    // An empty port, as in "host:/file", is accepted. The limit of five digits keeps stol from
    // overflowing before the value is compared with the highest port number.
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                            [](char ch) { return ch >= '0' && ch <= '9'; })) {
            return false;
        }
        if (std::stol(std::string(port)) > 65535) return false;
    }
    return true;
}

// A missing or unreadable date becomes the earliest possible time, so such a version loses to any
// dated one instead of causing an error.
std::chrono::system_clock::time_point published(const Json& version) {
    const Json& value = member(version, "date_published");
    if (value.is_string()) {
        if (auto when = parse_iso_text(trim_blanks(value.get_ref<const std::string&>()))) {
            return *when;
        }
    }
    return std::chrono::system_clock::time_point::min();
}

// The newest of a list: the latest publication time, the first listed among equals.
std::optional<Json> newest_of(const Items& versions) {
    const Json* best = nullptr;
    for (const Json& version : versions) {
        if (!best || published(version) > published(*best)) best = &version;
    }
    if (!best) return std::nullopt;
    return *best;
}

// The project map with its id, slug and title filled in.
Json normalize_project(const Json& project, std::string_view fallback_project_id = {}) {
    Json map = project.is_object() ? project : Json::object();
    // The id comes from "project_id", then "id", then the fallback. It is written back as
    // "project_id" even when empty, so later code can read that one key.
    std::string id = text_of(map, "project_id");
    if (id.empty()) id = text_of(map, "id");
    if (id.empty()) id = std::string(fallback_project_id);
    map["project_id"] = id;
    if (!map.contains("id") || map["id"].is_null()) map["id"] = id;
    // load_project sets "_resolved" to false when the record could not be fetched. The slug is
    // then left out, which is how page_url knows to offer no link; otherwise a missing slug is
    // filled with the id.
    const Json& resolved = member(map, "_resolved");
    bool unresolved = resolved.is_boolean() && !resolved.get<bool>();
    if (text_of(map, "slug").empty() && !unresolved) map["slug"] = id;
    if (text_of(map, "title").empty()) map["title"] = id;
    return map;
}

// Falls back to the client text when the build names no loader. The result is lowered because
// get_loader_name searches it for lower-case names.
std::string loader_text(const Version& version) {
    std::string loader = ascii_lower(version.loader().value_or(""));
    if (loader.empty()) loader = ascii_lower(version.client().value_or(""));
    return loader;
}

}  // namespace

// The plan's tables and the installer's result are keyed by this id. The project's own id goes
// before the one in the version record, and the text is empty when neither has one.
std::string ModrinthInstallCandidate::project_id() const {
    std::string id = text_of(project, "project_id");
    if (id.empty()) id = text_of(version_data, "project_id");
    return id;
}

// Falls through title, slug and project id to the file name; the requester lists shown with a
// dependency are built from this text.
std::string ModrinthInstallCandidate::title() const {
    for (std::string_view key : {"title", "slug"}) {
        if (std::string text = text_of(project, key); !text.empty()) return text;
    }
    if (std::string id = project_id(); !id.empty()) return id;
    return install_file.filename;
}

std::string ModrinthInstallCandidate::version_id() const { return text_of(version_data, "id"); }

std::string ModrinthInstallCandidate::version_number() const {
    std::string number = text_of(version_data, "version_number");
    return number.empty() ? install_file.version_number : number;
}

// Names the installed file that is probably the same mod but was matched by a hint only. Such a
// file is not replaced, so the new one would land beside it. A project without a type is treated
// as a mod.
std::optional<std::string> ModrinthInstallCandidate::hinted_file() const {
    if (action != "install" || !installed_match || installed_match->kind() != ModMatchKind::hint ||
        !installed_item)
        return std::nullopt;
    // Two copies of a resource or shader pack do no harm.
    const std::string type = text_of(project, "project_type");
    if (!type.empty() && type != "mod") return std::nullopt;
    return non_empty(text_of(*installed_item, "filename"));
}

// Takes the first non-empty text, from the most readable to the least: title, project id, file
// name, version id.
std::string ModrinthDependencyIssue::display_name() const {
    for (const auto* value : {&project_title, &project_id, &file_name, &version_id}) {
        if (*value && !(*value)->empty()) return **value;
    }
    return {};
}

// A plan goes ahead unasked only when nothing besides the main file would change, nothing blocks
// it and the main file has no probable twin. Dependencies that are already satisfied do not count.
bool ModrinthDependencyPlan::requires_confirmation() const {
    if (!dependencies_to_install.empty() || !dependencies_to_replace.empty()) return true;
    if (!blocking_issues.empty()) return true;
    // The game may refuse two copies of one mod: the player hears of it before the install.
    if (main && main->hinted_file()) return true;
    return std::any_of(optional_dependencies.begin(), optional_dependencies.end(),
                       [](const auto& candidate) { return candidate.action != "satisfied"; });
}

// Replacements come first, then new required files, then the chosen optional ones, and the main
// file last. Without a main candidate the order is empty, so a plan that failed early installs
// nothing.
std::vector<ModrinthInstallCandidate> ModrinthDependencyPlan::install_order_with_optional(
    const std::vector<ModrinthInstallCandidate>& selected) const {
    std::vector<ModrinthInstallCandidate> order;
    if (!main) return order;
    std::set<std::string> planned;
    for (const auto* list : {&dependencies_to_replace, &dependencies_to_install}) {
        for (const auto& candidate : *list) {
            order.push_back(candidate);
            planned.insert(candidate.project_id());
        }
    }
    for (const auto& candidate : selected) {
        if (candidate.action == "satisfied") continue;
        // Skips an optional choice whose project is already planned as required or was chosen
        // twice; otherwise one project would be installed more than once.
        if (!planned.insert(candidate.project_id()).second) continue;
        order.push_back(candidate);
    }
    order.push_back(*main);
    return order;
}

std::vector<ModrinthInstallCandidate> ModrinthDependencyPlan::beside_hinted_files() const {
    std::vector<ModrinthInstallCandidate> out;
    auto add = [&out](const ModrinthInstallCandidate& candidate) {
        if (candidate.hinted_file()) out.push_back(candidate);
    };
    if (main) add(*main);
    // The replace list is left out because hinted_file answers only for the action "install".
    for (const auto* list : {&dependencies_to_install, &optional_dependencies}) {
        for (const auto& candidate : *list) add(candidate);
    }
    return out;
}

// For other project types the loader is neither searched for nor checked. The transparent
// comparison allows lookups by string_view without building a string.
const std::set<std::string, std::less<>> ModrinthModsService::LOADER_SCOPED_PROJECT_TYPES = {"mod"};

// Trailing slashes are cut from the site address because page_url adds its own separators.
ModrinthModsService::ModrinthModsService(std::shared_ptr<const ModrinthAPI> api,
                                         std::string site_url)
    : _api(std::move(api)), _site_url(trim_blanks(site_url)) {
    if (!_api) throw InvalidArgument("ModrinthModsService needs a Modrinth client");
    while (!_site_url.empty() && _site_url.back() == '/') _site_url.pop_back();
}

std::optional<std::string> ModrinthModsService::get_loader_name(const Version& version) {
    std::string text = loader_text(version);
    // "neoforge" must be tried before "forge", since it contains that name and would otherwise be
    // taken for it.
    for (const char* name : {"fabric", "neoforge", "forge", "quilt"}) {
        if (text.find(name) != std::string::npos) return std::string(name);
    }
    return std::nullopt;
}

namespace {

// What a version record has to offer. An empty game version or an absent loader means that side is
// not tested.
struct Target {
    std::string game_version;
    std::optional<std::string> loader;
};

Target target_of(const Version& version, std::string_view project_type,
                 const std::optional<std::string>& game_version) {
    Target target;
    // An override replaces the build's game version even when it is empty, and an empty one turns
    // the game version test off.
    target.game_version = game_version ? *game_version : version.version().value_or("");
    if (ModrinthModsService::LOADER_SCOPED_PROJECT_TYPES.contains(project_type)) {
        target.loader = ModrinthModsService::get_loader_name(version);
    }
    return target;
}

bool fits(const Json& record, const Target& target) {
    if (!record.is_object()) return false;
    if (!target.game_version.empty() &&
        !contains_text(member(record, "game_versions"), target.game_version)) {
        return false;
    }
    if (target.loader && !contains_text(member(record, "loaders"), *target.loader)) return false;
    return true;
}

}  // namespace

std::string ModrinthModsService::build_search_facets(
    const Version& version, std::string_view project_type,
    const std::optional<std::string>& game_version) const {
    Target target = target_of(version, project_type, game_version);
    // Each inner array is a separate condition, and Modrinth requires all of them:
    // [["project_type:mod"],["categories:fabric"],["versions:1.20.1"]] finds Fabric mods for
    // 1.20.1.
    Json facets = Json::array();
    facets.push_back(Json::array({"project_type:" + std::string(project_type)}));
    if (target.loader) facets.push_back(Json::array({"categories:" + *target.loader}));
    if (!target.game_version.empty()) {
        facets.push_back(Json::array({"versions:" + target.game_version}));
    }
    return facets.dump();
}

// Keeps the order of the input, on which find_latest_version depends.
ModrinthModsService::Items ModrinthModsService::filter_compatible_versions(
    const Items& versions, const Version& version, std::string_view project_type,
    const std::optional<std::string>& game_version) const {
    Target target = target_of(version, project_type, game_version);
    Items result;
    for (const Json& record : versions) {
        if (fits(record, target)) result.push_back(record);
    }
    return result;
}

ModrinthModsService::Items ModrinthModsService::get_compatible_versions(
    std::string_view project_id, const Version& version, std::string_view project_type,
    const std::optional<std::string>& game_version) const {
    Target target = target_of(version, project_type, game_version);
    std::vector<std::string> game_versions;
    if (!target.game_version.empty()) game_versions.push_back(target.game_version);
    std::vector<std::string> loaders;
    if (target.loader) loaders.push_back(*target.loader);
    // The request is already narrowed to the target, and the answer is filtered once more so that
    // a record that does not fit is dropped whatever the service returned. An answer that is not
    // an array counts as no versions; exceptions pass to the caller.
    Json answer = _api->get_mod_versions(project_id, game_versions, loaders);
    Items listed;
    if (answer.is_array()) listed.assign(answer.begin(), answer.end());
    return filter_compatible_versions(listed, version, project_type, game_version);
}

std::optional<nlohmann::json> ModrinthModsService::find_latest_version(
    std::string_view project_id, const Version& version, std::string_view project_type,
    const std::optional<std::string>& game_version) const {
    Items versions = get_compatible_versions(project_id, version, project_type, game_version);
    if (versions.empty()) return std::nullopt;
    // Takes the first version in the order the service listed them, without comparing dates.
    return versions.front();
}

std::optional<ModInstallFile> ModrinthModsService::select_primary_file(const Json& version_data) {
    if (!version_data.is_object() || version_data.empty()) return std::nullopt;
    const Json& files = member(version_data, "files");
    if (!files.is_array() || files.empty()) return std::nullopt;
    std::vector<const Json*> ordered;
    // Two passes put files marked primary ahead of the others and keep the listed order within
    // each group. The first file to pass every check below wins, so an unusable primary file gives
    // way to the next one.
    for (bool primary : {true, false}) {
        for (const Json& file : files) {
            if (!file.is_object()) continue;
            const Json& flag = member(file, "primary");
            bool marked = flag.is_boolean() && flag.get<bool>();
            if (marked == primary) ordered.push_back(&file);
        }
    }
    for (const Json* file : ordered) {
        std::string url = trim_blanks(text_of(*file, "url"));
        if (!member(*file, "url").is_string() || !is_download_address(url)) continue;
        if (!member(*file, "filename").is_string()) continue;
        std::string filename = trim_blanks(text_of(*file, "filename"));
        // A zero character would end the name early wherever it is handed on as a C string.
        if (filename.empty() || filename.find('\0') != std::string::npos) continue;
        const Json& size = member(*file, "size");
        // A file without a positive whole size is passed over; the installer uses the size for its
        // space estimate and the download task.
        if (!size.is_number_integer() || size.get<std::int64_t>() <= 0) continue;
        const Json& hashes = member(*file, "hashes");
        if (!hashes.is_object()) continue;
        std::optional<std::pair<std::string, std::string>> digest;
        // SHA-512 is tried first, and a missing or malformed one falls back to SHA-1. The lengths
        // are the hex digits of the digests: 64 bytes make 128, 20 bytes make 40.
        for (auto [algorithm, length] : {std::pair<const char*, std::size_t>{"sha512", 128},
                                         std::pair<const char*, std::size_t>{"sha1", 40}}) {
            const Json& value = member(hashes, algorithm);
            if (!value.is_string()) continue;
            std::string text = ascii_lower(trim_blanks(value.get_ref<const std::string&>()));
            if (text.size() == length && is_hex(text)) {
                digest.emplace(algorithm, std::move(text));
                break;
            }
        }
        // Without a usable digest the download could not be verified, so the file is passed over.
        if (!digest) continue;
        ModInstallFile chosen;
        chosen.url = url;
        chosen.filename = filename;
        chosen.version_number = text_of(version_data, "version_number");
        chosen.size = size.get<std::int64_t>();
        chosen.hash_algorithm = digest->first;
        chosen.file_hash = digest->second;
        return chosen;
    }
    return std::nullopt;
}

ModMatch ModrinthModsService::match_installed(const Items& installed_items,
                                              const Json& project) const {
    return ModIdentityService::match_project(installed_items, project);
}

// Equal dates are decided by the larger id text, so two different versions have a fixed order
// whichever is met first. A version is never newer than itself.
bool ModrinthModsService::is_newer(const Json& version, const Json& than) {
    auto mine = published(version);
    auto theirs = published(than);
    if (mine != theirs) return mine > theirs;
    return text_of(version, "id") > text_of(than, "id");
}

// Prefers the slug and falls back to the project id. A project that could not be loaded and has no
// slug gets no link, because its page is unknown.
std::optional<std::string> ModrinthModsService::page_url(const Json& project) const {
    std::string slug = trim_blanks(text_of(project, "slug"));
    const Json& resolved = member(project, "_resolved");
    if (slug.empty() && resolved.is_boolean() && !resolved.get<bool>()) return std::nullopt;
    std::string identifier = slug.empty() ? text_of(project, "project_id") : slug;
    if (identifier.empty()) return std::nullopt;
    std::string type = trim_blanks(text_of(project, "project_type"));
    if (type.empty()) type = "mod";
    return _site_url + "/" + ModrinthAPI::path_segment(type) + "/" +
           ModrinthAPI::path_segment(identifier);
}

// One plan's walk: the build, the installed items and the tables it fills.
class ModrinthModsService::Planner {
public:
    Planner(const ModrinthModsService& service, const Version& version, std::string project_type,
            std::optional<std::string> game_version, const Items& installed)
        : _service(service),
          _version(version),
          _type(std::move(project_type)),
          _game_version(std::move(game_version)),
          _installed(installed) {}

    ModrinthDependencyPlan plan(const Json& project, bool implicit);

private:
    using Issues = std::vector<ModrinthDependencyIssue>;
    // One candidate per project. The map sorts by id, so order keeps the sequence in which
    // projects were first met; each id in it has exactly one entry.
    struct Table {
        std::vector<std::string> order;
        std::map<std::string, ModrinthInstallCandidate> entries;
    };

    Json load_project(const std::string& id) const;
    ModrinthInstallCandidate make_candidate(const Json& project, const Json& version_data,
                                            ModInstallFile file, std::string kind,
                                            std::vector<std::string> requesters) const;
    std::string decide_action(const ModMatch& match, const Json& version_data) const;
    void add_issue(Issues& issues, std::string code, const Json& entry, bool blocking,
                   const std::vector<std::string>& requesters,
                   std::optional<std::string> project_id = {},
                   std::optional<std::string> version_id = {},
                   std::optional<std::string> file_name = {}, std::string message = {},
                   const Json* loaded_project = nullptr) const;
    std::optional<ModrinthInstallCandidate> resolve(const Json& entry,
                                                    const std::vector<std::string>& requesters,
                                                    Issues& issues, const std::string& kind,
                                                    bool blocking) const;
    // Wraps the record in a list of one so that the same filter judges single records and whole
    // lists.
    bool fits(const Json& record) const {
        return !_service.filter_compatible_versions({record}, _version, _type, _game_version)
                    .empty();
    }

    // The service, the version and the installed items are held by reference and must outlive the
    // planner, which build_dependency_plan ensures by using it only within its own call.
    const ModrinthModsService& _service;
    const Version& _version;
    std::string _type;
    std::optional<std::string> _game_version;
    const Items& _installed;
};

// A failed lookup does not end the plan. It yields a minimal project with the id as title and
// "_resolved" set to false.
Json ModrinthModsService::Planner::load_project(const std::string& id) const {
    if (id.empty()) return normalize_project(Json::object());
    try {
        Json record = _service._api->get_mod(id);
        // Thrown only to reach the handler below, so a malformed answer is treated like a failed
        // request.
        if (!record.is_object()) throw Error("not a project");
        record["_resolved"] = true;
        return normalize_project(record);
    } catch (const std::exception&) {
        return normalize_project(
            Json{{"project_id", id}, {"id", id}, {"title", id}, {"_resolved", false}});
    }
}

// Compares what is installed with the chosen version. Without an owned match the file is simply
// added. When the installed version cannot be identified or fetched, the answer is "replace",
// since nothing shows that it is good enough.
std::string ModrinthModsService::Planner::decide_action(const ModMatch& match,
                                                        const Json& version_data) const {
    if (!match.item() || !match.owned()) return "install";
    const Json& item = *match.item();
    const Json& enabled = member(item, "enabled");
    // A disabled mod is replaced even when its version is the right one, because it does not load
    // as it stands.
    if (enabled.is_boolean() && !enabled.get<bool>()) return "replace";
    std::string installed_id = text_of(item, "modrinth_version_id");
    // Equal ids settle the matter without a request to the service.
    if (!installed_id.empty() && installed_id == text_of(version_data, "id")) return "satisfied";
    if (installed_id.empty()) return "replace";
    Json installed;
    try {
        installed = _service._api->get_version_by_id(installed_id);
    } catch (const std::exception&) {
        return "replace";
    }
    // An installed version that differs from the chosen one is kept if it fits the build and is at
    // least as new, so a plan does not downgrade it.
    if (fits(installed) && !is_newer(version_data, installed)) return "satisfied";
    return "replace";
}

ModrinthInstallCandidate ModrinthModsService::Planner::make_candidate(
    const Json& project, const Json& version_data, ModInstallFile file, std::string kind,
    std::vector<std::string> requesters) const {
    ModrinthInstallCandidate candidate;
    candidate.project = normalize_project(project, text_of(version_data, "project_id"));
    candidate.version_data = version_data;
    candidate.install_file = std::move(file);
    candidate.dependency_type = std::move(kind);
    candidate.requested_by = std::move(requesters);
    // Matching uses the normalized project, whose id is filled in from the version record if
    // needed. The action must be decided before the match is moved into the candidate below.
    ModMatch match = _service.match_installed(_installed, candidate.project);
    if (match.item() && match.item()->is_object()) candidate.installed_item = *match.item();
    candidate.action = decide_action(match, version_data);
    candidate.installed_match = std::move(match);
    candidate.page_url = _service.page_url(candidate.project);
    return candidate;
}

// Fills in what the caller leaves out from the dependency entry itself. Every issue with a project
// id also loads that project for its title and link, unless the caller passes it along.
void ModrinthModsService::Planner::add_issue(
    Issues& issues, std::string code, const Json& entry, bool blocking,
    const std::vector<std::string>& requesters, std::optional<std::string> project_id,
    std::optional<std::string> version_id, std::optional<std::string> file_name,
    std::string message, const Json* loaded_project) const {
    auto from_entry = [&](std::optional<std::string>& value, std::string_view key) {
        // An empty text counts as absent, so it gives way to the entry's value instead of hiding
        // it.
        if (value && value->empty()) value.reset();
        if (!value) value = non_empty(trim_blanks(text_of(entry, key)));
    };
    from_entry(project_id, "project_id");
    from_entry(version_id, "version_id");
    from_entry(file_name, "file_name");
    ModrinthDependencyIssue issue;
    issue.code = code;
    issue.message = message.empty() ? code : std::move(message);
    issue.blocking = blocking;
    issue.project_id = project_id;
    issue.version_id = version_id;
    issue.file_name = file_name;
    const Json& type = member(entry, "dependency_type");
    issue.dependency_type = type.is_string() ? type.get<std::string>() : "";
    issue.requested_by = requesters;
    if (project_id) {
        Json project = loaded_project ? *loaded_project : load_project(*project_id);
        issue.project_title = non_empty(text_of(project, "title"));
        issue.project_slug = non_empty(text_of(project, "slug"));
        issue.project_type = non_empty(text_of(project, "project_type"));
        issue.project_url = _service.page_url(project);
    }
    issues.push_back(std::move(issue));
}

// Follows the most exact reference the entry has: a pinned version, else the newest compatible
// version of the project, else only a file name, which cannot be looked up. Each empty result
// comes with exactly one issue added to the caller's list, so callers need not report it again.
std::optional<ModrinthInstallCandidate> ModrinthModsService::Planner::resolve(
    const Json& entry, const std::vector<std::string>& requesters, Issues& issues,
    const std::string& kind, bool blocking) const {
    std::string version_id = trim_blanks(text_of(entry, "version_id"));
    std::string project_id = trim_blanks(text_of(entry, "project_id"));
    std::string file_name = trim_blanks(text_of(entry, "file_name"));
    Json chosen;
    if (!version_id.empty()) {
        Json record;
        try {
            record = _service._api->get_version_by_id(version_id);
        } catch (const std::exception&) {
            record = Json();
        }
        // The record must carry the requested id; any other answer is treated like a failed
        // request.
        if (!record.is_object() || text_of(record, "id") != version_id) {
            add_issue(issues, "dependency_resolution_failed", entry, blocking, requesters,
                      non_empty(project_id), version_id);
            return std::nullopt;
        }
        std::string owner = text_of(record, "project_id");
        // An entry that names both a version and a project must have them agree.
        if (owner.empty() || (!project_id.empty() && owner != project_id)) {
            add_issue(issues, "dependency_project_mismatch", entry, blocking, requesters,
                      non_empty(project_id.empty() ? owner : project_id), version_id);
            return std::nullopt;
        }
        // An entry may name only the version, so from here on the project is the one the record
        // belongs to.
        project_id = owner;
        // A pinned version that does not suit the build is reported, not swapped for another
        // version of the project.
        if (!fits(record)) {
            add_issue(issues, "dependency_incompatible", entry, blocking, requesters, project_id,
                      version_id);
            return std::nullopt;
        }
        chosen = std::move(record);
    } else if (!project_id.empty()) {
        Items versions;
        try {
            // A failed request leaves the list empty and so ends in the same issue as a project
            // without compatible versions.
            versions = _service.get_compatible_versions(project_id, _version, _type, _game_version);
        } catch (const std::exception&) {
            versions.clear();
        }
        std::optional<Json> newest = newest_of(versions);
        if (!newest) {
            add_issue(issues, "dependency_resolution_failed", entry, blocking, requesters,
                      project_id);
            return std::nullopt;
        }
        chosen = std::move(*newest);
    } else {
        add_issue(issues, "required_file_only", entry, blocking, requesters, std::nullopt,
                  std::nullopt, non_empty(file_name));
        return std::nullopt;
    }
    std::optional<ModInstallFile> file = select_primary_file(chosen);
    if (!file) {
        add_issue(issues, "dependency_no_file", entry, blocking, requesters, project_id,
                  non_empty(text_of(chosen, "id")));
        return std::nullopt;
    }
    Json project = load_project(project_id);
    return make_candidate(project, chosen, std::move(*file), kind, requesters);
}

ModrinthDependencyPlan ModrinthModsService::Planner::plan(const Json& selected, bool implicit) {
    ModrinthDependencyPlan plan;
    Json project = normalize_project(selected);
    std::string project_id = text_of(project, "project_id");
    std::optional<Json> main_version =
        _service.find_latest_version(project_id, _version, _type, _game_version);
    // For failures of the selected project itself. The plan comes back with one blocking issue and
    // no main candidate, and nothing further is examined.
    auto direct_issue = [&](std::string code, std::string message,
                            std::optional<std::string> version_id) {
        ModrinthDependencyIssue issue;
        issue.code = std::move(code);
        issue.message = std::move(message);
        issue.project_id = non_empty(project_id);
        issue.version_id = std::move(version_id);
        plan.blocking_issues.push_back(std::move(issue));
        return plan;
    };
    if (!main_version) {
        return direct_issue("no_compatible_version", "No compatible Modrinth version found.",
                            std::nullopt);
    }
    std::optional<ModInstallFile> main_file = select_primary_file(*main_version);
    if (!main_file) {
        return direct_issue("no_primary_file",
                            "No downloadable file found for this Modrinth version.",
                            non_empty(text_of(*main_version, "id")));
    }
    ModrinthInstallCandidate main =
        make_candidate(project, *main_version, std::move(*main_file), "selected", {});
    plan.main = main;
    // Dependencies are followed for mods only; a resource pack or shader plan consists of its main
    // file.
    if (_type != "mod") return plan;

    const std::string main_id = main.project_id();
    // Catches a dependency that leads back to the selected project, which must not be entered a
    // second time. An empty id matches nothing.
    auto is_main = [&](const ModrinthInstallCandidate& candidate) {
        return !main_id.empty() && candidate.project_id() == main_id;
    };
    // The source is held as a copy, because the table entry it came from may be replaced by a
    // newer version before the step is handled.
    struct Step {
        ModrinthInstallCandidate source;
        Json entry;
    };
    std::deque<Step> queue;
    auto enqueue = [&](const ModrinthInstallCandidate& source) {
        const Json& dependencies = member(source.version_data, "dependencies");
        if (!dependencies.is_array()) return;
        for (const Json& entry : dependencies) {
            if (entry.is_object()) queue.push_back(Step{source, entry});
        }
    };
    // Each pair of project and version is expanded once, which ends dependency cycles. A newer
    // version of a known project is a new pair and has its own dependencies read.
    std::set<std::pair<std::string, std::string>> expanded = {{main_id, main.version_id()}};
    enqueue(main);

    Table required;
    Table optional;
    std::vector<ModrinthInstallCandidate> optional_satisfied;
    std::vector<std::pair<Json, std::vector<std::string>>> incompatible;

    // Keeps the newer version when a project is requested more than once, at the place where it
    // was first met. The returned reference stays valid because map entries do not move.
    auto enter = [](Table& table, ModrinthInstallCandidate candidate) -> ModrinthInstallCandidate& {
        std::string id = candidate.project_id();
        auto found = table.entries.find(id);
        if (found == table.entries.end()) {
            table.order.push_back(id);
            return table.entries.emplace(id, std::move(candidate)).first->second;
        }
        if (is_newer(candidate.version_data, found->second.version_data)) {
            found->second = std::move(candidate);
        }
        return found->second;
    };

    while (!queue.empty()) {
        Step step = std::move(queue.front());
        queue.pop_front();
        std::string type = ascii_lower(text_of(step.entry, "dependency_type"));
        // An entry without a type is treated as required, the stricter reading.
        if (type.empty()) type = "required";
        // Records the whole chain from the selected project: if A needs B and B needs C, the
        // requesters of C are A and B.
        std::vector<std::string> requesters = step.source.requested_by;
        requesters.push_back(step.source.title());

        // Failures go to the optional issues and do not block the plan. What an optional
        // dependency itself needs is not followed.
        if (type == "optional") {
            auto candidate =
                resolve(step.entry, requesters, plan.optional_dependency_issues, "optional", false);
            if (!candidate || is_main(*candidate)) continue;
            if (candidate->action == "satisfied") {
                optional_satisfied.push_back(std::move(*candidate));
            } else {
                enter(optional, std::move(*candidate));
            }
        } else if (type == "embedded") {
            // An embedded dependency ships inside the mod that declares it, so it is noted but not
            // fetched.
            add_issue(plan.skipped_embedded, "embedded_dependency", step.entry, false, requesters);
        } else if (type == "incompatible") {
            // Set aside until the walk is over, because a conflicting project may only be planned
            // by a later step.
            incompatible.emplace_back(step.entry, requesters);
        } else if (type != "required") {
            add_issue(plan.optional_dependency_issues, "unsupported_dependency_type", step.entry,
                      false, requesters);
        } else {
            auto candidate =
                resolve(step.entry, requesters, plan.blocking_issues, "required", true);
            if (!candidate || is_main(*candidate)) continue;
            // current may be an earlier, newer version instead of the one just resolved; the pair
            // test then keeps its dependencies from being queued twice.
            const ModrinthInstallCandidate& current = enter(required, std::move(*candidate));
            if (!expanded.emplace(current.project_id(), current.version_id()).second) continue;
            // A satisfied mod is expanded as well, so something missing beneath it still enters
            // the plan.
            enqueue(current);
        }
    }

    // Many Fabric mods need Fabric API without declaring it. It is added only if it is neither the
    // selected project nor already required.
    if (implicit && _type == "mod" && get_loader_name(_version) == "fabric" &&
        main_id != FABRIC_API_PROJECT_ID &&
        !required.entries.contains(std::string(FABRIC_API_PROJECT_ID))) {
        // Built like a declared dependency so that it passes through the same resolving and
        // reporting.
        Json entry = {{"project_id", FABRIC_API_PROJECT_ID}, {"dependency_type", "required"}};
        auto candidate = resolve(entry, {main.title()}, plan.blocking_issues, "required", true);
        if (candidate && !is_main(*candidate)) enter(required, std::move(*candidate));
    }

    // Conflicts are checked against the main project and the required ones; optional projects are
    // not in this set.
    std::set<std::string> planned = {main_id};
    for (const auto& id : required.order) planned.insert(id);
    for (const auto& [entry, requesters] : incompatible) {
        std::string id = trim_blanks(text_of(entry, "project_id"));
        if (id.empty()) continue;
        Json project = load_project(id);
        ModMatch match = _service.match_installed(_installed, project);
        // A conflict counts only if the project is planned or an installed item is firmly matched
        // to it; a mere hint does not block the plan.
        if (!match.owned() && !planned.contains(id)) continue;
        std::string title = text_of(project, "title");
        if (title.empty()) title = id;
        // Passing the loaded project along spares add_issue a second request for it.
        add_issue(plan.blocking_issues, "incompatible_installed", entry, true, requesters, id,
                  std::nullopt, std::nullopt,
                  title + " conflicts with an installed or selected mod.", &project);
    }

    // Sorts the required candidates by action in the order they were met. They are moved out, so
    // the table's entries must not be read afterwards.
    for (const auto& id : required.order) {
        ModrinthInstallCandidate& candidate = required.entries.at(id);
        if (candidate.action == "install") {
            plan.dependencies_to_install.push_back(std::move(candidate));
        } else if (candidate.action == "replace") {
            plan.dependencies_to_replace.push_back(std::move(candidate));
        } else {
            plan.already_satisfied.push_back(std::move(candidate));
        }
    }
    for (auto& candidate : optional_satisfied)
        plan.already_satisfied.push_back(std::move(candidate));
    // A project listed here may also be in the lists to install or replace;
    // install_order_with_optional then skips it.
    for (const auto& id : optional.order) {
        plan.optional_dependencies.push_back(std::move(optional.entries.at(id)));
    }
    return plan;
}

ModrinthDependencyPlan ModrinthModsService::build_dependency_plan(
    const Json& project, const Version& version, std::string_view project_type,
    const std::optional<std::string>& game_version, const Items& installed_items,
    bool include_implicit_dependencies) const {
    // A new planner for each call keeps two plans from sharing any state.
    Planner planner(*this, version, std::string(project_type), game_version, installed_items);
    return planner.plan(project, include_implicit_dependencies);
}

}  // namespace zv
