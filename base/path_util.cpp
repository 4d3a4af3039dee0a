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

bool is_within_lexically(const fs::path& path, const fs::path& root) {
    fs::path p = path.lexically_normal();
    fs::path r = root.lexically_normal();
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    bool fold = current_platform()->os() == OsKind::windows;
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end()) return false;
        std::string a = ri->string(), b = pi->string();
        if (fold ? ascii_lower(a) != ascii_lower(b) : a != b) return false;
    }
    return true;
}

bool is_within(const fs::path& path, const fs::path& root) {
    return is_within_lexically(safe_resolve(path), safe_resolve(root));
}

}  // namespace zv
