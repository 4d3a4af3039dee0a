/*
 * Writes log records to a size-limited file with numbered backups and to a saved copy of standard
 * output. The first record triggers setup if nobody called it, and one mutex guards the
 * process-wide state. In packaged builds standard output and error are replaced by pipes: text
 * written there goes to a reader thread, through LoggerStream into Logger::log, and on to the file
 * and the saved console. That console copy must be taken before the capture, or each logged line
 * would return through the pipe as a new record.
 */
#include "launcher/platform/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/background.h"
#include "base/text.h"
#include "launcher/platform/launcher_paths.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Everything below the mutex is used only while it is held. A descriptor of -1 means that target
// is not open.
struct LogState {
    std::mutex mutex;
    bool configured = false;
    LogLevel level = LogLevel::info;
    fs::path log_file;
    int file_fd = -1;
    // A running count, so no record needs a system call for the size; a write cut short by an
    // error still counts in full.
    std::uintmax_t file_size = 0;
    int console_fd = -1;
    // Found once by setup (detection reads the storage pointers and probes folders).
    std::vector<fs::path> candidates;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: daemon threads may still log
    return *s;
}

// Holds at least one entry, so front() is valid. If detection throws, the fallback stands alone;
// if both paths are the same, it is listed once.
std::vector<fs::path> candidates() {
    std::vector<fs::path> out;
    fs::path fallback = PathPolicy::default_log_dir() / "app.log";
    try {
        out.push_back(LauncherPaths::detect().app_state_dir / "app.log");
    } catch (...) {
        out.push_back(fallback);
    }
    if (!same_path(out.front(), fallback)) out.push_back(fallback);
    return out;
}

int open_log(const fs::path& file, int extra_flags) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return -1;
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0644);
}

// One write may take only part of the data: after 60 of 100 bytes the loop sends the other 40.
// Errors other than an interruption drop the rest, since reporting them through the log would lead
// back here.
void write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void rotate_locked(LogState& s) {
    ::close(s.file_fd);
    s.file_fd = -1;
    std::error_code ec;
    auto name = [&](int i) { return fs::path(s.log_file.string() + "." + std::to_string(i)); };
    fs::remove(name(Logger::BACKUP_COUNT), ec);
    // Runs from the highest number down, so 2 becomes 3 before 1 becomes 2 and no rename
    // overwrites a backup still to be moved.
    for (int i = Logger::BACKUP_COUNT - 1; i >= 1; --i) {
        if (fs::exists(name(i), ec)) fs::rename(name(i), name(i + 1), ec);
    }
    fs::rename(s.log_file, name(1), ec);
    // Opened for appending without truncation: if the rename failed, the old file keeps its
    // records and simply goes on.
    s.file_fd = ::open(s.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    s.file_size = 0;
}

void setup_locked(LogState& s, LogLevel level) {
    if (s.configured) return;
    // Set even if no file opens below; the log then runs on the console alone instead of repeating
    // detection for each record.
    s.configured = true;
    s.level = level;
    // Detection runs with the log mutex held, and that mutex is not recursive, so code on the
    // detection path must not log.
    s.candidates = candidates();
    for (const auto& file : s.candidates) {
        int fd = open_log(file, O_APPEND);
        if (fd < 0) continue;
        s.file_fd = fd;
        s.log_file = file;
        struct stat st {};
        s.file_size = ::fstat(fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
        break;
    }
    // The console keeps the standard output as it was before any capture.
    if (::fcntl(1, F_GETFL) != -1) s.console_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

std::string_view Logger::level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::error:
            return "ERROR";
    }
    return "INFO";
}

std::string Logger::format_line(std::string_view message, LogLevel level) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0. Level names are padded to eight characters so
    // that messages line up.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {:<8} {}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       level_name(level), message);
}

void Logger::setup(LogLevel level) {
    bool packaged = false;
    {
        LogState& s = state();
        std::lock_guard lock(s.mutex);
        // Also keeps the capture below to a single installation.
        if (s.configured) return;
        setup_locked(s, level);
        packaged = is_packaged_build();
    }
    // Starts once the lock is released, since the reader threads log through the same mutex.
    if (packaged) {
        LoggerStream::capture_fd(1, LogLevel::info);
        LoggerStream::capture_fd(2, LogLevel::error);
    }
}

