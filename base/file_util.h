#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// An open file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return _fd; }
    explicit operator bool() const noexcept { return _fd >= 0; }
    int release() noexcept {
        int fd = _fd;
        _fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // Closes and reports a failed close (which can mean lost writes).
    void close();

private:
    int _fd = -1;
};

// A new, empty, owner-only file beside `target`, named "." + target name + "." + random + ".tmp".
// It is locked (flock) from its creation until the TempFile goes, so that a launcher cleaning
// up leftover temporaries never takes one that its writer can still rename.
struct TempFile {
    std::filesystem::path path;
    UniqueFd fd;
    UniqueFd hold;  // keeps the lock once `fd` is closed

    // Closes `fd`, reporting a failed close, while the lock stays held.
    void close();
};
TempFile create_temp_beside(const std::filesystem::path& target);

// Writes every byte, retrying short writes; raises OsError naming `path`.
void write_all(int fd, std::string_view data, const std::filesystem::path& path);
void fsync_fd(int fd, const std::filesystem::path& path);
// Syncs a folder so a rename inside it survives a power loss; errors are ignored where the
// file system cannot sync folders.
void fsync_dir(const std::filesystem::path& dir);
// Renames `from` over `to` in one step, then syncs the folder.
void atomic_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames the folder `from` to `to` in one step, then syncs the folder `to` lies in so the move
// survives a power loss; raises OsError naming `from`. Never replaces a folder at `to` that holds
// anything.
void move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Whole file as bytes; raises OsError (FileNotFoundError when absent).
std::string read_file(const std::filesystem::path& path);
// Size of a regular file, or -1 when it cannot be read.
std::int64_t file_size_or(const std::filesystem::path& path, std::int64_t fallback = -1);
// Removes a file, ignoring every error; true when it existed and is gone.
bool remove_quietly(const std::filesystem::path& path) noexcept;
// Creates a folder with its parents; raises OsError.
void ensure_directory(const std::filesystem::path& dir);
// The same, adding every folder this call made to `created`, outermost first: each one's
// parent must be synced before the new folder's contents can be relied on after a power loss.
void ensure_directory(const std::filesystem::path& dir, std::vector<std::filesystem::path>& created);

// The file a temporary name was made for: "." + name + "." + 10 random characters + ".tmp"
// (create_temp_beside), or "." + name + ".rollback." + 32 hexadecimal digits + ".tmp".
std::optional<std::string> temporary_for(std::string_view name);
// Removes the temporary files that a write or copy killed half-way left beside `files`; only
// regular files of those two name forms made for one of them go, and only when no live
// writer holds the file (TempFile).
void remove_temporaries_beside(const std::vector<std::filesystem::path>& files);

// A folder on its way out is first renamed to "." + name + ".deleting-" + 16 hexadecimal digits
// beside itself, so that a deletion cut short is seen, and finished or undone, by the next look.
std::filesystem::path deleting_path_beside(const std::filesystem::path& folder);
// The folder name a deleting name was made from; nothing for any other name.
std::optional<std::string> deleting_folder_original(const std::string& name);

namespace detail {
// Test hook, told of every file and folder that fsync_fd and fsync_dir sync; unset in normal
// runs, where it costs one relaxed load per sync.
using SyncObserver = void (*)(const std::filesystem::path& synced);
void set_sync_observer(SyncObserver observer);
}  // namespace detail

}  // namespace zv
