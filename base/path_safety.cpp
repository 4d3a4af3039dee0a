/*
 * Decides whether a relative path or a name may be used below a root folder. Text checks look at
 * the string alone: separators, "..", drive letters, device names, lengths. Lexical containment
 * compares normalised paths component by component, and the resolving variants run safe_resolve
 * first so that links count. ContainedJoins answers the same question for many paths under one
 * root: it walks each with lstat, remembers the folders it has seen, and resolves in full only
 * after a link or a failed look.
 */
#include "base/path_safety.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "base/path_util.h"
#include "base/platform.h"
#include "base/text.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts once.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

// Cuts at the first dot and drops blanks left at the end, so "nul .txt" becomes "NUL". COM and LPT
// need exactly one digit from 1 to 9: "COM1" matches, "COM0" and "COM10" do not.
bool is_reserved_device_name(std::string_view name) {
    // The device name counts with any extension ("CON.txt") and in any case.
    std::string stem = ascii_upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
        stem[3] >= '1' && stem[3] <= '9') {
        return true;
    }
    return false;
}

bool has_drive_letter(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

namespace {

// The run is the byte length of the current name and falls back to 0 at a separator: "ab/c" gives
// 1, 2, 0, 1.
bool fits_names(std::string_view path, bool backslash_separates) {
    if (path.size() > MAX_PATH_BYTES) return false;
    std::size_t run = 0;
    for (char c : path) {
        run = c == '/' || (backslash_separates && c == '\\') ? 0 : run + 1;
        if (run > MAX_NAME_BYTES) return false;
    }
    return true;
}

}  // namespace

bool fits_file_system(std::string_view path) { return fits_names(path, true); }

bool fits_this_file_system(const fs::path& path) {
    return fits_names(path.string(), fs::path::preferred_separator == '\\');
}

bool is_safe_relative_path(std::string_view relative, bool strict) {
    if (relative.empty() || relative.front() == '/') return false;
    if (strict && (relative.find('\\') != std::string_view::npos ||
                   relative.find('\0') != std::string_view::npos))
        return false;
    // Wider than has_drive_letter: a colon in second place refuses the text whatever stands before
    // it, so "1:x" fails too.
    if (relative.size() >= 2 && relative[1] == ':') return false;
    std::size_t start = 0;
    // The <= lets the loop see the empty segment after a trailing slash: for "a/" the second round
    // has start and end at 2, the size, and passes. In "a//b" the empty segment ends at 2 of 4,
    // which strict refuses. Only a whole ".." segment is refused; "a..b" passes.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view segment = relative.substr(start, end - start);
        // A trailing slash (a folder entry in an archive) leaves one empty last segment.
        if (strict && segment.empty() && end != relative.size()) return false;
        if (segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool is_normal_relative_path(std::string_view relative) {
    // Empty text fails the first test, so back() has a character to read.
    if (!is_safe_relative_path(relative) || relative.back() == '/') return false;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == ".") return false;
        start = end + 1;
    }
    return true;
}

bool is_safe_name(std::string_view name) {
    return is_safe_relative_path(name) && name.find('/') == std::string_view::npos && name != ".";
}

bool is_within_lexically(const fs::path& path, const fs::path& root) {
    fs::path p = path.lexically_normal();
    fs::path r = root.lexically_normal();
    // After normalising, "/a/b/" still ends in an empty component that would not match the "c" of
    // "/a/b/c", so it is dropped. A bare "/" has no relative part and stays.
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    bool fold = current_platform()->os() == OsKind::windows;
    auto pi = p.begin();
    // Whole components are compared, so "/a/bc" is not within "/a/b", while a path equal to the
    // root is within it.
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

// Equal paths contain each other, so the second test is what excludes the root itself.
bool is_strictly_within_lexically(const fs::path& path, const fs::path& root) {
    return is_within_lexically(path, root) && !is_within_lexically(root, path);
}

bool resolves_within(const fs::path& path, const fs::path& resolved_root) {
    return is_within_lexically(safe_resolve(path), resolved_root);
}

// Resolves the member because the parameter has been moved from by then, so _root must be declared
// before _resolved_root.
ContainedJoins::ContainedJoins(fs::path root)
    : _root(std::move(root)), _resolved_root(safe_resolve(_root)) {}

// No value means the walk cannot tell: it stopped at a link or a failed lstat, and the caller has
// to find out another way.
std::optional<bool> ContainedJoins::Walk::is(fs::file_type wanted) const {
    switch (stop) {
        case Stop::end:
            return type == wanted;
        case Stop::missing:
        case Stop::not_directory:
            return false;
        case Stop::link:
        case Stop::error:
            break;
    }
    return std::nullopt;
}

// Checks one segment at a time and stops at the first that settles the answer. For "a/b/c" it
// looks at a, a/b and a/b/c; a following "a/b/d" needs one lstat, as a and a/b are in
// _real_folders. Remembered folders are not looked at again, so later changes to them go unseen.
ContainedJoins::Walk ContainedJoins::walk(std::string_view relative) {
    using Stop = Walk::Stop;
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view prefix = relative.substr(0, last ? relative.size() : slash);
        if (!last && _missing_folders.count(prefix) != 0) return {Stop::missing};
        // The last segment is looked at even when it is known as a folder, because its type, size,
        // times and inode are reported.
        if (last || _real_folders.count(prefix) == 0) {
            // The resolved root joined with the prefix, as `/` would join them.
            const std::string& root = _resolved_root.native();
            _scratch.assign(root);
            if (!_scratch.empty() && _scratch.back() != '/') _scratch += '/';
            _scratch.append(prefix);
            struct stat st {};
            // lstat does not follow a link in the last segment, and the segments before it were
            // already found to be real folders, so a link shows up as itself.
            if (::lstat(_scratch.c_str(), &st) != 0) {
                // Everything below a missing folder is missing too.
                if (errno == ENOENT && !last) _missing_folders.emplace(prefix);
                return {errno == ENOENT ? Stop::missing
                        : errno == ENOTDIR ? Stop::not_directory
                                           : Stop::error,
                        fs::file_type::not_found, 0, last};
            }
            if (S_ISLNK(st.st_mode)) return {Stop::link, fs::file_type::symlink, 0, last};
            if (last) {
                const fs::file_type type = S_ISREG(st.st_mode)   ? fs::file_type::regular
                                           : S_ISDIR(st.st_mode) ? fs::file_type::directory
                                                                 : fs::file_type::unknown;
                Walk end{Stop::end, type, static_cast<std::uintmax_t>(st.st_size), true};
                end.device = static_cast<std::uint64_t>(st.st_dev);
                end.inode = static_cast<std::uint64_t>(st.st_ino);
                end.modified_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
                end.changed_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
                return end;
            }
            if (!S_ISDIR(st.st_mode)) return {Stop::not_directory};
            _real_folders.emplace(prefix);
        }
        start = slash + 1;
    }
}

bool ContainedJoins::within(std::string_view relative, Walk* seen) {
    // Without "..", a path that never meets a link stays below the resolved root (a missing
    // segment or one below a file is taken as written, as resolution does); where a link is
    // met, or a segment cannot be looked at, the path is resolved in full.
    const Walk met = walk(relative);
    // Set before the verdict, so the caller gets the walk's findings even when the path proves to
    // lie outside.
    if (seen) *seen = met;
    const Walk::Stop stop = met.stop;
    if (stop != Walk::Stop::link && stop != Walk::Stop::error) return true;
    return is_within_lexically(safe_resolve(_root / fs::path(relative)), _resolved_root);
}

std::optional<JoinRefusal> join_refusal(const fs::path& root, std::string_view relative) {
    if (!is_safe_relative_path(relative)) return JoinRefusal::unsafe_text;
    // Resolved once each: this runs for every file of an install.
    const fs::path resolved = safe_resolve(root / fs::path(relative).relative_path());
    // The text "." passes the first test but resolves to the root itself, so it is refused here,
    // as is a path that a link leads outside.
    if (!is_strictly_within_lexically(resolved, safe_resolve(root)))
        return JoinRefusal::leaves_root;
    return std::nullopt;
}

std::optional<std::string> directory_name_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (utf8_length(name) > 180) return "longer than 180 characters";
    // isspace is defined only for unsigned char values and EOF, so a byte above 0x7f must not
    // arrive as a negative char.
    auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
    if (is_blank(static_cast<unsigned char>(name.front())) ||
        is_blank(static_cast<unsigned char>(name.back()))) {
        return "surrounding blanks";
    }
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or blank";
    if (name == "." || name == "..") return "not a folder name";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return "control character";
        if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
            return std::string("forbidden character '") + static_cast<char>(c) + "'";
        }
    }
    if (is_reserved_device_name(name)) return "reserved device name";
    return std::nullopt;
}

}  // namespace zv
