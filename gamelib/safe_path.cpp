#include "gamelib/safe_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/path_util.h"
#include "gamelib/errors.h"
#include "net/file_check.h"
#include "net/parallel.h"

namespace zv::gamelib {

std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative) {
    if (auto refusal = join_refusal(root, relative)) {
        if (*refusal == JoinRefusal::unsafe_text)
            throw UnsafePathError("Unsafe path in downloaded data: " + relative);
        throw UnsafePathError("Path leaves its folder: " + relative);
    }
    return root / std::filesystem::path(relative).relative_path();
}

namespace {

// The names in `folder` that may be links: those its listing marks as links or leaves
// untyped. One listing stands for a look at each name; nothing when it cannot be listed
// (each name is then looked at alone), an empty set for a folder that is not there.
using Names = std::set<std::string, std::less<>>;

std::optional<Names> possible_links(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return Names();
        return std::nullopt;
    }
    Names names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) names.insert(entry->d_name);
    }
    // A listing cut short by an error stands for nothing.
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) return std::nullopt;
    return names;
}

}  // namespace

void check_safe_joins(const std::filesystem::path& root, std::size_t count,
                      const std::function<std::string(std::size_t)>& relative_at) {
    check_safe_joins(root, count,
                     [&](std::size_t i, std::string& relative) { relative = relative_at(i); });
}

void check_safe_joins(const std::filesystem::path& root, std::size_t count,
                      const std::function<void(std::size_t, std::string&)>& write_relative) {
    namespace fs = std::filesystem;
    const auto relative_at = [&](std::size_t i) {
        std::string relative;
        write_relative(i, relative);
        return relative;
    };
    auto run = [](std::size_t jobs, const std::function<void(std::size_t)>& job) {
        net::run_parallel(jobs, net::hash_workers(), job,
                          [](std::size_t, std::exception_ptr error) {
                              if (error) std::rethrow_exception(error);
                          });
    };
    // The text rule for each, and the folders they name (with the first path naming each),
    // a block of paths at a time on the workers; the first refused path is the one raised.
    constexpr std::size_t RULE_BLOCK = 1024;
    struct Found {
        std::map<std::string, std::size_t, std::less<>> folders;
        std::optional<std::size_t> refused;
    };
    std::vector<Found> found((count + RULE_BLOCK - 1) / RULE_BLOCK);
    // Each path's folder, as the first path naming it; a path in a folder without links is
    // done once its folder is.
    std::vector<std::uint32_t> folder_of(count);
    run(found.size(), [&](std::size_t block) {
        Found& mine = found[block];
        std::string relative;
        for (std::size_t i = block * RULE_BLOCK; i < std::min(count, (block + 1) * RULE_BLOCK);
             ++i) {
            write_relative(i, relative);
            if (!is_safe_relative_path(relative)) {
                mine.refused = i;
                return;
            }
            const auto slash = relative.rfind('/');
            const std::string_view folder = slash == std::string::npos
                                                ? std::string_view()
                                                : std::string_view(relative).substr(0, slash);
            auto known = mine.folders.find(folder);
            if (known == mine.folders.end())
                known = mine.folders.emplace(std::string(folder), i).first;
            folder_of[i] = static_cast<std::uint32_t>(known->second);
        }
    });
    std::map<std::string, std::size_t> folders;
    // The first path of a folder in a block, and the first path of that folder in all.
    std::vector<std::pair<std::size_t, std::size_t>> block_firsts;
    for (Found& block : found) {
        if (block.refused)
            throw UnsafePathError("Unsafe path in downloaded data: " + relative_at(*block.refused));
        for (auto& [folder, first] : block.folders)
            block_firsts.emplace_back(first, folders.emplace(folder, first).first->second);
    }
    found = {};
    const fs::path resolved_root = safe_resolve(root);
    std::vector<std::pair<const std::string*, std::size_t>> entries;
    // Where each folder's first path stands in `entries`, and with it its resolution.
    std::vector<std::uint32_t> entry_of(count);
    for (const auto& [folder, first] : folders) {
        entry_of[first] = static_cast<std::uint32_t>(entries.size());
        entries.emplace_back(&folder, first);
    }
    for (const auto& [block_first, first] : block_firsts) entry_of[block_first] = entry_of[first];
    struct Folder {
        fs::path resolved;
        std::optional<Names> possible_links;
    };
    std::vector<Folder> resolved(entries.size());
    run(entries.size(), [&](std::size_t k) {
        const std::string& folder = *entries[k].first;
        resolved[k].resolved = folder.empty() ? resolved_root : safe_resolve(root / folder);
        if (!is_within_lexically(resolved[k].resolved, resolved_root))
            throw UnsafePathError("Path leaves its folder: " + relative_at(entries[k].second));
        resolved[k].possible_links = possible_links(resolved[k].resolved);
    });
    // No link in any folder (as when nothing was ever planted): nothing can lead out.
    if (std::all_of(resolved.begin(), resolved.end(), [](const Folder& folder) {
            return folder.possible_links && folder.possible_links->empty();
        }))
        return;
    constexpr std::size_t BLOCK = 256;
    run((count + BLOCK - 1) / BLOCK, [&](std::size_t block) {
        for (std::size_t i = block * BLOCK; i < std::min(count, (block + 1) * BLOCK); ++i) {
            const Folder& where = resolved[entry_of[folder_of[i]]];
            // No link in the folder: nothing in it can lead out.
            if (where.possible_links && where.possible_links->empty()) continue;
            const std::string relative = relative_at(i);
            const auto slash = relative.rfind('/');
            const std::string leaf = relative.substr(slash == std::string::npos ? 0 : slash + 1);
            if (where.possible_links && !where.possible_links->count(leaf)) continue;
            struct stat st {};
            const fs::path full = where.resolved / leaf;
            if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) safe_join(root, relative);
        }
    });
}

}  // namespace zv::gamelib
