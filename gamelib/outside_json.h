#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json_text.h"

namespace zv::gamelib {

// Downloaded JSON nested deeper than this is refused, by the same rule as every JSON read.
inline constexpr int MAX_OUTSIDE_JSON_DEPTH = MAX_JSON_DEPTH;

// JSON from outside (services, packs, installer archives), parsed; FormatError naming `what`
// when it is not JSON or nests deeper than MAX_OUTSIDE_JSON_DEPTH.
nlohmann::json parse_outside_json(std::string_view text, const std::string& what);

// One member of an object from outside, read as T (std::string, bool, std::int64_t or int):
// `fallback` when absent or null, FormatError (naming `what`) when `object` is no object or the
// member is of another type.
template <typename T>
T member_or(const nlohmann::json& object, const char* key, T fallback, const std::string& what);
template <>
std::string member_or(const nlohmann::json&, const char*, std::string, const std::string&);
template <>
bool member_or(const nlohmann::json&, const char*, bool, const std::string&);
template <>
std::int64_t member_or(const nlohmann::json&, const char*, std::int64_t, const std::string&);
template <>
int member_or(const nlohmann::json&, const char*, int, const std::string&);

}  // namespace zv::gamelib
