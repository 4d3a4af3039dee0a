#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

class Version;

// The rules on maker packs that the screens share: which builds to list, the id and
// description of a pack, and a placeholder build for a pack that is not installed. Stateless.
class DidezUvivoCatalogService {
public:
    using Json = nlohmann::ordered_json;
    using Builds = std::vector<std::shared_ptr<Version>>;

    // The builds in order, maker packs only when shown or pinned to the home page.
    static Builds filter_local_versions(const Builds& versions, bool show_didezuvivo);
    // The id the screens show and pass on: client.id, slug, name, client.ver_id (first
    // non-blank text, trimmed); "" when none.
    static std::string pack_id(const Json& pack);
    // The first non-blank of "description", "summary", "short_description", then the same in
    // the client map; "" when none.
    static std::string pack_description(const Json& pack);
    // An unsaved remote build standing for a pack that is not installed.
    static std::shared_ptr<Version> build_stub(const Json& pack, std::string_view pack_id);
    // The non-empty ids of the maker pack builds.
    static std::set<std::string> local_pack_ids(const Builds& versions);
    // The first maker pack build whose id is exactly `pack_id`, or null.
    static std::shared_ptr<Version> find_local(const Builds& versions, std::string_view pack_id);
};

// The set of pack ids whose first install runs. An id is trimmed; an empty one is ignored.
void add_pending_pack_id(std::set<std::string>& ids, std::string_view pack_id);
void remove_pending_pack_id(std::set<std::string>& ids, std::string_view pack_id);

}  // namespace zv
