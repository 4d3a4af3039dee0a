/*
 * Masks secrets in service replies, reads the claims of a JWT and reads integers from loosely
 * typed JSON. Masking works on a copy, so the caller's payload keeps its values for further use.
 * Unreadable tokens and numbers give an empty object or no value rather than an exception for
 * malformed JSON.
 */
#include "launcher/core/auth/auth_text.h"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_text.h"
#include "base/text.h"

namespace zv {

namespace {

// Matches by the key's name, ignoring case: "access_token" and "Token" match through their ending,
// "token_type" does not.
bool is_secret_key(std::string_view key) {
    std::string lower = ascii_lower(key);
    return lower.ends_with("token") || lower == "device_code" || lower == "code" ||
           lower == "code_verifier" || lower == "rpsticket" || lower == "identitytoken";
}

// With a list of values still to visit rather than recursion: a reply's depth is its sender's.
void mask_in_place(nlohmann::json& root) {
    // The pointers stay valid because values are overwritten in place and no element is added or
    // removed. For {"user":{"access_token":"abc"}} the root queues "user", whose token then
    // becomes "***".
    std::vector<nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        nlohmann::json& value = *pending.back();
        pending.pop_back();
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Null is left as it is, so a message still shows that the service sent no value.
                // Numbers and booleans under such a key are masked too.
                if (is_secret_key(it.key()) && !it.value().is_null() && !it.value().is_structured())
                    it.value() = "***";
                else if (it.value().is_structured())
                    pending.push_back(&it.value());
            }
        } else if (value.is_array()) {
            for (auto& item : value)
                if (item.is_structured()) pending.push_back(&item);
        }
    }
}

}  // namespace

nlohmann::json mask_secrets(const nlohmann::json& payload) {
    nlohmann::json copy = payload;
    mask_in_place(copy);
    return copy;
}

std::string masked_text(const nlohmann::json& payload) {
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw while an error
    // message is being built.
    return mask_secrets(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json decode_jwt_payload(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return nlohmann::json::object();
    std::size_t second = token.find('.', first + 1);
    // For "aaa.bbb.ccc" the dots are at 3 and 7, so three characters from 4 are taken; without a
    // second dot the rest is taken. The decoder is given padded text: a segment of 6 characters
    // gets two "=".
    std::string segment(token.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    while (segment.size() % 4 != 0) segment.push_back('=');
    auto bytes = base64url_decode(segment);
    if (!bytes) return nlohmann::json::object();
    try {
        auto claims = parse_json_text(*bytes);
        if (claims.is_object()) return claims;
    } catch (const JsonTextError&) {
    }
    return nlohmann::json::object();
}

namespace {

// A template so that both JSON types, which differ in how they keep object keys, share one set of
// rules.
template <class JsonType>
std::optional<std::int64_t> integer_of(const JsonType& value) {
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.template get<double>();
        // The bounds keep the cast within 64 bits, and NaN fails them. 3600.0 gives 3600, while
        // 3600.5 changes in the cast and gives nothing.
        if (d > -9.0e18 && d < 9.0e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        std::int64_t out = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        // The whole text must be the number: "3600" is read, but "3600s", " 3600", "+5" and a
        // value too large for 64 bits give nothing.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> json_integer(const nlohmann::json& value) { return integer_of(value); }
std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& value) {
    return integer_of(value);
}

}  // namespace zv
