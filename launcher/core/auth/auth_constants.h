#pragma once

#include <string_view>

namespace zv::auth {

// The launcher's registered Microsoft application (a public client: no secret is ever sent)
// and its redirect URI; build-time settings (MICROSOFT_CLIENT_ID, MICROSOFT_REDIRECT_URI).
std::string_view microsoft_client_id();
std::string_view microsoft_redirect_uri();

inline constexpr std::string_view MICROSOFT_SCOPE = "XboxLive.signin offline_access";
inline constexpr std::string_view MICROSOFT_PROMPT = "select_account";
inline constexpr std::string_view DEVICE_GRANT_TYPE =
    "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view AUTHORIZE_PATH = "/consumers/oauth2/v2.0/authorize";
inline constexpr std::string_view TOKEN_PATH = "/consumers/oauth2/v2.0/token";
inline constexpr std::string_view DEVICE_CODE_PATH = "/consumers/oauth2/v2.0/devicecode";
// The device-login page takes the user code as "otc" on this domain and its subdomains.
inline constexpr std::string_view MICROSOFT_DEVICE_LOGIN_DOMAIN = "microsoft.com";

inline constexpr std::string_view XBOX_USER_AUTH_PATH = "/user/authenticate";
inline constexpr std::string_view XBOX_XSTS_PATH = "/xsts/authorize";
inline constexpr std::string_view MINECRAFT_LOGIN_PATH = "/authentication/login_with_xbox";
inline constexpr std::string_view MINECRAFT_PROFILE_PATH = "/minecraft/profile";
// Fixed by the services, whatever host a test aims the calls at.
inline constexpr std::string_view XBOX_SITE_NAME = "user.auth.xboxlive.com";
inline constexpr std::string_view XBOX_RELYING_PARTY = "http://auth.xboxlive.com";
inline constexpr std::string_view MINECRAFT_RELYING_PARTY = "rp://api.minecraftservices.com/";

inline constexpr int AUTH_CODE_TIMEOUT_SEC = 180;
inline constexpr int DEVICE_POLL_INTERVAL_SEC = 5;
inline constexpr int DEVICE_CODE_LIFETIME_SEC = 900;
inline constexpr long TOKEN_REFRESH_LEEWAY_SEC = 300;
// The whole refresh of the accounts after start: nobody waits for it, but a restart or the end
// would wait for it while it hangs on a stalled service, and a launch refreshes again anyway.
inline constexpr int STARTUP_REFRESH_LIMIT_SEC = 5;

}  // namespace zv::auth
