/*
 * Parses version texts into release numbers and optional tagged parts, orders them, and tests them
 * against comma-joined clauses. Numbers are kept as decimal strings, so a number of great length
 * compares and increments without overflow. parse walks a lowered, trimmed copy with a Reader,
 * taking the parts in a fixed order: release, pre-release, post-release, development. satisfies
 * runs each bound through parse and decides by compare, except for "===", which matches texts.
 */
#include "launcher/application/content/version_range.h"

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/text.h"

namespace zv::version_range {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keeps the last digit, so "007" becomes "7" and "000" becomes "0". compare_numbers depends on
// this form.
std::string strip_zeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return std::string(digits);
}

// Without leading zeros the longer number is the larger one, so "9" comes before "10" by length;
// numbers of equal length order as text.
int compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A cursor over a text that must outlive it. A step that does not match leaves the position where
// it was, so callers can try one alternative after another.
class Reader {
public:
    explicit Reader(std::string_view text) : _text(text) {}
    bool done() const { return _at >= _text.size(); }
    std::size_t at() const { return _at; }
    void reset(std::size_t at) { _at = at; }
    bool separator() {
        if (!done() && (_text[_at] == '.' || _text[_at] == '-' || _text[_at] == '_')) {
            ++_at;
            return true;
        }
        return false;
    }
    // Matches a prefix, not a whole word: "a" also matches the start of "alpha".
    bool word(std::string_view word) {
        if (_text.substr(_at, word.size()) != word) return false;
        _at += word.size();
        return true;
    }
    std::optional<std::string> number() {
        std::size_t start = _at;
        while (!done() && is_digit(_text[_at])) ++_at;
        if (start == _at) return std::nullopt;
        return strip_zeros(_text.substr(start, _at - start));
    }

private:
    std::string_view _text;
    std::size_t _at = 0;
};

// A pre-release, post-release or development part: separator, one of the words, separator,
// optional number (0 when absent).
template <std::size_t N>
std::optional<std::pair<int, std::string>> tagged_part(Reader& in,
                                                       const std::string_view (&words)[N],
                                                       const int (&kinds)[N]) {
    const std::size_t start = in.at();
    in.separator();
    for (std::size_t i = 0; i < N; ++i) {
        if (!in.word(words[i])) continue;
        const std::size_t after_word = in.at();
        in.separator();
        auto number = in.number();
        // A separator with no number behind it is given back: "1.0a-" then ends in an unread "-"
        // and is refused, and in "1.0a.dev1" the dot is left for the development part.
        if (!number) in.reset(after_word);
        return std::make_pair(kinds[i], number.value_or("0"));
    }
    in.reset(start);
    return std::nullopt;
}

// The ordering key of the pre-release part: a development release of the release itself comes
// before its pre-releases, the release after them.
int pre_rank(const Version& v) {
    // "1.0.dev1" ranks -1, "1.0a1" and "1.0a1.dev1" rank 0, "1.0" and "1.0.post1.dev1" rank 1.
    if (!v.pre && !v.post && v.dev) return -1;
    if (!v.pre) return 1;
    return 0;
}

}  // namespace

// Spellings that parse alike give one text: "v1.20-RC.1" becomes "1.20rc1". Trailing zeros of the
// release stay, so versions that compare equal can still differ here.
std::string Version::text() const {
    std::string out;
    for (std::size_t i = 0; i < release.size(); ++i) {
        if (i) out += '.';
        out += release[i];
    }
    if (pre) out += std::string(pre->first == 0 ? "a" : pre->first == 1 ? "b" : "rc") + pre->second;
    if (post) out += ".post" + *post;
    if (dev) out += ".dev" + *dev;
    return out;
}

