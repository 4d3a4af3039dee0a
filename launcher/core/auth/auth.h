#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/cancel_token.h"
#include "launcher/core/auth/auth_http_client.h"
#include "launcher/core/auth/minecraft_profile_builder.h"

namespace zv {

class AuthHost;
class DeviceCodeUI;
class OAuthLoopbackReceiver;

// A monotonic clock in seconds (the device-code deadline).
using AuthMonotonicClock = std::function<double()>;

struct AuthOptions {
    // Build-time settings unless a test names its own (never the relying parties).
    std::string client_id = std::string(auth::microsoft_client_id());
    std::string redirect_uri = std::string(auth::microsoft_redirect_uri());
    // Pauses of the transport's retries and of device-code polling; empty: real sleeping
    // (polling pauses end early on a cancel).
    AuthSleep sleep;
    AuthMonotonicClock monotonic;  // empty: the steady clock
    EpochClock epoch_clock;        // empty: the system clock
    std::chrono::milliseconds auth_code_timeout{auth::AUTH_CODE_TIMEOUT_SEC * 1000};
};

// Microsoft accounts: the two sign-in flows (browser with PKCE and the loopback receiver,
// device code with its dialog) and the upkeep that keeps stored tokens fresh for launching.
// Held by the application as `auth`. Thread-safe: one sign-in at a time (a second answers
// "busy" at once), refreshes serialised by a lock that is waited for. Nothing here raises.
class Auth {
public:
    using Json = nlohmann::ordered_json;

    explicit Auth(std::shared_ptr<AuthHost> host, AuthOptions options = {});
    ~Auth();
    Auth(const Auth&) = delete;
    Auth& operator=(const Auth&) = delete;

    // Browser flow, falling back to the device code when it cannot start. The stored login
    // record, or nothing (busy, failed, cancelled, denied, timed out; the user was told).
    std::optional<Json> authenticate();
    std::optional<Json> authenticate_with_device_code();
    // The outcome of the latest flow: "busy", "browser_code_started", "device_code_started",
    // "ok", "timeout", "cancelled", "denied", "minecraft_services_unavailable" or "error".
    std::optional<std::string> last_auth_status() const;
    // The services this object belongs to are being replaced or the launcher ends: the sign-in
    // that runs ends now (its receiver closed, its port free when this returns; a code's
    // polling stops at its next check), stores nothing and tells nothing, and every later one
    // answers nothing at once. From any thread.
    void end_sign_in();

    // Upkeep. `store_key` is the profile's key in the store; absent: its "name".
    Json ensure_profile_authorized(const Json& profile,
                                   std::optional<std::string> store_key = std::nullopt);
    Json refresh_access_token(const Json& profile, bool force = false,
                              std::optional<std::string> store_key = std::nullopt);
    std::optional<Json> get_default_profile_data();
    // An empty map when the key is not stored; nothing on error.
    std::optional<Json> get_profile_data(const std::string& profile_key);
    // Every online account, within STARTUP_REFRESH_LIMIT_SEC in all (a call cut short keeps
    // the account as it was).
    void refresh_all_online_profiles();
    static bool profile_requires_reauth(const Json& profile);
    static bool is_offline_profile(const Json& profile);

    // The legacy sign-in settings are deleted: no setting changes how sign-in works.
    void enforce_auth_config();

    const std::string& client_id() const { return _client_id; }
    const std::string& redirect_uri() const { return _redirect_uri; }
    const AuthHttpClient& http() const { return *_http; }
    const MinecraftProfileBuilder& profile_builder() const { return *_profile_builder; }
    DeviceCodeUI& device_ui() { return *_device_ui; }

private:
    std::optional<Json> run_auth_flow(bool browser_first);
    // The status, log line and notice of a flow that failed with `error`.
    void report_failure(std::exception_ptr error);
    // What the player is told of a failure: the reason in the chosen language.
    std::string shown_failure(std::exception_ptr error) const;
    // Raises AuthFlowCancelled once the sign-in was ended.
    void refuse_when_ended() const;
    Json authenticate_with_browser_code();
    // `after_fallback`: the browser sign-in could not start, which the player is told where
    // the code is shown.
    Json authenticate_with_device_code_flow(bool after_fallback = false);
    nlohmann::json poll_device_code_tokens(const std::string& device_code, long interval,
                                           long lifetime, const CancelToken& cancel);
    nlohmann::json exchange_code(const std::string& code, const std::string& verifier);
    nlohmann::json request_refreshed_tokens(const std::string& refresh_token);
    void store_login(const Json& record);
    Json mark_profile(const Json& profile, const std::string& reason, const std::string& store_key);
    void notify_warning(const std::string& text);
    void notify_info(const std::string& text);
    void set_status(std::string status);
    void pause(std::chrono::milliseconds delay, const CancelToken* cancel) const;
    double monotonic_now() const;
    std::int64_t epoch_now() const;
    std::string token_url() const;

    std::shared_ptr<AuthHost> _host;
    AuthOptions _options;
    const std::string _client_id;  // never changed: the settings cannot override it
    const std::string _redirect_uri;
    std::shared_ptr<AuthHttpClient> _http;
    std::unique_ptr<MinecraftProfileBuilder> _profile_builder;
    std::unique_ptr<DeviceCodeUI> _device_ui;

    std::mutex _signin_mutex;  // only ever tried
    std::atomic<bool> _ended{false};
    // The running flow's receiver and code polling, so end_sign_in can stop them.
    std::mutex _active_mutex;
    OAuthLoopbackReceiver* _active_receiver = nullptr;  // guarded by _active_mutex
    std::optional<CancelToken> _active_cancel;          // guarded by _active_mutex
    std::mutex _refresh_mutex;                          // waited for
    mutable std::mutex _status_mutex;
    std::optional<std::string> _last_auth_status;  // guarded by _status_mutex
};

// The link the device-code dialog opens: "verification_uri_complete" when given; else the page
// with "otc" set to the user code when it is "/link" on the device-login domain.
std::string build_device_code_open_url(const nlohmann::json& reply,
                                       const std::string& verification_uri,
                                       const std::string& user_code);

}  // namespace zv
