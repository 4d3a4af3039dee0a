#include "base/json_text.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include <string>

namespace zv {

namespace {

// The first key or text in the value that is no UTF-8.
template <typename Json>
const std::string* malformed_text_in(const Json& value) {
    auto malformed = [](const std::string& text) {
        return next_malformed_utf8(text) < text.size();
    };
    if (value.is_string()) {
        const auto& text = value.template get_ref<const typename Json::string_t&>();
        return malformed(text) ? &text : nullptr;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (malformed(it.key())) return &it.key();
            if (const std::string* found = malformed_text_in(it.value())) return found;
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (const std::string* found = malformed_text_in(item)) return found;
        }
    }
    return nullptr;
}

template <typename Json>
std::string dump_as(const Json& value, const JsonFormat& format) {
    std::string text;
    if (format.exact_text) {
        try {
            text =
                value.dump(format.indent, ' ', format.ensure_ascii, Json::error_handler_t::strict);
        } catch (const nlohmann::json::type_error&) {
            // Looked for only now: the well-formed case costs no second walk.
            if (const std::string* found = malformed_text_in(value)) throw NotUtf8Error(*found);
            throw;
        }
    } else {
        text = value.dump(format.indent, ' ', format.ensure_ascii, Json::error_handler_t::replace);
    }
    if (format.trailing_newline) text += '\n';
    return text;
}

// Whether a container opens in `text` while MAX_JSON_DEPTH others are open, brackets inside
// strings not counted. Up to where a parser stops at an error it sees the same strings, so
// text this answers false for can never reach the limit in the parser either.
bool may_nest_too_deep(std::string_view text) {
    int open = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (in_string) {
            if (ch == '\\') {
                ++i;
            } else if (ch == '"') {
                in_string = false;
            }
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (open >= MAX_JSON_DEPTH) return true;
            ++open;
        } else if ((ch == ']' || ch == '}') && open > 0) {
            --open;
        }
    }
    return false;
}

template <typename Json>
Json parse_limited(std::string_view text) {
    // The parser's callback form rescans a container's members each time an object in it ends
    // (quadratic in a long array of objects), so it is kept for text that may nest too deep.
    if (!may_nest_too_deep(text)) {
        try {
            return Json::parse(text);
        } catch (const nlohmann::json::exception& e) {
            throw JsonTextError(JsonTextError::Kind::not_json, e.what());
        }
    }
    // The parser itself does not recurse; a value too deep is dropped as it starts (depth 0 is
    // the outermost level), so the deep tree is never built.
    bool too_deep = false;
    auto guard = [&too_deep](int depth, typename Json::parse_event_t event, Json&) {
        if (depth >= MAX_JSON_DEPTH && (event == Json::parse_event_t::object_start ||
                                        event == Json::parse_event_t::array_start)) {
            too_deep = true;
        }
        return !too_deep;
    };
    Json parsed;
    try {
        parsed = Json::parse(text, guard);
    } catch (const nlohmann::json::exception& e) {
        if (!too_deep) throw JsonTextError(JsonTextError::Kind::not_json, e.what());
    }
    if (too_deep) {
        throw JsonTextError(JsonTextError::Kind::too_deep,
                            "nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    return parsed;
}

// The text with each raw control character inside a string written as its escape; nothing
// else changes, so the strict parse still judges everything else.
std::string escape_string_controls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                in_string = false;
            } else if (byte < 0x20) {
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0xF]);
                continue;
            }
        } else if (ch == '"') {
            in_string = true;
        }
        out.push_back(ch);
    }
    return out;
}

}  // namespace

nlohmann::json parse_json_text(std::string_view text, const JsonTextOptions& options) {
    if (options.control_characters_in_strings) {
        return parse_limited<nlohmann::json>(escape_string_controls(text));
    }
    return parse_limited<nlohmann::json>(text);
}

nlohmann::ordered_json parse_ordered_json_text(std::string_view text) {
    return parse_limited<nlohmann::ordered_json>(text);
}

void require_utf8_texts(const nlohmann::json& value) {
    if (const std::string* found = malformed_text_in(value)) throw NotUtf8Error(*found);
}

void require_utf8_texts(const nlohmann::ordered_json& value) {
    if (const std::string* found = malformed_text_in(value)) throw NotUtf8Error(*found);
}

std::string dump_json(const nlohmann::json& value, const JsonFormat& format) {
    return dump_as(value, format);
}

std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format) {
    if (format.sort_keys) return dump_as(nlohmann::json(value), format);
    return dump_as(value, format);
}

namespace {

template <class J>
std::optional<std::int64_t> whole_number_of(const J& value, bool fractions) {
    if (value.is_number_unsigned()) {
        auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
        if (!fractions) return std::nullopt;
        // Past ±9.2e18 the cast itself would be undefined.
        const double number = std::trunc(value.template get<double>());
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string trimmed = trim_blanks(value.template get_ref<const std::string&>());
    std::string_view text = trimmed;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

}  // namespace

std::optional<std::int64_t> json_whole_number(const nlohmann::json& value, bool fractions) {
    return whole_number_of(value, fractions);
}

std::optional<std::int64_t> json_whole_number(const nlohmann::ordered_json& value, bool fractions) {
    return whole_number_of(value, fractions);
}

}  // namespace zv
