/*
 * Strips the prefix from release tags and decides whether one version outranks another.
 * is_newer_version parses both texts into numeric main parts and pre-release pieces, compares the
 * main parts first and looks at the pre-release pieces only when those tie.
 */
#include "launcher/core/updater/update_version.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/text.h"

namespace zv {

namespace {

using Piece = std::variant<std::uint64_t, std::string>;

// "4.4.0-Beta.2+x" becomes main 4, 4, 0 and pre "beta", 2.
struct ParsedVersion {
    std::vector<std::uint64_t> main;
    std::vector<Piece> pre;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty pieces are kept, so the result has at least one element, even for empty text.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Long digit runs saturate instead of wrapping, so they still compare as large.
std::uint64_t digits_value(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) continue;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The bound is rearranged so that the check itself cannot overflow.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ParsedVersion> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Cut before the dash is searched, so a dash in the build part, as in "4.4.0+a-b", does not
    // start a pre-release.
    text = text.substr(0, text.find('+'));
    const std::size_t dash = text.find('-');
    std::string_view main = text.substr(0, dash);
    ParsedVersion parsed;
    for (const auto& piece : split(main, '.')) parsed.main.push_back(digits_value(piece));
    if (dash != std::string_view::npos) {
        std::string pre(text.substr(dash + 1));
        for (char& c : pre) {
            // Makes "beta-2" and "beta.2" parse alike.
            if (c == '-') c = '.';
        }
        for (const auto& piece : split(pre, '.')) {
            if (piece.empty()) continue;
            bool numeric = true;
            for (char c : piece) numeric = numeric && is_digit(c);
            if (numeric) {
                parsed.pre.emplace_back(digits_value(piece));
            } else {
                parsed.pre.emplace_back(ascii_lower(piece));
            }
        }
    }
    return parsed;
}

// -1, 0 or 1.
int compare_pieces(const Piece& a, const Piece& b) {
    const bool a_number = std::holds_alternative<std::uint64_t>(a);
    const bool b_number = std::holds_alternative<std::uint64_t>(b);
    if (a_number && b_number) {
        auto x = std::get<std::uint64_t>(a), y = std::get<std::uint64_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Numbers rank below words. Two numbers compare by value, so 10 beats 2, which a text
    // comparison would reverse.
    if (a_number) return -1;
    if (b_number) return 1;
    const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string normalize_version_text(std::string_view text) {
    std::string value = trim_blanks(text);
    // A digit must follow, so "v4.4.0" loses its letter while a word such as "version" stays
    // whole.
    if (value.size() > 1 && (value[0] == 'v' || value[0] == 'V') && is_digit(value[1])) {
        value.erase(0, 1);
    }
    return value;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = parse(candidate);
    if (!a || a->main.empty()) return false;
    auto b = parse(current);
    ParsedVersion none;
    // An empty current version counts as all zeros without a pre-release, so 0.0.1 is newer than
    // it and 0.0.0 is not.
    const ParsedVersion& other = b ? *b : none;
    const std::size_t length = std::max(a->main.size(), other.main.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Missing parts count as 0, which makes "4.4" equal to "4.4.0".
        const std::uint64_t x = i < a->main.size() ? a->main[i] : 0;
        const std::uint64_t y = i < other.main.size() ? other.main[i] : 0;
        if (x != y) return x > y;
    }
    if (a->pre.empty() && other.pre.empty()) return false;
    // A final release outranks its own pre-releases: 4.4.0 is newer than 4.4.0-beta.2.
    if (a->pre.empty()) return true;
    if (other.pre.empty()) return false;
    for (std::size_t i = 0;; ++i) {
        const bool a_done = i >= a->pre.size();
        const bool b_done = i >= other.pre.size();
        if (a_done && b_done) return false;
        // When one list is a prefix of the other, the longer one is newer: "beta.1" beats "beta".
        if (a_done) return false;
        if (b_done) return true;
        const int c = compare_pieces(a->pre[i], other.pre[i]);
        if (c != 0) return c > 0;
    }
}

}  // namespace zv
