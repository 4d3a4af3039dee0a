#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/random.h"

namespace zv {

namespace fs = std::filesystem;

void UniqueFd::reset(int fd) noexcept {
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
}

void UniqueFd::close() {
    if (_fd < 0) return;
    int fd = release();
    if (::close(fd) != 0 && errno != EINTR) OsError::raise_errno({}, "close");
}

TempFile create_temp_beside(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string base = "." + target.filename().string() + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = dir / (base + secure_random_text(10) + ".tmp");
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return TempFile{candidate, UniqueFd(fd)};
        if (errno != EEXIST) OsError::raise_errno(candidate, "open");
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
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void fsync_fd(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) OsError::raise_errno(path, "fsync");
}

void fsync_dir(const fs::path& dir) {
    fs::path target = dir.empty() ? fs::path(".") : dir;
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void atomic_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(to, "rename");
    fsync_dir(to.parent_path());
}

std::string read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) OsError::raise_errno(path, "open");
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) OsError::raise(EISDIR, path, "read");
    std::string out;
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
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    return static_cast<std::int64_t>(st.st_size);
}

bool remove_quietly(const fs::path& path) noexcept { return ::unlink(path.c_str()) == 0; }

void ensure_directory(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) OsError::raise(ec, dir, "mkdir");
    if (!fs::is_directory(dir, ec)) OsError::raise(ENOTDIR, dir, "mkdir");
}

}  // namespace zv
