#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// URL-safe base64 ("-" and "_"), RFC 4648 section 5.
std::string base64url_encode(std::string_view bytes, bool pad = true);
// Strict decoding: only the URL-safe alphabet, the length a multiple of 4 with "=" padding at
// the end only. Anything else gives nothing.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace zv
