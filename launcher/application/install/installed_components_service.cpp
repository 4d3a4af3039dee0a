/*
 * Lists, verifies, deletes and installs the component folders below the versions directory, and
 * writes an installed component into a launcher build. A component counts only when its folder
 * name, its manifest's file name and the id inside the manifest agree; component_dir and
 * read_manifest enforce this before a folder is verified or deleted. The listing is read from disk
 * on each call, and an install looks its own result up there. The installing itself is done by a
 * loader from the provider. Deleting renames the folder first, and list_installed clears what is
 * left of such folders, so even listing can remove files.
 */
#include "launcher/application/install/installed_components_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/text.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#ifdef _WIN32
// Lets component_dir and read_manifest search for a name in another case when the exact one is not
// found; on other platforms that search is skipped.
constexpr bool PATHS_IGNORE_CASE = true;
#else
constexpr bool PATHS_IGNORE_CASE = false;
#endif

// Display names by kind. fill_component stores them as a build's client, and normalize_loader_id
// turns one such as "NeoForge" back into "neoforge".
const std::map<std::string, std::string> LOADER_NAMES = {
    {"minecraft", "Minecraft"}, {"fabric", "Fabric"}, {"forge", "Forge"},
    {"neoforge", "NeoForge"},   {"quilt", "Quilt"},   {"unknown", "Unknown"}};

// Rank in the listing; a kind that is not in the table gets 9 and so sorts last.
int kind_order(const std::string& kind) {
    static const std::map<std::string, int> order = {
        {"minecraft", 0}, {"neoforge", 1}, {"forge", 2}, {"fabric", 3}, {"quilt", 4}};
    auto found = order.find(kind);
    return found == order.end() ? 9 : found->second;
}

// Two ids name one component when their texts are equal as the platform compares paths.
std::string identity(const std::string& id) { return resolved_path_identity(fs::path(id)); }

std::optional<std::string> text_member(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Reads the game version from the argument after the flag: "--fml.mcVersion", "1.21.1" gives
// "1.21.1". The first occurrence decides; when the flag is the last argument, or a blank or a
// value that is not a string follows, the result is nothing.
std::optional<std::string> fml_mc_version(const json& manifest) {
    auto arguments = manifest.find("arguments");
    if (arguments == manifest.end() || !arguments->is_object()) return std::nullopt;
    auto game = arguments->find("game");
    if (game == arguments->end() || !game->is_array()) return std::nullopt;
    for (std::size_t i = 0; i < game->size(); ++i) {
        if ((*game)[i].is_string() && (*game)[i].get<std::string>() == "--fml.mcVersion") {
            if (i + 1 >= game->size() || !(*game)[i + 1].is_string()) return std::nullopt;
            std::string value = trim_blanks((*game)[i + 1].get<std::string>());
            if (value.empty()) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

// Tells a game version from a loader version by its start: "1.20.1", "24w14a" and a lone digit
// pass, "0.15.11" does not, because its second character is a dot.
bool looks_like_game_version(const std::string& tail) {
    if (tail.starts_with("1.")) return true;
    auto digit = [&](std::size_t i) {
        return i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i]));
    };
    return digit(0) && (tail.size() == 1 || digit(1));
}

// "<loader>-<game>" after a family prefix, in the id's own case.
std::pair<std::optional<std::string>, std::optional<std::string>> split_prefixed(
    const std::string& rest) {
    // Pieces between dashes; empty ones from doubled or outer dashes are dropped.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('-', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::optional<std::string> game;
    // Tries the tails from the longest to the shortest, so a game version that itself holds a dash
    // stays whole. In "0.16.0-1.21-pre1" the full text fails and "1.21-pre1" matches, which leaves
    // "0.16.0" as the loader version.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string tail;
        for (std::size_t j = i; j < parts.size(); ++j) tail += (j == i ? "" : "-") + parts[j];
        if (looks_like_game_version(tail)) {
            game = tail;
            break;
        }
    }
    std::string loader = rest;
    // When no game version was found, the whole remainder counts as the loader version.
    if (game && rest.ends_with("-" + *game))
        loader = rest.substr(0, rest.size() - game->size() - 1);
    std::optional<std::string> loader_version;
    if (!loader.empty()) loader_version = loader;
    return {game, loader_version};
}

