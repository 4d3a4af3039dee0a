#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// A copy of a service reply with every secret value (tokens, device and authorisation codes)
// replaced by "***", at any depth, so the reply can be quoted in a message or a log line.
nlohmann::json mask_secrets(const nlohmann::json& payload);
// The masked reply as compact JSON text.
std::string masked_text(const nlohmann::json& payload);

// The claims of a JWT (its second segment, URL-safe base64 without padding, as a JSON
// object); empty when it cannot be read. The signature is not examined.
nlohmann::json decode_jwt_payload(std::string_view token);

}  // namespace zv

namespace zv {

// An integer read from a JSON number with no fraction or from the text of an integer.
std::optional<std::int64_t> json_integer(const nlohmann::json& value);
std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& value);

}  // namespace zv
