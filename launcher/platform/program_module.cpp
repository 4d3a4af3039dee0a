/*
 * Returns the path beside the executable, even if no file is there, unless an unpackaged program
 * has a build path to fall back on.
 */
#include "launcher/platform/program_module.h"

#include "base/platform.h"

namespace zv {

namespace fs = std::filesystem;

fs::path program_module_path(std::string_view file_name, const char* build_path) {
    auto platform = current_platform();
    const fs::path beside = platform->executable_path().parent_path() / file_name;
    std::error_code ec;
    if (build_path && !platform->packaged() && !fs::exists(beside, ec)) return fs::path(build_path);
    return beside;
}

}  // namespace zv
