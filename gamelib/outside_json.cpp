/*
 * Reads JSON that comes from outside and turns each shape problem into a FormatError naming its
 * source. parse_outside_json handles the text as a whole; the member_or specialisations then read
 * single members, with present_member telling absent from present and wrong_type raising the error
 * for a bad type.
 */
#include "gamelib/outside_json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "gamelib/errors.h"

namespace zv::gamelib {

using nlohmann::json;

json parse_outside_json(std::string_view text, const std::string& what) {
    try {
        return parse_json_text(text);
    } catch (const JsonTextError& e) {
        if (e.kind() == JsonTextError::Kind::too_deep) {
            throw FormatError(what + " nests deeper than " +
                              std::to_string(MAX_OUTSIDE_JSON_DEPTH) + " levels");
        }
        throw FormatError(what + " is not valid JSON");
    }
}

namespace {

// Null means the member is absent or JSON null, which callers answer with their fallback.
// Otherwise the pointer leads into `object` and is valid only while that lives unchanged.
const json* present_member(const json& object, const char* key, const std::string& what) {
    if (!object.is_object()) throw FormatError(what + " is not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Marked noreturn because callers carry on after it as if the type were right.
[[noreturn]] void wrong_type(const char* key, const char* kind, const std::string& what) {
    throw FormatError(what + " has \"" + key + "\" that is not " + kind);
}

std::int64_t integer_of(const json& value, const char* key, const std::string& what) {
    // nlohmann stores a parsed non-negative integer as unsigned. The range check comes before the
    // cast, since a value above 9223372036854775807 would turn negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrong_type(key, "a usable number", what);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    // Only negative or otherwise signed integers get past this. A number written as 1.0 is a float
    // and is refused.
    if (!value.is_number_integer()) wrong_type(key, "a whole number", what);
    return value.get<std::int64_t>();
}

}  // namespace

// A present member of the wrong type throws instead of giving the fallback, so a number where a
// text belongs is not hidden.
template <>
std::string member_or(const json& object, const char* key, std::string fallback,
                      const std::string& what) {
    const json* value = present_member(object, key, what);
    if (!value) return fallback;
    if (!value->is_string()) wrong_type(key, "a text", what);
    return value->get<std::string>();
}

template <>
bool member_or(const json& object, const char* key, bool fallback, const std::string& what) {
    const json* value = present_member(object, key, what);
    if (!value) return fallback;
    if (!value->is_boolean()) wrong_type(key, "a truth value", what);
    return value->get<bool>();
}

template <>
std::int64_t member_or(const json& object, const char* key, std::int64_t fallback,
                       const std::string& what) {
    const json* value = present_member(object, key, what);
    if (!value) return fallback;
    return integer_of(*value, key, what);
}

template <>
int member_or(const json& object, const char* key, int fallback, const std::string& what) {
    const json* value = present_member(object, key, what);
    if (!value) return fallback;
    // Read at 64 bits first so that the range can be tested: 2147483648 is refused where int has
    // 32 bits, not wrapped to a negative number.
    std::int64_t number = integer_of(*value, key, what);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        wrong_type(key, "a usable number", what);
    return static_cast<int>(number);
}

}  // namespace zv::gamelib