std::optional<Version> parse(std::string_view raw) {
    const std::string text = ascii_lower(trim_blanks(raw));
    Reader in(text);
    Version v;
    in.word("v");
    auto first = in.number();
    if (!first) return std::nullopt;
    v.release.push_back(*first);
    while (true) {
        const std::size_t at = in.at();
        if (!in.word(".")) break;
        auto next = in.number();
        // The dot may open a later part, as in "1.0.dev1", so it is given back before the release
        // ends.
        if (!next) {
            in.reset(at);
            break;
        }
        v.release.push_back(*next);
    }
    // A longer word must stand before its own prefix: with "a" first, "alpha" would leave "lpha"
    // unread and the whole text would be refused.
    static constexpr std::string_view PRE_WORDS[] = {"alpha",   "a",   "beta", "b",
                                                     "preview", "pre", "rc",   "c"};
    static constexpr int PRE_KINDS[] = {0, 0, 1, 1, 2, 2, 2, 2};
    v.pre = tagged_part(in, PRE_WORDS, PRE_KINDS);
    // A post-release is "-N", or one of its words with an optional number.
    {
        // "1.0-1" is post-release 1. In "1.0-post2" no digit follows the "-", so it is given back
        // and read again as the separator of the word.
        const std::size_t at = in.at();
        if (in.word("-")) {
            if (auto number = in.number()) {
                v.post = *number;
            } else {
                in.reset(at);
            }
        }
        if (!v.post) {
            static constexpr std::string_view POST_WORDS[] = {"post", "rev", "r"};
            static constexpr int POST_KINDS[] = {0, 0, 0};
            if (auto post = tagged_part(in, POST_WORDS, POST_KINDS)) v.post = post->second;
        }
    }
    static constexpr std::string_view DEV_WORDS[] = {"dev"};
    static constexpr int DEV_KINDS[] = {0};
    if (auto dev = tagged_part(in, DEV_WORDS, DEV_KINDS)) v.dev = dev->second;
    // Unread text refuses the version as a whole: "1.20-fabric" gives nothing rather than 1.20.
    if (!in.done()) return std::nullopt;
    return v;
}

int compare(const Version& a, const Version& b) {
    const std::size_t length = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < length; ++i) {
        // The two branches yield a temporary string, which the reference keeps alive for this pass
        // of the loop.
        const std::string& x = i < a.release.size() ? a.release[i] : std::string("0");
        const std::string& y = i < b.release.size() ? b.release[i] : std::string("0");
        if (int c = compare_numbers(x, y)) return c;
    }
    if (int c = pre_rank(a) - pre_rank(b)) return c < 0 ? -1 : 1;
    if (a.pre && b.pre) {
        if (a.pre->first != b.pre->first) return a.pre->first < b.pre->first ? -1 : 1;
        if (int c = compare_numbers(a.pre->second, b.pre->second)) return c;
    }
    if (a.post.has_value() != b.post.has_value()) return a.post ? 1 : -1;
    if (a.post)
        if (int c = compare_numbers(*a.post, *b.post)) return c;
    // Reached when all else is equal: "1.0.post1.dev2" comes before "1.0.post1".
    if (a.dev.has_value() != b.dev.has_value()) return a.dev ? -1 : 1;
    if (a.dev) return compare_numbers(*a.dev, *b.dev);
    return 0;
}

// Stops at the first clause that fails, so a malformed clause after it goes unreported. An empty
// list or a trailing comma throws, as it leaves an empty clause.
bool satisfies(const Version& version, std::string_view text, std::string_view clauses) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = clauses.find(',', start);
        const std::string clause = trim_blanks(clauses.substr(start, comma - start));
        if (clause.empty()) throw InvalidArgument("Empty version clause");
        // Must be tested before "==", which would also match and leave "=1.0" as the bound. Either
        // the written or the normal text may match, ignoring case: "1.20-RC1" meets both
        // "===1.20-rc1" and "===1.20rc1".
        if (clause.rfind("===", 0) == 0) {
            const std::string exact = ascii_lower(trim_blanks(std::string_view(clause).substr(3)));
            if (exact != ascii_lower(trim_blanks(text)) && exact != version.text()) return false;
        } else {
            // Two-character operators come first; otherwise ">" would take ">=1.20" and leave
            // "=1.20" to parse.
            static constexpr std::string_view OPERATORS[] = {"==", ">=", "<=", ">", "<"};
            std::string_view op;
            for (auto candidate : OPERATORS) {
                if (clause.rfind(candidate, 0) == 0) {
                    op = candidate;
                    break;
                }
            }
            if (op.empty()) throw InvalidArgument("Unknown version clause: " + clause);
            auto bound = parse(std::string_view(clause).substr(op.size()));
            if (!bound) throw InvalidArgument("Invalid version in clause: " + clause);
            const int c = compare(version, *bound);
            // Equality follows the ordering, not the spelling: "1.20.0" meets "==1.20".
            const bool holds = op == "=="   ? c == 0
                               : op == ">=" ? c >= 0
                               : op == "<=" ? c <= 0
                               : op == ">"  ? c > 0
                                            : c < 0;
            if (!holds) return false;
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// Carries from the right: "199" becomes "200", and "99" runs out of digits and becomes "100". An
// empty number counts as 0; anything else must be decimal digits.
std::string increment(std::string_view number) {
    std::string out(number.empty() ? "0" : number);
    for (std::size_t i = out.size(); i-- > 0;) {
        if (out[i] != '9') {
            ++out[i];
            return out;
        }
        out[i] = '0';
    }
    return "1" + out;
}

}  // namespace zv::version_range
