#pragma once

#include <string>
#include <string_view>

namespace zv {

// Full Unicode case folding (ICU's default folding) of UTF-8 text, for case-insensitive
// comparison: "Straße" and "STRASSE" fold alike. Safe to use from any thread.
std::string case_fold(std::string_view text);

}  // namespace zv
