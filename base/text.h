#pragma once

#include <string>
#include <string_view>

namespace zv {

// The text without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim_blanks(std::string_view text);
// Length of the well-formed UTF-8 sequence at `i` (1 to 4), or 0 where none starts.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// The first byte at or after `from` where no well-formed UTF-8 sequence starts, or the size
// when there is none. Runs of ASCII are skipped eight bytes at a time.
std::size_t next_malformed_utf8(std::string_view bytes, std::size_t from = 0);
// The bytes as UTF-8, each byte of a malformed sequence replaced by U+FFFD.
std::string decode_utf8_replacing(std::string_view bytes);
// The text with each byte of a malformed sequence written as "\xHH" (upper-case hex): a form
// that names the bytes exactly in a message, where U+FFFD would lose them.
std::string escape_malformed_utf8(std::string_view bytes);
// The text as it may be shown: each control character written as an escape, "\xHH" for
// U+0000 to U+001F and U+007F, "\u00HH" for U+0080 to U+009F (upper-case hex), and each byte
// of a malformed sequence as escape_malformed_utf8 writes it. A font draws those characters as
// boxes, or not at all, so the name the player reads would not be the one given.
std::string escape_control_characters(std::string_view bytes);
// Whether a path text holds the same characters it is shown with: well-formed UTF-8 without
// U+FFFD. A name that is no UTF-8 loses its bytes in every text that shows or stores it (they
// become U+FFFD), and the replacement character in a path is such a loss already.
bool is_faithful_path_text(std::string_view text);
// The text with ASCII letters lower-cased; other bytes are kept.
std::string ascii_lower(std::string_view text);
// The text with ASCII letters upper-cased; other bytes are kept.
std::string ascii_upper(std::string_view text);

}  // namespace zv
