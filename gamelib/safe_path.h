#pragma once

#include <filesystem>
#include <string>

#include "base/path_safety.h"

namespace zv::gamelib {

// Joins a relative path taken from downloaded data to its root, refusing (UnsafePathError)
// an empty, absolute or drive-lettered path, a ".." or empty segment, a backslash or a NUL,
// and any result that resolves outside the root (through links already on disk, too).
std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative);

// The rules themselves live in base/path_safety.h.
using zv::is_safe_name;
using zv::is_safe_relative_path;

}  // namespace zv::gamelib
