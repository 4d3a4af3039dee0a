#pragma once

// Reading members of a service's JSON answer that may be missing or of any type.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zv::service_json {

using Json = nlohmann::ordered_json;

// The member, or null when the map is no object or lacks it.
inline const Json& member(const Json& map, std::string_view key) {
    static const Json* const none = new Json();
    if (!map.is_object()) return *none;
    auto it = map.find(std::string(key));
    return it == map.end() ? *none : *it;
}

// A value as text: texts as they are, numbers and truth values in JSON form, null empty.
inline std::string as_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// The first member that is a text and not blank, trimmed; "" when none.
inline std::string first_text(
    std::initializer_list<std::pair<const Json*, std::string_view>> keys) {
    for (const auto& [map, key] : keys) {
        const Json& value = member(*map, key);
        if (!value.is_string()) continue;
        std::string text = trim_blanks(value.get_ref<const std::string&>());
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace zv::service_json
