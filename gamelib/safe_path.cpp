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
std::optional<std::set<std::string>> possible_links(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return std::set<std::string>();
        return std::nullopt;
    }
    std::set<std::string> names;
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
    namespace fs = std::filesystem;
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
    run(found.size(), [&](std::size_t block) {
        Found& mine = found[block];
        for (std::size_t i = block * RULE_BLOCK; i < std::min(count, (block + 1) * RULE_BLOCK);
             ++i) {
            const std::string relative = relative_at(i);
            if (!is_safe_relative_path(relative)) {
                mine.refused = i;
                return;
            }
            const auto slash = relative.rfind('/');
            const std::string_view folder = slash == std::string::npos
                                                ? std::string_view()
                                                : std::string_view(relative).substr(0, slash);
            if (mine.folders.find(folder) == mine.folders.end())
                mine.folders.emplace(std::string(folder), i);
        }
    });
    std::map<std::string, std::size_t> folders;
    for (Found& block : found) {
        if (block.refused)
            throw UnsafePathError("Unsafe path in downloaded data: " + relative_at(*block.refused));
        for (auto& [folder, first] : block.folders) folders.emplace(folder, first);
    }
    found = {};
    const fs::path resolved_root = safe_resolve(root);
    std::vector<std::pair<const std::string*, std::size_t>> entries;
    for (const auto& [folder, first] : folders) entries.emplace_back(&folder, first);
    struct Folder {
        fs::path resolved;
        std::optional<std::set<std::string>> possible_links;
    };
    std::vector<Folder> resolved(entries.size());
    run(entries.size(), [&](std::size_t k) {
        const std::string& folder = *entries[k].first;
        resolved[k].resolved = folder.empty() ? resolved_root : safe_resolve(root / folder);
        if (!is_within_lexically(resolved[k].resolved, resolved_root))
            throw UnsafePathError("Path leaves its folder: " + relative_at(entries[k].second));
        resolved[k].possible_links = possible_links(resolved[k].resolved);
    });
    std::map<std::string_view, const Folder*> by_folder;
    for (std::size_t k = 0; k < entries.size(); ++k)
        by_folder.emplace(*entries[k].first, &resolved[k]);
    constexpr std::size_t BLOCK = 64;
    run((count + BLOCK - 1) / BLOCK, [&](std::size_t block) {
        for (std::size_t i = block * BLOCK; i < std::min(count, (block + 1) * BLOCK); ++i) {
            const std::string relative = relative_at(i);
            const auto slash = relative.rfind('/');
            const std::string_view folder = slash == std::string::npos
                                                ? std::string_view()
                                                : std::string_view(relative).substr(0, slash);
            const std::string leaf = relative.substr(slash == std::string::npos ? 0 : slash + 1);
            // A name ending in a folder, or a link where the file goes: the whole resolution.
            if (leaf.empty()) {
                safe_join(root, relative);
                continue;
            }
            const Folder& where = *by_folder.at(folder);
            if (where.possible_links && !where.possible_links->count(leaf)) continue;
            struct stat st {};
            const fs::path full = where.resolved / leaf;
            if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) safe_join(root, relative);
        }
    });
}

}  // namespace zv::gamelib
