#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Checks a name that becomes a directory name (build ids, loader versions): one path segment,
// at most 180 characters, no surrounding blanks, no trailing dot or blank, none of <>:"/\|?*,
// no control characters, no Windows reserved device name. Answers the reason it is refused,
// or nothing when it is fine.
std::optional<std::string> directory_name_problem(std::string_view name);
inline bool is_valid_directory_name(std::string_view name) {
    return !directory_name_problem(name).has_value();
}

}  // namespace zv
