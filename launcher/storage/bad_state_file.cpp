#include "launcher/storage/bad_state_file.h"

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "launcher/platform/logger.h"

namespace zv {

std::optional<std::filesystem::path> keep_bad_state_file(const std::filesystem::path& file) {
    try {
        std::filesystem::path aside = copy_bad_state_file(file);
        Logger::warning(
            fmt::format("Kept unreadable state file '{}' as '{}'", file.string(), aside.string()));
        return aside;
    } catch (const std::exception& e) {
        Logger::error(
            fmt::format("Unable to keep a copy of state file '{}': {}", file.string(), e.what()));
        return std::nullopt;
    }
}

}  // namespace zv
