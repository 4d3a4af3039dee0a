#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace zv {

// How one JSON file format is written. indent < 0 means compact: separators "," and ":".
struct JsonFormat {
    int indent = 2;
    bool ensure_ascii = false;
    bool sort_keys = false;
    bool trailing_newline = false;  // ends the text with "\n"
    // Text that is no UTF-8 raises NotUtf8Error instead of being written with U+FFFD in its
    // place: for files whose texts (paths) must read back as the same bytes.
    bool exact_text = false;
};

// The formats written below the launcher (lock files, partial downloads); the launcher's own
// catalogue in launcher/json_format.h adds the rest to the same namespace.
namespace json_formats {
inline constexpr JsonFormat lock_record{-1, true, true};        // lock file holder record
inline constexpr JsonFormat download_identity{-1, true, true};  // partial download identity
inline constexpr JsonFormat part_metadata{-1, false, true};     // ".part.json"
}  // namespace json_formats

// Serialises in the given format; invalid UTF-8 is replaced, or refused with NotUtf8Error (the
// first such text, key or value) where the format keeps text exact.
std::string dump_json(const nlohmann::json& value, const JsonFormat& format);
std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format);

// Raises NotUtf8Error for the first key or text in the value that is no UTF-8: what a store
// checks before it takes a value in.
void require_utf8_texts(const nlohmann::json& value);
void require_utf8_texts(const nlohmann::ordered_json& value);

// JSON nested deeper than this is refused when it is read: nothing the program stores or
// downloads comes near it, and deeper trees would exhaust the stack where they are copied or
// written out.
inline constexpr int MAX_JSON_DEPTH = 512;

// JSON text that cannot be taken.
class JsonTextError : public Error {
public:
    enum class Kind { not_json, too_deep };
    JsonTextError(Kind kind, const std::string& what) : Error(what), _kind(kind) {}
    Kind kind() const noexcept { return _kind; }

private:
    Kind _kind;
};

// What a reader takes beyond strict JSON.
struct JsonTextOptions {
    // Raw control characters (U+0000 to U+001F) inside strings, as some writers leave them;
    // they read as the characters themselves.
    bool control_characters_in_strings = false;
};

// Parses one JSON value; JsonTextError when the text is not JSON or nests deeper than
// MAX_JSON_DEPTH (a tree that deep is never built). The ordered form keeps member order.
nlohmann::json parse_json_text(std::string_view text, const JsonTextOptions& options = {});
nlohmann::ordered_json parse_ordered_json_text(std::string_view text);

// The whole number an outside value holds: an integer that fits 64 bits, or text that reads as
// one (blanks around it and a "+" allowed). With `fractions` a finite fractional number counts as
// its whole part; without, it holds none. Booleans and every other kind hold none.
std::optional<std::int64_t> json_whole_number(const nlohmann::json& value, bool fractions = false);
std::optional<std::int64_t> json_whole_number(const nlohmann::ordered_json& value,
                                              bool fractions = false);

}  // namespace zv
