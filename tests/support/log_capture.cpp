/*
 * Gives the process-wide logger a fresh debug-level setup in a temporary home for one object's
 * lifetime, and flushes it before reading the log file back as text.
 */
#include "tests/support/log_capture.h"

#include <filesystem>

#include "launcher/platform/logger.h"

namespace zv::testing {

LogCapture::LogCapture() : _home(std::make_unique<TempHome>()) {
    Logger::reset_for_tests();
    Logger::setup(LogLevel::debug);
}

LogCapture::~LogCapture() {
    Logger::flush();
    Logger::reset_for_tests();
}

std::string LogCapture::text() const {
    Logger::flush();
    std::error_code ec;
    if (!std::filesystem::exists(Logger::log_file(), ec)) return {};
    return read_text(Logger::log_file());
}

}  // namespace zv::testing
