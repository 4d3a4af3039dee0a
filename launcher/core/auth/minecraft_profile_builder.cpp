/*
 * Exchanges a Microsoft access token for a Minecraft login record through a fixed chain of
 * requests, and judges whether a stored record's token has time left. Each reply feeds the next
 * request: the Xbox user token and hash, then the XSTS token, then the game token, which
 * authorises the profile read. A reply without the text needed next ends the chain with
 * AuthFlowError. A build writes nothing to the object; calls share the HTTP client, the endpoints
 * and the clock.
 */
#include "launcher/core/auth/minecraft_profile_builder.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/auth_http_client.h"
#include "launcher/core/auth/auth_text.h"

namespace zv {

using Json = nlohmann::json;

std::int64_t system_epoch_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// What the player is told of a service's answer that lacks what the sign-in needs.
constexpr char INCOMPLETE_REPLY[] = "network_error_invalid_reply";

// Empty stands for a missing key, a value that is not a string and an empty string alike, so
// callers need just one empty() test.
std::string text_at(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

MinecraftProfileBuilder::MinecraftProfileBuilder(std::shared_ptr<const AuthHttpClient> http,
                                                 net::Endpoints endpoints, EpochClock clock)
    : _http(std::move(http)), _endpoints(std::move(endpoints)), _clock(std::move(clock)) {}

bool MinecraftProfileBuilder::is_token_fresh(const nlohmann::ordered_json& profile,
                                             std::int64_t now, long leeway) {
    if (!profile.is_object()) return false;
    auto it = profile.find("expires_at");
    if (it == profile.end()) return false;
    auto expires_at = json_integer(*it);
    // The comparison is strict: with now at 1000 and a leeway of 60, an expiry of 1060 is stale
    // and 1061 is fresh.
    return expires_at && *expires_at > now + leeway;
}

nlohmann::ordered_json MinecraftProfileBuilder::build(const std::string& client_id,
                                                      const Json& tokens) const {
    std::string ms_token = text_at(tokens, "access_token");

    Json xbox_body = {{"Properties",
                       {{"AuthMethod", "RPS"},
                        {"SiteName", std::string(auth::XBOX_SITE_NAME)},
                        {"RpsTicket", "d=" + ms_token}}},
                      {"RelyingParty", std::string(auth::XBOX_RELYING_PARTY)},
                      {"TokenType", "JWT"}};
    const std::string xbox_url = _endpoints.xbox_user_auth + std::string(auth::XBOX_USER_AUTH_PATH);
    Json xbox = _http->post_json(xbox_url, xbox_body, "xbox authenticate");
    std::string user_token = text_at(xbox, "Token");
    std::string user_hash;
    if (auto claims = xbox.find("DisplayClaims"); claims != xbox.end() && claims->is_object()) {
        // The tests run left to right: the end check guards the dereference, and the empty check
        // guards index 0. Another shape leaves the user hash empty, which is refused just below.
        if (auto xui = claims->find("xui");
            xui != claims->end() && xui->is_array() && !xui->empty() && (*xui)[0].is_object()) {
            user_hash = text_at((*xui)[0], "uhs");
        }
    }
    // Both values are needed later: the token goes into the XSTS request, the hash into the
    // Minecraft login.
    if (user_token.empty() || user_hash.empty()) {
        throw AuthFlowError(
            "xbox authenticate response missing Token or user hash: " + masked_text(xbox),
            INCOMPLETE_REPLY, xbox_url);
    }

    // The inner braces make UserTokens a JSON array with one element, not a plain string.
    Json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", {user_token}}}},
                      {"RelyingParty", std::string(auth::MINECRAFT_RELYING_PARTY)},
                      {"TokenType", "JWT"}};
    const std::string xsts_url = _endpoints.xbox_xsts + std::string(auth::XBOX_XSTS_PATH);
    Json xsts = _http->post_json(xsts_url, xsts_body, "xsts authorize");
    std::string xsts_token = text_at(xsts, "Token");
    if (xsts_token.empty())
        throw AuthFlowError("xsts authorize response missing Token: " + masked_text(xsts),
                            INCOMPLETE_REPLY, xsts_url);

    const std::string login_url =
        _endpoints.minecraft_services + std::string(auth::MINECRAFT_LOGIN_PATH);
    // The identity token joins values from two replies: a hash of 12 and an XSTS token of abc give
    // "XBL3.0 x=12;abc".
    Json login = _http->post_json(
        login_url, Json{{"identityToken", fmt::format("XBL3.0 x={};{}", user_hash, xsts_token)}},
        "minecraft authenticate");
    std::string game_token = text_at(login, "access_token");
    if (game_token.empty()) {
        throw AuthFlowError("Minecraft auth response missing access_token: " + masked_text(login),
                            INCOMPLETE_REPLY, login_url);
    }

    const std::string profile_context = "minecraft profile";
    AuthReply profile = _http->get_json_with_status(
        _endpoints.minecraft_services + std::string(auth::MINECRAFT_PROFILE_PATH),
        {{"Authorization", "Bearer " + game_token}}, profile_context);
    // The service answers an account without the game with 404 {"error": "NOT_FOUND"}: that
    // is the one answer the user can act on, so it wins over the status rule.
    if (text_at(profile.payload, "error") == "NOT_FOUND")
        throw AuthFlowError("Account does not own Minecraft", "microsoft_auth_no_minecraft");
    AuthHttpClient::raise_for_status(profile.status, profile.payload, profile_context, profile.url);

    Json claims = decode_jwt_payload(game_token);
    // The exp claim inside the game token is the first source of the expiry; null stays when
    // neither source gives an integer.
    Json expires_at = nullptr;
    if (auto exp = claims.find("exp"); exp != claims.end()) {
        if (auto value = json_integer(*exp)) expires_at = *value;
    }
    // A lifetime in the login reply replaces the exp claim: with the clock at 1000 and expires_in
    // at 3600 the expiry is 4600. A lifetime sent as a string is passed over, and the claim's
    // value stays.
    if (auto expires_in = login.find("expires_in"); expires_in != login.end()) {
        if (expires_in->is_number_integer())
            expires_at = _clock() + expires_in->get<std::int64_t>();
    }
    // Copied as it stands, whatever its JSON type; the record holds null when the claim is absent.
    Json xuid = nullptr;
    if (auto it = claims.find("xuid"); it != claims.end()) xuid = *it;
    Json refresh = nullptr;
    if (auto it = tokens.find("refresh_token"); it != tokens.end()) refresh = *it;

    // A missing id or name becomes null too, so the record has the same keys in the same order.
    return nlohmann::ordered_json{{"id", profile.payload.value("id", Json(nullptr))},
                                  {"name", profile.payload.value("name", Json(nullptr))},
                                  {"access_token", game_token},
                                  {"refresh_token", refresh},
                                  {"xuid", xuid},
                                  {"expires_at", expires_at},
                                  {"auth_client_id", client_id}};
}

}  // namespace zv
