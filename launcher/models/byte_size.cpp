/*
 * Turns numbers and byte counts into text for the player, with the marks and unit words of the
 * current language. Each number is first formatted in the English form, which the rounding checks
 * compare against, and only then gets the language's decimal mark and its unit.
 */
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

// The language's mark, or the English one where no table answers.
std::string number_mark(const Translate& trans, const char* key, const char* english) {
    if (!trans) return english;
    // A reply that is empty or merely echoes the key counts as no answer, so a key never ends up
    // inside a number.
    std::string mark = trans(key, {});
    return mark.empty() || mark == key ? std::string(english) : mark;
}

// "1234.5" written with the language's decimal mark.
std::string with_decimal_mark(std::string number, const Translate& trans) {
    // Text without a dot, such as "inf", passes through unchanged.
    const auto dot = number.find('.');
    if (dot == std::string::npos) return number;
    const std::string mark = number_mark(trans, "number_decimal_separator", ".");
    if (mark != ".") number.replace(dot, 1, mark);
    return number;
}

}  // namespace

std::string grouped_number(long long value, const Translate& trans) {
    const std::string mark = number_mark(trans, "number_group_separator", ",");
    // Through unsigned, so the smallest long long has a magnitude too.
    const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A mark goes in wherever the digits left are a multiple of three, but not at the front:
        // 1234567 has seven digits, so marks fall before index 1 and index 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += mark;
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string one_decimal(double value, const Translate& trans) {
    return with_decimal_mark(fmt::format("{:.1f}", value), trans);
}

std::string format_byte_size(double size, const Translate& trans, bool stay_below_next_unit) {
    // Negative, infinite and NaN sizes are shown as zero bytes.
    double value = std::isfinite(size) && size > 0 ? size : 0.0;
    std::size_t unit = 0;
    // Exactly 1024 moves up to the next unit. The loop stops at the last one, so 5 * 1024^4 bytes
    // read "5120.0 GB".
    while (unit + 1 < UNITS.size() && !(value < 1024.0)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return in_unit(trans, UNITS[0], std::to_string(static_cast<long long>(value)));
    std::string number = fmt::format("{:.1f}", value);
    // 1048575 bytes are 1023.999 KB, which rounds to "1024.0" and is shown as "1023.9" here. GB
    // has no next unit and is left as it is. The test must come before the decimal mark is
    // replaced.
    if (stay_below_next_unit && unit + 1 < UNITS.size() && number == "1024.0") number = "1023.9";
    return in_unit(trans, UNITS[unit], with_decimal_mark(number, trans));
}

std::string format_megabytes(double size, const Translate& trans) {
    const double value = std::isfinite(size) ? size / 1048576.0 : 0.0;
    std::string number = fmt::format("{:.1f}", value);
    // 10000 bytes are about 0.0095 MB and would print as "0.0". The limit "0.1 MB" is built as a
    // complete size first and then placed into the "below" text.
    if (std::isfinite(size) && size > 0 && number == "0.0") {
        return translated_or(trans, "size_below",
                             {{"size", in_unit(trans, UNITS[2], with_decimal_mark("0.1", trans))}},
                             "< {size}");
    }
    return in_unit(trans, UNITS[2], with_decimal_mark(number, trans));
}

}  // namespace zv
