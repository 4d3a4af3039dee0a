#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A compiled log expression: caseless, multi-line anchors, UTF-8 (invalid bytes tolerated),
// JIT-compiled where the machine allows, each match bounded by a match limit so a hostile log
// cannot stall the monitor. Shared read-only by every thread; each match brings its own data.
class LogPattern {
public:
    // One match: the whole text and its named groups (an unset group is nothing).
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string_view text;
        std::vector<std::pair<std::string, std::optional<std::string_view>>> groups;

        std::optional<std::string_view> group(std::string_view name) const;
        // The group's text, or "" when unset.
        std::string_view group_or_empty(std::string_view name) const;
    };

    static constexpr unsigned MATCH_LIMIT = 1000000;

    // Raises std::logic_error when the expression does not compile.
    explicit LogPattern(const std::string& expression);
    ~LogPattern();
    LogPattern(const LogPattern&) = delete;
    LogPattern& operator=(const LogPattern&) = delete;

    // The first match at or after `start`; nothing when none (or the limit was hit).
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    // Every match, left to right, not overlapping.
    std::vector<Match> find_all(std::string_view subject) const;

    // The text with every character but ASCII letters and digits escaped.
    static std::string escape(std::string_view literal);

private:
    struct Impl;
    Impl* _impl;
};

}  // namespace zv
