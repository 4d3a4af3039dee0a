#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zv {

// A text that is not a Fernet key (URL-safe base64 of exactly 32 bytes).
class InvalidFernetKey : public Error {
public:
    using Error::Error;
};

// A token that is malformed, was not made with this key, or is too old or too new for the
// time-to-live asked for.
class InvalidToken : public Error {
public:
    using Error::Error;
};

// The published Fernet token format (version 0x80): AES-128-CBC with PKCS7 padding,
// authenticated with HMAC-SHA256, as URL-safe base64. Immutable; safe to share between threads.
class Fernet {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::seconds MAX_CLOCK_SKEW{60};

    // Raises InvalidFernetKey.
    explicit Fernet(std::string_view key);

    // 32 fresh random bytes in key form.
    static std::string generate_key();
    static bool is_valid_key(std::string_view key);

    std::string encrypt(std::string_view data) const;
    // With a fixed time and IV (16 bytes), for the published vectors.
    std::string encrypt_at_time(std::string_view data, Clock::time_point now,
                                std::string_view iv) const;

    // Without a time-to-live a token is accepted whatever its age. Raises InvalidToken.
    std::string decrypt(std::string_view token,
                        std::optional<std::chrono::seconds> ttl = std::nullopt) const;
    std::string decrypt_at_time(std::string_view token, Clock::time_point now,
                                std::optional<std::chrono::seconds> ttl) const;

private:
    std::string _signing_key;
    std::string _encryption_key;
};

}  // namespace zv
