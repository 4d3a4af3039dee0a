/*
 * Builds the addresses of Modrinth requests and reads the answers as JSON. The public calls only
 * assemble a path and parameters; request joins them to the base address, sets the time-outs,
 * sends, and checks the status before parsing. Identifiers go through path_segment and parameters
 * through form encoding, so a caller's text stays one segment or one value.
 */
#include "launcher/core/api/modrinth_api.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv {

namespace {

// Gives JSON text such as ["1.20.1","1.21"]. dump throws when a string is not valid UTF-8, so such
// a value fails before anything is sent.
std::string json_list(const std::vector<std::string>& values) {
    return nlohmann::json(values).dump();
}

}  // namespace

// A null client is replaced by one made for the same endpoints. Trailing slashes go because each
// request path begins with one: a base ending in "/v2//" is cut to "/v2", and "/search" then
// follows it directly. The empty test keeps back() off an empty string when the address is blank
// or only slashes.
ModrinthAPI::ModrinthAPI(std::shared_ptr<const net::HttpClient> http,
                         const net::Endpoints& endpoints)
    : _http(http ? std::move(http) : net::make_client(endpoints)),
      _base_url(trim_blanks(endpoints.modrinth_api)) {
    while (!_base_url.empty() && _base_url.back() == '/') _base_url.pop_back();
}

std::string ModrinthAPI::path_segment(std::string_view identifier) {
    // Dots are unreserved characters that percent-encoding normally leaves alone, so these two
    // names need their own case. A name like "a..b" is no dot segment and takes the usual way.
    if (identifier == ".") return "%2E";
    if (identifier == "..") return "%2E%2E";
    return net::url_escape(identifier);
}

ModrinthAPI::Json ModrinthAPI::request(const std::string& path, const Query& query) const {
    std::string url = _base_url + path;
    if (!query.empty()) url += "?" + net::form_encode(query);
    net::Request request = net::make_request(std::move(url));
    net::Timeouts timeouts;
    timeouts.connect = CONNECT_TIMEOUT;
    timeouts.read = READ_TIMEOUT;
    request.timeouts = timeouts;
    net::Response response = _http->send(request);
    // Must come before json(): otherwise an error answer with a JSON body would be returned as if
    // it were the result.
    response.raise_for_status();
    return response.json();
}

ModrinthAPI::Json ModrinthAPI::search_modpacks(std::string_view query, int offset,
                                               int limit) const {
    // The fixed facet limits the hits to modpacks. search_mods adds no such limit itself, so its
    // caller has to put the project type into the facets.
    return request("/search", {{"query", std::string(query)},
                               {"facets", R"([["project_type:modpack"]])"},
                               {"index", "relevance"},
                               {"offset", std::to_string(offset)},
                               {"limit", std::to_string(limit)}});
}

ModrinthAPI::Json ModrinthAPI::search_mods(std::string_view query, std::string_view facets,
                                           int offset, int limit) const {
    Query parameters = {{"query", std::string(query)},
                        {"index", "relevance"},
                        {"offset", std::to_string(offset)},
                        {"limit", std::to_string(limit)}};
    if (!facets.empty()) parameters.emplace_back("facets", std::string(facets));
    return request("/search", parameters);
}

ModrinthAPI::Json ModrinthAPI::get_modpack(std::string_view modpack_id) const {
    return request("/project/" + path_segment(modpack_id));
}

ModrinthAPI::Json ModrinthAPI::get_mod(std::string_view mod_id) const {
    // Same address as get_modpack: neither call checks which kind of project comes back.
    return request("/project/" + path_segment(mod_id));
}

ModrinthAPI::Json ModrinthAPI::get_versions(std::string_view modpack_id) const {
    return request("/project/" + path_segment(modpack_id) + "/version");
}

ModrinthAPI::Json ModrinthAPI::get_mod_versions(std::string_view mod_id,
                                                const std::vector<std::string>& game_versions,
                                                const std::vector<std::string>& loaders) const {
    Query parameters;
    // An empty list would otherwise go out as the text [], a filter with no values instead of no
    // filter.
    if (!game_versions.empty()) parameters.emplace_back("game_versions", json_list(game_versions));
    if (!loaders.empty()) parameters.emplace_back("loaders", json_list(loaders));
    return request("/project/" + path_segment(mod_id) + "/version", parameters);
}

ModrinthAPI::Json ModrinthAPI::get_version(std::string_view modpack_id,
                                           std::string_view version_id) const {
    return request("/project/" + path_segment(modpack_id) + "/version/" + path_segment(version_id));
}

ModrinthAPI::Json ModrinthAPI::get_version_by_id(std::string_view version_id) const {
    return request("/version/" + path_segment(version_id));
}

}  // namespace zv
