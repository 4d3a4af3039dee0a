#include "net/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"
#include "net/parallel.h"

namespace zv::net {

namespace {

// Large enough that a read costs little next to hashing it, small enough to stay in cache.
constexpr std::size_t READ_BUFFER = std::size_t{256} << 10;

// Files handed to a worker at a time, so that the hand-over does not cost more than the
// stat of a missing file.
constexpr std::size_t FILES_PER_JOB = 32;

std::span<char> thread_buffer() {
    // Left uninitialised: read() writes every byte before it is hashed.
    thread_local std::unique_ptr<char[]> buffer(new char[READ_BUFFER]);
    return {buffer.get(), READ_BUFFER};
}

}  // namespace

std::size_t hash_workers() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

namespace {

// Opened first and then measured: a missing file costs one call, a small present one of a
// known size three (open, one read, close), any other four (open, fstat, read, close).
// Non-blocking, so a FIFO in the way cannot stall the check.
constexpr int CHECK_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// One hasher per algorithm and thread: making one per file costs more than hashing a small file.
Hasher& thread_hasher(DigestAlgorithm algorithm) {
    thread_local std::array<std::unique_ptr<Hasher>, 4> hashers;
    auto& hasher = hashers.at(static_cast<std::size_t>(algorithm));
    if (!hasher) hasher = std::make_unique<Hasher>(algorithm);
    return *hasher;
}

// A file of a known size that fits the buffer, read in one call that asks for the whole
// buffer instead of measured first: a regular file gives exactly its size, a longer one more,
// a shorter one less. Nothing else gives that count: a folder fails, a FIFO opened
// non-blocking gives nothing or what a writer wrote, a device fills the buffer. The bytes are
// fed to `hasher`, when the count is right.
bool read_small(const UniqueFd& fd, std::size_t size, Hasher& hasher, std::span<char> buffer) {
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0 || static_cast<std::size_t>(got) != size) return false;
    try {
        hasher.update(buffer.data(), size);
    } catch (...) {
        hasher.raw_digest();
        throw;
    }
    return true;
}

// True when the open file is a regular one of `size`; its bytes are then fed to `hasher`, when
// given, and false answered for a read that fails (the hasher is left reset).
bool read_if_fits(const UniqueFd& fd, std::optional<std::int64_t> expected_size, Hasher* hasher,
                  std::span<char> buffer) {
    if (!fd) return false;
    if (hasher && expected_size && *expected_size > 0 &&
        *expected_size < static_cast<std::int64_t>(buffer.size()))
        return read_small(fd, static_cast<std::size_t>(*expected_size), *hasher, buffer);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (expected_size && size != *expected_size) return false;
    if (!hasher) return true;
    if (buffer.empty()) throw std::invalid_argument("file_matches needs a non-empty buffer");
    std::int64_t total = 0;
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            hasher->raw_digest();
            return false;
        }
        if (got == 0) break;
        try {
            hasher->update(buffer.data(), static_cast<std::size_t>(got));
        } catch (...) {
            hasher->raw_digest();
            throw;
        }
        total += got;
        // A file read to the size it had is done without asking for its end.
        if (total == size && static_cast<std::size_t>(got) < buffer.size()) break;
    }
    return true;
}

bool opened_file_matches(const UniqueFd& fd, const ExpectedFile& file, std::span<char> buffer) {
    try {
        const bool hashed = file.algorithm && !file.digest.empty();
        Hasher* hasher = hashed ? &thread_hasher(*file.algorithm) : nullptr;
        if (!read_if_fits(fd, file.size, hasher, buffer)) return false;
        return !hasher || hasher->hex_digest() == ascii_lower(trim_blanks(file.digest));
    } catch (const Error&) {
        return false;
    }
}

bool opened_file_matches(const UniqueFd& fd, const FileToCheck& file, std::span<char> buffer) {
    try {
        const bool hashed = file.algorithm && file.digest_size > 0;
        Hasher* hasher = hashed ? &thread_hasher(*file.algorithm) : nullptr;
        if (!read_if_fits(fd, file.size, hasher, buffer)) return false;
        return !hasher || hasher->raw_digest() ==
                              std::string_view(reinterpret_cast<const char*>(file.digest.data()),
                                               std::min(file.digest_size, file.digest.size()));
    } catch (const Error&) {
        return false;
    }
}

