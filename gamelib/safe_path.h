#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/path_safety.h"

namespace zv::gamelib {

// Joins a relative path taken from downloaded data to its root, refusing (UnsafePathError)
// an empty, absolute or drive-lettered path, a ".." or empty segment, a backslash or a NUL,
// and any result that resolves outside the root (through links already on disk, too).
std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative);

// The check of safe_join for `count` relative paths below one root (`relative_at(i)`, called on
// several threads), raising its UnsafePathError for a path it would refuse. Each folder is
// resolved and listed once, on the hashing workers, and only a name the listing shows as a
// link is looked at again, so long lists that share a few folders (asset objects, their
// copies) cost a few calls per folder, not one per path.
void check_safe_joins(const std::filesystem::path& root, std::size_t count,
                      const std::function<std::string(std::size_t)>& relative_at);
// The same with each path written into a string the check reuses (`write_relative(i, out)`
// sets `out`), so that a long list builds no string per path.
void check_safe_joins(const std::filesystem::path& root, std::size_t count,
                      const std::function<void(std::size_t, std::string&)>& write_relative);

// The rules themselves live in base/path_safety.h.
using zv::is_safe_name;
using zv::is_safe_relative_path;

}  // namespace zv::gamelib
