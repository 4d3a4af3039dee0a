#pragma once

#include <filesystem>
#include <optional>

namespace zv {

// Keeps an unusable state file aside (copy_bad_state_file) and logs what happened; answers the
// copy's path, or nothing when the copy failed.
std::optional<std::filesystem::path> keep_bad_state_file(const std::filesystem::path& file);
// The same, letting the copy's error (logged) go to the caller.
std::filesystem::path keep_bad_state_file_or_raise(const std::filesystem::path& file);

}  // namespace zv
