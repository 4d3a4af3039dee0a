#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

// How strongly an installed item belongs to a Modrinth project.
enum class ModMatchKind { owned, hint, ambiguous, none };
std::string_view to_string(ModMatchKind kind);

// The answer of matching one project against a build's installed items. Only an owned item
// (installed by the launcher and unchanged since) may be replaced or deleted by an install.
class ModMatch {
public:
    ModMatch(std::optional<nlohmann::json> item, ModMatchKind kind, std::string reason)
        : _item(std::move(item)), _kind(kind), _reason(std::move(reason)) {}

    const std::optional<nlohmann::json>& item() const noexcept { return _item; }
    ModMatchKind kind() const noexcept { return _kind; }
    const std::string& reason() const noexcept { return _reason; }
    bool owned() const noexcept { return _kind == ModMatchKind::owned; }
    bool can_replace() const noexcept { return owned(); }

private:
    std::optional<nlohmann::json> _item;
    ModMatchKind _kind;
    std::string _reason;
};

// Stateless rules that tie installed items (content item maps) to Modrinth projects.
class ModIdentityService {
public:
    static ModMatch match_project(const std::vector<nlohmann::json>& installed_items,
                                  const nlohmann::json& project);
    // The comparison form of a name: folded, without ".disabled", ".jar" and ".zip" endings,
    // "_" and runs of blanks turned into "-".
    static std::string normalize_identifier(const nlohmann::json& value);
    // True only for an item whose recorded project is this one and whose file was checked
    // against the digest recorded at install.
    static bool owns_item(const nlohmann::json* installed_item, std::string_view project_id);
};

inline constexpr std::int64_t DEFAULT_MAX_MOD_METADATA_BYTES = 1048576;
inline constexpr std::int64_t DEFAULT_FILE_HASH_CHUNK_SIZE = 1048576;

// A digest in normal form: algorithm "sha512" or "sha1", lower-case hexadecimal of its length.
struct FileHash {
    std::string algorithm;
    std::string digest;
    bool operator==(const FileHash&) const = default;
};

// The pair in normal form, or nothing when it is not a supported, well-formed digest.
std::optional<FileHash> normalize_file_hash(std::string_view algorithm, std::string_view digest);
// Lower-case hexadecimal digest of the file. InvalidArgument for an unsupported algorithm or a
// chunk size below 1; OsError when the file cannot be read.
std::string compute_file_hash(const std::filesystem::path& path, std::string_view algorithm,
                              std::int64_t chunk_size = DEFAULT_FILE_HASH_CHUNK_SIZE);
// Whether the file has that digest, compared in constant time; false for a malformed
// expectation (nothing is read) and for a file that cannot be read.
bool verify_file_hash(const std::filesystem::path& path, std::string_view algorithm,
                      std::string_view digest,
                      std::int64_t chunk_size = DEFAULT_FILE_HASH_CHUNK_SIZE);
// The same for a digest already in normal form, read through the caller's buffer (a worker
// checking many files reuses one).
bool verify_file_hash(const std::filesystem::path& path, const FileHash& expected,
                      std::span<char> buffer);

// The loader name in normal form ("Fabric-Loader" gives "fabric"), or nothing.
std::optional<std::string> normalize_mod_loader(const std::optional<std::string>& value);

}  // namespace zv
