#include "net/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Opened first and then measured: a missing file costs one call, a small present one four
// (open, fstat, one read, close). Non-blocking, so a FIFO in the way cannot stall the check.
constexpr int CHECK_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool opened_file_matches(UniqueFd fd, const ExpectedFile& file, std::span<char> buffer);

}  // namespace

bool file_matches(const ExpectedFile& file, std::span<char> buffer) {
    return opened_file_matches(UniqueFd(::open(file.path.c_str(), CHECK_FLAGS)), file, buffer);
}

namespace {

bool opened_file_matches(UniqueFd fd, const ExpectedFile& file, std::span<char> buffer) {
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (file.size && size != *file.size) return false;
    if (!file.algorithm || file.digest.empty()) return true;
    if (buffer.empty()) throw std::invalid_argument("file_matches needs a non-empty buffer");
    try {
        Hasher hasher(*file.algorithm);
        std::int64_t total = 0;
        while (true) {
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            hasher.update(buffer.data(), static_cast<std::size_t>(got));
            total += got;
            // A file read to the size it had is done without asking for its end.
            if (total == size && static_cast<std::size_t>(got) < buffer.size()) break;
        }
        return hasher.hex_digest() == ascii_lower(trim_blanks(file.digest));
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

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
    if (order.size() != count) throw std::invalid_argument("check order does not fit the files");
    std::vector<char> matches(count, 0);
    const std::size_t jobs = (count + FILES_PER_JOB - 1) / FILES_PER_JOB;
    run_parallel(
        jobs, std::max<std::size_t>(1, workers),
        [&](std::size_t job) {
            const std::span<char> buffer = thread_buffer();
            const std::size_t end = std::min(count, (job + 1) * FILES_PER_JOB);
            std::string folder;  // the one `folder_fd` holds open
            UniqueFd folder_fd;
            for (std::size_t at = job * FILES_PER_JOB; at < end; ++at) {
                const std::size_t i = order[at];
                const ExpectedFile file = expected(i);
                const std::string& path = file.path.native();
                const std::size_t slash = path.rfind('/');
                if (slash == std::string::npos || slash + 1 == path.size()) {
                    matches[i] = file_matches(file, buffer) ? 1 : 0;
                    continue;
                }
                if (!folder_fd || path.compare(0, slash, folder) != 0 ||
                    folder.size() != slash) {
                    folder.assign(path, 0, slash);
                    folder_fd.reset(::open(folder.empty() ? "/" : folder.c_str(),
                                           O_PATH | O_DIRECTORY | O_CLOEXEC));
                    // No folder: nothing in it is in place.
                    if (!folder_fd) folder.clear();
                }
                if (!folder_fd) continue;
                UniqueFd fd(::openat(folder_fd.get(), path.c_str() + slash + 1, CHECK_FLAGS));
                matches[i] = opened_file_matches(std::move(fd), file, buffer) ? 1 : 0;
            }
        },
        [](std::size_t, std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    return matches;
}

std::vector<char> check_files(const std::vector<ExpectedFile>& files, std::size_t workers) {
    return check_files(
        files.size(), [&](std::size_t i) { return files[i]; }, workers);
}

}  // namespace zv::net
