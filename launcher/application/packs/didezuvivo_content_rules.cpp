// The path rules of maker pack managed files: safe service paths, preserve rules and the
// folders that always belong to the player.
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "base/text.h"
#include "launcher/application/packs/didezuvivo_content.h"
#include "launcher/application/packs/didezuvivo_payload_service.h"
#include "launcher/case_fold.h"
#include "launcher/platform/logger.h"
#include "launcher/service_json.h"

namespace zv {

namespace {

using Json = nlohmann::ordered_json;

// Empty segments are dropped, so "a//b/" gives "a" and "b", and an empty path gives an empty list.
// The results are views into `path`, so its text must outlive them.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) segments.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return segments;
}

// Compares whole segments, not characters: the prefix "config" covers "config" itself and
// "config/a.txt" but not "config2/a.txt". A prefix without segments covers nothing; otherwise it
// would cover every path.
bool starts_with_segments(std::string_view path, std::string_view prefix) {
    auto full = split_segments(path);
    auto head = split_segments(prefix);
    if (head.size() > full.size() || head.empty()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (full[i] != head[i]) return false;
    return true;
}

// One character of a bracket set at `p`; answers the index after the set, or npos when the
// bracket does not close (it is then a plain character).
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool& matched) {
    std::size_t i = p + 1;
    bool negate = i < pattern.size() && pattern[i] == '!';
    if (negate) ++i;
    const std::size_t first = i;
    bool hit = false;
    // A "]" directly after the opening bracket, or after its "!", is a member of the set and does
    // not close it: "[]a]" accepts "]" or "a".
    while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
        // A "-" makes a range only with a character on both sides of it before the closing
        // bracket. In "[a-]" it therefore stands for itself, while "[a-c]" is taken in one step of
        // three.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            if (pattern[i] <= c && c <= pattern[i + 2]) hit = true;
            i += 3;
        } else {
            if (pattern[i] == c) hit = true;
            ++i;
        }
    }
    // `matched` stays untouched here, so the caller keeps its plain comparison with the "["
    // character.
    if (i >= pattern.size()) return std::string_view::npos;
    matched = hit != negate;
    return i + 1;
}

// Two pointers: on a mismatch only the last "*" takes one more character, so the work stays
// proportional to the pattern's length times the name's, whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view text) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = none;  // where the pattern goes on after its last "*"
    std::size_t star_t = 0;   // the name's position that "*" has reached
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;  // "**" is "*"
                star = p;
                star_t = t;
                continue;
            }
            bool matched = pc == text[t] || pc == '?';
            std::size_t next = p + 1;
            if (pc == '[') {
                bool in_set = false;
                // The set is tested against the current character only; `next` then skips the
                // whole bracket, not just its "[".
                if (std::size_t end = match_set(pattern, p, text[t], in_set); end != none) {
                    matched = in_set;
                    next = end;
                }
            }
            if (matched) {
                p = next;
                ++t;
                continue;
            }
        }
        // Without an earlier "*" there is nothing to widen, so the mismatch is final. With "a*c"
        // against "abcc", the star first takes nothing, then "b"; the "c" that follows matches but
        // leaves one character over, so the star takes "bc" and the last "c" ends the match.
        if (star == none) return false;
        p = star;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so whatever is left of the pattern may only be stars, which match
    // nothing at all.
    return p == pattern.size();
}

// Names of the player's folders compare as the file system does.
bool folds_case() { return current_platform()->os() == OsKind::windows; }

bool same_name(std::string_view a, std::string_view b) {
    return folds_case() ? case_fold(a) == case_fold(b) : a == b;
}

bool has_prefix_name(std::string_view name, std::string_view prefix) {
    return folds_case() ? case_fold(name).rfind(case_fold(prefix), 0) == 0
                        : name.rfind(prefix, 0) == 0;
}

// The player's own folders, as paths of segments.
constexpr std::array<std::array<std::string_view, 2>, 6> PLAYER_FOLDERS = {{
    {"saves", ""},
    {"screenshots", ""},
    {"logs", ""},
    {"crash-reports", ""},
    {"mods", ".backups"},
    {"backups", "worlds"},
}};

constexpr std::string_view PROGRAM_FILE_PREFIX = ".zaruvavivediz";

}  // namespace

