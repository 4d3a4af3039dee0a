#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamelib/errors.h"

namespace zv::gamelib {

// Why an archive or one of its members could not be read.
enum class ZipFailure {
    not_zip,      // not a zip archive, or its directory ends early
    unsupported,  // a compression or encryption method the reader refuses
    damaged,      // member data that ends early or fails its check
    encrypted,    // a member that needs a password
    io,           // the operating system refused a read
};

// A FormatError that says which of the ways above a read failed in.
class ZipError : public FormatError {
public:
    ZipError(ZipFailure failure, const std::string& what) : FormatError(what), _failure(failure) {}
    ZipFailure failure() const noexcept { return _failure; }

private:
    ZipFailure _failure;
};

// A zip archive opened for reading (jars, installers, natives).
class ZipArchive {
public:
    struct Entry {
        std::uint64_t index = 0;
        std::string name;
        std::uint64_t size = 0;  // as the archive declares it (zip64 allows up to 2^64 - 1)
        std::uint32_t crc = 0;
        bool encrypted = false;
        // The unix file mode (type and permission bits) of a member made on unix; nothing
        // for one made elsewhere or without it.
        std::optional<std::uint32_t> unix_mode{};
        bool is_directory() const { return !name.empty() && name.back() == '/'; }
        // A symbolic link by its unix mode.
        bool is_symlink() const { return unix_mode && (*unix_mode & 0170000U) == 0120000U; }
    };

    // ZipError (naming `what`) when the file is not a readable zip archive.
    ZipArchive(const std::filesystem::path& path, const std::string& what);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Every entry, in archive order.
    const std::vector<Entry>& entries() const { return _entries; }
    const Entry* find(const std::string& name) const;
    // How many entries carry exactly this name (an archive may repeat one).
    std::size_t count(const std::string& name) const;

    // A member's whole content, or nothing when absent; FormatError for one declared larger
    // than `max_size` or damaged.
    std::optional<std::string> read(const std::string& name,
                                    std::int64_t max_size = 64 << 20) const;

    // At most `max_bytes` bytes of a member from its start, whatever size it declares; ZipError
    // when it cannot be read. A member read to its end has its CRC-32 checked.
    std::string read_prefix(const Entry& entry, std::size_t max_bytes) const;

    // A member's content in pieces of at most `chunk_size` bytes, handed to `sink` as they are
    // read (it may throw to stop); ZipError when the data is damaged or fails its CRC-32.
    void read_chunks(const Entry& entry, std::size_t chunk_size,
                     const std::function<void(std::string_view)>& sink) const;

    // Writes an entry to `target` through a temporary file (mode 0644), checking its CRC-32;
    // a target that already holds the same size and CRC-32 is left alone.
    void extract(const Entry& entry, const std::filesystem::path& target) const;

private:
    struct Handle;
    std::filesystem::path _path;
    std::string _what;
    std::unique_ptr<Handle> _handle;
    std::vector<Entry> _entries;
};

// CRC-32 as zip archives record it.
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size);

// True when the file starts like a zip archive and libzip can open it.
bool is_zip_archive(const std::filesystem::path& path);

}  // namespace zv::gamelib
