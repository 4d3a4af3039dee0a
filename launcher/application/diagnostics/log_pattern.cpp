#include "launcher/application/diagnostics/log_pattern.h"

#include <pcre2.h>

#include <cctype>
#include <memory>
#include <new>
#include <stdexcept>

namespace zv {

struct LogPattern::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::vector<std::pair<std::string, int>> names;  // group name and number
};

LogPattern::LogPattern(const std::string& expression) : _impl(new Impl) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    _impl->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                      PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                      &error, &offset, nullptr);
    if (!_impl->code) {
        delete _impl;
        throw std::logic_error("diagnostic pattern does not compile: " + expression);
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

LogPattern::~LogPattern() {
    pcre2_match_context_free(_impl->context);
    pcre2_code_free(_impl->code);
    delete _impl;
}

std::optional<std::string_view> LogPattern::Match::group(std::string_view name) const {
    for (const auto& [key, value] : groups) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string_view LogPattern::Match::group_or_empty(std::string_view name) const {
    return group(name).value_or(std::string_view());
}

std::optional<LogPattern::Match> LogPattern::search(std::string_view subject,
                                                    std::size_t start) const {
    if (start > subject.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(_impl->code, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    int rc = pcre2_match(_impl->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         start, 0, data.get(), _impl->context);
    if (rc < 0) return std::nullopt;  // no match, or a limit hit: treated alike
    PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    uint32_t pairs = pcre2_get_ovector_count(data.get());
    Match match;
    match.begin = vector[0];
    match.end = vector[1];
    match.text = subject.substr(match.begin, match.end - match.begin);
    for (const auto& [name, number] : _impl->names) {
        std::optional<std::string_view> value;
        if (static_cast<uint32_t>(number) < pairs && vector[2 * number] != PCRE2_UNSET) {
            value = subject.substr(vector[2 * number], vector[2 * number + 1] - vector[2 * number]);
        }
        match.groups.emplace_back(name, value);
    }
    return match;
}

std::vector<LogPattern::Match> LogPattern::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t start = 0;
    while (start <= subject.size()) {
        auto match = search(subject, start);
        if (!match) break;
        start = match->end > match->begin ? match->end : match->end + 1;
        matches.push_back(std::move(*match));
    }
    return matches;
}

std::string LogPattern::escape(std::string_view literal) {
    std::string out;
    for (char ch : literal) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 && !std::isalnum(byte)) out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

}  // namespace zv
