#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zv {

inline constexpr std::int64_t DEFAULT_STORAGE_RESERVE = 33554432;  // 32 MiB, once per volume

// Whether a file name is one of the write probes the preflight makes (and removes again):
// ".zaruvavivediz-write-", 16 lower-case hexadecimal digits, ".tmp".
bool is_write_probe(std::string_view name);

// One planned write: `target` is a folder, or a file that will be written in its folder.
struct StorageRequest {
    StorageRequest(std::filesystem::path target, std::int64_t required_bytes = 0,
                   std::string label = {});

    std::filesystem::path target;
    std::int64_t required_bytes = 0;
    std::string label;
};

// Not enough room, or a target folder that cannot be made, written or measured. An
// operating-system error, so callers that handle those handle this too.
class StoragePreflightError : public OsError {
public:
    using OsError::OsError;
};

// The file-system facts the preflight reads, behind a seam so tests can stand in for a full
// disk or count the probes. Safe to use from any thread.
class StorageSystem {
public:
    virtual ~StorageSystem() = default;
    // Device number of the folder's volume; nothing when it cannot be read.
    virtual std::optional<std::uint64_t> device_of(const std::filesystem::path& dir) const;
    // Bytes an unprivileged user may still write on the folder's volume; raises OsError.
    virtual std::int64_t free_bytes(const std::filesystem::path& dir) const;
    // Writes, syncs and removes a one-byte probe file in the folder; raises OsError.
    virtual void probe_writable(const std::filesystem::path& dir) const;
};

// The seam in force (the real file system unless a test replaced it).
std::shared_ptr<const StorageSystem> current_storage_system();
// Replaces it; an empty pointer restores the real one. Returns the previous one.
std::shared_ptr<const StorageSystem> set_storage_system(
    std::shared_ptr<const StorageSystem> system);

// Makes sure every target folder exists and is writable, and that each volume holds the sum of
// its requests plus `reserve_bytes`. Raises StoragePreflightError.
void ensure_storage_available(const std::vector<StorageRequest>& requests,
                              std::int64_t reserve_bytes = DEFAULT_STORAGE_RESERVE);

// "512.0 B", "32.0 MiB", "1.5 GiB": binary units, one decimal.
std::string format_storage_size(std::int64_t bytes);

}  // namespace zv
