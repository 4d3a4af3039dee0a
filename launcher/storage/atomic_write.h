#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "launcher/json_format.h"

namespace zv {

// Replaces the file with `content` through a temporary file in its folder: written, synced,
// given the old file's permission bits, renamed over the target, and the folder synced.
// Raises OsError; the target is then untouched and no temporary file is left.
void atomic_write_text(const std::filesystem::path& path, std::string_view content);

void atomic_write_json(const std::filesystem::path& path, const nlohmann::ordered_json& payload,
                       const JsonFormat& format);
void atomic_write_json(const std::filesystem::path& path, const nlohmann::json& payload,
                       const JsonFormat& format);
// The plain signature: indent 2, non-ASCII kept, insertion order.
void atomic_write_json(const std::filesystem::path& path, const nlohmann::ordered_json& payload,
                       bool ensure_ascii = false, int indent = 2, bool sort_keys = false);

// Replaces `destination` with a copy of `source` (content, permission bits and times).
// A source that is a symbolic link is refused.
void atomic_copy_file(const std::filesystem::path& source,
                      const std::filesystem::path& destination);

// Copies an unusable state file aside as "<name>.bad-<YYYYMMDDTHHMMSSZ>"; answers the copy's
// path, or nothing when the copy failed (which is logged).
std::optional<std::filesystem::path> copy_bad_state_file(const std::filesystem::path& file);

}  // namespace zv
