// Loaded into the real program (LD_PRELOAD) by the window-end tests: a rename onto a file
// named ZV_HOLD_RENAME_NAME waits for as long as the file ZV_HOLD_RENAME_WHILE exists, as a
// store's save on a slow disk would, and tells it has begun to wait by making that file's
// name with ".held" added. Without the variables it does nothing.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Rename = int (*)(const char*, const char*);

Rename real_rename() {
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return real;
}

void hold_if_asked(const char* target) {
    const char* name = std::getenv("ZV_HOLD_RENAME_NAME");
    const char* hold = std::getenv("ZV_HOLD_RENAME_WHILE");
    if (!name || !*name || !hold || !*hold || !target) return;
    if (std::filesystem::path(target).filename() != name) return;
    std::error_code ec;
    if (!std::filesystem::exists(hold, ec)) return;
    std::FILE* told = std::fopen((std::string(hold) + ".held").c_str(), "w");
    if (told) std::fclose(told);
    while (std::filesystem::exists(hold, ec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    hold_if_asked(to);
    return real_rename()(from, to);
}
