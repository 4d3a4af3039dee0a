#include "gamelib/safe_path.h"

#include "base/path_util.h"
#include "gamelib/errors.h"

namespace zv::gamelib {

bool is_safe_relative_path(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
        return false;
    if (relative.size() >= 2 && relative[1] == ':') return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string segment = relative.substr(start, end - start);
        // A trailing slash (a folder entry in an archive) leaves one empty last segment.
        if (segment.empty() && end != relative.size()) return false;
        if (segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool is_safe_name(const std::string& name) {
    return is_safe_relative_path(name) && name.find('/') == std::string::npos && name != ".";
}

std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative) {
    if (!is_safe_relative_path(relative))
        throw UnsafePathError("Unsafe path in downloaded data: " + relative);
    std::filesystem::path joined = root / std::filesystem::path(relative).relative_path();
    // Resolved once each: this runs for every file of an install.
    const std::filesystem::path resolved = safe_resolve(joined);
    const std::filesystem::path resolved_root = safe_resolve(root);
    if (!is_within_lexically(resolved, resolved_root) ||
        is_within_lexically(resolved_root, resolved))
        throw UnsafePathError("Path leaves its folder: " + relative);
    return joined;
}

}  // namespace zv::gamelib
