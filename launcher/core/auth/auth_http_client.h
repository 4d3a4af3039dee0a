#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace zv {

// Pauses between attempts; tests pass a recording one.
using AuthSleep = std::function<void(std::chrono::milliseconds)>;

struct AuthHttpOptions {
    std::chrono::milliseconds timeout{20000};  // connecting, and each read
    int attempts = 3;
    std::chrono::milliseconds backoff_step{600};
    AuthSleep sleep;  // empty: the calling thread sleeps
};

// A reply as the sign-in steps read it: the status and the body as a JSON object, and the
// address asked.
struct AuthReply {
    long status = 0;
    nlohmann::json payload;
    std::string url;
};

// While it lives, every sign-in call this thread makes ends by `deadline`: its time-outs are cut
// to what is left, no retry waits past it, and a call begun after it fails at once as a
// transport error. For upkeep that nobody waits for (the start-up refresh of the accounts).
class AuthDeadline {
public:
    explicit AuthDeadline(std::chrono::steady_clock::time_point deadline);
    ~AuthDeadline();
    AuthDeadline(const AuthDeadline&) = delete;
    AuthDeadline& operator=(const AuthDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> _outer;
};

// The JSON transport of every sign-in call, over the program's one HTTP client (its connection
// pool is shared by sign-in and refresh threads). Every call carries "Accept:
// application/json". Thread-safe.
class AuthHttpClient {
public:
    explicit AuthHttpClient(std::shared_ptr<const net::HttpClient> http,
                            AuthHttpOptions options = {});

    // Form POST; answers the reply's object; a status of 400 or above fails.
    nlohmann::json post_form_json(const std::string& url, const net::FormFields& data,
                                  const std::string& context) const;
    // The same POST; never fails on the status.
    AuthReply post_form_json_with_status(const std::string& url, const net::FormFields& data,
                                         const std::string& context) const;
    nlohmann::json post_json(const std::string& url, const nlohmann::json& data,
                             const std::string& context) const;
    nlohmann::json get_json(const std::string& url, const net::Headers& headers,
                            const std::string& context) const;
    // GET answering the status and object without the status rule.
    AuthReply get_json_with_status(const std::string& url, const net::Headers& headers,
                                   const std::string& context) const;

    // Sends with the time-out: a transport error or a 5xx reply is sent again after 0.6 s
    // times the attempt number, up to the attempts; a transport error at the last attempt
    // raises AuthTransportError, any reply is answered.
    net::Response request_with_retry(net::Request request, const std::string& context) const;

    // The body as a JSON object ({"raw": text} when it is not JSON); raises AuthPayloadError
    // for JSON that is not an object.
    static nlohmann::json parse_json_payload(const net::Response& response,
                                             const std::string& context);
    // The payload, or for a status of 400 or above AuthServiceError (MinecraftServicesUnavailable
    // for the Minecraft login at 500 or above).
    static nlohmann::json parse_json_response(const net::Response& response,
                                              const std::string& context);
    // The status rule alone, for a payload already read from `url`.
    static void raise_for_status(long status, const nlohmann::json& payload,
                                 const std::string& context, const std::string& url = {});

private:
    std::shared_ptr<const net::HttpClient> _http;
    AuthHttpOptions _options;
};

}  // namespace zv
