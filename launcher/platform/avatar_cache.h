#pragma once

#include <chrono>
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

// A player whose avatar could not be fetched is asked for again only after this long: the
// fetch reports back either way, and the redraw that report causes asks again.
inline constexpr std::chrono::seconds AVATAR_RETRY_INTERVAL{600};

// Player avatars: three services tried in order, one cached picture per player, one download
// per player at a time and at most one per AVATAR_RETRY_INTERVAL. Shared with its download
// threads; thread-safe.
class AvatarCache : public std::enable_shared_from_this<AvatarCache> {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    // `http`: the program's one client, shared; without one nothing is fetched.
    AvatarCache(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http,
                Clock clock = nullptr);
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
    Clock _clock;
    std::mutex _mutex;  // guards the three below
    std::map<std::string, double> _last_started;
    std::set<std::string> _running;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> _waiting;
};

// Percent-encodes every character but the unreserved ones ("/" included).
std::string percent_encode(const std::string& text);

}  // namespace zv
