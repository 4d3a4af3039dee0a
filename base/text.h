#pragma once

#include <string>
#include <string_view>

namespace zv {

// The text without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim_blanks(std::string_view text);
// The text with ASCII letters lower-cased; other bytes are kept.
std::string ascii_lower(std::string_view text);
// The text with ASCII letters upper-cased; other bytes are kept.
std::string ascii_upper(std::string_view text);

}  // namespace zv
