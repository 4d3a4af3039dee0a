#pragma once

#include <cstdint>
#include <string>

namespace zv {

// The file of a Modrinth version chosen for download.
struct ModInstallFile {
    std::string url;  // https download address
    std::string filename;
    std::string version_number;
    std::int64_t size = 0;       // exact size in bytes
    std::string file_hash;       // lower-case hexadecimal digest; empty: none
    std::string hash_algorithm;  // "sha512" or "sha1"; empty: none
};

}  // namespace zv
