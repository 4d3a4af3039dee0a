#pragma once

#include <filesystem>
#include <string>

namespace zv::gamelib {

// Joins a relative path taken from downloaded data to its root, refusing (UnsafePathError)
// an empty, absolute or drive-lettered path, a ".." or empty segment, a backslash or a NUL,
// and any result that resolves outside the root (through links already on disk, too).
std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative);

// The lexical part of the check alone: true when the text may be joined to a root.
bool is_safe_relative_path(const std::string& relative);

// True when the text is one safe folder or file name (a version id, a runtime name).
bool is_safe_name(const std::string& name);

}  // namespace zv::gamelib