struct Classification {
    std::string kind;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> loader_version;
};

// The id's pattern decides first. An id that fits no loader pattern is the plain game when it
// inherits from nothing, and "unknown" otherwise. Patterns are tested on a lower-case copy, but
// the pieces are cut from the original id and keep their case.
Classification classify(const std::string& id, const json& manifest,
                        const std::optional<std::string>& inherits) {
    std::string lower = ascii_lower(id);
    if (lower.starts_with("fabric-loader-") || lower.starts_with("quilt-loader-")) {
        std::string kind = lower.starts_with("fabric") ? "fabric" : "quilt";
        std::size_t prefix = kind.size() + std::string("-loader-").size();
        auto [game, loader] = split_prefixed(id.substr(prefix));
        return {kind, game, loader};
    }
    if (lower.starts_with("neoforge-")) {
        // A NeoForge id such as "neoforge-21.1.5" carries only the loader version, so the game
        // version comes from the manifest's arguments or, failing that, from the inherited id.
        auto game = fml_mc_version(manifest);
        if (!game) game = inherits;
        std::optional<std::string> loader;
        if (id.size() > 9) loader = id.substr(9);
        return {"neoforge", game, loader};
    }
    // "1.20.1-forge-47.2.0" splits into game "1.20.1" and loader "47.2.0"; the 7 below is the
    // length of "-forge-". With nothing before the marker, the inherited id gives the game.
    if (auto at = lower.find("-forge-"); at != std::string::npos) {
        std::optional<std::string> game;
        if (at > 0)
            game = id.substr(0, at);
        else
            game = inherits;
        std::optional<std::string> loader;
        if (at + 7 < id.size()) loader = id.substr(at + 7);
        return {"forge", game, loader};
    }
    if (!inherits) return {"minecraft", id, std::nullopt};
    auto game = fml_mc_version(manifest);
    if (!game) game = inherits;
    return {"unknown", game, std::nullopt};
}

// Total size and latest change of everything below a folder; a failure stops the sum there
// and gives no time.
std::pair<std::int64_t, std::optional<std::int64_t>> folder_usage(const fs::path& folder) {
    std::int64_t total = 0;
    std::optional<fs::file_time_type> latest;
    try {
        // The folder's own time counts only when the folder is empty; otherwise the newest entry
        // inside replaces it.
        latest = fs::last_write_time(folder);
        bool any = false;
        std::optional<fs::file_time_type> inner;
        for (auto it = fs::recursive_directory_iterator(folder);
             it != fs::recursive_directory_iterator(); ++it) {
            auto when = it->last_write_time();
            // `any` is tested first because `inner` holds no value until the first entry is seen.
            if (!any || when > *inner) inner = when;
            any = true;
            if (it->is_regular_file()) total += static_cast<std::int64_t>(it->file_size());
        }
        if (any) latest = inner;
    } catch (const std::exception&) {
        return {total, std::nullopt};
    }
    // The file clock may have its own epoch, so the time is moved to the system clock before it is
    // cut to whole seconds.
    auto system = std::chrono::file_clock::to_sys(*latest);
    return {total,
            std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count()};
}

}  // namespace

