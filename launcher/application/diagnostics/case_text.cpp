/*
 * Joins the fresh artifact texts of a diagnostic case into one text with a lowered copy, and
 * provides the phrase, word and line searches that run over them. case_text builds the pair and
 * keeps the last one per thread. The searches compare bytes, so their phrases must already be in
 * lower case; evidence_for lowers its own markers. Lowering can change the byte length of a
 * character, so an offset in one text does not hold in the other, and for_each_line pairs them
 * line by line instead. Malformed UTF-8 is carried along byte by byte rather than refused.
 */
#include "launcher/application/diagnostics/case_text.h"

#include <unicode/uchar.h>

#include <string.h>
#include <algorithm>
#include <cstdint>

#include <cstring>

#include "base/text.h"

namespace zv::detail {

namespace {

// Decodes the well-formed sequence at `i`; answers its length (0 when malformed).
std::size_t decode_at(std::string_view text, std::size_t i, UChar32& code) {
    std::size_t length = utf8_sequence_length(text, i);
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    switch (length) {
        case 1:
            code = byte(0);
            break;
        case 2:
            // The lead byte gives the high bits and each continuation byte six more: C3 A9 is
            // (0x03 << 6) | 0x29 = 0xE9.
            code = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
            break;
        case 3:
            code = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            break;
        case 4:
            code = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
            break;
        default:
            code = -1;
            break;
    }
    return length;
}

// The reverse of decode_at: 0xE9 becomes C3 A9. The code must not be negative, since -1 would pass
// the first test and be written as one byte.
void append_utf8(std::string& out, UChar32 code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool identifier_code(UChar32 code) {
    if (code < 0x80) {
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
               (code >= '0' && code <= '9') || code == '_' || code == '$';
    }
    // Letters and digits of other scripts count too, so a phrase directly beside a Cyrillic letter
    // is inside an identifier.
    return u_isalnum(code) != 0;
}

bool is_joint(char ch) { return ch == '.' || ch == '/' || ch == '-'; }

// The character that ends just before `end` (its start in `start`); -1 when none.
UChar32 code_before(std::string_view text, std::size_t end, std::size_t& start) {
    if (end == 0) return -1;
    std::size_t i = end - 1;
    std::size_t steps = 0;
    // A sequence has at most four bytes, so at most three continuation bytes are stepped over to
    // find its lead byte.
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    UChar32 code = -1;
    std::size_t length = decode_at(text, i, code);
    // The sequence found must end exactly at `end`. In "a" followed by a stray 0x80 the walk back
    // lands on "a", which ends one byte early, so the stray byte is answered alone by its own
    // value.
    if (length == 0 || i + length != end) {
        start = end - 1;
        return static_cast<unsigned char>(text[end - 1]);
    }
    start = i;
    return code;
}

UChar32 code_after(std::string_view text, std::size_t begin, std::size_t& next) {
    if (begin >= text.size()) return -1;
    UChar32 code = -1;
    std::size_t length = decode_at(text, begin, code);
    if (length == 0) {
        next = begin + 1;
        return static_cast<unsigned char>(text[begin]);
    }
    next = begin + length;
    return code;
}

// Whether the character `step` reads from `at` (the one before it, or the one after it)
// continues an identifier: an identifier character, or a joint with one beyond it.
bool touches(std::string_view text, std::size_t at,
             UChar32 (*step)(std::string_view, std::size_t, std::size_t&)) {
    std::size_t beyond = 0;
    UChar32 code = step(text, at, beyond);
    if (code < 0) return false;
    if (identifier_code(code)) return true;
    // A joint counts when an identifier character is directly beyond it: "fabric" in "fabric-api"
    // touches on the right, while in "fabric. Next" the dot is followed by a blank and does not.
    // One joint is looked past, not a run of them.
    if (code < 0x80 && is_joint(static_cast<char>(code))) {
        std::size_t unused = 0;
        UChar32 further = step(text, beyond, unused);
        return further >= 0 && identifier_code(further);
    }
    return false;
}

bool touches_left(std::string_view text, std::size_t begin) {
    return touches(text, begin, code_before);
}

bool touches_right(std::string_view text, std::size_t end) {
    return touches(text, end, code_after);
}

// The last text built on a thread with the sizes of its parts. The sizes also tell one part
// holding "a", a newline and "b" from two parts "a" and "b", which join to the same bytes.
struct Cache {
    std::vector<std::size_t> sizes;  // of the joined parts, to compare before the bytes
    std::shared_ptr<const CaseText> text;
};

}  // namespace

namespace {

// True when the eight bytes at `p` are all ASCII.
bool ascii_word(const char* p) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since `p` may be unaligned.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Maps one character to one character, but not always to the same number of bytes: U+0130 takes
// two and its lower case "i" one, while U+023A grows from two to three. The spare 16 bytes leave
// some room for such growth.
std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        // Logs are mostly ASCII: whole words at a time.
        if (i + 8 <= text.size() && ascii_word(text.data() + i)) {
            char chunk[8];
            for (std::size_t k = 0; k < 8; ++k) {
                char ch = text[i + k];
                chunk[k] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            }
            out.append(chunk, 8);
            i += 8;
            continue;
        }
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++i;
            continue;
        }
        UChar32 code = -1;
        std::size_t length = decode_at(text, i, code);
        // A malformed byte is copied as it is, and decoding resumes at the next one.
        if (length == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        UChar32 lower = u_tolower(code);
        if (lower == code) {
            out.append(text.data() + i, length);
        } else {
            append_utf8(out, lower);
        }
        i += length;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) { return next_malformed_utf8(text) == text.size(); }

std::shared_ptr<const CaseText> case_text(const DiagnosticCase& diagnostic_case) {
    std::vector<std::string_view> parts;
    std::vector<std::size_t> sizes;
    bool truncated = false;
    for (const auto& artifact : diagnostic_case.artifacts) {
        // A part that is not fresh, or is empty, adds neither text nor its truncated mark.
        if (artifact.fresh && !artifact.text.empty()) {
            parts.push_back(artifact.text);
            sizes.push_back(artifact.text.size());
            truncated = truncated || artifact.truncated;
        }
    }
    // The rules of one analysis run one after another on one thread over the same case, so
    // the last text of this thread is reused when its parts are the same bytes.
    thread_local Cache cache;
    // Equal sizes mean an equal joined length, which keeps the byte comparison below within the
    // cached text.
    if (cache.text && cache.text->managed_pack == diagnostic_case.managed_pack &&
        cache.text->truncated == truncated && cache.sizes == sizes) {
        std::string_view joined = cache.text->text;
        std::size_t offset = 0;
        bool same = true;
        for (auto part : parts) {
            if (std::memcmp(joined.data() + offset, part.data(), part.size()) != 0) {
                same = false;
                break;
            }
            // The extra one is the newline between parts: with sizes 3 and 5 the second part
            // starts at offset 4.
            offset += part.size() + 1;
        }
        if (same) return cache.text;
    }
    auto text = std::make_shared<CaseText>();
    std::size_t total = 0;
    for (auto part : parts) total += part.size() + 1;
    text->text.reserve(total);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text->text.push_back('\n');
        text->text.append(parts[i]);
    }
    text->lower = lower_text(text->text);
    text->managed_pack = diagnostic_case.managed_pack;
    text->truncated = truncated;
    cache.sizes = std::move(sizes);
    // The cache shares ownership, so a text a caller still holds outlives its replacement here;
    // the thread itself holds the latest one until another case is built.
    cache.text = text;
    return text;
}

bool contains(std::string_view lower, std::string_view phrase) {
    // glibc's memmem stays linear where find's first-byte scan meets a common letter.
    return ::memmem(lower.data(), lower.size(), phrase.data(), phrase.size()) != nullptr;
}

bool contains_any(std::string_view lower, std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return contains(lower, phrase); });
}

