/*
 * Holds what the loader families have in common: choosing among listed builds, looking up a family
 * by id, and helpers for checking version texts and fetching service JSON. The two ModLoader
 * methods here work on the listing that a family supplies through list_loader_versions.
 */
#include "gamelib/mod_loader.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/path_safety.h"
#include "gamelib/errors.h"
#include "gamelib/mod_loader_families.h"
#include "gamelib/outside_json.h"
#include "gamelib/session.h"

namespace zv::gamelib {

using nlohmann::json;

std::string ModLoader::get_latest_loader_version(const std::string& game_version,
                                                 const GameSession& session) const {
    // One listing: the first stable build, else the newest of all.
    auto all = list_loader_versions(game_version, session);
    // The listing is newest first, so the first stable hit is the newest: for 3-beta, 2, 1 the
    // answer is 2.
    for (const auto& entry : all)
        if (entry.stable) return entry.version;
    if (!all.empty()) return all.front().version;
    throw VersionNotFound(get_name() + " for " + game_version);
}

std::vector<std::string> ModLoader::get_loader_versions(const std::string& game_version,
                                                        bool stable_only,
                                                        const GameSession& session) const {
    std::vector<std::string> versions;
    // The listing is a temporary that lives until the loop ends, so its texts can be moved out.
    for (auto& entry : list_loader_versions(game_version, session))
        if (!stable_only || entry.stable) versions.push_back(std::move(entry.version));
    return versions;
}

std::vector<std::string> get_mod_loader_ids() { return {"fabric", "forge", "neoforge", "quilt"}; }

std::shared_ptr<const ModLoader> get_mod_loader(const std::string& id) {
    // Built once, before any caller can share them; never destroyed under live threads.
    static const auto* families = new std::vector<std::shared_ptr<const ModLoader>>{
        make_fabric_loader(), make_forge_loader(), make_neoforge_loader(), make_quilt_loader()};
    for (const auto& family : *families)
        if (family->get_id() == id) return family;
    throw InvalidArgument("Unknown mod loader: " + id);
}

// Callers run this before a version goes into an id, a path or a request.
void check_version_part(const std::string& value, const std::string& label) {
    if (value.empty()) throw InvalidArgument(label + " is required");
    // One safe name (no separator, "." or "..") that is no drive and holds no control character.
    bool ok = is_safe_name(value);
    // The unsigned type matters: as signed chars, UTF-8 bytes above 0x7f would be negative and
    // count as control characters.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || c == ':') ok = false;
    if (!ok) throw InvalidArgument("Invalid " + label + ": " + value);
}

std::string service_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

json fetch_loader_json(const std::string& url, const GameSession& session, bool missing_ok) {
    net::Response reply = session.client->get(url);
    // This must come before raise_for_status, which throws for a 404. The nullptr becomes a JSON
    // null.
    if (missing_ok && reply.status == 404) return nullptr;
    reply.raise_for_status();
    return parse_outside_json(reply.body, "Loader service answer " + url);
}

}  // namespace zv::gamelib