// The versions and games folders are derived from the member _minecraft_dir, since the parameter
// has been moved from by then; the member must therefore stay declared before them. Without a
// games folder, "games" below the game directory is used.
InstalledComponentsService::InstalledComponentsService(
    GameDirectory minecraft_dir, std::optional<fs::path> games_dir,
    VersionsProvider versions_provider, LoaderProvider loader_provider,
    std::shared_ptr<SharedResourceCoordinator> shared_resources,
    std::shared_ptr<JavaRuntimeService> runtime)
    : _minecraft_dir(std::move(minecraft_dir)),
      _versions_dir(_minecraft_dir.versions()),
      _games_dir(games_dir ? *games_dir : _minecraft_dir.path() / "games"),
      _versions_provider(std::move(versions_provider)),
      _loader_provider(std::move(loader_provider)),
      _shared_resources(std::move(shared_resources)) {
    // The integrity checker needs a Java runtime service, so one with default endpoints is made
    // when the caller passes none.
    if (!runtime)
        runtime = std::make_shared<JavaRuntimeService>(
            _minecraft_dir, gamelib::make_game_session(net::Endpoints{}));
    _integrity = std::make_shared<IntegrityChecker>(_minecraft_dir, std::move(runtime));
}

// Maps the spellings in use to one id: an empty text and " Vanilla " give "minecraft", "Neo Forge"
// gives "neoforge". An unknown name passes through in lower case, and it is up to the caller to
// refuse it.
std::string InstalledComponentsService::normalize_loader_id(const std::string& value) {
    std::string id = ascii_lower(trim_blanks(value));
    if (id.empty() || id == "vanilla") return "minecraft";
    if (id == "neo forge") return "neoforge";
    return id;
}

// Turns an id into its folder directly below the versions directory. The folder need not exist:
// the path is returned all the same, and delete_component tests for it afterwards.
fs::path InstalledComponentsService::component_dir(const std::string& version_id) const {
    std::string id = validated_version_id(version_id, "component id");
    fs::path root = safe_resolve(_versions_dir);
    fs::path candidate = root / id;
    std::error_code ec;
    // Tested on the unresolved path, because resolving would follow the link and hide it.
    if (fs::is_symlink(candidate, ec))
        throw InvalidArgument("Component path uses an unsupported symbolic link: " + version_id);
    if (safe_resolve(candidate).parent_path() != root)
        throw InvalidArgument("Component path escapes versions directory: " + version_id);
    // Reached only when the exact spelling finds nothing; the folder whose name differs only in
    // case is then taken.
    if (PATHS_IGNORE_CASE && !fs::exists(candidate, ec) && fs::is_directory(root, ec)) {
        std::vector<fs::path> matches;
        for (const auto& entry : fs::directory_iterator(root, ec))
            if (entry.is_directory() && identity(entry.path().filename().string()) == identity(id))
                matches.push_back(entry.path());
        // Choosing one of several matches could delete or verify the wrong component, so none is
        // taken.
        if (matches.size() > 1)
            throw Error("Ambiguous component directories for id: " + version_id);
        if (matches.size() == 1) {
            candidate = safe_resolve(matches.front());
            // The folder found by search has to pass the same two checks as the direct one, and
            // the link test again uses the path before resolving.
            if (fs::is_symlink(matches.front(), ec) || candidate.parent_path() != root)
                throw InvalidArgument("Component path escapes versions directory: " + version_id);
        }
    }
    return candidate;
}