void Logger::log(std::string_view message, LogLevel level) {
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.configured) {
            if (static_cast<int>(level) < static_cast<int>(s.level)) return;
            std::string line = format_line(message, level) + "\n";
            if (s.file_fd >= 0) {
                // With 524200 bytes in the file, a line of 88 bytes reaches the limit and rotates
                // first, while one of 87 is still appended.
                if (s.file_size + line.size() >= MAX_BYTES) rotate_locked(s);
                // Tested again because rotation can fail to reopen the file; the record then
                // reaches only the console.
                if (s.file_fd >= 0) {
                    write_fd(s.file_fd, line);
                    s.file_size += line.size();
                }
            }
            if (s.console_fd >= 0) write_fd(s.console_fd, line);
            return;
        }
    }
    // The lock has to be released by now, as setup takes it too. Setup leaves the log configured,
    // so the repeated call takes the branch above.
    setup();
    log(message, level);
}

void Logger::clear() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Before setup the candidates are worked out for this call only and not stored.
    const std::vector<fs::path> files = s.configured ? s.candidates : candidates();
    for (const auto& file : files) {
        int fd = open_log(file, O_TRUNC);
        if (fd < 0) continue;
        ::close(fd);
        // A descriptor on the same file can stay: it was opened with O_APPEND, so its next write
        // lands at the new, empty end. It is replaced only when another candidate was emptied.
        // Numbered backups are left alone.
        if (s.file_fd >= 0 && file != s.log_file) {
            ::close(s.file_fd);
            s.file_fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        s.log_file = file;
        s.file_size = 0;
        return;
    }
}

fs::path Logger::log_file() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.log_file.empty()) return s.log_file;
    return PathPolicy::default_log_dir() / "app.log";
}

void Logger::flush() {
    // Records go straight to the descriptors, so once a write in progress on another thread
    // has finished (the lock), the kernel holds every line: a process exit loses none. No sync
    // to disk: the log promises none, and one costs an exit milliseconds.
    LogState& s = state();
    std::lock_guard lock(s.mutex);
}

// Descriptors 1 and 2 are not restored if capture_fd redirected them.
void Logger::reset_for_tests() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file_fd >= 0) ::close(s.file_fd);
    if (s.console_fd >= 0) ::close(s.console_fd);
    s.file_fd = -1;
    s.console_fd = -1;
    s.file_size = 0;
    s.log_file.clear();
    s.candidates.clear();
    s.configured = false;
}

void LoggerStream::write(std::string_view text) {
    std::string trimmed = trim_blanks(text);
    if (trimmed.empty()) return;
    bool expected = false;
    if (!_busy.compare_exchange_strong(expected, true)) return;
    Logger::log(trimmed, _level);
    _busy.store(false);
}

void LoggerStream::capture_fd(int fd, LogLevel level) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    // From here fd itself is a write end of the pipe. dup2 does not copy the close-on-exec flag,
    // so child processes inherit it and their output is captured too.
    if (::dup2(pipe_fds[1], fd) < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return;
    }
    ::close(pipe_fds[1]);
    int read_fd = pipe_fds[0];
    // The reader serves the process to its end, yet it is one more named background job. The
    // executor's fallback for an escaping error is stderr, this very pipe: nothing here raises.
    run_detached("log-capture", [read_fd, level] {
        LoggerStream stream(level);
        std::string pending;
        char buffer[4096];
        while (true) {
            ssize_t n = ::read(read_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that every write end has been closed; an error other than an interruption
            // also ends the capture.
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t pos;
            // Only whole lines are passed on: "ab\ncd" logs "ab" and keeps "cd" until its newline
            // arrives.
            while ((pos = pending.find('\n')) != std::string::npos) {
                stream.write(std::string_view(pending).substr(0, pos));
                pending.erase(0, pos + 1);
            }
        }
        // Logs a last line that ended without a newline.
        if (!pending.empty()) stream.write(pending);
    });
}

}  // namespace zv