// Gives the form that the comparisons below expect: "\mods\.\a.jar" becomes "mods/a.jar". Callers
// have to handle the empty result, which stands for a blank path as well as for a refused one.
std::optional<std::string> didezuvivo_safe_path(const Json& value, bool warn) {
    std::string text = trim_blanks(service_json::as_text(value));
    for (char& c : text)
        if (c == '\\') c = '/';
    // Leading slashes go before the drive letter test, so that "/C:/x" is seen as "C:/x" and
    // refused.
    std::size_t first = text.find_first_not_of('/');
    text = first == std::string::npos ? std::string() : text.substr(first);
    if (text.empty()) return std::nullopt;
    auto segments = split_segments(text);
    bool parent = false;
    // Only a segment that is exactly ".." counts; a name such as "a..b" passes.
    for (auto segment : segments)
        if (segment == "..") parent = true;
    if ((text.size() > 1 && text[1] == ':') || parent) {
        if (warn)
            Logger::warning(fmt::format("Skipping unsafe DidezUvivo path from API: {}", text));
        return std::nullopt;
    }
    std::string out;
    for (auto segment : segments) {
        if (segment == ".") continue;
        if (!out.empty()) out.push_back('/');
        out.append(segment);
    }
    // A path made only of "." segments names the root itself and yields nothing.
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<PreserveRule> parse_preserve_rules(const Json& value) {
    std::vector<PreserveRule> rules;
    if (!value.is_array()) return rules;
    for (const Json& item : value) {
        if (!item.is_object()) continue;
        const Json& enabled = service_json::member(item, "enabled");
        // A rule without "enabled" is active. The separate `contains` test is what tells that case
        // from an explicit null, which `truthy` reads as off.
        if (item.contains("enabled") && !DidezUvivoPayloadService::truthy(enabled)) continue;
        std::string type =
            ascii_lower(trim_blanks(service_json::as_text(service_json::member(item, "type"))));
        PreserveRule rule;
        if (type == "file") {
            rule.type = PreserveRule::Type::file;
        } else if (type == "glob") {
            rule.type = PreserveRule::Type::glob;
        } else if (type == "directory") {
            rule.type = PreserveRule::Type::directory;
        } else {
            continue;
        }
        auto path = didezuvivo_safe_path(service_json::member(item, "path"));
        if (!path) continue;
        rule.path = std::move(*path);
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool match_segment(std::string_view pattern, std::string_view text) {
    return glob_match(pattern, text);
}

// One matching rule is enough, and their order does not matter. File and directory rules compare
// bytes exactly, so case counts on every platform.
bool is_preserved(const std::vector<PreserveRule>& rules, std::string_view relative_path) {
    for (const PreserveRule& rule : rules) {
        switch (rule.type) {
            case PreserveRule::Type::file:
                if (rule.path == relative_path) return true;
                break;
            case PreserveRule::Type::directory:
                if (starts_with_segments(relative_path, rule.path)) return true;
                break;
            case PreserveRule::Type::glob: {
                // Anchored on the right: the pattern's last segment meets the path's last.
                auto pattern = split_segments(rule.path);
                auto path = split_segments(relative_path);
                // A pattern with more segments than the path cannot match; this `break` leaves the
                // switch and goes on to the next rule.
                if (pattern.empty() || pattern.size() > path.size()) break;
                bool all = true;
                const std::size_t offset = path.size() - pattern.size();
                for (std::size_t i = 0; i < pattern.size() && all; ++i)
                    all = match_segment(pattern[i], path[offset + i]);
                if (all) return true;
                break;
            }
        }
    }
    return false;
}

// The program's prefix is looked for in every segment, at whatever depth, but the player's folders
// count only from the start of the path: "saves/w" is the player's, "config/saves" is not.
bool is_player_path(std::string_view relative_path) {
    auto segments = split_segments(relative_path);
    for (auto segment : segments)
        if (has_prefix_name(segment, PROGRAM_FILE_PREFIX)) return true;
    for (const auto& folder : PLAYER_FOLDERS) {
        // An empty second name marks a folder that is the player's as a whole. The two-part
        // entries cover only the subfolder, so "mods/.backups/a.jar" matches and "mods/a.jar" does
        // not.
        const std::size_t depth = folder[1].empty() ? 1 : 2;
        if (segments.size() < depth) continue;
        if (!same_name(segments[0], folder[0])) continue;
        if (depth == 2 && !same_name(segments[1], folder[1])) continue;
        return true;
    }
    return false;
}

}  // namespace zv
