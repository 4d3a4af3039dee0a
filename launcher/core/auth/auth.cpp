/*
 * Keeps stored Microsoft accounts usable: a profile is judged from its JSON, then returned as it
 * is, marked as needing a new sign-in, or renewed with its refresh token. The lookups by key and
 * by default and the sweep over all accounts go through ensure_profile_authorized, which hands a
 * stale profile to refresh_access_token. That method reads the store again under _refresh_mutex,
 * trades the refresh token for new tokens, has _profile_builder make a record of them and saves
 * it. A failed refresh gives back the older profile, marked only when the token endpoint rejected
 * the token.
 */
#include "launcher/core/auth/auth.h"

#include <thread>

#include <fmt/format.h>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/auth_host.h"
#include "launcher/core/auth/auth_text.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"

namespace zv {

using Json = Auth::Json;

namespace {

constexpr std::string_view ENC_PREFIX = "enc::";

// A missing key and a value of another type both read as empty, so callers have one case to test
// instead of an exception to catch.
std::string text_of(const Json& profile, const char* key) {
    auto it = profile.find(key);
    if (it == profile.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// One prefixed token of the two is enough. Such a token cannot be sent to a service, so the
// profile is sent back to sign-in with DECRYPTION_FAILED_REASON.
bool has_enc_token(const Json& profile) {
    return text_of(profile, "access_token").starts_with(ENC_PREFIX) ||
           text_of(profile, "refresh_token").starts_with(ENC_PREFIX);
}

bool usable_access_token(const Json& profile) {
    std::string token = text_of(profile, "access_token");
    return !token.empty() && !token.starts_with(ENC_PREFIX);
}

// Reads a loosely typed flag: absent, null, 0, an empty string and an empty container are false.
// Any non-empty string is true, even the text "false".
bool truthy(const Json& profile, const char* key) {
    auto it = profile.find(key);
    if (it == profile.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    if (it->is_number()) return it->get<double>() != 0;
    return !it->empty();
}

// A reason already stored wins, so marking a profile again keeps its first cause. The last
// fallback is reached when the flag is set, a plain refresh token exists and no reason was
// recorded.
std::string reauth_reason(const Json& profile) {
    std::string stored = trim_blanks(text_of(profile, "reauth_reason"));
    if (!stored.empty()) return stored;
    if (has_enc_token(profile)) return std::string(Profiles::DECRYPTION_FAILED_REASON);
    if (text_of(profile, "refresh_token").empty()) return "refresh_token_missing";
    return "reauth_required";
}

// Only the token endpoint itself saying the refresh token is dead marks the account; a
// transport failure (a TLS "certificate has expired") or a later step never does.
bool refresh_token_rejected(const std::exception& error) {
    // The context must stay equal to the one request_refreshed_tokens passes to the HTTP client;
    // if they differ, a dead refresh token no longer marks its account.
    const auto* status = dynamic_cast<const AuthServiceError*>(&error);
    if (status == nullptr || status->context() != "microsoft token refresh") return false;
    // The whole payload is searched as lower-case text, so a match counts in the error code as
    // well as in its description.
    std::string text = ascii_lower(status->payload().dump());
    return text.find("invalid_grant") != std::string::npos ||
           text.find("expired") != std::string::npos || text.find("revoked") != std::string::npos;
}

}  // namespace

// The client id and redirect URI are read from _options, not from the parameter, which is already
// moved from. This relies on _options being declared before them in the class.
Auth::Auth(std::shared_ptr<AuthHost> host, AuthOptions options)
    : _host(std::move(host)),
      _options(std::move(options)),
      _client_id(_options.client_id),
      _redirect_uri(_options.redirect_uri) {
    AuthHttpOptions http_options;
    http_options.sleep = _options.sleep;
    std::shared_ptr<net::HttpClient> client = _host->http();
    if (!client) client = net::make_client(_host->endpoints());
    _http = std::make_shared<AuthHttpClient>(std::move(client), std::move(http_options));
    // The clock captures this, which stays valid because the object cannot be copied or moved and
    // owns the builder.
    _profile_builder = std::make_unique<MinecraftProfileBuilder>(_http, _host->endpoints(),
                                                                 [this] { return epoch_now(); });
    _device_ui = std::make_unique<DeviceCodeUI>(_host);
}

// Defined here because the header only forward-declares DeviceCodeUI, and unique_ptr needs the
// complete type to delete it.
Auth::~Auth() = default;

// The steady clock has an arbitrary start, so only differences between two readings mean anything.
double Auth::monotonic_now() const {
    if (_options.monotonic) return _options.monotonic();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t Auth::epoch_now() const {
    return _options.epoch_clock ? _options.epoch_clock() : system_epoch_seconds();
}

// An injected sleep gets the whole delay in one call and does not look at the cancel token.
void Auth::pause(std::chrono::milliseconds delay, const CancelToken* cancel) const {
    if (_options.sleep) {
        _options.sleep(delay);
        return;
    }
    // Sliced, so a cancel from the dialog ends the wait at once.
    auto end = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < end) {
        if (cancel && cancel->cancelled()) return;
        // A wait of 250 ms sleeps about 100, 100 and 50 ms, testing the token before each slice.
        // Under 1 ms the rest rounds to zero and the loop simply tests the end again.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
}

bool Auth::is_offline_profile(const Json& profile) {
    if (!profile.is_object()) return false;
    return text_of(profile, "type") == "offline" ||
           text_of(profile, "access_token") == Profiles::OFFLINE_TOKEN ||
           text_of(profile, "refresh_token") == Profiles::OFFLINE_TOKEN;
}

// Looks at no clock: a stale access token alone never requires a sign-in. An online profile
// without a refresh token does, even while its access token is still fresh, since nothing could
// renew it later.
bool Auth::profile_requires_reauth(const Json& profile) {
    if (!profile.is_object() || profile.empty() || is_offline_profile(profile)) return false;
    if (truthy(profile, "reauth_required")) return true;
    if (has_enc_token(profile)) return true;
    return text_of(profile, "refresh_token").empty();
}

void Auth::enforce_auth_config() {
    auto config = _host->config();
    if (!config) return;
    for (const char* key : {"microsoft_client_id", "microsoft_redirect_url",
                            "microsoft_client_secret", "auth_prompt_mode"}) {
        // Each key has its own try, so one that cannot be removed does not keep the others.
        try {
            if (!config->contains(key)) continue;
            auto value = config->get(key, nullptr);
            if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
                continue;
            config->remove(key);
        } catch (const std::exception& e) {
            Logger::debug(fmt::format("Failed to delete legacy auth config key {}: {}", key,
                                      exception_text(e)));
        }
    }
}

// The copy is marked before the store is touched, so each failure below still returns a marked
// profile. With an empty key the mark lives only in the returned copy.
Json Auth::mark_profile(const Json& profile, const std::string& reason,
                        const std::string& store_key) {
    Json marked = profile.is_object() ? profile : Json::object();
    marked["reauth_required"] = true;
    marked["reauth_reason"] = reason;
    if (store_key.empty()) return marked;
    try {
        auto profiles = _host->profiles();
        if (!profiles) return marked;
        ActionResult result = profiles->edit_profile(
            store_key, Json{{"reauth_required", true}, {"reauth_reason", reason}});
        if (!result.status) return marked;
        Json stored = profiles->get_profile(store_key);
        return stored.empty() ? marked : stored;
    } catch (const std::exception&) {
        return marked;
    }
}

// The sign-in test comes before the freshness test, so a profile lacking a refresh token is marked
// rather than returned as fresh. An explicitly empty store_key is kept and does not fall back to
// "name".
Json Auth::ensure_profile_authorized(const Json& profile, std::optional<std::string> store_key) {
    if (!profile.is_object() || profile.empty() || is_offline_profile(profile)) return profile;
    std::string key = store_key ? *store_key : text_of(profile, "name");
    if (profile_requires_reauth(profile)) return mark_profile(profile, reauth_reason(profile), key);
    if (usable_access_token(profile) &&
        MinecraftProfileBuilder::is_token_fresh(profile, epoch_now()))
        return profile;
    return refresh_access_token(profile, false, key);
}

nlohmann::json Auth::request_refreshed_tokens(const std::string& refresh_token) {
    nlohmann::json reply = _http->post_form_json(token_url(),
                                                 {{"client_id", _client_id},
                                                  {"refresh_token", refresh_token},
                                                  {"grant_type", "refresh_token"},
                                                  {"scope", std::string(auth::MICROSOFT_SCOPE)}},
                                                 "microsoft token refresh");
    if (auto it = reply.find("access_token");
        it == reply.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw AuthFlowError("Refresh response missing access_token: " + masked_text(reply));
    }
    auto sent = reply.find("refresh_token");
    // The service may leave out a new refresh token. The one just used then stays in force;
    // dropping it would force a new sign-in next time.
    if (sent == reply.end() || sent->is_null()) reply["refresh_token"] = refresh_token;
    return reply;
}

// Tests the caller's copy without the lock, then the stored copy under it. `force` skips both
// freshness tests, but not the tests for a required sign-in.
Json Auth::refresh_access_token(const Json& profile, bool force,
                                std::optional<std::string> store_key) {
    if (!profile.is_object() || profile.empty() || is_offline_profile(profile)) return profile;
    std::string key = store_key ? *store_key : text_of(profile, "name");
    if (profile_requires_reauth(profile)) return mark_profile(profile, reauth_reason(profile), key);
    if (!force && usable_access_token(profile) &&
        MinecraftProfileBuilder::is_token_fresh(profile, epoch_now()))
        return profile;
    enforce_auth_config();

    // Held through the request and the save, so a waiting thread finds the new tokens in the store
    // instead of spending the same refresh token again.
    std::lock_guard lock(_refresh_mutex);
    // The caller's copy may be older than the store's. It serves only when there is no key or
    // store, or the read fails or finds nothing.
    Json current = profile;
    auto profiles = _host->profiles();
    if (!key.empty() && profiles) {
        try {
            Json stored = profiles->get_profile(key);
            if (!stored.empty()) current = std::move(stored);
        } catch (const std::exception&) {
        }
    }
    // Another thread may have refreshed it while this one waited.
    if (!force && usable_access_token(current) &&
        MinecraftProfileBuilder::is_token_fresh(current, epoch_now()))
        return current;
    if (profile_requires_reauth(current)) return mark_profile(current, reauth_reason(current), key);
    std::string refresh_token = text_of(current, "refresh_token");
    if (refresh_token.empty()) refresh_token = text_of(profile, "refresh_token");
    // The stored copy can be an offline profile although the caller's was not.
    // profile_requires_reauth answers false for it, so its placeholder token is stopped here
    // before it is sent.
    if (refresh_token.empty() || refresh_token == Profiles::OFFLINE_TOKEN)
        return mark_profile(current, "refresh_token_missing", key);

    try {
        nlohmann::json tokens = request_refreshed_tokens(refresh_token);
        Json record = _profile_builder->build(_client_id, tokens);
        // Written out explicitly so that the saved record carries values to replace an earlier
        // mark.
        record["reauth_required"] = false;
        record["reauth_reason"] = nullptr;
        if (key.empty()) return record;
        if (!profiles) throw AuthFlowError("Unable to save refreshed profile");
        ActionResult result = profiles->edit_profile(key, record);
        if (!result.status) {
            throw AuthFlowError(result.text.empty() ? "Unable to save refreshed profile"
                                                    : result.text);
        }
        return profiles->get_profile(key);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Error refreshing access token: {}", e.what()));
        if (refresh_token_rejected(e)) return mark_profile(current, "refresh_token_invalid", key);
        // A network failure, a failed profile step or a refused save leaves the account unmarked,
        // so a later call can try again.
        return current;
    }
}

std::optional<Json> Auth::get_default_profile_data() {
    try {
        auto profiles = _host->profiles();
        if (!profiles) return std::nullopt;
        auto found = profiles->get_default_profile_with_key();
        if (!found) return std::nullopt;
        // The store's own key is passed on, so a save does not depend on the profile's "name".
        return ensure_profile_authorized(found->second, found->first);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Error getting default profile data: {}", e.what()));
        return std::nullopt;
    }
}

std::optional<Json> Auth::get_profile_data(const std::string& profile_key) {
    try {
        auto profiles = _host->profiles();
        // Thrown inside the try, so a missing store is logged and answered like any other error.
        if (!profiles) throw StateError("No profile store");
        Json profile = profiles->get_profile(profile_key);
        if (profile.empty()) return profile;
        return ensure_profile_authorized(profile, profile_key);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Error getting profile data for {}: {}", profile_key, e.what()));
        return std::nullopt;
    }
}

void Auth::refresh_all_online_profiles() {
    // One deadline, set before the store is read and alive until return, covers the whole loop; it
    // does not start anew for each account.
    AuthDeadline bound(std::chrono::steady_clock::now() +
                       std::chrono::seconds(auth::STARTUP_REFRESH_LIMIT_SEC));
    Json all;
    try {
        auto profiles = _host->profiles();
        if (!profiles) throw StateError("No profile store");
        all = profiles->get_all_profiles();
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Error loading profiles for auth refresh: {}", e.what()));
        return;
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        const Json& profile = it.value();
        if (!profile.is_object() || profile.empty() || is_offline_profile(profile)) continue;
        try {
            // The returned profile is dropped, because what counts here is what the call saves.
            // The loop runs over its own copy of the profiles, so those saves cannot disturb the
            // iteration.
            ensure_profile_authorized(profile, it.key());
        } catch (const std::exception& e) {
            Logger::error(
                fmt::format("Error refreshing profile auth for {}: {}", it.key(), e.what()));
        }
    }
}

}  // namespace zv
