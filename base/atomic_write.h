#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/durable_write.h"
#include "base/file_util.h"
#include "base/json_text.h"

namespace zv {

// How a replacement is made to survive a power loss: state files are synced with their folder;
// bulk files that can be made again (extracted archive members) skip the syncs.
enum class ReplaceSync { durable, fast };

// Runs `fill(fd, temp_path)` on a fresh temporary file beside `target` (the folder is created),
// then renames it over the target. On an error the temporary file is removed and the error
// passed on; the target is untouched. A durable replacement is a DurableWrite throughout.
template <typename Fill>
void replace_through_temp(const std::filesystem::path& target, Fill&& fill,
                          ReplaceSync sync = ReplaceSync::durable);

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

// Copies an unusable state file aside as "<name>.bad-<YYYYMMDDTHHMMSSZ>" (with "-<n>" added
// when that name is taken) and answers the copy's path; raises OsError when the copy fails.
std::filesystem::path copy_bad_state_file(const std::filesystem::path& file);

namespace detail {
// The two halves of replace_through_temp around the caller's fill.
TempFile begin_replace(const std::filesystem::path& target);
void finish_replace(TempFile& temp, const std::filesystem::path& target, ReplaceSync sync);
void abandon_replace(TempFile& temp) noexcept;

// Test hook, called with every replacement's closed temporary just before it is renamed over
// its target; it may hold the writer there or raise to refuse the write. Unset in normal runs.
using ReplaceGate = void (*)(const std::filesystem::path& temp,
                             const std::filesystem::path& target);
void set_replace_gate(ReplaceGate gate);
}  // namespace detail

template <typename Fill>
void replace_through_temp(const std::filesystem::path& target, Fill&& fill, ReplaceSync sync) {
    std::optional<DurableWrite> kept;
    if (sync == ReplaceSync::durable) kept.emplace();
    TempFile temp = detail::begin_replace(target);
    try {
        std::forward<Fill>(fill)(temp.fd.get(), temp.path);
        detail::finish_replace(temp, target, sync);
    } catch (...) {
        detail::abandon_replace(temp);
        throw;
    }
}

}  // namespace zv
