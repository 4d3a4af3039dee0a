/*
 * Checks, before a job writes, that its target folders can be made and written and that the
 * volumes behind them have room. ensure_storage_available works in two passes: the first creates,
 * resolves and probes the folders while adding up the bytes per volume, the second compares each
 * non-zero sum plus the reserve with the free space. The file-system facts come through a
 * replaceable StorageSystem in one process-wide slot behind a mutex. A check takes its copy of
 * that pointer once, so a replacement made meanwhile does not affect it. Nothing is set aside on
 * disk, so free space can still change after the check returns.
 */
#include "launcher/application/foundation/storage_preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file_util.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/random.h"

namespace zv {

namespace fs = std::filesystem;

StorageRequest::StorageRequest(fs::path target_path, std::int64_t bytes, std::string label_text)
    : target(std::move(target_path)), required_bytes(bytes), label(std::move(label_text)) {
    // Zero is allowed: such a request still gets its folder created and probed, but adds nothing
    // to the volume's sum.
    if (required_bytes < 0) throw InvalidArgument("required_bytes cannot be negative");
}

std::optional<std::uint64_t> StorageSystem::device_of(const fs::path& dir) const {
    struct stat st {};
    // A failed stat is no error here; volume_key then groups the folder by its root instead.
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::int64_t StorageSystem::free_bytes(const fs::path& dir) const {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) OsError::raise_errno(dir, "statvfs");
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000 bytes.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

namespace {

constexpr std::string_view PROBE_PREFIX = ".zaruvavivediz-write-";

}  // namespace

bool is_write_probe(std::string_view name) {
    // The prefix ends in "-" and the suffix starts with ".", so the two cannot overlap and the
    // length computed below cannot wrap around.
    if (!name.starts_with(PROBE_PREFIX) || !name.ends_with(".tmp")) return false;
    std::string_view hex = name.substr(PROBE_PREFIX.size(), name.size() - PROBE_PREFIX.size() - 4);
    // The match is strict because remove_left_probes deletes the regular files that pass it.
    return hex.size() == 16 && std::all_of(hex.begin(), hex.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

namespace {

// What a probe killed between its creation and its removal left in `dir`.
void remove_left_probes(const fs::path& dir) {
    // Clearing up is best effort: a folder that cannot be listed ends the loop without an error,
    // and the probe that follows decides whether the folder is usable.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        // symlink_status does not follow links, so a link or a folder that happens to carry a
        // probe's name stays.
        if (is_write_probe(it->path().filename().string()) &&
            it->symlink_status(status_error).type() == fs::file_type::regular)
            remove_quietly(it->path());
    }
}

}  // namespace

void StorageSystem::probe_writable(const fs::path& dir) const {
    remove_left_probes(dir);
    fs::path probe;
    int fd = -1;
    // Only a name already taken is worth another try, with a new random name each time; any other
    // error is raised at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        probe = dir / (std::string(PROBE_PREFIX) + secure_random_hex(8) + ".tmp");
        // O_EXCL makes the open fail on an existing name, so the probe cannot overwrite a file.
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) OsError::raise_errno(probe, "open");
    }
    if (fd < 0) OsError::raise(EEXIST, dir, "create probe file");
    UniqueFd guard(fd);
    try {
        write_all(fd, std::string_view("\0", 1), probe);
        // Some write errors show only when the data is forced to disk, so the sync is part of the
        // probe.
        fsync_fd(fd, probe);
        guard.close();
    } catch (...) {
        // The descriptor is closed before the file is removed, and the first error is the one
        // passed on.
        guard.reset();
        remove_quietly(probe);
        throw;
    }
    remove_quietly(probe);
}

namespace {

std::mutex& seam_mutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: used until the process ends
    return *mutex;
}

// Starts with the real file system on first use. It hands out a reference to the slot itself, so
// callers hold seam_mutex while they read or replace it.
std::shared_ptr<const StorageSystem>& seam_slot() {
    static auto* slot = new std::shared_ptr<const StorageSystem>(std::make_shared<StorageSystem>());
    return *slot;
}

// What the requests on one volume add up to. The folder serves to measure the volume and to name
// it in errors.
struct Volume {
    fs::path directory;  // the first resolved folder seen on it
    std::int64_t bytes = 0;
    std::vector<std::string> labels;
};

// Folders with the same key share one sum. The "dev:" and "root:" prefixes keep a device number
// from meeting a root name.
std::string volume_key(const StorageSystem& system, const fs::path& dir) {
    if (auto device = system.device_of(dir)) return fmt::format("dev:{}", *device);
    std::string root = (dir.root_name() / dir.root_directory()).string();
    // Lower-cased so that "C:\" and "c:\" count as one volume.
    std::transform(root.begin(), root.end(), root.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "root:" + root;
}

// Keeps the first occurrence of each label in request order: "a", "b", "a" gives "a, b".
std::string joined_labels(const std::vector<std::string>& labels) {
    std::vector<std::string> unique;
    for (const auto& label : labels) {
        if (std::find(unique.begin(), unique.end(), label) == unique.end()) unique.push_back(label);
    }
    if (unique.empty()) return "operation";
    return fmt::format("{}", fmt::join(unique, ", "));
}

// An existing folder stands for itself; anything else is taken as a file name, and its parent is
// the folder to prepare. A bare "pack.zip" has no parent and gives ".".
fs::path request_folder(const fs::path& target) {
    fs::path expanded = expand_user(target);
    std::error_code ec;
    if (fs::is_directory(expanded, ec)) return expanded;
    fs::path parent = expanded.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::shared_ptr<const StorageSystem> current_storage_system() {
    std::lock_guard lock(seam_mutex());
    // Returns a copy of the pointer, so the system stays alive for the caller even if it is
    // replaced right after.
    return seam_slot();
}

std::shared_ptr<const StorageSystem> set_storage_system(
    std::shared_ptr<const StorageSystem> system) {
    if (!system) system = std::make_shared<StorageSystem>();
    std::lock_guard lock(seam_mutex());
    auto previous = seam_slot();
    seam_slot() = std::move(system);
    return previous;
}

void ensure_storage_available(const std::vector<StorageRequest>& requests,
                              std::int64_t reserve_bytes) {
    if (reserve_bytes < 0) throw InvalidArgument("reserve_bytes cannot be negative");
    if (requests.empty()) return;
    auto system = current_storage_system();

    std::set<std::string> probed;
    std::vector<std::string> order;
    std::map<std::string, Volume> volumes;
    for (const auto& request : requests) {
        fs::path folder = request_folder(request.target);
        try {
            ensure_directory(folder);
        } catch (const OsError& error) {
            throw StoragePreflightError(error.code(), folder,
                                        fmt::format("Could not prepare storage directory {}: {}",
                                                    folder.string(), error.what()));
        }
        // Resolved once the folder exists, so that two spellings of one folder are probed only
        // once.
        fs::path resolved = safe_resolve(folder);
        if (probed.insert(resolved.string()).second) {
            try {
                system->probe_writable(resolved);
            } catch (const OsError& error) {
                throw StoragePreflightError(error.code(), resolved,
                                            fmt::format("Storage directory is not writable: {}: {}",
                                                        resolved.string(), error.what()));
            }
        }
        std::string key = volume_key(*system, resolved);
        // A map sorts by key, so `order` remembers the volumes as the requests named them; the
        // first one short of space in that order is reported.
        auto [it, inserted] = volumes.try_emplace(key);
        if (inserted) {
            it->second.directory = resolved;
            order.push_back(key);
        }
        it->second.bytes += request.required_bytes;
        if (!request.label.empty()) it->second.labels.push_back(request.label);
    }

    for (const auto& key : order) {
        const Volume& volume = volumes.at(key);
        // A volume that is asked for no bytes is not measured, and the reserve is not demanded of
        // it either.
        if (volume.bytes == 0) continue;
        std::int64_t available = 0;
        try {
            available = system->free_bytes(volume.directory);
        } catch (const OsError& error) {
            throw StoragePreflightError(error.code(), volume.directory,
                                        fmt::format("Could not determine free space for {}: {}",
                                                    volume.directory.string(), error.what()));
        }
        // The reserve counts once per volume: requests of 10 MiB and 20 MiB on one volume with a
        // 32 MiB reserve need 62 MiB.
        const std::int64_t required = volume.bytes + reserve_bytes;
        if (available < required) {
            throw StoragePreflightError(
                ENOSPC, volume.directory,
                fmt::format("Not enough free space for {} on {}: requires {}, available {}",
                            joined_labels(volume.labels), volume.directory.string(),
                            format_storage_size(required), format_storage_size(available)));
        }
    }
}

std::string format_storage_size(std::int64_t bytes) {
    static constexpr const char* UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    // Negative sizes are shown as "0.0 B".
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TiB stays "2048.0 TiB"; 1536 bytes are divided once and give
    // "1.5 KiB".
    while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

}  // namespace zv
