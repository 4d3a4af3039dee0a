/*
 * Turns raw pack maps into ids, descriptions and placeholder builds, and filters and searches
 * lists of local builds. The pack id ties the parts together: the text from pack_id can go to
 * build_stub, find_local and the pending set. Nothing is kept between calls; the two pending
 * functions change only the set handed to them.
 */
#include "launcher/core/api/didezuvivo_catalog_service.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/domain/version.h"
#include "launcher/service_json.h"

namespace zv {

namespace {

using Json = DidezUvivoCatalogService::Json;
using service_json::as_text;
using service_json::first_text;
using service_json::member;

}  // namespace

DidezUvivoCatalogService::Builds DidezUvivoCatalogService::filter_local_versions(
    const Builds& versions, bool show_didezuvivo) {
    Builds kept;
    for (const auto& version : versions) {
        // Null entries are dropped, so each pointer in the result can be dereferenced.
        if (!version) continue;
        if (!version->is_didezuvivo() || show_didezuvivo || version->is_home_pinned())
            kept.push_back(version);
    }
    return kept;
}

std::string DidezUvivoCatalogService::pack_id(const Json& pack) {
    const Json& client = member(pack, "client");
    return first_text({{&client, "id"}, {&pack, "slug"}, {&pack, "name"}, {&client, "ver_id"}});
}

std::string DidezUvivoCatalogService::pack_description(const Json& pack) {
    const Json& client = member(pack, "client");
    return first_text({{&pack, "description"},
                       {&pack, "summary"},
                       {&pack, "short_description"},
                       {&client, "description"},
                       {&client, "summary"},
                       {&client, "short_description"}});
}

std::shared_ptr<Version> DidezUvivoCatalogService::build_stub(const Json& pack,
                                                              std::string_view pack_id) {
    const Json& client = member(pack, "client");
    const std::string id(pack_id);
    std::string name;
    // The first name that still has text after trimming wins: a title of blanks with client.name "
    // Sky " gives "Sky". The pack's own name comes last, and the id stands in when all three are
    // blank.
    for (const Json* value :
         {&member(pack, "title"), &member(client, "name"), &member(pack, "name")}) {
        name = trim_blanks(as_text(*value));
        if (!name.empty()) break;
    }
    if (name.empty()) name = trim_blanks(id);
    Json image = member(pack, "image");
    // Only null or an empty string gives way to the client's image; a string of blanks is kept as
    // it is.
    if (image.is_null() || (image.is_string() && image.get_ref<const std::string&>().empty()))
        image = member(client, "image");
    Json record = Json::object();
    // The id goes untrimmed under "version", "id" and "remote_pack_id"; only its use as a fallback
    // name is trimmed.
    record["name"] = name;
    record["version"] = id;
    record["client"] = "DidezUvivo";
    record["id"] = id;
    record["image"] = image;
    record["is_remote"] = true;
    record["remote_pack_id"] = id;
    record["description"] = pack_description(pack);
    return Version::create(id, record);
}

std::set<std::string> DidezUvivoCatalogService::local_pack_ids(const Builds& versions) {
    std::set<std::string> ids;
    for (const auto& version : versions) {
        if (!version || !version->is_didezuvivo()) continue;
        std::string id = version->id();
        if (!id.empty()) ids.insert(std::move(id));
    }
    return ids;
}

std::shared_ptr<Version> DidezUvivoCatalogService::find_local(const Builds& versions,
                                                              std::string_view pack_id) {
    for (const auto& version : versions)
        if (version && version->is_didezuvivo() && version->id() == pack_id) return version;
    return nullptr;
}

void add_pending_pack_id(std::set<std::string>& ids, std::string_view pack_id) {
    std::string id = trim_blanks(pack_id);
    if (!id.empty()) ids.insert(std::move(id));
}

void remove_pending_pack_id(std::set<std::string>& ids, std::string_view pack_id) {
    // Trimmed the same way as on adding, so " a " removes the entry stored as "a"; erasing an id
    // that is not in the set does nothing.
    std::string id = trim_blanks(pack_id);
    if (!id.empty()) ids.erase(id);
}

}  // namespace zv
