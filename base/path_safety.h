#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zv {

// The rules for paths that come from outside (downloaded data, journals, user text) and for
// names that become folders. One implementation each; callers raise their own errors.

// Text that may be joined below a root: not empty, not absolute (no leading "/" and no drive
// letter) and no ".." segment. `strict` (data from downloads) also refuses empty segments but a
// trailing "/", backslashes and NUL; otherwise empty and "." segments pass and the caller
// drops them.
bool is_safe_relative_path(std::string_view relative, bool strict = true);

// A strict safe relative path in the form ContainedJoins walks: no "." segment and no trailing
// "/".
bool is_normal_relative_path(std::string_view relative);

// One safe folder or file name (a version id, a runtime name): a strict relative path of one
// segment, not ".".
bool is_safe_name(std::string_view name);

// True when `path` is `root` or lies beneath it (both resolved first).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);
// The same test on paths taken as they are (already absolute and normalised).
bool is_within_lexically(const std::filesystem::path& path, const std::filesystem::path& root);
// Beneath `root` and not `root` itself, on paths taken as they are.
bool is_strictly_within_lexically(const std::filesystem::path& path,
                                  const std::filesystem::path& root);
// `path`, links followed, stays within the already resolved `resolved_root`.
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& resolved_root);

// Answers resolves_within(root / relative, resolved root) for many relative paths below one
// root at a fraction of the cost: the root is resolved once, and each folder below it is
// checked once for being a real directory (no link) or for being missing; a path that meets a
// link anywhere is resolved in full. The answers are those of the full resolution as long as
// no folder it has checked is swapped for a link or made, so an object lives for one pass of
// checks in which nothing else moves files, or calls forget_folders() between checks.
class ContainedJoins {
public:
    ContainedJoins() = default;
    explicit ContainedJoins(std::filesystem::path root);

    const std::filesystem::path& root() const noexcept { return _root; }
    const std::filesystem::path& resolved_root() const noexcept { return _resolved_root; }

    // What a walk down a relative path met, looking at each segment without following links.
    struct Walk {
        enum class Stop {
            end,            // every folder was a real directory; `type` is the path's own
            missing,        // a segment is not there
            not_directory,  // a segment before the last is neither a directory nor a link
            link,           // a segment is a link
            error,          // a segment could not be looked at
        };
        Stop stop = Stop::end;
        std::filesystem::file_type type = std::filesystem::file_type::not_found;
        std::uintmax_t size = 0;  // the path's size, for Stop::end and a regular file
        bool reached_last = false;  // every folder before the last segment was a real directory
        // For Stop::end: which file the path is and when it last changed, so that a later look
        // can tell whether it still holds the same bytes.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;

        // What following links would say, where the walk already knows it without them.
        std::optional<bool> is_regular_file() const { return is(std::filesystem::file_type::regular); }
        std::optional<bool> is_directory() const { return is(std::filesystem::file_type::directory); }
        std::optional<bool> is(std::filesystem::file_type wanted) const;
    };
    // `relative` is a normalised relative path: "/"-separated, no "", "." or ".." segment.
    // Folders checked before are taken as checked.
    Walk walk(std::string_view relative);
    // `seen`, when given, receives the walk the answer came from.
    bool within(std::string_view relative, Walk* seen = nullptr);
    void forget_folders() {
        _real_folders.clear();
        _missing_folders.clear();
    }

private:
    // Looked up by the walk's prefixes as they are, without a copy each.
    struct PrefixHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Prefixes = std::unordered_set<std::string, PrefixHash, std::equal_to<>>;

    std::filesystem::path _root;
    std::filesystem::path _resolved_root;
    Prefixes _real_folders;     // relative prefixes seen as directories
    Prefixes _missing_folders;  // relative prefixes seen missing
    std::string _scratch;       // the resolved root and a prefix, for the next look
};

// Why a relative path from downloaded data may not be joined to its root.
enum class JoinRefusal { unsafe_text, leaves_root };
// Checks `root` / `relative`: the text must pass the strict rule and the result, resolved
// through links already on disk, must lie strictly beneath the resolved root.
std::optional<JoinRefusal> join_refusal(const std::filesystem::path& root,
                                        std::string_view relative);

// A Windows device name ("CON", "prn.txt", "COM1 "): the part before the first dot, trailing
// blanks dropped, in any letter case.
bool is_reserved_device_name(std::string_view name);
// Text whose second character is ":" after a letter ("C:", "c:/x"): a drive-qualified path.
bool has_drive_letter(std::string_view text);

// The longest file or folder name, in bytes, that the file systems the program writes to
// take; a longer one fails with "file name too long" wherever it is used.
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// The longest whole path, in bytes, that they take ("file name too long" past it too).
inline constexpr std::size_t MAX_PATH_BYTES = 4095;
// Whether those file systems take `path` (separated by "/" or "\"): no segment longer than
// MAX_NAME_BYTES and the whole no longer than MAX_PATH_BYTES. For names from outside (archive
// members) that any system may have written, before they become native paths.
bool fits_file_system(std::string_view path);
// The same for a native path as this file system stores it: only its own separator splits
// names, so on POSIX a backslash is one more byte of a name.
bool fits_this_file_system(const std::filesystem::path& path);

// Checks a name that becomes a directory name (build ids, loader versions): one path segment,
// at most 180 characters, no surrounding blanks, no trailing dot or blank, none of <>:"/\|?*,
// no control characters, no Windows reserved device name. Answers the reason it is refused,
// or nothing when it is fine.
std::optional<std::string> directory_name_problem(std::string_view name);
inline bool is_valid_directory_name(std::string_view name) {
    return !directory_name_problem(name).has_value();
}

}  // namespace zv
