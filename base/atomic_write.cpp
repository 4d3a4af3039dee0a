/*
 * Replaces files by filling a temporary file in the target's folder and renaming it over the
 * target, so a reader opening the path gets the old content or the new, not a mix. The public
 * writers hand a fill callback to replace_through_temp, which runs begin_replace, the callback and
 * finish_replace, with abandon_replace when any step after the first throws. JSON is turned into
 * text first and then takes the plain text route. The only state shared between calls is the
 * replace gate.
 */
#include "base/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "base/time_text.h"

namespace zv {

namespace fs = std::filesystem;

namespace {
std::atomic<detail::ReplaceGate> replace_gate{nullptr};
}  // namespace

namespace detail {

void set_replace_gate(ReplaceGate gate) { replace_gate.store(gate); }

TempFile begin_replace(const fs::path& target) {
    ensure_directory(target.parent_path());
    return create_temp_beside(target);
}

// The data is synced before the rename: the other way round, a power loss could leave the target's
// name on a file whose content never reached the disk. An exception from any step here, the gate
// included, lands in replace_through_temp, which removes the temporary file.
void finish_replace(TempFile& temp, const fs::path& target, ReplaceSync sync) {
    if (sync == ReplaceSync::durable) fsync_fd(temp.fd.get(), temp.path);
    temp.close();
    if (auto gate = replace_gate.load(std::memory_order_relaxed)) gate(temp.path, target);
    if (sync == ReplaceSync::durable) {
        atomic_replace(temp.path, target);
    } else if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        OsError::raise_errno(target, "rename");
    }
}

// Runs inside a catch block that rethrows, so it must not throw itself. The descriptor may already
// be closed by finish_replace.
void abandon_replace(TempFile& temp) noexcept {
    temp.fd.reset();
    remove_quietly(temp.path);
}

}  // namespace detail

void atomic_write_text(const fs::path& path, std::string_view content) {
    replace_through_temp(path, [&](int fd, const fs::path& temp_path) {
        write_all(fd, content, temp_path);
        struct stat st {};
        // With no existing target there are no bits to carry over, and the file keeps the mode it
        // was created with.
        if (::stat(path.c_str(), &st) == 0) {
            ::fchmod(fd, st.st_mode & 07777);  // a failure here is not fatal
        }
    });
}

void atomic_write_json(const fs::path& path, const nlohmann::ordered_json& payload,
                       const JsonFormat& format) {
    // Nests with the DurableWrite inside replace_through_temp, so the count of running writes
    // cannot drop to zero between serialising and writing.
    DurableWrite kept;  // from the serialising on
    atomic_write_text(path, dump_json(payload, format));
}

void atomic_write_json(const fs::path& path, const nlohmann::json& payload,
                       const JsonFormat& format) {
    DurableWrite kept;
    atomic_write_text(path, dump_json(payload, format));
}

void atomic_write_json(const fs::path& path, const nlohmann::ordered_json& payload,
                       bool ensure_ascii, int indent, bool sort_keys) {
    atomic_write_json(path, payload, JsonFormat{indent, ensure_ascii, sort_keys});
}

void atomic_copy_file(const fs::path& source, const fs::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) OsError::raise_errno(source, "copy");
    UniqueFd source_fd(in);
    struct stat st {};
    if (::fstat(in, &st) != 0) OsError::raise_errno(source, "copy");
    // Opening a directory for reading succeeds, so the type is checked on the open descriptor,
    // which is also the one copied from.
    if (!S_ISREG(st.st_mode)) OsError::raise(EINVAL, source, "copy");
    replace_through_temp(destination, [&](int out, const fs::path& temp_path) {
        char buffer[1 << 16];
        while (true) {
            ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                OsError::raise_errno(source, "read");
            }
            if (n == 0) break;
            write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)), temp_path);
        }
        // Mode and times come after the last write, because writing would set a new modification
        // time and can clear the set-user-ID bit.
        if (::fchmod(out, st.st_mode & 07777) != 0) OsError::raise_errno(temp_path, "chmod");
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) OsError::raise_errno(temp_path, "utime");
    });
}

fs::path copy_bad_state_file(const fs::path& file) {
    // A second copy within the same second takes a counter, so no kept copy replaces another.
    const std::string stem =
        file.string() + ".bad-" + utc_file_stamp(std::chrono::system_clock::now());
    fs::path aside = stem;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. The
    // names tried are stem, stem-1, stem-2 and so on.
    for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = stem + "-" + std::to_string(n);
    }
    atomic_copy_file(file, aside);
    return aside;
}

}  // namespace zv
