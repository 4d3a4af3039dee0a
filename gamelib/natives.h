#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zv::gamelib {

// Extracts a natives archive into `natives_dir`, skipping folders and entries whose name starts
// with one of `exclude`. Entry names are checked (UnsafePathError) before anything is written;
// an entry already present with the same size and CRC-32 is left alone. Raises FormatError for
// an archive that cannot be read.
void extract_natives(const std::filesystem::path& archive, const std::filesystem::path& natives_dir,
                     const std::vector<std::string>& exclude);

}  // namespace zv::gamelib
