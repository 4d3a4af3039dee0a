#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zv {

// What a build-tree copy did. Links that were left out are listed (relative to the source).
struct BuildTreeCopyResult {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t links = 0;  // relative links inside the tree, made again in the copy
    std::vector<std::filesystem::path> skipped;
};

struct BuildTreeCopyOptions {
    // Called on the copying thread as bytes land: (copied so far, total of the tree).
    std::function<void(std::int64_t copied, std::int64_t total)> on_progress{};
    // Runs on the staging folder once it is complete, before it is moved into place (the copy
    // snapshot of a maker pack is written here), so its failure is cleaned up like any other.
    std::function<void(const std::filesystem::path& staging)> before_commit{};
    // Names the tree in the storage preflight's message.
    std::string label{};
};

// The hidden folder beside `destination` that a copy is built in before it is renamed into
// place: "." + name + ".copy-" + the process id.
std::filesystem::path build_copy_staging_path(const std::filesystem::path& destination);

// True when a process of that id still runs (or cannot be asked about).
bool copy_process_alive(long pid);

// Removes the staging folders in `folder` that copies of processes no longer running left
// behind (a copy killed half-way); answers how many went.
std::size_t clear_stale_copy_staging(const std::filesystem::path& folder);

// Copies the folder `source` to `destination`, which must not exist yet (an empty folder is
// taken as absent). Files keep their contents, modification times and permission bits;
// folders their bits and times. Links are never followed: a relative link that stays inside
// the tree is made again as the same link, any other link and any special file is skipped and
// logged, and a linked folder is never entered. Free space is checked before the first byte,
// the copy is built in the staging folder, synced, and renamed into place without replacing
// anything. On any failure nothing of the copy is left and the error is passed on (OsError
// and StoragePreflightError for the file system); what a killed copy left beside the
// destination is cleared first. Blocking; runs on a worker.
BuildTreeCopyResult copy_build_tree(const std::filesystem::path& source,
                                    const std::filesystem::path& destination,
                                    const BuildTreeCopyOptions& options = {});

}  // namespace zv
