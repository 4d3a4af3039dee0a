#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// UTC ISO-8601 text: "2026-12-15T08:17:41+00:00", with ".ffffff" microseconds only when
// they are not zero.
std::string utc_iso_text(std::chrono::system_clock::time_point when);
std::string utc_now_iso_text();
// Parses the texts above (and a "Z" suffix or other offsets) back into a time point.
std::optional<std::chrono::system_clock::time_point> parse_iso_text(std::string_view text);
// Compact UTC stamp for file names, legal on every system: "20261215T081741Z".
std::string utc_file_stamp(std::chrono::system_clock::time_point when);
// Seconds since the epoch, with fractions.
double unix_seconds(std::chrono::system_clock::time_point when);

}  // namespace zv
