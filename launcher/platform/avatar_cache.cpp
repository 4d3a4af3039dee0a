/*
 * Serves player avatars from a disk cache and fills that cache from the configured services. The
 * path and age of a picture come from its file alone, so what an earlier run stored is found
 * again. cached looks only at the disk, ensure_cached may block on the network, and prefetch runs
 * ensure_cached on a background thread and hands the result to the waiting callbacks. The state
 * under _mutex serves only prefetch and its thread, which use it to share one download per player
 * and to space out retries.
 */
#include "launcher/platform/avatar_cache.h"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/background.h"
#include "base/digest.h"
#include "base/text.h"
#include "launcher/platform/logger.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// An empty file counts as no picture, so it is fetched again instead of being shown.
bool usable(const fs::path& file) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which would pass the test for > 0,
    // so the error code has to be checked after it.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

bool fresh(const fs::path& file) {
    std::error_code ec;
    auto modified = fs::last_write_time(file, ec);
    // A file whose time cannot be read counts as stale, which leads to a new download.
    if (ec) return false;
    return fs::file_time_type::clock::now() - modified <= AVATAR_FRESH_FOR;
}

std::string fill_pattern(std::string pattern, const std::string& identifier) {
    auto replace = [&pattern](std::string_view key, const std::string& value) {
        // Each search starts again at the front of the pattern. This ends only because no inserted
        // value contains a placeholder: percent_encode turns a name like "{size}" into
        // "%7Bsize%7D".
        for (auto at = pattern.find(key); at != std::string::npos; at = pattern.find(key)) {
            pattern.replace(at, key.size(), value);
        }
    };
    replace("{identifier}", percent_encode(identifier));
    replace("{size}", std::to_string(AVATAR_SIZE));
    return pattern;
}

}  // namespace

