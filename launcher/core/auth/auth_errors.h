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
class AuthFlowError : public Error {
public:
    using Error::Error;
};

// A sign-in service answered an error status: "{context} failed: HTTP {status} {payload}",
// the payload's token values masked.
class AuthServiceError : public Error {
public:
    AuthServiceError(std::string context, long status, nlohmann::json payload);

    const std::string& context() const noexcept { return _context; }
    long status_code() const noexcept { return _status; }
    // The payload as the service sent it (unmasked; never log it).
    const nlohmann::json& payload() const noexcept { return *_payload; }

private:
    std::string _context;
    long _status;
    std::shared_ptr<const nlohmann::json> _payload;
};

// The Minecraft services login answered 500 or above after every attempt.
class MinecraftServicesUnavailable : public AuthServiceError {
public:
    using AuthServiceError::AuthServiceError;
};

// No reply at all: "{context} request error: {error}".
class AuthTransportError : public Error {
public:
    AuthTransportError(std::string context, const std::string& error);
    const std::string& context() const noexcept { return _context; }

private:
    std::string _context;
};

// A reply that is not a JSON object: "{context} returned unexpected payload: {payload}".
class AuthPayloadError : public Error {
public:
    using Error::Error;
};

}  // namespace zv
