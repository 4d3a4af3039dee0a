/*
 * Turns paths into a form that can be compared. same_path compares the path_identity of both
 * sides, which resolves through safe_resolve and then normalises the text in
 * resolved_path_identity. The working directory and the kind of system both come from
 * current_platform(), so replacing the platform changes the answers.
 */
#include "base/path_util.h"

#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace zv {

namespace fs = std::filesystem;

fs::path safe_resolve(const fs::path& path) {
    if (path.empty()) return path;
    fs::path absolute = path.is_absolute() ? path : current_platform()->cwd() / path;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    // The caller's own path comes back here, still relative if it was given so.
    if (ec) return path;
    // weakly_canonical keeps a trailing separator for existing directories given with one.
    if (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
    return resolved;
}

std::string path_identity(const fs::path& path) {
    return resolved_path_identity(safe_resolve(path));
}

std::string resolved_path_identity(const fs::path& resolved) {
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (current_platform()->os() == OsKind::windows) text = ascii_lower(text);
    return text;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return path_identity(a) == path_identity(b);
}

}  // namespace zv
