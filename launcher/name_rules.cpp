/*
 * Decides whether a string can serve as a folder name and names the first rule it breaks. The
 * checks run from the cheap whole-name ones to the character scan and end with the device names,
 * so a name that breaks several rules reports only the earliest.
 */
#include "launcher/name_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.h"

namespace zv {

namespace {

// Only the part before the first dot counts, with trailing spaces cut: "con .txt" is reduced to
// "CON" and refused. COM and LPT need exactly one digit from 1 to 9, so "COM10" passes.
bool is_reserved_device_name(std::string_view name) {
    // The device name counts with any extension ("CON.txt") and in any case.
    std::string stem = ascii_upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
        stem[3] >= '1' && stem[3] <= '9') {
        return true;
    }
    return false;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
        // once.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

std::optional<std::string> directory_name_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (utf8_length(name) > 180) return "longer than 180 characters";
    // The unsigned type matters: isspace is undefined for negative char values, which UTF-8 bytes
    // can be.
    auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
    if (is_blank(static_cast<unsigned char>(name.front())) ||
        is_blank(static_cast<unsigned char>(name.back()))) {
        return "surrounding blanks";
    }
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or blank";
    if (name == "." || name == "..") return "not a folder name";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return "control character";
        if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
            return std::string("forbidden character '") + static_cast<char>(c) + "'";
        }
    }
    if (is_reserved_device_name(name)) return "reserved device name";
    return std::nullopt;
}

}  // namespace zv
