/*
 * Wraps POSIX file calls for replacing files whole and for clearing up what an interrupted run
 * left behind. A replacement is meant to go through create_temp_beside, write_all, fsync_fd,
 * TempFile::close and atomic_replace in that order. Syncing the data has to come before the
 * rename, or a power loss could leave the final name on incomplete contents. The flock held
 * through those steps is what remove_temporaries_beside tests before it unlinks a leftover. Names
 * are both built and parsed here, so a change to their form has to be made on both sides.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "base/error.h"
#include "base/random.h"

namespace zv {

namespace fs = std::filesystem;

// A failed close is dropped here, as the destructor and the move assignment have no way to report
// it.
void UniqueFd::reset(int fd) noexcept {
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
}

void UniqueFd::close() {
    if (_fd < 0) return;
    // Ownership is given up before the close, so an error raised below cannot lead the destructor
    // to close the same number again, by then perhaps another thread's file. EINTR is let pass
    // because Linux has freed the descriptor even then.
    int fd = release();
    if (::close(fd) != 0 && errno != EINTR) OsError::raise_errno({}, "close");
}

namespace {

// An inode number is unique only within its device, so both have to match.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path still names the file open at `fd`.
bool still_named(const fs::path& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

}  // namespace

// A second call changes nothing, since `fd` is empty by then.
void TempFile::close() {
    // The lock belongs to the open file, which the duplicate keeps open.
    if (fd && !hold) hold.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    fd.close();
}

TempFile create_temp_beside(const fs::path& target) {
    // The temporary shares the target's folder because rename works only within one file system.
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string base = "." + target.filename().string() + ".";
    // Another pass follows a name already in use or a lost race for the lock; any other open error
    // raises at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = dir / (base + secure_random_text(10) + ".tmp");
        // With O_EXCL an existing name, even a symlink, makes the open fail, so no file that was
        // already there is written to.
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno != EEXIST) OsError::raise_errno(candidate, "open");
            continue;
        }
        UniqueFd file(fd);
        // A cleanup that opened the new file before it was locked takes it: then another name.
        // Where the file system has no such locks the file is used unlocked, and a cleanup,
        // which cannot lock it either, leaves it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) continue;
        } else if (!still_named(candidate, fd)) {
            continue;
        }
        return TempFile{candidate, std::move(file), {}};
    }
    OsError::raise(EEXIST, dir, "create temporary file");
}

void write_all(int fd, std::string_view data, const fs::path& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            OsError::raise_errno(path, "write");
        }
        // When 4 of 10 bytes were taken, the next pass starts at the fifth with 6 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

namespace {
std::atomic<detail::SyncObserver> sync_observer{nullptr};

void tell_observer(const fs::path& synced) {
    // The pointer is loaded once, so clearing the observer meanwhile cannot make it null between
    // the test and the call.
    if (auto observer = sync_observer.load(std::memory_order_relaxed)) observer(synced);
}
}  // namespace

namespace detail {
void set_sync_observer(SyncObserver observer) { sync_observer.store(observer); }
}  // namespace detail

void fsync_fd(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) OsError::raise_errno(path, "fsync");
    tell_observer(path);
}

void fsync_dir(const fs::path& dir) {
    fs::path target = dir.empty() ? fs::path(".") : dir;
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // In atomic_replace and move_folder the rename has already happened by now, so raising here
    // would report a move that took place as failed.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
    tell_observer(target);
}

void atomic_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(to, "rename");
    fsync_dir(to.parent_path());
}

void move_folder(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(from, "rename");
    fsync_dir(to.parent_path());
}

std::string read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) OsError::raise_errno(path, "open");
    UniqueFd guard(fd);
    struct stat st {};
    // Opening a folder for reading succeeds, so it is turned away here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) OsError::raise(EISDIR, path, "read");
    std::string out;
    // The size is only a hint: files under /proc report 0 and a file can grow while it is read, so
    // the loop goes on to the end of the file.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            OsError::raise_errno(path, "read");
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::int64_t file_size_or(const fs::path& path, std::int64_t fallback) {
    struct stat st {};
    // stat follows links, so a link to a regular file gives the size of that file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    return static_cast<std::int64_t>(st.st_size);
}

bool remove_quietly(const fs::path& path) noexcept { return ::unlink(path.c_str()) == 0; }

void ensure_directory(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    // Most calls find the folder there: one look answers them.
    if (fs::is_directory(dir, ec)) return;
    // The return value is false for a folder that another process made first, so success is judged
    // by `ec` and a second look instead.
    fs::create_directories(dir, ec);
    if (ec) OsError::raise(ec, dir, "mkdir");
    if (!fs::is_directory(dir, ec)) OsError::raise(ENOTDIR, dir, "mkdir");
}

void ensure_directory(const fs::path& dir, std::vector<fs::path>& created) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    std::vector<fs::path> missing;  // innermost first
    // With only /a present, /a/b/c collects /a/b/c and then /a/b; the reversed loop below makes
    // /a/b first.
    for (fs::path at = dir; !at.empty() && !fs::is_directory(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent, so the climb could otherwise go on forever.
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // One that appeared in the meantime counts as new too: nobody has synced it yet.
        if (!fs::create_directory(*it, ec) && (ec || !fs::is_directory(*it, ec))) {
            OsError::raise(ec ? ec : std::make_error_code(std::errc::not_a_directory), *it,
                           "mkdir");
        }
        created.push_back(*it);
    }
}

// The file a temporary name was made for: "." + name + "." + 10 random characters + ".tmp"
// (an atomic write or copy), or "." + name + ".rollback." + 32 hexadecimal digits + ".tmp".
std::optional<std::string> temporary_for(std::string_view name) {
    // The leading dot and ".tmp" take 5 characters, so 6 is the least that leaves a middle to look
    // at.
    if (name.size() < 6 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
    std::string_view middle = name.substr(1, name.size() - 5);
    auto all = [](std::string_view text, auto accept) {
        return std::all_of(text.begin(), text.end(), accept);
    };
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // This has to accept every character secure_random_text can produce, or leftovers of
    // create_temp_beside would go unrecognised.
    auto random = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    constexpr std::string_view ROLLBACK = ".rollback.";
    // The tail has 42 characters, 10 for ".rollback." and 32 digits; asking for more than 42 keeps
    // the name before it from being empty.
    if (middle.size() > 42 && middle.substr(middle.size() - 42, ROLLBACK.size()) == ROLLBACK &&
        all(middle.substr(middle.size() - 32), hex)) {
        return std::string(middle.substr(0, middle.size() - 42));
    }
    // In ".a.jar.0123456789.tmp" the middle has 16 characters, the dot is found at index 5, and
    // "a.jar" is returned.
    if (middle.size() > 11 && middle[middle.size() - 11] == '.' &&
        all(middle.substr(middle.size() - 10), random)) {
        return std::string(middle.substr(0, middle.size() - 11));
    }
    return std::nullopt;
}

// Removes the temporary files that a write or copy killed half-way left beside `files`.
namespace {
constexpr std::string_view DELETING_MARK = ".deleting-";
}  // namespace

fs::path deleting_path_beside(const fs::path& folder) {
    return folder.parent_path() /
           ("." + folder.filename().string() + std::string(DELETING_MARK) + secure_random_hex(8));
}

std::optional<std::string> deleting_folder_original(const std::string& name) {
    // The last mark counts, so a folder whose own name contains ".deleting-" still gets its full
    // name back.
    const auto mark = name.rfind(DELETING_MARK);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return {};
    const std::string_view suffix = std::string_view(name).substr(mark + DELETING_MARK.size());
    if (suffix.size() != 16 || suffix.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    // In ".pack.deleting-0123456789abcdef" the mark is at index 5, so the 4 characters after the
    // dot, "pack", are returned.
    return name.substr(1, mark - 1);
}

namespace {

// Removes the temporary unless its writer still holds it. Its lock is taken for the removal,
// so a writer that locks it only after that finds the name gone and takes another.
void remove_unheld_temporary(const fs::path& path) {
    // The name may have changed hands since the caller looked at its type: O_NOFOLLOW refuses a
    // link, and O_NONBLOCK keeps a FIFO from blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    UniqueFd file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;
    // Checked again under the lock, because between the open and the lock the file may have been
    // renamed away and the path given to another one.
    if (still_named(path, fd)) ::unlink(path.c_str());
}

}  // namespace

void remove_temporaries_beside(const std::vector<fs::path>& files) {
    std::map<fs::path, std::set<std::string>> by_folder;
    // Grouped by folder, so that each folder is listed once however many of the files lie in it.
    for (const auto& file : files) by_folder[file.parent_path()].insert(file.filename().string());
    for (const auto& [folder, names] : by_folder) {
        std::error_code ec;
        // A missing or unreadable folder sets `ec` and is passed over.
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto target = temporary_for(it->path().filename().string());
            if (!target || names.count(*target) == 0) continue;
            std::error_code status_error;
            // symlink_status does not follow links, so a link with a matching name stays.
            if (it->symlink_status(status_error).type() == fs::file_type::regular) {
                remove_unheld_temporary(it->path());
            }
        }
    }
}

}  // namespace zv
