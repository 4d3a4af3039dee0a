#pragma once

// Which files are already in place: each present file is hashed once, the files spread over
// the machine's cores, every worker reading through one buffer of its own.
//
//   std::vector<char> ok = net::check_files(files.size(), [&](std::size_t i) {
//       return net::ExpectedFile{dir / files[i].name, files[i].size, DigestAlgorithm::sha1,
//                                files[i].sha1};
//   });

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/digest.h"

namespace zv::net {

struct ExpectedFile {
    std::filesystem::path path;
    std::optional<std::int64_t> size;  // nothing: any size
    // With `digest` (hex, any case; empty: not checked).
    std::optional<DigestAlgorithm> algorithm;
    std::string digest;
};

// A file described for a check without allocating: a worker fills one record per file, its
// `path` keeping the capacity it grew to.
struct FileToCheck {
    std::string path;
    std::optional<std::int64_t> size;  // nothing: any size
    // With `digest`, raw bytes (`digest_size` of them; none: not checked).
    std::optional<DigestAlgorithm> algorithm;
    std::array<unsigned char, 64> digest{};
    std::size_t digest_size = 0;
};

// Threads a check uses by default: one per core.
std::size_t hash_workers();

// True when the file exists as a regular file (a link to one counts) and has the expected size
// and digest; an unreadable file does not match. `buffer` is the read buffer.
bool file_matches(const ExpectedFile& file, std::span<char> buffer);
// The same through the calling thread's own reused buffer.
bool file_matches(const ExpectedFile& file);

// Lower-case hex digest of a whole file read through the calling thread's reused buffer;
// raises OsError when it cannot be read.
std::string file_digest(DigestAlgorithm algorithm, const std::filesystem::path& path);

// Answers, for every index below `count`, whether `expected(i)` matches (1) or not (0). The
// files are checked on `workers` threads; `expected` is called on them, once per index. The
// files missing or of the wrong size cost one stat each and are never read.
std::vector<char> check_files(std::size_t count,
                              const std::function<ExpectedFile(std::size_t)>& expected,
                              std::size_t workers = hash_workers());
std::vector<char> check_files(const std::vector<ExpectedFile>& files,
                              std::size_t workers = hash_workers());
// The same, checking the files in the order `order` gives (a permutation of the indexes, the
// answers still by index): a run of files in one folder opens that folder once and each file
// in it by its name.
std::vector<char> check_files_in_order(std::size_t count,
                                       const std::function<ExpectedFile(std::size_t)>& expected,
                                       const std::vector<std::uint32_t>& order,
                                       std::size_t workers = hash_workers());

// The same with each file described into the worker's reused record: `describe(i, file)` sets
// every member of `file` for index i.
std::vector<char> check_files_in_order(
    std::size_t count, const std::function<void(std::size_t, FileToCheck&)>& describe,
    const std::vector<std::uint32_t>& order, std::size_t workers = hash_workers());

}  // namespace zv::net
