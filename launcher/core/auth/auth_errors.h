#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace zv {

// The browser flow cannot start: the receiver cannot listen, or no browser could be opened.
class AuthFlowUnavailable : public Error {
public:
    using Error::Error;
};

// No redirect reached the receiver in time.
class AuthFlowTimeout : public Error {
public:
    using Error::Error;
};

// Microsoft reported "access_denied" or "authorization_declined".
class AuthFlowDenied : public Error {
public:
    using Error::Error;
};

// The user cancelled or dismissed the device-code dialog.
class AuthFlowCancelled : public Error {
public:
    using Error::Error;
};

// Any other failure of a sign-in step (a malformed reply, a missing field, a store refusal).
// The message is for the log; the player is told `reason_key` translated, with the
// "{address}" of the service it concerns, or the message itself when it has no key (a store's
// answer, already in the player's language).
class AuthFlowError : public Error {
public:
    explicit AuthFlowError(const std::string& message, std::string reason_key = {},
                           std::string url = {})
        : Error(message), _reason_key(std::move(reason_key)), _url(std::move(url)) {}

    const std::string& reason_key() const noexcept { return _reason_key; }
    const std::string& url() const noexcept { return _url; }

private:
    std::string _reason_key;
    std::string _url;
};

// A sign-in service answered an error status: "{context} failed: HTTP {status} {payload}",
// the payload's token values masked.
class AuthServiceError : public Error {
public:
    AuthServiceError(std::string context, long status, nlohmann::json payload,
                     std::string url = {});

    const std::string& context() const noexcept { return _context; }
    long status_code() const noexcept { return _status; }
    // The payload as the service sent it (unmasked; never log it).
    const nlohmann::json& payload() const noexcept { return *_payload; }
    // The address asked, when known.
    const std::string& url() const noexcept { return _url; }

private:
    std::string _context;
    long _status;
    std::shared_ptr<const nlohmann::json> _payload;
    std::string _url;
};

// The Minecraft services login answered 500 or above after every attempt.
class MinecraftServicesUnavailable : public AuthServiceError {
public:
    using AuthServiceError::AuthServiceError;
};

// No reply at all: "{context} request error: {error}". Raised with the transfer's own error
// nested, which says what the player is told.
class AuthTransportError : public Error {
public:
    AuthTransportError(std::string context, const std::string& error);
    const std::string& context() const noexcept { return _context; }

private:
    std::string _context;
};

// A reply that is not a JSON object: "{context} returned unexpected payload: {payload}".
class AuthPayloadError : public AuthFlowError {
public:
    AuthPayloadError(const std::string& message, std::string url)
        : AuthFlowError(message, "network_error_invalid_reply", std::move(url)) {}
};

}  // namespace zv
