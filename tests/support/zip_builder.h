#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::testing {

// One member of a hand-written archive.
struct RawZipMember {
    std::string name;
    std::string data;
    bool encrypted = false;                        // flags the member as password-protected
    std::optional<std::uint32_t> declared_size{};  // an uncompressed size that lies
    std::optional<std::uint32_t> unix_mode{};      // recorded as made on unix (0120777: a link)
};

// Writes a zip archive of stored members byte by byte, so a test can make what zip tools
// refuse to: repeated names, flagged encryption, declared sizes that lie.
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipMember>& members);

// Writes a deflated archive through libzip, as jar tools do.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace zv::testing
