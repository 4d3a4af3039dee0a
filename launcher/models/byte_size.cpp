#include "launcher/models/byte_size.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "launcher/models/shown_error.h"

namespace zv {

namespace {

struct Unit {
    const char* key;
    const char* fallback;
};

constexpr std::array<Unit, 4> UNITS = {Unit{"size_b", "{size} B"}, Unit{"size_kb", "{size} KB"},
                                       Unit{"size_mb", "{size} MB"}, Unit{"size_gb", "{size} GB"}};

std::string in_unit(const Translate& trans, const Unit& unit, const std::string& number) {
    return translated_or(trans, unit.key, {{"size", number}}, unit.fallback);
}

}  // namespace

std::string format_byte_size(double size, const Translate& trans, bool stay_below_next_unit) {
    double value = std::isfinite(size) && size > 0 ? size : 0.0;
    std::size_t unit = 0;
    while (unit + 1 < UNITS.size() && !(value < 1024.0)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return in_unit(trans, UNITS[0], std::to_string(static_cast<long long>(value)));
    std::string number = fmt::format("{:.1f}", value);
    if (stay_below_next_unit && unit + 1 < UNITS.size() && number == "1024.0") number = "1023.9";
    return in_unit(trans, UNITS[unit], number);
}

std::string format_megabytes(double size, const Translate& trans) {
    const double value = std::isfinite(size) ? size / 1048576.0 : 0.0;
    return in_unit(trans, UNITS[2], fmt::format("{:.1f}", value));
}

}  // namespace zv
