/*
 * Decides whether a version falls within the ranges a mod declares, with a third answer,
 * undecided, for texts that cannot be judged. A bracketed text is evaluated here as a list of
 * intervals. Other ranges are split at blanks, each token is rewritten as comparison clauses, and
 * version_range tests them together. A version that does not parse can only be compared as text
 * with a plain range. Several ranges or versions are alternatives, so a single yes settles the
 * answer.
 */
#include <algorithm>

#include "base/error.h"
#include "base/text.h"
#include "launcher/application/content/mod_compatibility.h"
#include "launcher/application/content/version_range.h"

namespace zv {

namespace {

namespace vr = version_range;

// Without a "+" find gives npos and substr keeps the whole text; "1.2.0+1.20.1" becomes "1.2.0".
std::string cut_at_plus(std::string_view text) {
    return trim_blanks(text.substr(0, text.find('+')));
}

// Installed versions and range bounds: cut at "+", a trailing "-" is the release's lowest.
std::optional<vr::Version> parse_version_text(std::string_view text) {
    std::string cut = cut_at_plus(text);
    // "1.21-" is parsed as "1.21.dev0".
    if (!cut.empty() && cut.back() == '-') cut = cut.substr(0, cut.size() - 1) + ".dev0";
    return vr::parse(cut);
}

// {"1", "21"} gives "1.21.dev0". Used as an excluded upper bound, it also keeps out the early
// builds of 1.21, which a plain "<1.21" could let in.
std::string floor_of(std::vector<std::string> release) {
    std::string out;
    for (std::size_t i = 0; i < release.size(); ++i) out += (i ? "." : "") + release[i];
    return out + ".dev0";
}

// An undecided answer outranks no, because the unread alternative might have matched. An empty
// list would give no, so the callers deal with that case first.
RangeMatch any_of(const std::vector<RangeMatch>& answers) {
    if (std::find(answers.begin(), answers.end(), RangeMatch::yes) != answers.end())
        return RangeMatch::yes;
    if (std::find(answers.begin(), answers.end(), RangeMatch::undecided) != answers.end())
        return RangeMatch::undecided;
    return RangeMatch::no;
}

// True only for dotted numbers with one wildcard at the end: "1.20.x" fills numbers with "1" and
// "20", while "1.x.x" fails on its inner "x". After false, numbers may be partly filled and must
// not be used.
bool is_wildcard(std::string_view part, std::vector<std::string>& numbers) {
    if (part.size() < 3) return false;
    const char last = part.back();
    if ((last != 'x' && last != 'X' && last != '*') || part[part.size() - 2] != '.') return false;
    std::string_view head = part.substr(0, part.size() - 2);
    numbers.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = head.find('.', start);
        // When no dot is left, dot - start still exceeds the remaining length, so substr takes the
        // rest.
        std::string_view number = head.substr(start, dot - start);
        if (number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // Leading zeros go but the last digit stays: "007" becomes "7" and "000" becomes "0".
        std::size_t zeros = 0;
        while (zeros + 1 < number.size() && number[zeros] == '0') ++zeros;
        numbers.emplace_back(number.substr(zeros));
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Comparison clauses for one blank-free token; nothing when it cannot be turned.
std::optional<std::vector<std::string>> token_clauses(std::string_view token) {
    // The two-character operators come first; otherwise ">=1.2" would match ">" and leave "=1.2"
    // as the version.
    static constexpr std::string_view OPERATORS[] = {">=", "<=", ">", "<", "=", "~", "^"};
    std::string_view op;
    for (auto candidate : OPERATORS) {
        if (token.substr(0, candidate.size()) == candidate) {
            op = candidate;
            break;
        }
    }
    std::string_view rest = token.substr(op.size());
    if (rest.empty()) return std::nullopt;
    const std::string part = std::string(rest.substr(0, rest.find('+')));

    std::vector<std::string> numbers;
    // "1.20.x" becomes ">=1.20.dev0" and "<1.21.dev0".
    if (is_wildcard(part, numbers)) {
        std::vector<std::string> next = numbers;
        next.back() = vr::increment(next.back());
        return std::vector<std::string>{">=" + floor_of(numbers), "<" + floor_of(next)};
    }
    auto version = parse_version_text(part);
    // A version that does not parse has no order, so it can only be tested for equality; with any
    // other operator the whole range ends up undecided.
    if (!version) {
        if (op.empty() || op == "=") return std::vector<std::string>{"===" + part};
        return std::nullopt;
    }
    const std::string normal = version->text();
    // "~1.20.1" becomes ">=1.20.1" and "<1.21.dev0", "^1.20.1" becomes ">=1.20.1" and "<2.dev0".
    // "~1" has no second number to raise, so it also ends below "2.dev0".
    if (op == "~" || op == "^") {
        const auto& release = version->release;
        std::vector<std::string> upper;
        if (op == "~" && release.size() >= 2) {
            upper = {release[0], vr::increment(release[1])};
        } else {
            upper = {vr::increment(release[0])};
        }
        return std::vector<std::string>{">=" + normal, "<" + floor_of(upper)};
    }
    if (op.empty() || op == "=") return std::vector<std::string>{"==" + normal};
    return std::vector<std::string>{std::string(op) + normal};
}

// Without a comma the group names one exact version. With one, an empty side is unbounded:
// "[1.20,)" takes 1.20 and everything above, "(1.20,1.21]" refuses 1.20 but takes 1.21.
RangeMatch maven_group(const std::optional<vr::Version>& version, std::string_view installed,
                       char open, std::string_view inner, char close) {
    const std::size_t comma = inner.find(',');
    if (comma == std::string_view::npos) {
        auto bound = parse_version_text(inner);
        if (version && bound)
            return vr::compare(*version, *bound) == 0 ? RangeMatch::yes : RangeMatch::no;
        return cut_at_plus(installed) == cut_at_plus(inner) ? RangeMatch::yes : RangeMatch::no;
    }
    // Text equality was enough for an exact group, but an interval needs an order, which only a
    // parsed version has.
    if (!version) return RangeMatch::undecided;
    const std::string lower = trim_blanks(inner.substr(0, comma));
    const std::string upper = trim_blanks(inner.substr(comma + 1));
    if (!lower.empty()) {
        auto bound = parse_version_text(lower);
        if (!bound) return RangeMatch::undecided;
        const int c = vr::compare(*version, *bound);
        if (c < 0 || (c == 0 && open == '(')) return RangeMatch::no;
    }
    if (!upper.empty()) {
        auto bound = parse_version_text(upper);
        if (!bound) return RangeMatch::undecided;
        const int c = vr::compare(*version, *bound);
        if (c > 0 || (c == 0 && close == ')')) return RangeMatch::no;
    }
    return RangeMatch::yes;
}

// Gathers one answer per bracket group and puts everything outside the groups into rest.
// "[1.0,2.0),[3.0,)" yields two groups, and matching either is enough.
RangeMatch maven_range(const std::string& installed, const std::string& range) {
    const auto version = parse_version_text(installed);
    std::vector<RangeMatch> answers;
    std::string rest;
    std::size_t at = 0;
    while (at < range.size()) {
        const char c = range[at];
        if (c != '[' && c != '(') {
            rest += c;
            ++at;
            continue;
        }
        const std::size_t end = range.find_first_of("])", at + 1);
        // An unclosed group lands in rest, where its bracket fails the separator test below and
        // makes the range undecided.
        if (end == std::string::npos) {
            rest += range.substr(at);
            break;
        }
        answers.push_back(maven_group(version, installed, c,
                                      std::string_view(range).substr(at + 1, end - at - 1),
                                      range[end]));
        at = end + 1;
    }
    if (answers.empty() || !std::all_of(rest.begin(), rest.end(),
                                        [](char c) { return c == ',' || c == ' ' || c == '\t'; }))
        return RangeMatch::undecided;
    return any_of(answers);
}

}  // namespace

RangeMatch match_version_range(const std::optional<std::string>& version, std::string_view text) {
    if (!version) return RangeMatch::undecided;
    const std::string range = trim_blanks(text);
    // Holds even for a version that does not parse; only a missing version is undecided here.
    if (range.empty() || range == "*") return RangeMatch::yes;
    if ((range.front() == '[' || range.front() == '(') &&
        (range.back() == ']' || range.back() == ')'))
        return maven_range(*version, range);

    const auto parsed = parse_version_text(*version);
    if (!parsed) {
        // Operators, wildcards and blanks need a parsed version, so text comparison is kept for a
        // single plain version, with or without one leading "=".
        const bool plain = range.find_first_of("<>~^* \t") == std::string::npos &&
                           !range.ends_with(".x") && !range.ends_with(".X");
        if (!plain) return RangeMatch::undecided;
        std::string_view expected = range;
        if (expected.front() == '=') expected.remove_prefix(1);
        return cut_at_plus(*version) == cut_at_plus(expected) ? RangeMatch::yes : RangeMatch::no;
    }

    std::string clauses;
    std::size_t start = 0;
    while (start < range.size()) {
        const std::size_t end = range.find_first_of(" \t", start);
        std::string_view token = std::string_view(range).substr(start, end - start);
        if (!token.empty()) {
            auto turned = token_clauses(token);
            if (!turned) return RangeMatch::undecided;
            // The commas make the clauses hold together: ">=1.20 <1.21" becomes ">=1.20,<1.21".
            // Repeated blanks give empty tokens, which are skipped.
            for (const auto& clause : *turned) clauses += (clauses.empty() ? "" : ",") + clause;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A clause that version_range rejects makes the range undecided instead of raising to the
    // caller.
    try {
        return vr::satisfies(*parsed, cut_at_plus(*version), clauses) ? RangeMatch::yes
                                                                      : RangeMatch::no;
    } catch (const InvalidArgument&) {
        return RangeMatch::undecided;
    }
}

// The ranges are alternatives, and an empty list accepts any known version. The missing version is
// tested first, so it stays undecided even with no ranges.
RangeMatch match_version_ranges(const std::optional<std::string>& version,
                                const std::vector<std::string>& ranges) {
    if (!version) return RangeMatch::undecided;
    if (ranges.empty()) return RangeMatch::yes;
    std::vector<RangeMatch> answers;
    for (const auto& range : ranges) answers.push_back(match_version_range(version, range));
    return any_of(answers);
}

RangeMatch match_versions(const std::vector<std::string>& versions,
                          const std::vector<std::string>& ranges) {
    if (versions.empty()) return RangeMatch::undecided;
    std::vector<RangeMatch> answers;
    for (const auto& version : versions) answers.push_back(match_version_ranges(version, ranges));
    return any_of(answers);
}

}  // namespace zv
