/*
 * Trims and changes the case of text, checks UTF-8 and makes damaged bytes or control characters
 * visible. The UTF-8 functions rest on utf8_sequence_length, which judges one sequence at a
 * position and answers 0 for a malformed one. Their callers then step over a single byte or, in
 * next_malformed_utf8, stop there.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace zv {

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes from 0x80 up stay as they are, so UTF-8 text remains intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::size_t next_malformed_utf8(std::string_view bytes, std::size_t from) {
    std::size_t at = from;
    while (at < bytes.size()) {
        if (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            // Eight bytes without a high bit are all ASCII and can be skipped at once. memcpy
            // allows the load from an unaligned position.
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) return at;
        at += length;
    }
    return bytes.size();
}

// The index must lie inside the text, as the lead byte is read unchecked. Leads 0xC0 and 0xC1 are
// refused because they could only start overlong forms.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A lower second byte would encode a value that fits in two bytes; the 0x90 bound after
        // 0xF0 likewise refuses what fits in three.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // Keeps the value at or below U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

std::string decode_utf8_replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken sequence survives: E2
            // 82 followed by "a" becomes two replacement characters and "a".
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace {

void append_hex_escape(std::string& out, const char* prefix, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += prefix;
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

// Backslashes already in the input pass unchanged, so the result cannot be turned back into the
// original without doubt.
std::string escape_bytes(std::string_view bytes, bool controls) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (length == 0 || (controls && length == 1 && (byte < 0x20 || byte == 0x7F))) {
            append_hex_escape(out, "\\x", byte);
            ++i;
            continue;
        }
        const auto next = length == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (controls && byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            append_hex_escape(out, "\\u00", next);
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string escape_malformed_utf8(std::string_view bytes) { return escape_bytes(bytes, false); }

std::string escape_control_characters(std::string_view bytes) { return escape_bytes(bytes, true); }

bool is_faithful_path_text(std::string_view text) {
    // A replacement character is valid UTF-8 but may stand for bytes lost in an earlier decoding,
    // so text holding one is refused too.
    return next_malformed_utf8(text) == text.size() &&
           text.find("\xEF\xBF\xBD") == std::string_view::npos;
}

}  // namespace zv
