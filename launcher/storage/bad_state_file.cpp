/*
 * Keeps a copy of an unusable state file beside it, without piling up equal copies. An earlier
 * copy with the same bytes is answered as it is; otherwise a new one is made and logged. One entry
 * point raises when the copying fails, the other turns that into an empty answer.
 */
#include "launcher/storage/bad_state_file.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty string, while one that cannot be opened or fails midway gives
// nothing, so the two never compare equal.
std::optional<std::string> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// A copy kept before that holds the same bytes: the same unusable file met again (at the start
// and then at the first save, or at a restart) is kept once.
std::optional<fs::path> kept_already(const fs::path& file) {
    const std::string prefix = file.filename().string() + ".bad-";
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> bytes;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        // A separate error code, so one entry that cannot be examined is passed over without
        // ending the walk.
        std::error_code step;
        if (!it->is_regular_file(step) || it->file_size(step) != size || step) continue;
        // Read at most once, and only when a candidate of equal size turns up.
        if (!bytes) bytes = bytes_of(file);
        if (!bytes) return std::nullopt;
        if (bytes_of(it->path()) == bytes) return it->path();
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path keep_bad_state_file_or_raise(const std::filesystem::path& file) {
    if (auto kept = kept_already(file)) return *kept;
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
        // Config::keep_unusable_file then names the original file itself as the place to look.
        return std::nullopt;
    }
}

}  // namespace zv
