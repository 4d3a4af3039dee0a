#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/core/download/async_downloader.h"

namespace zv::fuzz {

// The fuzzer's bytes as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process that the targets use as a game directory; made once, left empty.
const std::filesystem::path& scratch_dir();

// Writes the bytes to one file of this process (replaced each run) and answers its path.
std::filesystem::path bytes_file(const std::uint8_t* data, std::size_t size);

// An empty folder below the scratch folder, emptied again on every call, so no run sees what
// an earlier one left.
std::filesystem::path fresh_dir(const std::string& name);

// Writes `bytes` to `path` (its folder created).
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A downloader whose storage check refuses every batch before any request: nothing is fetched.
std::unique_ptr<AsyncDownloader> refusing_downloader(int workers);

}  // namespace zv::fuzz
