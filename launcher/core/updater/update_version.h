#pragma once

#include <string>
#include <string_view>

namespace zv {

// A release tag without its leading "v" ("v4.4.0" gives "4.4.0"), trimmed.
std::string normalize_version_text(std::string_view text);

// True when `candidate` is a newer version than `current`: main numbers first, then a version
// without a pre-release part above one with it, then the pre-release pieces (numbers below
// texts). Build information after "+" never counts.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace zv
