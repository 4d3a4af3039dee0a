#pragma once

#include <filesystem>
#include <string>

namespace zv {

// Absolute canonical form: relative paths against the platform's working directory, links
// followed where they exist, "." and ".." folded; a path the system refuses comes back unchanged.
std::filesystem::path safe_resolve(const std::filesystem::path& path);

// The text that identifies a directory for leases and lock files: resolved, and lower-cased
// on Windows, where path equality ignores case.
std::string path_identity(const std::filesystem::path& path);
// The same text for a path that is already resolved; resolves nothing.
std::string resolved_path_identity(const std::filesystem::path& resolved);

// Platform path equality of two paths after resolution.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zv