// Returns the manifest only when the folder name, the manifest's file name and the id stored in it
// all name the requested component. Several callers ignore the returned data and call it just for
// these checks, which throw on a mismatch.
json InstalledComponentsService::read_manifest(const fs::path& folder,
                                               const std::string& requested_id) const {
    validated_version_id(requested_id, "component id");
    std::error_code ec;
    if (fs::is_symlink(folder, ec))
        throw InvalidArgument("Component directory cannot be a symbolic link");
    if (safe_resolve(folder).parent_path() != safe_resolve(_versions_dir))
        throw InvalidArgument("Stored component path escapes versions directory");
    std::string name = folder.filename().string();
    // Kept as a flag so that an invalid folder name ends in the same message as a mismatch, with
    // both ids in it.
    bool name_ok = true;
    try {
        validated_version_id(name, "component id");
    } catch (const InvalidArgument&) {
        name_ok = false;
    }
    if (!name_ok || identity(name) != identity(requested_id))
        throw Error(fmt::format("Component directory id does not match requested id: '{}' != '{}'",
                                name, requested_id));
    fs::path manifest = folder / (name + ".json");
    // The same search by case as for the folder, this time for "<name>.json".
    if (!fs::is_regular_file(manifest, ec) && PATHS_IGNORE_CASE) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::string file = entry.path().filename().string();
            // The suffix test comes first, so cutting the five characters of ".json" cannot
            // underflow on a short name.
            if (ascii_lower(file).ends_with(".json") &&
                identity(file.substr(0, file.size() - 5)) == identity(name))
                found.push_back(entry.path());
        }
        if (found.size() > 1) throw Error("Ambiguous component manifests for id: " + name);
        if (found.size() == 1) manifest = found.front();
    }
    if (!fs::is_regular_file(manifest, ec))
        throw NotFoundError("Component manifest not found: " + manifest.string());
    json data = parse_json_text(read_file(manifest));
    if (!data.is_object()) throw Error("Component manifest is not an object: " + manifest.string());
    auto id = data.find("id");
    // A missing id becomes an empty text and a value that is not a string its JSON text, so an id
    // of 5 reads "5". The comparison below then deals with them without a JSON type error.
    std::string stored = id == data.end()  ? ""
                         : id->is_string() ? id->get<std::string>()
                                           : id->dump();
    bool id_ok = true;
    try {
        validated_version_id(stored, "component id");
    } catch (const InvalidArgument&) {
        id_ok = false;
    }
    if (!id_ok || identity(stored) != identity(requested_id))
        throw Error(fmt::format("Component manifest id does not match requested id: '{}' != '{}'",
                                stored, requested_id));
    return data;
}

// Works in stages: read the manifests, clear leftovers of deletes, collect which launcher versions
// use what, describe each component, then link users and dependents and sort. A folder that fails
// its checks is logged and left out; it does not end the listing.
std::vector<InstalledComponent> InstalledComponentsService::list_installed() const {
    std::vector<InstalledComponent> result;
    std::error_code ec;
    if (!fs::is_directory(_versions_dir, ec)) return result;
    struct Read {
        fs::path folder;
        json manifest;
    };
    std::vector<Read> reads;
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(_versions_dir, ec)) {
        std::error_code kind_ec;
        // Links are let through here so that read_manifest refuses them and the log says why.
        if (!entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) continue;
        // A folder renamed by delete_component is no component any more. A link with such a name
        // is neither listed nor removed.
        if (deleting_folder_original(entry.path().filename().string())) {
            if (!entry.is_symlink(kind_ec)) leftovers.push_back(entry.path());
            continue;
        }
        try {
            reads.push_back(
                {entry.path(), read_manifest(entry.path(), entry.path().filename().string())});
        } catch (const std::exception& e) {
            Logger::warning(fmt::format("Skipping unsafe Minecraft version directory {}: {}",
                                        entry.path().string(), e.what()));
        }
    }

    // What a delete that was cut short left: its component is gone already.
    for (const auto& folder : leftovers) {
        std::error_code remove_ec;
        fs::remove_all(folder, remove_ec);
        if (!remove_ec) Logger::info("Removed the rest of a deleted component: " + folder.string());
    }

    // From component id to the names of the launcher versions that use it.
    std::map<std::string, std::set<std::string>> users;
    try {
        if (_versions_provider) {
            for (const auto& version : _versions_provider()) {
                if (!version) continue;
                std::string name = trim_blanks(version->name());
                if (name.empty()) continue;
                // A build whose loader field is "fabric-loader-0.15.11-1.20.1" and whose version
                // is "1.20.1" counts as a user of both components.
                for (const auto& field : {version->loader(), version->version()}) {
                    std::string id = trim_blanks(field.value_or(""));
                    if (!id.empty()) users[id].insert(name);
                }
            }
        }
    } catch (const std::exception& e) {
        Logger::warning(
            fmt::format("Unable to read launcher versions for component usage: {}", e.what()));
        // Usage is dropped as a whole, because a partly filled map would show some used components
        // as unused.
        users.clear();
    }

    std::vector<Classification> kinds;
    std::map<std::string, std::set<std::string>> dependents;
    for (const auto& read : reads) {
        std::string id = text_member(read.manifest, "id").value_or("");
        // read_manifest also accepts an id that is not a string, as long as its text matches; the
        // folder name stands in for it here.
        if (id.empty()) id = read.folder.filename().string();
        std::optional<std::string> inherits;
        if (auto value = text_member(read.manifest, "inheritsFrom")) {
            std::string trimmed = trim_blanks(*value);
            if (!trimmed.empty()) inherits = trimmed;
        }
        Classification kind = classify(id, read.manifest, inherits);
        InstalledComponent component;
        component.version_id = id;
        component.kind = kind.kind;
        auto name = LOADER_NAMES.find(kind.kind);
        component.loader_name = name == LOADER_NAMES.end() ? "Unknown" : name->second;
        component.minecraft_version = kind.minecraft_version;
        component.loader_version = kind.loader_version;
        component.inherits_from = inherits;
        component.path = read.folder;
        std::tie(component.size_bytes, component.modified_at) = folder_usage(read.folder);
        // Loader components are filed under their game version, so the plain component "1.20.1"
        // later shows the loaders built on it.
        if (component.is_loader() && component.minecraft_version)
            dependents[*component.minecraft_version].insert(id);
        result.push_back(std::move(component));
    }
    // A second pass, because a game component may be read before the loaders that depend on it.
    // The sets make the names unique and sorted.
    for (auto& component : result) {
        if (auto found = users.find(component.version_id); found != users.end())
            component.used_by.assign(found->second.begin(), found->second.end());
        if (auto found = dependents.find(component.version_id); found != dependents.end())
            component.dependent_components.assign(found->second.begin(), found->second.end());
    }
    // Ordered by kind, then by id without regard to case. Ids compare as text, so "1.10" comes
    // before "1.9".
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        int ka = kind_order(a.kind), kb = kind_order(b.kind);
        if (ka != kb) return ka < kb;
        return ascii_lower(a.version_id) < ascii_lower(b.version_id);
    });
    return result;
}

