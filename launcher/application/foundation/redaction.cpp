#include "launcher/application/foundation/redaction.h"

#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/platform.h"

namespace zv {

namespace detail {

// One compiled expression, shared read-only by every thread; each match brings its own data.
class Pattern {
public:
    explicit Pattern(const std::string& expression) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        _code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                              PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                              nullptr);
        if (!_code) throw std::logic_error("redaction pattern does not compile: " + expression);
        pcre2_jit_compile(_code, PCRE2_JIT_COMPLETE);  // interpreted where JIT is missing
    }
    ~Pattern() { pcre2_code_free(_code); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Every match replaced by its first group (empty when the expression has none) followed
    // by `mark`.
    std::string replace(std::string_view subject, std::string_view mark) const {
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(_code, nullptr);
        if (!data) throw std::bad_alloc();
        std::string out;
        std::size_t copied = 0;
        PCRE2_SIZE start = 0;
        const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
        while (start <= subject.size()) {
            int rc = pcre2_match(_code, text, subject.size(), start, 0, data, nullptr);
            if (rc < 0) break;  // no further match (or a limit hit: what is left stays)
            PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
            std::size_t begin = vector[0];
            std::size_t end = vector[1];
            out.append(subject.substr(copied, begin - copied));
            if (rc > 1 && vector[2] != PCRE2_UNSET) {
                out.append(subject.substr(vector[2], vector[3] - vector[2]));
            }
            out.append(mark);
            copied = end;
            start = end > begin ? end : end + 1;
        }
        pcre2_match_data_free(data);
        if (copied == 0 && out.empty()) return std::string(subject);
        out.append(subject.substr(copied));
        return out;
    }

private:
    pcre2_code* _code = nullptr;
};

}  // namespace detail

namespace {

// The credential forms, in the order they are applied. Group 1 is what stays.
const std::vector<std::unique_ptr<detail::Pattern>>& credential_patterns() {
    static const auto* patterns = [] {
        auto* list = new std::vector<std::unique_ptr<detail::Pattern>>();
        const char* expressions[] = {
            R"((authorization\s*:\s*(?:bearer\s+|xbl3\.0\s+x=))\S+)",
            // A bare token after "Bearer": token68 characters only, so quotes and commas
            // around it stay.
            R"((\bbearer\s+)[A-Za-z0-9\-._~+/]+=*)",
            R"((--accessToken\s+)\S+)",
            // The game's own argument lists: "[--accessToken, <value>, ...]".
            R"((--accessToken,\s*)[^\s,\]]+)",
            R"((["']?(?:access[_-]?token|refresh[_-]?token|client[_-]?secret)["']?\s*[:=]\s*["']?)[^"',\s}]+)",
            R"((["'](?:id[_-]?token|token)["']\s*:\s*["']?)[^"',\s}]+)",
        };
        for (const char* expression : expressions) {
            list->push_back(std::make_unique<detail::Pattern>(expression));
        }
        return list;
    }();
    return *patterns;
}

// A literal: every character but letters and digits escaped (PCRE2 accepts that for any
// ASCII punctuation; bytes of other characters go as they are).
std::string literal(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 && !std::isalnum(byte)) out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

bool usable_home(const std::string& form) {
    // An empty or root home would mask every path separator.
    return !form.empty() &&
           std::any_of(form.begin(), form.end(), [](char ch) { return ch != '/' && ch != '\\'; });
}

}  // namespace

Redactor::Redactor(const std::filesystem::path& home) {
    std::string native = home.string();
    std::string forward = native;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::vector<std::string> forms{native};
    if (forward != native) forms.push_back(forward);
    for (const std::string& form : forms) {
        if (usable_home(form))
            _home_forms.push_back(std::make_unique<detail::Pattern>(literal(form)));
    }
    credential_patterns();  // compiled now rather than on a report's worker
}

Redactor::~Redactor() = default;
Redactor::Redactor(Redactor&&) noexcept = default;
Redactor& Redactor::operator=(Redactor&&) noexcept = default;

Redactor Redactor::for_current_home() { return Redactor(current_platform()->home()); }

void Redactor::add_secret(std::string_view value) {
    if (value.empty()) return;
    if (std::find(_secrets.begin(), _secrets.end(), value) == _secrets.end())
        _secrets.emplace_back(value);
}

std::string Redactor::redact(std::string_view text) const {
    std::string out(text);
    for (const std::string& secret : _secrets) {
        std::string masked;
        std::size_t copied = 0;
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + secret.size())) {
            masked.append(out, copied, at - copied).append(SECRET_MARK);
            copied = at + secret.size();
        }
        if (copied == 0) continue;
        masked.append(out, copied, std::string::npos);
        out = std::move(masked);
    }
    for (const auto& home : _home_forms) out = home->replace(out, HOME_MARK);
    for (const auto& pattern : credential_patterns()) out = pattern->replace(out, SECRET_MARK);
    return out;
}

}  // namespace zv
