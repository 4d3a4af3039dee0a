#include "launcher/storage/bad_state_file.h"

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "launcher/platform/logger.h"

namespace zv {

std::filesystem::path keep_bad_state_file_or_raise(const std::filesystem::path& file) {
    std::filesystem::path aside;
    try {
        aside = copy_bad_state_file(file);
    } catch (const std::exception& e) {
        Logger::error(
            fmt::format("Unable to keep a copy of state file '{}': {}", file.string(), e.what()));
        throw;
    }
    Logger::warning(
        fmt::format("Kept unreadable state file '{}' as '{}'", file.string(), aside.string()));
    return aside;
}

std::optional<std::filesystem::path> keep_bad_state_file(const std::filesystem::path& file) {
    try {
        return keep_bad_state_file_or_raise(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zv
