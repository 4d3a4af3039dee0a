#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40 };

// The one process-wide log, "zaruvavivediz.launcher": "app.log" in the launcher-data directory
// (or the per-user fallback) and the console. Instances reach the same state. Thread-safe.
class Logger {
public:
    static constexpr std::uintmax_t MAX_BYTES = 524288;
    static constexpr int BACKUP_COUNT = 3;
    static constexpr std::string_view NAME = "zaruvavivediz.launcher";

    // Configures the log on the first call; later calls do nothing.
    static void setup(LogLevel level = LogLevel::info);
    static void log(std::string_view message, LogLevel level = LogLevel::info);
    static void debug(std::string_view message) { log(message, LogLevel::debug); }
    static void info(std::string_view message) { log(message, LogLevel::info); }
    static void warning(std::string_view message) { log(message, LogLevel::warning); }
    static void error(std::string_view message) { log(message, LogLevel::error); }
    // Empties the log file on the first candidate where that works.
    static void clear();
    // The file in use (before setup: the fallback file).
    static std::filesystem::path log_file();
    // Waits for a record being written; the process exit path calls it before _Exit.
    static void flush();

    // The log line for a record, without its newline; the time is the local time now.
    static std::string format_line(std::string_view message, LogLevel level);
    static std::string_view level_name(LogLevel level);

    // Forgets the configuration, so a test can set the log up afresh. Not for the program.
    static void reset_for_tests();
};

// Stands in for standard output (INFO) or error (ERROR) in packaged builds: each non-blank
// piece written becomes one record; writes made while one of its writes is logged are dropped.
class LoggerStream {
public:
    explicit LoggerStream(LogLevel level) : _level(level) {}
    LoggerStream(const LoggerStream&) = delete;
    LoggerStream& operator=(const LoggerStream&) = delete;
    void write(std::string_view text);
    void flush() {}

    // Redirects file descriptor 1 or 2 into a stream of this kind, so library output lands in
    // the log too. Lines are read on a daemon thread.
    static void capture_fd(int fd, LogLevel level);

private:
    LogLevel _level;
    std::atomic<bool> _busy{false};  // shared by every thread writing to this stream
};

}  // namespace zv
