/*
 * Takes an exclusive advisory lock on a resource by calling flock on a small file in a folder
 * beside it, and records the holder in that file as JSON. The resource path is resolved first, its
 * identity key is hashed into the lock file's name, and try_acquire then opens, locks and rewrites
 * that file. The record is written only once flock has succeeded; when flock is refused, it is
 * read without the lock so that the busy error can name the holder. The open descriptor is the
 * lock, so releasing, moving or destroying an OSFileLock acts on _fd.
 */
#include "base/os_file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/json_text.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/random.h"
#include "base/time_text.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr char SENTINEL = '\n';

std::string host_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return "unknown";
    return buffer;
}

// The holder record after the sentinel, or nothing when it cannot be read as one.
// The record is rewritten only after flock succeeds, so a refused caller may still read the
// previous holder's record. A process of this machine that is gone cannot be the holder.
bool names_a_gone_process(const FileLockOwner& owner) {
    // A pid means something only on the host that issued it, and kill with zero or a negative pid
    // addresses process groups instead of one process.
    if (owner.hostname != host_name() || owner.pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for existence. EPERM would mean the process lives
    // under another user, so ESRCH alone counts as gone.
    return ::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH;
}

// Runs without the lock, so the record may be caught halfway through a rewrite; text that does not
// parse yields nothing. So does a file holding only the sentinel, whose data is empty.
std::optional<FileLockOwner> read_holder(int fd) {
    std::string data;
    char buffer[4096];
    off_t offset = 1;
    while (true) {
        ssize_t n = ::pread(fd, buffer, sizeof(buffer), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    nlohmann::json value = nlohmann::json::parse(data, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return FileLockOwner::from_payload(value);
}

// Unlocks explicitly before closing, since a duplicate of the descriptor, say in a forked child
// that has not yet called exec, would otherwise keep the lock alive. An empty handle is left
// alone, so a second call does nothing.
void unlock_and_close(UniqueFd& fd) noexcept {
    if (!fd) return;
    UniqueFd held = std::move(fd);
    ::flock(held.get(), LOCK_UN);
    held.reset();
}

}  // namespace

std::string_view lock_namespace_name(LockNamespace ns) {
    return ns == LockNamespace::instance ? "instance" : "shared";
}

std::optional<FileLockOwner> FileLockOwner::from_payload(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto pid = value.find("pid");
    if (pid == value.end() || !pid->is_number_integer()) return std::nullopt;
    FileLockOwner owner;
    owner.pid = pid->get<std::int64_t>();
    std::pair<const char*, std::string*> texts[] = {{"hostname", &owner.hostname},
                                                    {"kind", &owner.kind},
                                                    {"token", &owner.token},
                                                    {"acquired_at", &owner.acquired_at},
                                                    {"resource", &owner.resource}};
    // One missing or non-text field drops the whole record, so a returned owner has all its fields
    // from the file.
    for (auto& [key, field] : texts) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return owner;
}

nlohmann::json FileLockOwner::to_payload() const {
    return {{"acquired_at", acquired_at}, {"hostname", hostname}, {"kind", kind},  {"pid", pid},
            {"resource", resource},       {"schema", 1},          {"token", token}};
}

OSFileLockBusy::OSFileLockBusy(fs::path path, std::optional<FileLockOwner> owner)
    : Error(fmt::format("OS file lock is already held: {}", path.string())),
      _path(std::move(path)),
      _owner(std::move(owner)) {}

fs::path resolve_resource_path(const fs::path& path) { return safe_resolve(expand_user(path)); }

ResolvedResource resolve_resource(const fs::path& path) {
    ResolvedResource resource;
    resource.path = resolve_resource_path(path);
    // The key comes from the resolved path, so two spellings that resolve alike, one through a
    // link for instance, lead to the same lock file.
    resource.key = resolved_path_identity(resource.path);
    return resource;
}

fs::path lock_file_path(const fs::path& resource_path, LockNamespace ns) {
    return lock_file_path(resolve_resource(resource_path), ns);
}

fs::path lock_file_path(const ResolvedResource& resource, LockNamespace ns) {
    // 32 hex digits keep 128 bits of the hash and give a name of fixed length. The namespace
    // prefix keeps an instance lock and a shared lock on one resource from conflicting.
    std::string digest = digest_hex(DigestAlgorithm::sha256, resource.key).substr(0, 32);
    return resource.path.parent_path() / LOCK_FOLDER_NAME /
           fmt::format("{}-{}.lock", lock_namespace_name(ns), digest);
}

OSFileLock::~OSFileLock() { release(); }

OSFileLock::OSFileLock(OSFileLock&& other) noexcept
    : _path(std::move(other._path)),
      _resource_path(std::move(other._resource_path)),
      _owner(std::move(other._owner)),
      _fd(std::move(other._fd)) {}

OSFileLock& OSFileLock::operator=(OSFileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other is taken over; without the self check,
        // assigning an object to itself would drop its own lock.
        release();
        _path = std::move(other._path);
        _resource_path = std::move(other._resource_path);
        _owner = std::move(other._owner);
        _fd = std::move(other._fd);
    }
    return *this;
}

OSFileLock OSFileLock::try_acquire(const fs::path& resource_path, LockNamespace ns,
                                   const std::string& kind, std::optional<std::string> token) {
    return try_acquire(resolve_resource(resource_path), ns, kind, std::move(token));
}

OSFileLock OSFileLock::try_acquire(const ResolvedResource& resource, LockNamespace ns,
                                   const std::string& kind, std::optional<std::string> token) {
    const fs::path& resolved = resource.path;
    fs::path path = lock_file_path(resource, ns);
    ensure_directory(path.parent_path());

    // flock locks belong to the open file description, so two opens conflict even inside one
    // process, and the lock dies with the last descriptor; close-on-exec keeps children
    // (the game, installers) from holding it.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) OsError::raise_errno(path, "open lock file");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) OsError::raise_errno(path, "stat lock file");
    // Runs before the lock is held, yet leaves a record that another holder writes meanwhile
    // intact: its byte 0 is the same sentinel.
    if (info.st_size == 0) {
        if (::pwrite(fd.get(), &SENTINEL, 1, 0) != 1) OsError::raise_errno(path, "write lock file");
    }

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        if (code == EWOULDBLOCK || code == EAGAIN || code == EACCES) {
            std::optional<FileLockOwner> holder = read_holder(fd.get());
            // A leftover record of a dead process would name the wrong holder; without it the
            // error's holder_kind() is "external_operation".
            if (holder && names_a_gone_process(*holder)) holder.reset();
            fd.reset();
            throw OSFileLockBusy(path, std::move(holder));
        }
        OsError::raise(code, path, "lock");
    }

    FileLockOwner owner;
    owner.pid = ::getpid();
    owner.hostname = host_name();
    owner.kind = kind;
    owner.token = token ? *token : secure_random_hex(16);
    owner.acquired_at = utc_now_iso_text();
    owner.resource = resolved.string();

    // Rewritten in place: replacing the file would leave a new, unlocked file at the path.
    std::string content;
    content += SENTINEL;
    content += dump_json(owner.to_payload(), json_formats::lock_record);
    content += '\n';
    try {
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) OsError::raise_errno(path, "seek lock file");
        write_all(fd.get(), content, path);
        // Cuts off the tail of a longer earlier record: after one of 300 bytes, a new text of 250
        // would be followed by 50 old bytes and no longer parse.
        if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) {
            OsError::raise_errno(path, "truncate lock file");
        }
        fsync_fd(fd.get(), path);
    } catch (...) {
        unlock_and_close(fd);
        throw;
    }

    OSFileLock lock;
    lock._path = std::move(path);
    lock._resource_path = resolved;
    lock._owner = std::move(owner);
    lock._fd = std::move(fd);
    return lock;
}

// The paths and the owner keep their values afterwards; held() tells whether the lock is still
// there.
void OSFileLock::release() noexcept { unlock_and_close(_fd); }

}  // namespace zv