// Runs a full listing for each call, with all its manifest reads, size sums and clearing of
// leftovers, so it is costly inside a loop.
std::optional<InstalledComponent> InstalledComponentsService::get_component(
    const std::string& version_id) const {
    validated_version_id(version_id, "component id");
    for (auto& component : list_installed())
        if (identity(component.version_id) == identity(version_id)) return component;
    return std::nullopt;
}

// Returns an empty result when the folder is missing or nothing of it remains, and the renamed
// folder when files could not be removed. Failures up to and including the rename throw and leave
// the component listed.
ComponentDeleteResult InstalledComponentsService::delete_component(const std::string& version_id) {
    // Held like an install, so a folder another thread or launcher is installing into stays.
    std::optional<SharedResourceScope> hold;
    // The hold lasts until the method returns, so it covers the checks, the rename and the
    // removal. Without a coordinator nothing is held.
    if (_shared_resources)
        hold.emplace(_shared_resources->operation(_minecraft_dir, "component_delete"));
    fs::path folder = component_dir(version_id);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return {};
    // Called for its checks alone: a folder whose ids disagree throws here, before anything is
    // moved.
    read_manifest(folder, version_id);
    // Out of the listing in one step, so a delete cut short (or a file that cannot go) never
    // leaves a folder that is neither listed nor deletable; the listing clears what remains.
    const fs::path leaving = deleting_path_beside(folder);
    fs::rename(folder, leaving, ec);
    if (ec) OsError::raise(ec, folder, "remove");
    // Cleared right after the rename, since the component is gone from then on even if removing
    // its files fails.
    IntegrityChecker::clear_installed_cache();
    try {
        if (_remover) {
            _remover(leaving);
        } else {
            fs::remove_all(leaving);
        }
    } catch (const fs::filesystem_error& error) {
        ec = error.code();
    }
    std::error_code left_ec;
    // An error counts only if something is still there. symlink_status also sees a link whose
    // target is missing.
    if (!ec || !fs::exists(fs::symlink_status(leaving, left_ec))) return {};
    Logger::warning(fmt::format("Component {} is deleted, but files remain in {}: {}", version_id,
                                leaving.string(), ec.message()));
    return {true, leaving};
}