bool contains_any(std::string_view lower, const std::vector<std::string_view>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return contains(lower, phrase); });
}

bool inside_identifier(std::string_view text, std::size_t begin, std::size_t end) {
    return touches_left(text, begin) || touches_right(text, end);
}

// Looks at the very next character alone. A joint does not count here, so after "mod" in "mod-api"
// the answer is false, while inside_identifier gives true.
bool identifier_follows(std::string_view text, std::size_t end) {
    std::size_t next = 0;
    UChar32 code = code_after(text, end, next);
    return code >= 0 && identifier_code(code);
}

// Finds the phrase standing alone or with one of the listed endings: "crash" is found in
// "crashed", but not in "crasher" or "precrash".
bool contains_word(std::string_view lower, std::string_view phrase) {
    // "supported", "crashed", "errors": a word with its natural ending is still the word.
    static constexpr std::string_view endings[] = {"s", "es", "ed", "ing"};
    // A rejected occurrence does not settle the answer; the search moves on by one byte, so
    // "precrash crash" still matches at the second word.
    for (std::size_t at = lower.find(phrase); at != std::string_view::npos;
         at = lower.find(phrase, at + 1)) {
        if (touches_left(lower, at)) continue;
        std::size_t end = at + phrase.size();
        if (!touches_right(lower, end)) return true;
        for (auto ending : endings) {
            if (lower.substr(end, ending.size()) == ending &&
                !touches_right(lower, end + ending.size())) {
                return true;
            }
        }
    }
    return false;
}

