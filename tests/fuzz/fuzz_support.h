#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zv::fuzz {

// The fuzzer's bytes as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process that the targets use as a game directory; made once, left empty.
const std::filesystem::path& scratch_dir();

// Writes the bytes to one file of this process (replaced each run) and answers its path.
std::filesystem::path bytes_file(const std::uint8_t* data, std::size_t size);

}  // namespace zv::fuzz