std::string percent_encode(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values, which
    // a plain char can hold for non-ASCII text.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9".
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Gives the one form of a name that the file name, the request and the bookkeeping share. A blank
// name stands for the default avatar, and trimming a trimmed name again changes nothing.
std::string avatar_identifier(const std::string& name) {
    std::string trimmed = trim_blanks(name);
    if (trimmed.empty()) return std::string(DEFAULT_AVATAR_IDENTIFIER);
    return trimmed;
}

// Hashing lets a name with any characters become a valid file name; the first 16 hex digits keep
// 64 bits of the digest.
fs::path avatar_cache_file(const fs::path& app_state_dir, const std::string& name) {
    std::string digest = digest_hex(DigestAlgorithm::sha1, avatar_identifier(name));
    return app_state_dir / "cache" / "avatars" / (digest.substr(0, 16) + ".png");
}

AvatarCache::AvatarCache(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http,
                         Clock clock)
    : _endpoints(std::move(endpoints)), _http(std::move(http)), _clock(std::move(clock)) {
    if (!_clock) {
        // The steady clock does not jump when the system time is set, so the retry interval holds.
        _clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

AvatarCache::~AvatarCache() = default;

namespace {
// Stops a transfer whose reply is not a picture or grows past the cap.
struct AvatarRefused {};
}  // namespace

// The two stream callbacks stop a transfer by throwing AvatarRefused, which is caught here and
// becomes an empty result just like a network error. The caller then moves on to the next service.
std::optional<std::string> AvatarCache::fetch(std::size_t service, const std::string& path) {
    const std::string url = _endpoints.avatar_bases[service] + path;
    if (!_http) return std::nullopt;
    // The client is shared: the avatar User-Agent and time-outs travel with each request.
    net::Request request = net::make_request(url);
    request.headers = {{"User-Agent", std::string(AVATAR_USER_AGENT)}};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(AVATAR_TIMEOUT);
    request.timeouts = net::Timeouts{timeout, timeout, timeout};
    std::string body;
    try {
        _http->stream(
            request,
            [](const net::ResponseHead& head) {
                // Only the start of the type is compared, so "Image/PNG; q=1" passes as well.
                std::string type = ascii_lower(head.header("Content-Type").value_or(""));
                if (head.status != 200 || !type.starts_with("image/")) throw AvatarRefused{};
            },
            [&body](std::string_view piece) {
                // A picture larger than this is not an avatar; refusing it keeps memory bounded.
                if (body.size() + piece.size() > AVATAR_MAX_BYTES) throw AvatarRefused{};
                body.append(piece);
            });
    } catch (const AvatarRefused&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        Logger::debug(fmt::format("Avatar request failed: {} ({})", url, e.what()));
        return std::nullopt;
    }
    // An empty body must not be stored: usable would reject the file later.
    if (body.empty()) return std::nullopt;
    return body;
}

// Returns a file path when there is a picture on disk, otherwise a service URL, so callers must
// accept both. A fresh file ends the call without a request.
std::string AvatarCache::ensure_cached(const fs::path& app_state_dir, const std::string& name) {
    const std::string identifier = avatar_identifier(name);
    const fs::path file = avatar_cache_file(app_state_dir, identifier);
    if (usable(file) && fresh(file)) return file.string();
    std::string url;
    // avatar_bases and avatar_paths run in parallel: one index names one service in both.
    for (std::size_t service = 0; service < _endpoints.avatar_bases.size(); ++service) {
        std::string path = fill_pattern(_endpoints.avatar_paths[service], identifier);
        url = _endpoints.avatar_bases[service] + path;
        auto body = fetch(service, path);
        if (!body) continue;
        try {
            atomic_write_text(file, *body);
            return file.string();
        } catch (const std::exception& e) {
            Logger::debug(fmt::format("Unable to cache avatar '{}': {}", file.string(), e.what()));
            // The picture exists but could not be stored, so the caller gets the address of the
            // service that just answered.
            return url;
        }
    }
    // With every service failed, a stale picture is still preferred to a URL; without one, the
    // address tried last is returned.
    if (usable(file)) return file.string();
    return url;
}

std::optional<std::string> AvatarCache::cached(const fs::path& app_state_dir,
                                               const std::string& name, bool allow_stale) const {
    const fs::path file = avatar_cache_file(app_state_dir, name);
    if (usable(file) && (allow_stale || fresh(file))) return file.string();
    return std::nullopt;
}

// Returns true only when this call started a download. With a fresh file on_ready is not called;
// while a download is running it joins the queue, although the result is false.
bool AvatarCache::prefetch(const fs::path& app_state_dir, const std::string& name,
                           std::function<void(const std::string&)> on_ready) {
    const std::string identifier = avatar_identifier(name);
    const fs::path file = avatar_cache_file(app_state_dir, identifier);
    if (usable(file) && fresh(file)) return false;
    {
        std::lock_guard lock(_mutex);
        // Checked before the interval: a running download has just set _last_started, so the
        // interval test would turn away callers who should wait for it.
        if (_running.contains(identifier)) {
            if (on_ready) _waiting[identifier].push_back(std::move(on_ready));
            return false;
        }
        // Refused without a callback: answering would redraw and ask again at once.
        const double now = _clock();
        // The interval counts from the start of the last attempt: after a start at second 100, a
        // call at 699 is refused and one at 700 goes ahead.
        auto last = _last_started.find(identifier);
        if (last != _last_started.end() &&
            now - last->second < static_cast<double>(AVATAR_RETRY_INTERVAL.count())) {
            return false;
        }
        _last_started[identifier] = now;
        if (on_ready) _waiting[identifier].push_back(std::move(on_ready));
        _running.insert(identifier);
    }
    // The captured shared pointer keeps the cache alive until the download ends, so the object
    // must be owned by a std::shared_ptr.
    run_detached("avatar-fetch", [self = shared_from_this(), app_state_dir, identifier] {
        std::optional<std::string> result;
        try {
            result = self->ensure_cached(app_state_dir, identifier);
        } catch (const std::exception& e) {
            Logger::debug(fmt::format("Avatar download failed for '{}': {}", identifier, e.what()));
        }
        std::vector<std::function<void(const std::string&)>> callbacks;
        {
            // Ending the run and taking its callbacks happen under one lock, so no caller can
            // queue behind a finished download. The callbacks run after the lock is released, so
            // they may call prefetch again without a deadlock.
            std::lock_guard lock(self->_mutex);
            self->_running.erase(identifier);
            callbacks = std::move(self->_waiting[identifier]);
            self->_waiting.erase(identifier);
        }
        if (!result)
            return;  // the waiting callbacks are dropped, as a failed lookup answers nothing
        for (auto& callback : callbacks) {
            try {
                callback(*result);
            } catch (...) {
                // A caller's callback failing must not end the others.
            }
        }
    });
    return true;
}

}  // namespace zv
