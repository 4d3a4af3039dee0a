// Process entry of the launcher.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/exception_text.h"
#include "launcher/app_startup.h"
#include "launcher/platform/logger.h"

int main(int argc, char** argv) {
    // Skips the program name. With argc 0 both ends of the range are argv and the list is empty.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = 1;
    try {
        status = zv::ui::launch(arguments);
    } catch (const std::exception& e) {
        const std::string text = zv::exception_text(e);
        // Avoids a second log entry for the same error; the stderr line is printed either way.
        if (!zv::ui::startup_error_already_logged()) {
            zv::Logger::error(fmt::format("Fatal startup error:\n{}", text));
        }
        std::fprintf(stderr, "Fatal startup error: %s\n", text.c_str());
        status = 1;
    }
    // Worker threads may still run: no static destructors.
    zv::Logger::flush();
    // _Exit does not flush stdio buffers, so pending output would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
