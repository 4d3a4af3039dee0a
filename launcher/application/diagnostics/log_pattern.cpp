#include "launcher/application/diagnostics/log_pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/text.h"

namespace zv {

namespace {

// Room for every group of the rules' expressions; one block per thread, reused by each match.
constexpr uint32_t MATCH_PAIRS = 32;

pcre2_match_data* thread_match_data() {
    thread_local std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create(MATCH_PAIRS, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    return data.get();
}

}  // namespace

struct LogPattern::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::vector<std::pair<std::string, int>> names;  // group name and number

    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

namespace {

pcre2_code* compile(const std::string& expression) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                         PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_UTF, &error, &offset, nullptr);
}

// True when `at` lies inside a well-formed character rather than at its start.
bool inside_character(std::string_view subject, std::size_t at) {
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        if (utf8_sequence_length(subject, at - back) > back) return true;
    }
    return false;
}

}  // namespace

// The well-formed stretches of a subject, met left to right; each byte is checked once.
class LogPattern::Fragments {
public:
    explicit Fragments(std::string_view subject)
        : _subject(subject), _end(next_malformed_utf8(subject, 0)) {}

    std::size_t begin() const { return _begin; }
    std::size_t end() const { return _end; }

    // Moves to the stretch that holds `at` (its end included) or to the first one after it;
    // false when none is left.
    bool reach(std::size_t at) {
        while (at > _end) {
            if (_end == _subject.size()) return false;
            _begin = _end;
            while (_begin < _subject.size() && utf8_sequence_length(_subject, _begin) == 0)
                ++_begin;
            _end = next_malformed_utf8(_subject, _begin);
        }
        return true;
    }

private:
    std::string_view _subject;
    std::size_t _begin = 0;
    std::size_t _end;
};

LogPattern::LogPattern(const std::string& expression) : _impl(new Impl) {
    _impl->code = compile(expression);
    if (!_impl->code) {
        delete _impl;
        throw std::logic_error("diagnostic pattern does not compile: " + expression);
    }
    uint32_t captures = 0;
    pcre2_pattern_info(_impl->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    if (captures >= MATCH_PAIRS) {
        delete _impl;
        throw std::logic_error("diagnostic pattern has too many groups: " + expression);
    }
    pcre2_jit_compile(_impl->code, PCRE2_JIT_COMPLETE);  // interpreted where JIT is missing
    _impl->context = pcre2_match_context_create(nullptr);
    if (_impl->context) pcre2_set_match_limit(_impl->context, MATCH_LIMIT);

    uint32_t count = 0;
    uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(_impl->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(_impl->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(_impl->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + i * entry_size;
        int number = (entry[0] << 8) | entry[1];
        _impl->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
}

LogPattern::~LogPattern() { delete _impl; }

std::optional<std::string_view> LogPattern::Match::group(std::string_view name) const {
    for (const auto& [key, value] : groups) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string_view LogPattern::Match::group_or_empty(std::string_view name) const {
    return group(name).value_or(std::string_view());
}

LogPattern::Outcome LogPattern::match_at(std::string_view subject, const Fragments& fragment,
                                         std::size_t start, Match& match) const {
    pcre2_match_data* data = thread_match_data();
    // The stretch alone is the subject: its edges inside the text are no line starts or ends.
    const std::size_t base = fragment.begin();
    uint32_t options = PCRE2_NO_UTF_CHECK;
    if (base > 0) options |= PCRE2_NOTBOL;
    if (fragment.end() < subject.size()) options |= PCRE2_NOTEOL;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data() + base);
    int rc = pcre2_match(_impl->code, bytes, fragment.end() - base, start - base, options, data,
                         _impl->context);
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::none;
    if (rc < 0) return Outcome::gave_up;  // a limit (match, depth, heap or JIT stack)
    PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    // rc is one more than the highest group set; 0 would mean too few pairs.
    auto set_pairs = static_cast<uint32_t>(rc == 0 ? MATCH_PAIRS : rc);
    match.begin = base + vector[0];
    match.end = base + vector[1];
    match.text = subject.substr(match.begin, match.end - match.begin);
    match.groups.clear();
    for (const auto& [name, number] : _impl->names) {
        std::optional<std::string_view> value;
        auto n = static_cast<uint32_t>(number);
        if (n < set_pairs && vector[2 * n] != PCRE2_UNSET) {
            value = subject.substr(base + vector[2 * n], vector[2 * n + 1] - vector[2 * n]);
        }
        match.groups.emplace_back(name, value);
    }
    return Outcome::found;
}

std::optional<LogPattern::Match> LogPattern::search(std::string_view subject,
                                                    std::size_t start) const {
    if (start > subject.size() || inside_character(subject, start)) return std::nullopt;
    Fragments fragments(subject);
    while (fragments.reach(start)) {
        start = std::max(start, fragments.begin());
        Match match;
        Outcome outcome = match_at(subject, fragments, start, match);
        if (outcome == Outcome::found) return match;
        if (outcome == Outcome::gave_up) return std::nullopt;
        start = fragments.end() + 1;  // nothing more in this stretch
    }
    return std::nullopt;
}

std::vector<LogPattern::Match> LogPattern::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t start = 0;
    Fragments fragments(subject);
    while (start <= subject.size() && fragments.reach(start)) {
        start = std::max(start, fragments.begin());
        Match match;
        Outcome outcome = match_at(subject, fragments, start, match);
        if (outcome == Outcome::none) {
            start = fragments.end() + 1;  // on in the next stretch
            continue;
        }
        if (outcome == Outcome::gave_up) {
            std::size_t line_end = subject.find('\n', start);
            if (line_end == std::string_view::npos) break;
            start = line_end + 1;
            continue;
        }
        // Past an empty match by one whole character: every attempt must start on a
        // character boundary.
        if (match.end > match.begin) {
            start = match.end;
        } else {
            std::size_t length =
                match.end < subject.size() ? utf8_sequence_length(subject, match.end) : 0;
            start = match.end + std::max<std::size_t>(1, length);
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

}  // namespace zv
