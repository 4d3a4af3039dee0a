/*
 * Converts bytes to URL-safe base64 text and back, three bytes to four characters. Both directions
 * rest on one alphabet string: the encoder indexes it, and the decoder uses a reverse table built
 * from it at compile time, so the two cannot drift apart.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace zv {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters outside the alphabet keep -1, and "=" is one of them, which is how the decoder
// refuses padding in the wrong place.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::string base64url_encode(std::string_view bytes, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the exact padded
    // length.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                          (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(ALPHABET[(v >> 6) & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero. Bytes FB FF give v = FBFF00 and the indexes 62, 63
        // and 60, so the text is "-_8=".
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        if (rest == 2) out.push_back(ALPHABET[(v >> 6) & 63]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // Text encoded with pad off is therefore refused unless the byte count was a multiple of 3.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        std::int8_t value = DECODE[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // At most 7 bits wait between characters, so older bits shifted out of acc are already
        // written. "-_8=" yields FB after its second character and FF after its third, leaving 2
        // bits unused.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace zv
