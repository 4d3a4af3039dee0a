#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

namespace net {
class HttpClient;
struct Endpoints;
}  // namespace net

// Read-only client of the Modrinth web API v2. Every call sends one GET, blocks until the answer
// and returns the decoded JSON body; nothing is retried and every failure of the HTTP client
// (status, transport, time-out, a body that is not JSON) reaches the caller unchanged. Holds
// only its address and client; thread-safe.
class ModrinthAPI {
public:
    using Json = nlohmann::json;

    static constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
    static constexpr std::chrono::seconds READ_TIMEOUT{20};

    // The API's base address is `endpoints.modrinth_api` (its path ends in "/v2").
    ModrinthAPI(std::shared_ptr<const net::HttpClient> http, const net::Endpoints& endpoints);

    const std::string& base_url() const noexcept { return _base_url; }

    Json search_modpacks(std::string_view query = {}, int offset = 0, int limit = 20) const;
    // "facets" is sent only when `facets` is not empty.
    Json search_mods(std::string_view query = {}, std::string_view facets = {}, int offset = 0,
                     int limit = 20) const;
    Json get_modpack(std::string_view modpack_id) const;
    Json get_mod(std::string_view mod_id) const;
    Json get_versions(std::string_view modpack_id) const;
    // Each list goes as a JSON array text, and only when it is not empty.
    Json get_mod_versions(std::string_view mod_id,
                          const std::vector<std::string>& game_versions = {},
                          const std::vector<std::string>& loaders = {}) const;
    Json get_version(std::string_view modpack_id, std::string_view version_id) const;
    Json get_version_by_id(std::string_view version_id) const;

    // One identifier as exactly one path segment: percent-encoded, with a lone "." or ".."
    // encoded as well so that no client folds it away.
    static std::string path_segment(std::string_view identifier);

private:
    using Query = std::vector<std::pair<std::string, std::string>>;
    Json request(const std::string& path, const Query& query = {}) const;

    std::shared_ptr<const net::HttpClient> _http;
    std::string _base_url;
};

}  // namespace zv
