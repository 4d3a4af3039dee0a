/*
 * Unpacks native libraries in two passes: the first picks the entries and works out their target
 * paths, the second writes them. A name that safe_join refuses therefore stops the call with no
 * file written.
 */
#include "gamelib/natives.h"

#include "base/file_util.h"
#include "gamelib/safe_path.h"
#include "gamelib/zip_archive.h"

namespace zv::gamelib {
namespace fs = std::filesystem;

void extract_natives(const fs::path& archive_path, const fs::path& natives_dir,
                     const std::vector<std::string>& exclude) {
    ZipArchive archive(archive_path, "natives archive");
    ensure_directory(natives_dir);
    // The pointers refer to entries of `archive`, which has to stay alive until the second pass
    // ends.
    std::vector<std::pair<const ZipArchive::Entry*, fs::path>> wanted;
    // Every name is checked before the first file is written.
    for (const auto& entry : archive.entries()) {
        if (entry.name.empty() || entry.is_directory()) continue;
        bool excluded = false;
        // An empty prefix would match each name and exclude the whole archive, so it is skipped.
        for (const auto& prefix : exclude)
            if (!prefix.empty() && entry.name.compare(0, prefix.size(), prefix) == 0)
                excluded = true;
        if (!excluded) wanted.emplace_back(&entry, safe_join(natives_dir, entry.name));
    }
    for (const auto& [entry, target] : wanted) archive.extract(*entry, target);
}

}  // namespace zv::gamelib
