#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "tests/support/temp_home.h"

namespace zv::testing {

// Every file under `root` with its bytes ("-> target" for a link), the journals and the work
// folder left out: what a user sees of a build's game directory.
inline std::map<std::string, std::string> file_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel == ".zaruvavivediz-sync") {
            it.disable_recursion_pending();
            continue;
        }
        if (rel.rfind(".zaruvavivediz-", 0) == 0 && rel.find('/') == std::string::npos) continue;
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[rel] = read_text(it->path());
        }
    }
    return out;
}

}  // namespace zv::testing
