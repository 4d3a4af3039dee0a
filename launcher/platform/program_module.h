#pragma once

#include <filesystem>
#include <string_view>

namespace zv {

// Where a module of the program lives: beside the executable, or, for a development program
// copied out of the build tree, where it was built (`build_path`, null in a packaged build).
std::filesystem::path program_module_path(std::string_view file_name, const char* build_path);

}  // namespace zv
