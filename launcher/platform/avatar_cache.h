#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/platform/system_service.h"

namespace zv {

namespace net {
class HttpClient;
}

// Player avatars: three services tried in order, one cached picture per player, one download
// per player at a time. Shared with its download threads; thread-safe.
class AvatarCache : public std::enable_shared_from_this<AvatarCache> {
public:
    // `http`: the program's one client, shared; without one nothing is fetched.
    AvatarCache(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http);
    ~AvatarCache();

    std::string ensure_cached(const std::filesystem::path& app_state_dir, const std::string& name);
    std::optional<std::string> cached(const std::filesystem::path& app_state_dir,
                                      const std::string& name, bool allow_stale) const;
    bool prefetch(const std::filesystem::path& app_state_dir, const std::string& name,
                  std::function<void(const std::string&)> on_ready);

private:
    // The body of a good answer, or nothing.
    std::optional<std::string> fetch(std::size_t service, const std::string& path);

    net::Endpoints _endpoints;
    std::shared_ptr<const net::HttpClient> _http;
    std::mutex _mutex;  // guards the two below
    std::set<std::string> _running;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> _waiting;
};

// Percent-encodes every character but the unreserved ones ("/" included).
std::string percent_encode(const std::string& text);

}  // namespace zv
