#include "launcher/core/launch/game_evidence.h"

#include <chrono>
#include <functional>
#include <string>

#include "launcher/application/diagnostics/diagnostic_engine.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

double wall_seconds(fs::file_time_type time) {
    return std::chrono::duration<double>(std::chrono::file_clock::to_sys(time).time_since_epoch())
        .count();
}

bool is_fresh(fs::file_time_type written, std::optional<double> started_at) {
    return !started_at || wall_seconds(written) >= *started_at - FRESHNESS_TOLERANCE_SECONDS;
}

bool is_hs_err_log(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() >= 11 && name.starts_with("hs_err_") && name.ends_with(".log");
}

// The newest regular file directly in `folder` that `accept` takes, when fresh.
std::optional<fs::path> newest_file(const fs::path& folder, std::optional<double> started_at,
                                    const std::function<bool(const fs::path&)>& accept) {
    try {
        std::optional<fs::path> best;
        fs::file_time_type best_time{};
        std::error_code error;
        if (!fs::is_directory(folder, error)) return std::nullopt;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_regular_file() || !accept(entry.path())) continue;
            auto written = entry.last_write_time();
            if (!best || written > best_time) {
                best = entry.path();
                best_time = written;
            }
        }
        if (best && is_fresh(best_time, started_at)) return best;
    } catch (const fs::filesystem_error&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> newest_crash_report(const fs::path& game_dir,
                                            std::optional<double> started_at) {
    return newest_file(game_dir / "crash-reports", started_at,
                       [](const fs::path&) { return true; });
}

std::optional<fs::path> newest_hs_err_log(const fs::path& game_dir,
                                          std::optional<double> started_at) {
    return newest_file(game_dir, started_at, is_hs_err_log);
}

std::optional<fs::path> fresh_file(const fs::path& path, std::optional<double> started_at) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    auto written = fs::last_write_time(path, error);
    if (error || !is_fresh(written, started_at)) return std::nullopt;
    return path;
}

}  // namespace zv
