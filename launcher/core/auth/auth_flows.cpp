/*
 * Runs an interactive Microsoft sign-in up to the stored account, either in a browser with a
 * loopback redirect or by polling with a device code. Both entry points go through run_auth_flow,
 * which holds _signin_mutex for the whole flow, falls back to the device code when the browser way
 * cannot start, and hands any other exception to report_failure. Each flow obtains tokens, has
 * _profile_builder make a record of them, stores it and sets "ok" last. end_sign_in cuts in from
 * another thread: it sets _ended and, under _active_mutex, stops the receiver or cancel token the
 * running flow has registered.
 */
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/digest.h"
#include "base/exception_text.h"
#include "base/random.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/auth_host.h"
#include "launcher/core/auth/auth_text.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/core/auth/oauth_loopback_receiver.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/profiles.h"

namespace zv {

using Json = Auth::Json;

namespace {

// What the player is told of a service's answer that lacks what the sign-in needs, and of an
// account the store could not keep.
constexpr char INCOMPLETE_REPLY[] = "network_error_invalid_reply";
constexpr char NOT_SAVED[] = "microsoft_auth_not_saved";

// A poll answered with an error the flow does not know: a service error with its own words.
class AuthPollFailed : public AuthServiceError {
public:
    // The type stays an AuthServiceError, so shown_failure can judge it by status and payload,
    // while the overridden what() gives the log the poll's own wording.
    AuthPollFailed(const std::string& message, long status, nlohmann::json payload, std::string url)
        : AuthServiceError("microsoft device code poll", status, std::move(payload),
                           std::move(url)),
          _message(message) {}
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

// A missing field and one of the wrong type both read as empty, so a malformed reply is handled
// like an incomplete one.
std::string text_at(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Zero, negative and unreadable values fall back too: an "interval" of 0 becomes 5 seconds, and a
// missing "expires_in" becomes 900.
long positive_or(const nlohmann::json& reply, const char* key, long fallback) {
    auto it = reply.find(key);
    if (it == reply.end()) return fallback;
    auto value = json_integer(*it);
    if (!value || *value <= 0) return fallback;
    return static_cast<long>(*value);
}

// The argument counts random bytes, not characters: unpadded, 32 bytes give 43 characters and 64
// give 86. PKCE allows a verifier of 43 to 128.
std::string random_text(std::size_t bytes) {
    return base64url_encode(secure_random_bytes(bytes), false);
}

struct UrlParts {
    std::string scheme;     // "https://"
    std::string authority;  // "www.microsoft.com"
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // with "#"
};

UrlParts split_url(const std::string& url) {
    UrlParts parts;
    std::string rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string::npos) {
        parts.scheme = rest.substr(0, scheme + 3);
        rest = rest.substr(scheme + 3);
    }
    // The fragment is cut off first, since a "?" behind "#" belongs to it; the query goes next, so
    // that a "/" inside it is not taken for the start of the path.
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        parts.fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string::npos) {
        parts.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    auto slash = rest.find('/');
    parts.authority = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "" : rest.substr(slash);
    return parts;
}

}  // namespace

std::string build_device_code_open_url(const nlohmann::json& reply,
                                       const std::string& verification_uri,
                                       const std::string& user_code) {
    std::string complete = trim_blanks(text_at(reply, "verification_uri_complete"));
    if (!complete.empty()) return complete;
    UrlParts parts = split_url(verification_uri);
    std::string host = parts.authority;
    // User info and port are stripped for the comparison only: "user@host:443" is compared as
    // "host". The link returned at the end is built from the untouched parts.
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    if (auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
    host = ascii_lower(host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    std::string path = ascii_lower(parts.path);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::string domain(auth::MICROSOFT_DEVICE_LOGIN_DOMAIN);
    bool on_domain = host == domain || host.ends_with("." + domain);
    if (!on_domain || path != "/link" || user_code.empty()) return verification_uri;
    // Looks for an "otc" already in the query, which is then left alone. For "a=1&otc=X" the pairs
    // are "a=1" from 0 and "otc=X" from 4; a bare "otc" without "=" counts as well. After the last
    // pair, start lies beyond the size and the loop ends.
    std::size_t start = 0;
    while (start <= parts.query.size() && !parts.query.empty()) {
        std::size_t end = parts.query.find('&', start);
        if (end == std::string::npos) end = parts.query.size();
        std::string pair = parts.query.substr(start, end - start);
        if (pair.substr(0, pair.find('=')) == "otc") return verification_uri;
        start = end + 1;
    }
    std::string query = parts.query;
    if (!query.empty()) query += "&";
    // The code is escaped and put before the fragment: "/link?a=1#f" with the code AB12 becomes
    // "/link?a=1&otc=AB12#f".
    query += "otc=" + net::url_escape(user_code);
    return parts.scheme + parts.authority + parts.path + "?" + query + parts.fragment;
}

std::optional<std::string> Auth::last_auth_status() const {
    std::lock_guard lock(_status_mutex);
    return _last_auth_status;
}

void Auth::set_status(std::string status) {
    std::lock_guard lock(_status_mutex);
    _last_auth_status = std::move(status);
}

void Auth::notify_warning(const std::string& text) {
    if (_ended) return;  // nothing of an ended sign-in reaches the services that replaced it
    if (auto feedback = _host->feedback()) feedback->warning(text);
}

void Auth::notify_info(const std::string& text) {
    if (_ended) return;
    if (auto feedback = _host->feedback()) feedback->info(text);
}

// The refresh, the code exchange and the device-code polling all post here; the grant type in the
// form tells them apart.
std::string Auth::token_url() const {
    return _host->endpoints().microsoft_login + std::string(auth::TOKEN_PATH);
}

// Called before steps with a lasting effect, such as registering, opening a page or storing.
// Nothing resets _ended, so once set it stops every later sign-in of this object too.
void Auth::refuse_when_ended() const {
    if (_ended) throw AuthFlowCancelled("Microsoft sign-in was ended");
}

void Auth::end_sign_in() {
    // The flows test _ended and register under this same mutex. Either a flow sees the flag and
    // stops, or its receiver or token is already registered and is ended below; there is no gap
    // between the two.
    std::lock_guard lock(_active_mutex);
    _ended = true;
    if (_active_receiver || _active_cancel)
        Logger::info("Ending the Microsoft sign-in in progress");
    // The pointer refers to a local of the flow's thread. It is alive here because that flow must
    // take this mutex to clear the pointer before the receiver is destroyed.
    if (_active_receiver) _active_receiver->end();
    if (_active_cancel) _active_cancel->cancel();
}

std::optional<Json> Auth::authenticate() { return run_auth_flow(true); }

std::optional<Json> Auth::authenticate_with_device_code() { return run_auth_flow(false); }

std::optional<Json> Auth::run_auth_flow(bool browser_first) {
    // Tried, not waited for: a second caller gets its answer at once instead of queueing behind a
    // sign-in that may last minutes. The lock also covers the fallback to the device code.
    std::unique_lock lock(_signin_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        Logger::warning("Microsoft auth is already in progress");
        set_status("busy");
        return std::nullopt;
    }
    try {
        refuse_when_ended();
        enforce_auth_config();
        if (!browser_first) return authenticate_with_device_code_flow();
        try {
            // Only AuthFlowUnavailable leads to the device code. A timeout or a denial goes to the
            // outer handler, so a sign-in the player let lapse or refused does not start over in
            // another form.
            return authenticate_with_browser_code();
        } catch (const AuthFlowUnavailable& e) {
            // The start may have failed because the sign-in was being ended; without this test the
            // fallback would begin a new one.
            refuse_when_ended();
            Logger::warning(fmt::format(
                "Microsoft browser auth unavailable, falling back to device code: {}", e.what()));
            // No notice of its own: one would sit unseen under the code's dialog and outlive
            // it, so the code's dialog (or notice) says it.
            return authenticate_with_device_code_flow(true);
        }
    } catch (...) {
        report_failure(std::current_exception());
    }
    return std::nullopt;
}

void Auth::report_failure(std::exception_ptr error) {
    // Once ended, whatever error the flow stopped with is a result of that or no longer matters,
    // so it is logged as cancelled and the player is told nothing.
    if (_ended) {
        set_status("cancelled");
        Logger::info("Microsoft sign-in ended: " + exception_text(error));
        return;
    }
    try {
        // Rethrown to sort the error by its type. The specific handlers must stay above the one
        // for std::exception, which would otherwise catch them all.
        std::rethrow_exception(error);
    } catch (const AuthFlowTimeout&) {
        set_status("timeout");
        notify_warning(_host->trans("microsoft_auth_timeout", {}));
    } catch (const AuthFlowCancelled&) {
        set_status("cancelled");
        // The player's own choice: told in passing, not as a fault to close.
        notify_info(_host->trans("microsoft_auth_cancelled", {}));
    } catch (const AuthFlowDenied&) {
        set_status("denied");
        notify_warning(_host->trans("microsoft_auth_denied", {}));
    } catch (const MinecraftServicesUnavailable& e) {
        set_status("minecraft_services_unavailable");
        Logger::warning(
            fmt::format("Minecraft authentication service is unavailable: {}", e.what()));
        notify_warning(_host->trans("minecraft_services_auth_unavailable", {}));
    } catch (const std::exception& e) {
        set_status("error");
        // The service's own words stay in the log; the player reads the reason.
        Logger::error(fmt::format("Error completing Microsoft auth: {}", e.what()));
        std::string text = _host->trans("microsoft_auth_failed", {});
        const std::string reason = shown_failure(error);
        if (!reason.empty()) text += ": " + reason;
        notify_warning(text);
    } catch (...) {
        set_status("error");
        Logger::error("Error completing Microsoft auth: " + exception_text(error));
        notify_warning(_host->trans("microsoft_auth_failed", {}));
    }
}

std::string Auth::shown_failure(std::exception_ptr error) const {
    // Holds its own shared pointer to the host, so it does not depend on this object.
    const Translate trans = [host = _host](std::string_view key, const Placeholders& values) {
        return host->trans(key, values);
    };
    try {
        std::rethrow_exception(error);
    } catch (const AuthServiceError& e) {
        const std::string address = shown_address(e.url());
        // An OAuth or Xbox answer under 500 that names its error is a refusal.
        const bool named = e.payload().is_object() &&
                           (e.payload().contains("error") || e.payload().contains("XErr"));
        // A 400 with an "error" field is told as a refusal; a 503 with the same field, or a 400
        // without it, is told by its status number.
        if (named && e.status_code() < 500)
            return trans("auth_service_refused", {{"address", address}});
        return trans("network_error_status",
                     {{"address", address}, {"status", std::to_string(e.status_code())}});
    } catch (const AuthFlowError& e) {
        if (e.reason_key().empty()) return e.what();
        return trans(e.reason_key(), {{"address", shown_address(e.url())}});
    } catch (...) {
        // A transfer that failed is nested in its transport error.
        return shown_error(trans, error);
    }
}

Json Auth::authenticate_with_browser_code() {
    set_status("browser_code_started");
    enforce_auth_config();
    // Two independent secrets: the state goes out in the URL and is given to the receiver to check
    // the redirect, while the verifier stays here until exchange_code sends it.
    const std::string state = random_text(32);
    const std::string verifier = random_text(64);
    Hasher hasher(DigestAlgorithm::sha256);
    hasher.update(verifier);
    // The S256 challenge is the base64url form of the raw 32-byte digest, not of its hex text. The
    // service repeats this on the verifier and compares.
    const std::string challenge = base64url_encode(hasher.raw_digest(), false);
    const std::string authorize_url =
        _host->endpoints().microsoft_login + std::string(auth::AUTHORIZE_PATH) + "?" +
        net::form_encode({{"client_id", _client_id},
                          {"response_type", "code"},
                          {"redirect_uri", _redirect_uri},
                          {"response_mode", "query"},
                          {"scope", std::string(auth::MICROSOFT_SCOPE)},
                          {"prompt", std::string(auth::MICROSOFT_PROMPT)},
                          {"state", state},
                          {"code_challenge", challenge},
                          {"code_challenge_method", "S256"}});

    OAuthLoopbackReceiver receiver(_redirect_uri, state, _host->trans("auth_success", {}),
                                   _host->trans("microsoft_auth_browser_success", {}),
                                   _host->trans("auth_error", {}));
    // Guards run in reverse order of declaration: forget_receiver first clears the shared pointer,
    // then this one closes the receiver, and only then is it destroyed. Swapping them would let
    // end_sign_in reach a closed receiver.
    ScopeGuard close_receiver([&receiver] { receiver.close(); });
    {
        std::lock_guard lock(_active_mutex);
        // Tested with the lock held, so end_sign_in cannot slip in between the test and the
        // registration.
        refuse_when_ended();
        _active_receiver = &receiver;
    }
    ScopeGuard forget_receiver([this] {
        std::lock_guard lock(_active_mutex);
        _active_receiver = nullptr;
    });
    try {
        // Listening starts before the browser opens, so that even an immediate redirect finds the
        // port ready. An ending passes through as it is; any other failure to start becomes the
        // signal for the fallback.
        receiver.start();
    } catch (const AuthFlowCancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw AuthFlowUnavailable(
            fmt::format("Unable to listen on {}: {}", _redirect_uri, e.what()));
    }
    if (!_device_ui->open_url(authorize_url))
        throw AuthFlowUnavailable("Unable to open browser for Microsoft authorization");
    // Only once a browser has the page: a failed opener leads to the code instead.
    notify_info(_host->trans("microsoft_auth_browser_opening", {}));
    // The timeout limits this wait alone; the exchange and the profile requests come after it.
    std::string code = receiver.wait_for_code(_options.auth_code_timeout);
    nlohmann::json tokens = exchange_code(code, verifier);
    Json record = _profile_builder->build(_client_id, tokens);
    // The requests above take time, and an ending during them must leave the store untouched.
    refuse_when_ended();
    store_login(record);
    set_status("ok");
    return record;
}

// OAuth requires the redirect URI to equal the one in the authorize request, and the verifier to
// match the challenge sent there, so both must come from the same flow.
nlohmann::json Auth::exchange_code(const std::string& code, const std::string& verifier) {
    nlohmann::json reply = _http->post_form_json(token_url(),
                                                 {{"client_id", _client_id},
                                                  {"scope", std::string(auth::MICROSOFT_SCOPE)},
                                                  {"code", code},
                                                  {"redirect_uri", _redirect_uri},
                                                  {"grant_type", "authorization_code"},
                                                  {"code_verifier", verifier}},
                                                 "microsoft authorization code exchange");
    if (text_at(reply, "access_token").empty())
        throw AuthFlowError("Authorization response missing access_token: " + masked_text(reply),
                            INCOMPLETE_REPLY, token_url());
    // A first sign-in has no older refresh token to keep, unlike request_refreshed_tokens, so the
    // missing field is passed to the builder as null.
    if (!reply.contains("refresh_token")) reply["refresh_token"] = nullptr;
    return reply;
}

Json Auth::authenticate_with_device_code_flow(bool after_fallback) {
    CancelToken cancel;
    set_status("device_code_started");
    {
        std::lock_guard lock(_active_mutex);
        refuse_when_ended();
        // Registered before the first request, so an ending during that request is already seen by
        // the polling's first test.
        _active_cancel = cancel;
    }
    ScopeGuard forget_cancel([this] {
        std::lock_guard lock(_active_mutex);
        _active_cancel.reset();
    });
    const std::string device_code_url =
        _host->endpoints().microsoft_login + std::string(auth::DEVICE_CODE_PATH);
    nlohmann::json reply = _http->post_form_json(
        device_code_url, {{"client_id", _client_id}, {"scope", std::string(auth::MICROSOFT_SCOPE)}},
        "microsoft device code init");
    const std::string user_code = trim_blanks(text_at(reply, "user_code"));
    const std::string device_code = trim_blanks(text_at(reply, "device_code"));
    std::string verification_uri = trim_blanks(text_at(reply, "verification_uri"));
    if (verification_uri.empty()) verification_uri = _host->endpoints().microsoft_device_login;
    const long interval = positive_or(reply, "interval", auth::DEVICE_POLL_INTERVAL_SEC);
    const long lifetime = positive_or(reply, "expires_in", auth::DEVICE_CODE_LIFETIME_SEC);
    const std::string open_link = build_device_code_open_url(reply, verification_uri, user_code);
    if (user_code.empty() || device_code.empty())
        throw AuthFlowError("Device code response is incomplete: " + masked_text(reply),
                            INCOMPLETE_REPLY, device_code_url);

    refuse_when_ended();  // ended while the code was asked for: nothing opens
    // The link first, so the dialog can say whether a browser has the page.
    const bool link_opened = _device_ui->open_url(open_link);
    auto dialog =
        _device_ui->open_dialog(user_code, open_link, cancel, link_opened, after_fallback);
    // Runs on every way out, by return or exception, and also when no dialog was opened, so
    // close_dialog has to accept a null one.
    ScopeGuard close_dialog([this, &dialog] { _device_ui->close_dialog(dialog); });
    // Without a dialog this notice is the only place where the player sees the code, so it carries
    // the address as well.
    if (!dialog) {
        std::string text = _host->trans("microsoft_auth_device_code_instructions",
                                        {{"code", user_code}, {"url", verification_uri}});
        if (after_fallback) text = _host->trans("microsoft_auth_browser_fallback", {}) + " " + text;
        notify_warning(text);
    }
    // The same token went to the dialog, so a cancel there and end_sign_in both stop the polling.
    nlohmann::json tokens = poll_device_code_tokens(device_code, interval, lifetime, cancel);
    Json record = _profile_builder->build(_client_id, tokens);
    refuse_when_ended();
    store_login(record);
    set_status("ok");
    return record;
}

nlohmann::json Auth::poll_device_code_tokens(const std::string& device_code, long interval,
                                             long lifetime, const CancelToken& cancel) {
    long pause_sec = std::max(1L, interval);
    // Short lifetimes are raised to 30 seconds: a reply with 10 still polls for 30. With the
    // defaults, 900 seconds at 5 second pauses allow at most about 180 polls.
    const double deadline = monotonic_now() + static_cast<double>(std::max(30L, lifetime));
    while (monotonic_now() < deadline) {
        // pause() returns early on a cancel without saying so; this test turns that into the
        // exception, before another request goes out.
        if (cancel.cancelled()) throw AuthFlowCancelled("Microsoft sign-in was cancelled");
        // A code not yet confirmed is answered with an error body, which the loop has to read, so
        // the call that returns the status is used here.
        AuthReply reply =
            _http->post_form_json_with_status(token_url(),
                                              {{"client_id", _client_id},
                                               {"grant_type", std::string(auth::DEVICE_GRANT_TYPE)},
                                               {"device_code", device_code}},
                                              "microsoft device code poll");
        // A 200 without an access token does not count as success; it falls through to the error
        // cases and, with no known "error", ends the flow.
        if (reply.status == 200 && !text_at(reply.payload, "access_token").empty()) {
            if (!reply.payload.contains("refresh_token")) reply.payload["refresh_token"] = nullptr;
            // The move is needed: a member of a local is not moved on return by itself, so the
            // payload would be copied.
            return std::move(reply.payload);
        }
        std::string error = ascii_lower(trim_blanks(text_at(reply.payload, "error")));
        if (error == "authorization_pending") {
            pause(std::chrono::seconds(pause_sec), &cancel);
        } else if (error == "slow_down") {
            pause_sec += 2;
            pause(std::chrono::seconds(pause_sec), &cancel);
        } else if (error == "access_denied" || error == "authorization_declined") {
            throw AuthFlowDenied("Microsoft authorization was denied");
        } else if (error == "code_expired" || error == "expired_token" ||
                   error == "bad_verification_code") {
            throw AuthFlowError("Device code expired before confirmation",
                                "microsoft_auth_device_code_expired");
        } else {
            // Told as the service's answer; the log keeps its words.
            throw AuthPollFailed(fmt::format("Device code polling failed: HTTP {} {}", reply.status,
                                             masked_text(reply.payload)),
                                 reply.status, reply.payload, reply.url);
        }
    }
    // Reached when the local deadline passes while the service still answers "pending"; an expiry
    // reported by the service has its own message above.
    throw AuthFlowError("Device code authorization timed out",
                        "microsoft_auth_device_code_timed_out");
}

// The player name becomes the key of the new profile, which is why upkeep can fall back to "name"
// when it is given no key. A name of blanks alone is refused.
void Auth::store_login(const Json& record) {
    auto name_it = record.find("name");
    std::string name = name_it != record.end() && name_it->is_string() ? name_it->get<std::string>()
                                                                       : std::string();
    if (trim_blanks(name).empty())
        throw AuthFlowError("Minecraft profile has no player name",
                            "microsoft_auth_no_player_name");
    auto profiles = _host->profiles();
    if (!profiles) throw AuthFlowError("Unable to save authenticated profile", NOT_SAVED);
    ActionResult result = profiles->create_profile(name, record);
    if (!result.status) {
        // The store's answer is already in the player's language.
        if (result.text.empty())
            throw AuthFlowError("Unable to save authenticated profile", NOT_SAVED);
        // Thrown without a reason key, which makes shown_failure pass this text on as it stands.
        throw AuthFlowError(result.text);
    }
}

}  // namespace zv
