/*
 * Sends the sign-in calls as form, JSON or GET requests and turns the replies into JSON objects or
 * exceptions. The public calls build a request, request_with_retry sends it and handles time-outs
 * and pauses, parse_json_payload reads the body, and raise_for_status applies the status rule for
 * the calls that have one. A deadline is kept per thread rather than in the client, so an
 * AuthDeadline must live on the thread that makes the call.
 */
#include "launcher/core/auth/auth_http_client.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"
#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/auth_text.h"

namespace zv {

// The base is initialised before the members, so the message is formatted while context and
// payload are still whole, and they are moved afterwards. The message quotes the masked payload;
// the stored one is as received.
AuthServiceError::AuthServiceError(std::string context, long status, nlohmann::json payload,
                                   std::string url)
    : Error(fmt::format("{} failed: HTTP {} {}", context, status, masked_text(payload))),
      _context(std::move(context)),
      _status(status),
      _payload(std::make_shared<const nlohmann::json>(std::move(payload))),
      _url(std::move(url)) {}

namespace {

using Clock = std::chrono::steady_clock;

// Set and restored by AuthDeadline and read by time_left. Being thread_local, it does not cut
// calls made on other threads at the same time.
thread_local std::optional<Clock::time_point> call_deadline;

// What is left before this thread's deadline; nothing without one.
std::optional<std::chrono::milliseconds> time_left() {
    if (!call_deadline) return std::nullopt;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*call_deadline - Clock::now());
    // A passed deadline gives zero, not a negative time, which is what request_with_retry tests
    // for. The cast drops fractions, so less than 1 ms left also counts as zero.
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

// A nested deadline can shorten the outer one but not extend it: with 10 s left outside, an inner
// deadline 30 s away still leaves 10 s.
AuthDeadline::AuthDeadline(Clock::time_point deadline) : _outer(call_deadline) {
    call_deadline = _outer ? std::min(*_outer, deadline) : deadline;
}

// Puts back the outer deadline, or none. Nested guards must therefore end in reverse order of
// creation, on the thread that created them.
AuthDeadline::~AuthDeadline() { call_deadline = _outer; }

AuthTransportError::AuthTransportError(std::string context, const std::string& error)
    : Error(fmt::format("{} request error: {}", context, error)), _context(std::move(context)) {}

AuthHttpClient::AuthHttpClient(std::shared_ptr<const net::HttpClient> http, AuthHttpOptions options)
    : _http(std::move(http)), _options(std::move(options)) {
    // Zero or a negative count is read as one attempt without a retry.
    if (_options.attempts < 1) _options.attempts = 1;
}

// With the default options there are up to three sends, with pauses of 600 ms and 1200 ms between
// them. A 5xx reply to the last attempt is returned like any other, so judging the status is left
// to the caller.
net::Response AuthHttpClient::request_with_retry(net::Request request,
                                                 const std::string& context) const {
    request.timeouts = net::Timeouts{_options.timeout, _options.timeout, {}};
    const std::string url = request.url;
    bool has_accept = false;
    for (const auto& header : request.headers) {
        // Header names are compared without regard to case, so a caller's own "accept" is kept and
        // not doubled.
        if (ascii_lower(header.name) == "accept") has_accept = true;
    }
    if (!has_accept) request.headers.push_back({"Accept", "application/json"});
    for (int attempt = 1;; ++attempt) {
        bool last = attempt >= _options.attempts;
        auto pause = [&] {
            auto delay = _options.backoff_step * attempt;
            if (_options.sleep)
                _options.sleep(delay);
            else
                std::this_thread::sleep_for(delay);
        };
        // Measured anew for every attempt, since earlier sends and pauses have used up part of the
        // time.
        if (auto left = time_left()) {
            if (left->count() == 0) {
                throw AuthTransportError(context, "no time was left for it");
            }
            // The total is bounded as well as the connection, because a time-out per read alone
            // would let a slow reply run past the deadline.
            request.timeouts->connect = std::min(request.timeouts->connect, *left);
            request.timeouts->total = *left;
            // A retry that would begin past the deadline is not made.
            last = last || _options.backoff_step * attempt >= *left;
        }
        try {
            net::Response response = _http->send(request);
            if (response.status >= 500 && !last) {
                pause();
                continue;
            }
            if (response.url.empty()) response.url = url;
            return response;
        } catch (const net::NetworkError& e) {
            // No retry either when it could not begin before the deadline.
            const auto left = time_left();
            // The time is read again because the failed send has used some: with 1000 ms left
            // after attempt 2, the 1200 ms pause does not fit and the error is raised now. The
            // network error stays reachable as the nested exception.
            if (last || (left && *left <= _options.backoff_step * attempt))
                std::throw_with_nested(AuthTransportError(context, e.what()));
            pause();
        }
    }
}

nlohmann::json AuthHttpClient::parse_json_payload(const net::Response& response,
                                                  const std::string& context) {
    nlohmann::json payload;
    try {
        // An HTML error page thus becomes an object under "raw", and the status rule can still
        // report it with its HTTP status.
        payload = parse_json_text(response.body);
    } catch (const JsonTextError&) {
        // Not JSON, or nested past what any reply needs: kept as text, never built as a tree.
        return nlohmann::json{{"raw", response.body}};
    }
    // This check comes before the status rule in the callers, so a JSON array or bare string
    // raises AuthPayloadError whatever the status.
    if (!payload.is_object()) {
        throw AuthPayloadError(
            fmt::format("{} returned unexpected payload: {}", context, masked_text(payload)),
            response.url);
    }
    return payload;
}

void AuthHttpClient::raise_for_status(long status, const nlohmann::json& payload,
                                      const std::string& context, const std::string& url) {
    if (status < 400) return;
    // The exception type depends on the exact context text, so the caller's wording and this
    // literal must change together.
    if (context == "minecraft authenticate" && status >= 500)
        throw MinecraftServicesUnavailable(context, status, payload, url);
    throw AuthServiceError(context, status, payload, url);
}

nlohmann::json AuthHttpClient::parse_json_response(const net::Response& response,
                                                   const std::string& context) {
    nlohmann::json payload = parse_json_payload(response, context);
    raise_for_status(response.status, payload, context, response.url);
    return payload;
}

AuthReply AuthHttpClient::post_form_json_with_status(const std::string& url,
                                                     const net::FormFields& data,
                                                     const std::string& context) const {
    net::Request request = net::make_request(url, "POST");
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = net::form_encode(data);
    // The Accept header and time-outs are added in request_with_retry, so they are not set here.
    net::Response response = request_with_retry(std::move(request), context);
    return {response.status, parse_json_payload(response, context), response.url};
}

nlohmann::json AuthHttpClient::post_form_json(const std::string& url, const net::FormFields& data,
                                              const std::string& context) const {
    AuthReply reply = post_form_json_with_status(url, data, context);
    raise_for_status(reply.status, reply.payload, context, reply.url);
    // A member is not moved implicitly on return; without std::move the JSON tree would be copied.
    return std::move(reply.payload);
}

nlohmann::json AuthHttpClient::post_json(const std::string& url, const nlohmann::json& data,
                                         const std::string& context) const {
    net::Request request = net::make_request(url, "POST");
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = data.dump();
    return parse_json_response(request_with_retry(std::move(request), context), context);
}

AuthReply AuthHttpClient::get_json_with_status(const std::string& url, const net::Headers& headers,
                                               const std::string& context) const {
    net::Request request = net::make_request(url);
    // Assigned before sending, so request_with_retry sees a caller's Accept header and adds its
    // own only when there is none.
    request.headers = headers;
    net::Response response = request_with_retry(std::move(request), context);
    return {response.status, parse_json_payload(response, context), response.url};
}

nlohmann::json AuthHttpClient::get_json(const std::string& url, const net::Headers& headers,
                                        const std::string& context) const {
    AuthReply reply = get_json_with_status(url, headers, context);
    raise_for_status(reply.status, reply.payload, context, reply.url);
    return std::move(reply.payload);
}

}  // namespace zv
