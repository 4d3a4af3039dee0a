#include "launcher/application/foundation/redaction.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "base/platform.h"
#include "base/text.h"
#include "launcher/application/diagnostics/log_pattern.h"

namespace zv {

namespace detail {

// One compiled expression, or bytes to find as they are, shared read-only by every thread.
class Pattern {
public:
    explicit Pattern(const std::string& expression)
        : _expression(std::make_unique<LogPattern>(expression)) {}

    // `bytes` found byte for byte, ASCII letters in either case: for text that is no UTF-8,
    // which no expression can hold.
    static std::unique_ptr<Pattern> exact_bytes(std::string bytes) {
        auto pattern = std::unique_ptr<Pattern>(new Pattern());
        pattern->_bytes = ascii_lower(bytes);
        return pattern;
    }

    std::vector<LogPattern::Match> matches(std::string_view subject) const {
        if (_expression) return _expression->find_all(subject);
        std::vector<LogPattern::Match> found;
        const std::string lowered = ascii_lower(subject);
        for (std::size_t at = lowered.find(_bytes); at != std::string::npos;
             at = lowered.find(_bytes, at + _bytes.size())) {
            LogPattern::Match match;
            match.begin = at;
            match.end = at + _bytes.size();
            match.text = subject.substr(at, _bytes.size());
            found.push_back(std::move(match));
        }
        return found;
    }

    // Every match replaced by its group "keep" (empty when the expression has none) followed
    // by `mark`. An expression reads `shadow` when there is one: the text's stand-in of the
    // same length, which gets the same replacements; bytes are found in the text itself.
    void replace(std::string& text, std::string* shadow, std::string_view mark) const {
        const std::string& subject = shadow && _expression ? *shadow : text;
        std::vector<LogPattern::Match> matches = this->matches(subject);
        if (matches.empty()) return;
        auto rebuilt = [&](const std::string& source) {
            std::string out;
            out.reserve(source.size());
            std::size_t copied = 0;
            for (const auto& match : matches) {
                out.append(source, copied, match.begin - copied);
                if (auto keep = match.group("keep")) {
                    auto at = static_cast<std::size_t>(keep->data() - subject.data());
                    out.append(source, at, keep->size());
                }
                out.append(mark);
                copied = match.end;
            }
            out.append(source, copied, std::string::npos);
            return out;
        };
        std::string replaced = rebuilt(text);
        if (shadow) *shadow = rebuilt(*shadow);
        text = std::move(replaced);
    }

private:
    Pattern() = default;

    std::unique_ptr<LogPattern> _expression;
    std::string _bytes;  // lower-cased; used without an expression
};

}  // namespace detail

namespace {

// The credential forms, in the order they are applied. The group "keep" is what stays.
const std::vector<std::unique_ptr<detail::Pattern>>& credential_patterns() {
    static const auto* patterns = [] {
        auto* list = new std::vector<std::unique_ptr<detail::Pattern>>();
        const char* expressions[] = {
            R"((?<keep>authorization\s*:\s*(?:bearer\s+|xbl3\.0\s+x=))\S+)",
            // A bare token after "Bearer": token68 characters only, so quotes and commas
            // around it stay.
            R"((?<keep>\bbearer\s+)[A-Za-z0-9\-._~+/]+=*)",
            R"((?<keep>--accessToken\s+)\S+)",
            // The game's own argument lists: "[--accessToken, <value>, ...]".
            R"((?<keep>--accessToken,\s*)[^\s,\]]+)",
            R"((?<keep>["']?(?:access[_-]?token|refresh[_-]?token|client[_-]?secret)["']?\s*[:=]\s*["']?)[^"',\s}]+)",
            R"((?<keep>["'](?:id[_-]?token|token)["']\s*:\s*["']?)[^"',\s}]+)",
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

// A byte that is no UTF-8 matches nothing in an expression, so a value holding one would be
// missed or masked only in part. The expressions read a copy in which each such byte is a
// control character instead: no blank, word character, quote or separator, so it is a part
// of the value around it. Nothing when the text is well-formed.
std::optional<std::string> stand_in_for_malformed(std::string_view text) {
    std::optional<std::string> shadow;
    for (std::size_t i = next_malformed_utf8(text); i < text.size();
         i = next_malformed_utf8(text, i + 1)) {
        if (!shadow) shadow.emplace(text);
        (*shadow)[i] = '\x01';
    }
    return shadow;
}

// The expression for a path text that holds bytes that are no UTF-8: its well-formed stretches
// as literals, and each run of such bytes as one or more of the forms other texts give them.
// A replacing decoder writes U+FFFD (one for a byte or for a cut sequence), JSON its escape
// "\ufffd", a program under the C locale "?", a Latin-1 reader the character itself or its
// "\u00HH" escape, and the launcher's own messages "\xHH".
std::string respelled_bytes_expression(std::string_view form) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t at = 0;
    while (at < form.size()) {
        const std::size_t bad = next_malformed_utf8(form, at);
        out += literal(form.substr(at, bad - at));
        if (bad == form.size()) break;
        std::size_t end = bad;
        while (end < form.size() && utf8_sequence_length(form, end) == 0) ++end;
        out += R"((?:\x{FFFD}|\\ufffd|\?)";
        for (std::size_t i = bad; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(form[i]);
            const std::string code{hex[byte >> 4], hex[byte & 0xF]};
            out += R"(|\\x\{?)" + code + R"(\}?|\x{00)" + code + R"(}|\\u00)" + code;
        }
        out += ")+";
        at = end;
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
        if (!usable_home(form)) continue;
        // A home named in another encoding (a Latin-1 user name) is no UTF-8 expression: its
        // bytes are found as they are, and its other spellings by an expression.
        if (next_malformed_utf8(form) < form.size()) {
            _home_forms.push_back(detail::Pattern::exact_bytes(form));
            _home_forms.push_back(
                std::make_unique<detail::Pattern>(respelled_bytes_expression(form)));
        } else {
            _home_forms.push_back(std::make_unique<detail::Pattern>(literal(form)));
        }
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
    std::optional<std::string> shadow = stand_in_for_malformed(out);
    std::string* read = shadow ? &*shadow : nullptr;
    for (const auto& home : _home_forms) home->replace(out, read, HOME_MARK);
    for (const auto& pattern : credential_patterns()) pattern->replace(out, read, SECRET_MARK);
    return out;
}

std::size_t Redactor::credentials_clear_from(std::string_view text, std::size_t cut) {
    std::optional<std::string> shadow = stand_in_for_malformed(text);
    std::string_view subject = shadow ? std::string_view(*shadow) : text;
    std::size_t clear = cut;
    for (const auto& pattern : credential_patterns()) {
        for (const auto& match : pattern->matches(subject)) {
            if (match.begin < cut && match.end > clear) clear = match.end;
        }
    }
    return clear;
}

}  // namespace zv
