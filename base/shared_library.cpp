/*
 * Loads a shared library through dlopen, keeping its symbols out of the lookup of libraries loaded
 * later, and turns a failure into an Error.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "base/error.h"

namespace zv {

void* open_shared_library(const std::filesystem::path& path, std::string_view what,
                          SymbolBinding binding) {
    const int when = binding == SymbolBinding::at_open ? RTLD_NOW : RTLD_LAZY;
    void* handle = ::dlopen(path.c_str(), when | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message once read, so it is called only once.
        const char* reason = ::dlerror();
        throw Error(fmt::format("Cannot load the {} {}: {}", what, path.string(),
                                reason ? reason : "unknown error"));
    }
    return handle;
}

}  // namespace zv