// Opens files for a check through the folder of the last one, held open while the next file
// is in the same folder: a run of files in one folder opens it once.
class FolderCursor {
public:
    // Invalid when the file or its folder is missing.
    UniqueFd open(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return UniqueFd(::open(path.c_str(), CHECK_FLAGS));
        if (!_folder_fd || _folder.size() != slash || path.compare(0, slash, _folder) != 0) {
            _folder.assign(path, 0, slash);
            _folder_fd.reset(
                ::open(_folder.empty() ? "/" : _folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            // No folder: nothing in it is in place.
            if (!_folder_fd) _folder.clear();
        }
        if (!_folder_fd) return UniqueFd();
        return UniqueFd(::openat(_folder_fd.get(), path.c_str() + slash + 1, CHECK_FLAGS));
    }

private:
    std::string _folder;  // the one `_folder_fd` holds open
    UniqueFd _folder_fd;
};

// Runs `check(i, buffer, cursor)` for every index in `order`, FILES_PER_JOB at a time on the
// workers, and answers by index.
template <typename Check>
std::vector<char> check_in_order(std::size_t count, const std::vector<std::uint32_t>& order,
                                 std::size_t workers, const Check& check) {
    if (order.size() != count) throw std::invalid_argument("check order does not fit the files");
    std::vector<char> matches(count, 0);
    // Runs of a folder's files stay whole in larger jobs, and fewer jobs wake the calling
    // thread fewer times; still some for each worker, so that none is left with the slow end.
    workers = std::max<std::size_t>(1, workers);
    const std::size_t per_job =
        std::clamp<std::size_t>(count / (workers * 8), FILES_PER_JOB, 16 * FILES_PER_JOB);
    const std::size_t jobs = (count + per_job - 1) / per_job;
    run_parallel(
        jobs, workers,
        [&](std::size_t job) {
            const std::span<char> buffer = thread_buffer();
            const std::size_t end = std::min(count, (job + 1) * per_job);
            FolderCursor cursor;
            for (std::size_t at = job * per_job; at < end; ++at) {
                const std::size_t i = order[at];
                matches[i] = check(i, buffer, cursor) ? 1 : 0;
            }
        },
        [](std::size_t, std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    return matches;
}

}  // namespace

bool file_matches(const ExpectedFile& file, std::span<char> buffer) {
    return opened_file_matches(UniqueFd(::open(file.path.c_str(), CHECK_FLAGS)), file, buffer);
}

bool file_matches(const ExpectedFile& file) { return file_matches(file, thread_buffer()); }

std::string file_digest(DigestAlgorithm algorithm, const std::filesystem::path& path) {
    Hasher hasher(algorithm);
    hash_file_into(hasher, path, thread_buffer());
    return hasher.hex_digest();
}

std::vector<char> check_files(std::size_t count,
                              const std::function<ExpectedFile(std::size_t)>& expected,
                              std::size_t workers) {
    std::vector<char> matches(count, 0);
    const std::size_t jobs = (count + FILES_PER_JOB - 1) / FILES_PER_JOB;
    run_parallel(
        jobs, std::max<std::size_t>(1, workers),
        [&](std::size_t job) {
            const std::span<char> buffer = thread_buffer();
            const std::size_t end = std::min(count, (job + 1) * FILES_PER_JOB);
            for (std::size_t i = job * FILES_PER_JOB; i < end; ++i)
                matches[i] = file_matches(expected(i), buffer) ? 1 : 0;
        },
        [](std::size_t, std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    return matches;
}

std::vector<char> check_files_in_order(std::size_t count,
                                       const std::function<ExpectedFile(std::size_t)>& expected,
                                       const std::vector<std::uint32_t>& order,
                                       std::size_t workers) {
    return check_in_order(
        count, order, workers, [&](std::size_t i, std::span<char> buffer, FolderCursor& cursor) {
            const ExpectedFile file = expected(i);
            return opened_file_matches(cursor.open(file.path.native()), file, buffer);
        });
}

std::vector<char> check_files_in_order(
    std::size_t count, const std::function<void(std::size_t, FileToCheck&)>& describe,
    const std::vector<std::uint32_t>& order, std::size_t workers) {
    return check_in_order(count, order, workers,
                          [&](std::size_t i, std::span<char> buffer, FolderCursor& cursor) {
                              thread_local FileToCheck file;
                              describe(i, file);
                              return opened_file_matches(cursor.open(file.path), file, buffer);
                          });
}

std::vector<char> check_files(const std::vector<ExpectedFile>& files, std::size_t workers) {
    return check_files(
        files.size(), [&](std::size_t i) { return files[i]; }, workers);
}

}  // namespace zv::net