// The caller's component may come from an older listing, so its path is compared with the one
// derived from its id, and the manifest is read again. Verify and reinstall go through this before
// they touch the component.
void InstalledComponentsService::check_reference(const InstalledComponent& component) const {
    fs::path folder = component_dir(component.version_id);
    std::error_code ec;
    if (fs::is_symlink(component.path, ec))
        throw InvalidArgument("Stored component path cannot be a symbolic link");
    fs::path stored = safe_resolve(component.path);
    if (resolved_path_identity(stored) != resolved_path_identity(safe_resolve(folder)))
        throw Error(fmt::format("Stored component path does not match component id: {} != {}",
                                stored.string(), folder.string()));
    read_manifest(folder, component.version_id);
}

IntegrityReport InstalledComponentsService::verify_component(
    const InstalledComponent& component) const {
    check_reference(component);
    // A verify the user asked for reads every library against its digest.
    return _integrity->check_version(component.version_id, component.minecraft_version, true,
                                     LibraryCheck::digests);
}

InstalledComponent InstalledComponentsService::reinstall_component(
    const InstalledComponent& component, const InstallOperation& op) {
    check_reference(component);
    // A component without a known game version passes its own id as the game. A component of kind
    // "unknown" is refused by install_component.
    return install_component(component.kind,
                             component.minecraft_version.value_or(component.version_id),
                             component.loader_version, op, true);
}

// A missing provider is an error only once a loader is needed, so a service without one can still
// list, verify and delete.
std::shared_ptr<BaseLoader> InstalledComponentsService::loader_for(const std::string& id) const {
    if (!_loader_provider)
        throw Error("A launcher loader provider is required for component installation");
    return _loader_provider(id);
}

// Installs the plain game or a mod loader and returns the component as the listing then sees it.
// `force_check` is passed on to the loader.
InstalledComponent InstalledComponentsService::install_component(
    const std::string& loader_id, const std::string& minecraft_version,
    const std::optional<std::string>& loader_version, const InstallOperation& op,
    bool force_check) {
    std::string id = normalize_loader_id(loader_id);
    std::string game = trim_blanks(minecraft_version);
    if (game.empty()) throw InvalidArgument("Minecraft version is required");
    std::string installed;
    if (id == "minecraft") {
        // For the plain game the component id is the game version itself; a mod loader returns its
        // id as the first part of its result.
        loader_for("minecraft")->_install_minecraft_if_needed(game, force_check, op);
        installed = game;
    } else if (id == "forge" || id == "quilt" || id == "fabric" || id == "neoforge") {
        installed =
            loader_for(id)
                ->_install_mod_loader(game, id, loader_version, std::nullopt, force_check, op)
                .first;
    } else {
        throw InvalidArgument("Unsupported component loader: " + loader_id);
    }
    // The files on disk have changed, so cached integrity results no longer hold.
    IntegrityChecker::clear_installed_cache();
    // Looked up by a fresh listing, so an install that left no acceptable manifest behind ends in
    // an error here.
    auto component = get_component(installed);
    if (!component) throw NotFoundError("Installed component not found: " + installed);
    return *component;
}

