#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "launcher/core/auth/auth_constants.h"
#include "net/endpoints.h"

namespace zv {

class AuthHttpClient;

// Whole seconds since the Unix epoch; tests pass a fixed clock.
using EpochClock = std::function<std::int64_t()>;
std::int64_t system_epoch_seconds();

// Turns a Microsoft token reply into the player's login record through Xbox Live user
// authentication, XSTS, the Minecraft services login and the profile read. Thread-safe.
class MinecraftProfileBuilder {
public:
    MinecraftProfileBuilder(std::shared_ptr<const AuthHttpClient> http, net::Endpoints endpoints,
                            EpochClock clock = system_epoch_seconds);

    // `tokens` holds "access_token" and maybe "refresh_token". Answers {"id", "name",
    // "access_token", "refresh_token", "xuid", "expires_at", "auth_client_id"} or raises.
    nlohmann::ordered_json build(const std::string& client_id, const nlohmann::json& tokens) const;

    // True when "expires_at" reads as an integer greater than now + leeway.
    static bool is_token_fresh(const nlohmann::ordered_json& profile, std::int64_t now,
                               long leeway = auth::TOKEN_REFRESH_LEEWAY_SEC);

private:
    std::shared_ptr<const AuthHttpClient> _http;
    net::Endpoints _endpoints;
    EpochClock _clock;
};

}  // namespace zv
