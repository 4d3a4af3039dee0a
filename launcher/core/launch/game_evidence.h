#pragma once

#include <filesystem>
#include <optional>

namespace zv {

// What a run of the game leaves in its directory for a diagnosis. `started_at` (seconds since
// the epoch) keeps only files written since then, less a small clock tolerance; absent keeps
// any. Nothing here raises: an unreadable folder or file is none.

// The newest regular file directly in "crash-reports" under the game directory.
std::optional<std::filesystem::path> newest_crash_report(
    const std::filesystem::path& game_dir, std::optional<double> started_at = std::nullopt);
// The newest "hs_err_*.log" directly in the game directory (the JVM's own crash log).
std::optional<std::filesystem::path> newest_hs_err_log(
    const std::filesystem::path& game_dir, std::optional<double> started_at = std::nullopt);
// The file when it is a regular one written since `started_at`.
std::optional<std::filesystem::path> fresh_file(const std::filesystem::path& path,
                                                std::optional<double> started_at);

}  // namespace zv