std::shared_ptr<Version> InstalledComponentsService::install_game_build(
    const std::shared_ptr<Version>& version, const InstallOperation& op) {
    std::string client = trim_blanks(version->client().value_or(""));
    // The client goes first, because fill_component replaces the loader field with a component id,
    // which is no loader name. The loader field counts only while no client is set.
    std::string loader_id =
        normalize_loader_id(client.empty() ? version->loader().value_or("") : client);
    std::string game = trim_blanks(version->version().value_or(""));
    // The install runs before the version is changed, so a failed install leaves the version as it
    // was.
    InstalledComponent component =
        install_component(loader_id, game, version->loader_version(), op, true);
    std::string build_id = version->version_id().empty() ? version->id() : version->version_id();
    auto loader = loader_for(component.kind);
    // The build folder is taken before the version gets its path, and the same hold is handed to
    // the save below.
    const BuildFolder folder = loader->_hold_build_folder(*version, game_folder(build_id), op);
    version->set_path(folder.path.string());
    fill_component(*version, component, op);
    loader->_save_into_build_folder(*version, folder);
    return version;
}

InstalledComponent InstalledComponentsService::install_profile_component(
    const std::shared_ptr<Version>& version, const std::string& loader_id,
    const std::string& minecraft_version, const std::optional<std::string>& loader_version,
    const InstallOperation& op) {
    InstalledComponent component =
        install_component(loader_id, minecraft_version, loader_version, op, true);
    // Unlike install_game_build, this takes no build folder and leaves the version's path alone;
    // the version is saved through its own save().
    fill_component(*version, component, op);
    version->save();
    return component;
}

// Writes the component into the version without saving; both callers save afterwards.
void InstalledComponentsService::fill_component(Version& version,
                                                const InstalledComponent& component,
                                                const InstallOperation& op) const {
    version.set_version(component.minecraft_version.value_or(component.version_id));
    // The loader field receives the component id, and list_installed relies on that when it works
    // out which builds use a component.
    version.set_loader(component.version_id);
    version.set_client(component.loader_name);
    version.set_loader_version(component.loader_version);
    // Finding Java is best effort: a failure is logged, and the fields set above stay.
    try {
        std::string game =
            component.minecraft_version.value_or(version.version().value_or(component.version_id));
        auto java = loader_for(component.kind)->get_version_java_path(game, op);
        if (java) {
            // An option can only be set on a JSON object, so options of another type are replaced
            // by an empty object first.
            if (!version.options().is_object()) version.set_options(Version::Json::object());
            version.set_option("executablePath", java->string());
        }
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Unable to resolve Java runtime path for {}: {}",
                                    component.version_id, e.what()));
    }
}

fs::path InstalledComponentsService::game_folder(const std::string& version_id) const {
    std::string id = trim_blanks(version_id);
    if (id.empty()) throw InvalidArgument("Game version id is required");
    // Validated before joining, because joining an absolute path would drop _games_dir altogether.
    return _games_dir / validated_version_id(id);
}

// Same path as game_folder, but the folder is created as well.
fs::path InstalledComponentsService::game_path(const std::string& version_id) const {
    fs::path path = game_folder(version_id);
    ensure_directory(path);
    return path;
}

// Builds the id from the texts alone, without looking at the disk, in the forms classify takes
// apart: Forge "47.2.0" on "1.20.1" gives "1.20.1-forge-47.2.0", and Fabric "0.15.11" gives
// "fabric-loader-0.15.11-1.20.1".
std::optional<std::string> InstalledComponentsService::expected_component_id(
    const std::string& loader_id, const std::string& minecraft_version,
    const std::optional<std::string>& loader_version) {
    std::string id = normalize_loader_id(loader_id);
    std::string game = trim_blanks(minecraft_version);
    std::string loader = trim_blanks(loader_version.value_or(""));
    // The game version is required even for NeoForge, whose id does not contain it.
    if (game.empty()) return std::nullopt;
    if (id == "minecraft") return game;
    // Without a loader version the id of a mod loader cannot be known in advance, so the result is
    // nothing.
    if (loader.empty()) return std::nullopt;
    if (id == "neoforge") return "neoforge-" + loader;
    if (id == "forge") return game + "-forge-" + loader;
    if (id == "quilt" || id == "fabric") return id + "-loader-" + loader + "-" + game;
    return std::nullopt;
}

}  // namespace zv
