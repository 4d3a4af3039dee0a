// Loaded into the real program (LD_PRELOAD) by the window-end tests: once the file that
// ZV_EXIT_CUE names exists, one of the program's threads calls exit(ZV_EXIT_STATUS), as a
// library deep inside the program may. Without the variable it does nothing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

[[gnu::constructor]] void watch_for_the_cue() {
    const char* cue = std::getenv("ZV_EXIT_CUE");
    if (!cue || !*cue) return;
    const char* status_text = std::getenv("ZV_EXIT_STATUS");
    const int status = status_text ? std::atoi(status_text) : 1;
    std::thread([path = std::filesystem::path(cue), status] {
        std::error_code ec;
        while (!std::filesystem::exists(path, ec)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::exit(status);
    }).detach();
}

}  // namespace
