#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A compiled expression over log and report text: caseless, multi-line anchors, UTF-8,
// JIT-compiled where the machine allows. Text with malformed bytes is still searched: its
// UTF-8 is checked once, and each well-formed stretch between malformed bytes is searched on
// its own, as libpcre2 does for such text (a malformed byte matches nothing and no match
// crosses it). Each match attempt is bounded by a match limit; an
// attempt that reaches it gives up that match only (see find_all), so a hostile line costs a
// bounded amount and hides nothing after it. The rules' expressions are written so that no
// attempt backtracks across the rest of its line, which keeps them linear in practice.
// Shared read-only by every thread; the match data is the calling thread's own.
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

    // The first match at or after `start`; nothing when none, or when the attempt gave up.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    // Every match, left to right, not overlapping. Where an attempt gives up, the search
    // goes on from the next line: only matches that line could have held are lost.
    std::vector<Match> find_all(std::string_view subject) const;

private:
    enum class Outcome { found, none, gave_up };
    class Fragments;
    Outcome match_at(std::string_view subject, const Fragments& fragment, std::size_t start,
                     Match& match) const;

    struct Impl;
    Impl* _impl;
};

}  // namespace zv
