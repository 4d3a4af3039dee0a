#pragma once

#include <filesystem>
#include <string_view>

namespace zv {

// When a library's functions are bound: all at the open, or each at its first call.
enum class SymbolBinding { at_open, at_first_call };

// Opens a shared library for the life of the process (a second open answers the same handle);
// raises "Cannot load the {what} {path}: {reason}" when it cannot.
void* open_shared_library(const std::filesystem::path& path, std::string_view what,
                          SymbolBinding binding = SymbolBinding::at_open);

}  // namespace zv
