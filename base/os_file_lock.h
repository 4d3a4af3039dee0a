#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/file_util.h"

namespace zv {

enum class LockNamespace { instance, shared };

// "instance" or "shared".
std::string_view lock_namespace_name(LockNamespace ns);

// The holder record a lock file keeps and busy errors carry.
struct FileLockOwner {
    std::int64_t pid = 0;
    std::string hostname;
    std::string kind;
    std::string token;
    std::string acquired_at;  // UTC ISO-8601 with "+00:00"
    std::string resource;     // resolved path of the locked resource

    // A record when `value` is a map with an integer (not boolean) "pid" and the five texts;
    // otherwise nothing. Other keys are not looked at.
    static std::optional<FileLockOwner> from_payload(const nlohmann::json& value);
    // The six fields and "schema": 1.
    nlohmann::json to_payload() const;

    bool operator==(const FileLockOwner&) const = default;
};

// Another handle holds the lock. `owner` is the record read from the file, when readable.
class OSFileLockBusy : public Error {
public:
    OSFileLockBusy(std::filesystem::path path, std::optional<FileLockOwner> owner);

    const std::filesystem::path& path() const noexcept { return _path; }
    const std::optional<FileLockOwner>& owner() const noexcept { return _owner; }
    // The owner's kind, or "external_operation" when the record could not be read.
    std::string holder_kind() const { return _owner ? _owner->kind : "external_operation"; }

private:
    std::filesystem::path _path;
    std::optional<FileLockOwner> _owner;
};

// A directory held by another operation, here or in another process: the base of the
// coordinators' busy errors.
class OperationBusy : public Error {
public:
    OperationBusy(const std::string& message, std::filesystem::path path, std::string active_kind,
                  std::optional<FileLockOwner> owner)
        : Error(message),
          _path(std::move(path)),
          _active_kind(std::move(active_kind)),
          _owner(std::move(owner)) {}

    const std::filesystem::path& path() const noexcept { return _path; }
    const std::string& active_kind() const noexcept { return _active_kind; }
    const std::optional<FileLockOwner>& owner() const noexcept { return _owner; }

private:
    std::filesystem::path _path;
    std::string _active_kind;
    std::optional<FileLockOwner> _owner;
};

// The folder beside a resource that holds its lock files.
inline constexpr std::string_view LOCK_FOLDER_NAME = ".zaruvavivediz-locks";

// A resource path with "~" expanded, made absolute and resolved through the links that exist.
std::filesystem::path resolve_resource_path(const std::filesystem::path& path);

// A resource resolved once where it entered: the resolved path and its identity key
// (path_identity of it). The functions taking one resolve nothing again.
struct ResolvedResource {
    std::filesystem::path path;
    std::string key;
};
ResolvedResource resolve_resource(const std::filesystem::path& path);

// "<parent of the resolved resource>/.zaruvavivediz-locks/<namespace>-<32 hex digits>.lock",
// the digits being the start of the SHA-256 of the resource's identity text. Creates nothing.
std::filesystem::path lock_file_path(const std::filesystem::path& resource_path, LockNamespace ns);
std::filesystem::path lock_file_path(const ResolvedResource& resource, LockNamespace ns);

// An exclusive, non-blocking operating-system lock on a resource's lock file, which conflicts
// between any two handles, in one process or in two. The file stays on disk; its content
// names the current or last holder and is rewritten in place while the lock is held. A child
// process never inherits the handle. One owner at a time uses an object.
class OSFileLock {
public:
    OSFileLock() = default;
    ~OSFileLock();
    OSFileLock(OSFileLock&& other) noexcept;
    OSFileLock& operator=(OSFileLock&& other) noexcept;
    OSFileLock(const OSFileLock&) = delete;
    OSFileLock& operator=(const OSFileLock&) = delete;

    // Takes the lock or raises OSFileLockBusy; other operating-system errors pass through
    // (as OsError) and leave no lock held. `token` defaults to 32 random hex digits.
    static OSFileLock try_acquire(const std::filesystem::path& resource_path, LockNamespace ns,
                                  const std::string& kind,
                                  std::optional<std::string> token = std::nullopt);
    static OSFileLock try_acquire(const ResolvedResource& resource, LockNamespace ns,
                                  const std::string& kind,
                                  std::optional<std::string> token = std::nullopt);

    // Gives the lock up; again does nothing. The lock file is never deleted.
    void release() noexcept;
    bool held() const noexcept { return static_cast<bool>(_fd); }

    const std::filesystem::path& path() const noexcept { return _path; }
    const std::filesystem::path& resource_path() const noexcept { return _resource_path; }
    const FileLockOwner& owner() const noexcept { return _owner; }

private:
    std::filesystem::path _path;
    std::filesystem::path _resource_path;
    FileLockOwner _owner;
    UniqueFd _fd;
};

}  // namespace zv