bool contains_any_word(std::string_view lower, const std::vector<std::string_view>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return contains_word(lower, phrase); });
}

// Keeps a cursor for each text, as the same line may start at different offsets. Lowering neither
// adds nor removes newlines, so the lines stay paired. A visitor that answers false ends the walk.
// An empty text gives one empty line, and a final newline gives an empty last line.
void for_each_line(const CaseText& text,
                   const std::function<bool(std::string_view, std::string_view)>& visit) {
    std::string_view original = text.text;
    std::string_view lower = text.lower;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a <= original.size() && b <= lower.size()) {
        std::size_t a_end = original.find('\n', a);
        std::size_t b_end = lower.find('\n', b);
        if (a_end == std::string_view::npos) a_end = original.size();
        if (b_end == std::string_view::npos) b_end = lower.size();
        if (!visit(original.substr(a, a_end - a), lower.substr(b, b_end - b))) return;
        if (a_end == original.size() || b_end == lower.size()) return;
        a = a_end + 1;
        b = b_end + 1;
    }
}

// Counts characters, not bytes, so a cut does not split a well-formed sequence; a malformed byte
// counts as one character.
std::string cut_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size() && seen < count) {
        std::size_t length = utf8_sequence_length(text, i);
        i += length == 0 ? 1 : length;
        ++seen;
    }
    return std::string(text.substr(0, i));
}

// Answers up to four lines, in text order, that hold at least one marker. Matching uses the
// lowered line, while the answer keeps the original case, trimmed before it is cut so that
// indentation does not use up the length.
std::vector<std::string> evidence_for(const CaseText& text,
                                      std::initializer_list<std::string_view> markers) {
    std::vector<std::string> lowered;
    for (auto marker : markers) lowered.push_back(lower_text(marker));
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line, std::string_view lower) {
        std::string trimmed = trim_blanks(line);
        if (trimmed.empty()) return true;
        bool hit = std::any_of(lowered.begin(), lowered.end(),
                               [&](const std::string& marker) { return contains(lower, marker); });
        if (hit) lines.push_back(cut_characters(trimmed));
        // False after the fourth hit stops for_each_line, so the rest of a long log is not read.
        return lines.size() < 4;
    });
    return lines;
}

// Strips blanks, quotes and punctuation from the ends and leaves the inside alone: "'Fabric.API',"
// becomes "fabric.api". A text made up of such characters gives an empty string.
std::string clean_id(std::string_view text) {
    constexpr std::string_view strip = " \t\r\n\f\v'\".,;:";
    std::size_t begin = text.find_first_not_of(strip);
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(strip);
    return lower_text(text.substr(begin, end - begin + 1));
}

// Turns a text into lower-case ASCII letters, digits, "_", "." and "-", with one "_" for each run
// of other bytes: "My Mod (v2)!" becomes "my_mod_v2_" and, once its ends are trimmed, "my_mod_v2".
std::string id_part(std::string_view text) {
    std::string lower = lower_text(text);
    std::string out;
    bool in_run = false;
    for (char ch : lower) {
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '.' || ch == '-';
        if (keep) {
            out.push_back(ch);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    std::size_t begin = out.find_first_not_of("._-");
    // Nothing but marks is left, as for an empty text or a name wholly in Cyrillic, so the result
    // is never empty.
    if (begin == std::string::npos) return "unknown";
    std::size_t end = out.find_last_not_of("._-");
    return out.substr(begin, end - begin + 1);
}

}  // namespace zv::detail
