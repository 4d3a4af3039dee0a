#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tests/support/temp_home.h"

namespace zv::testing {

// The process log set up afresh at DEBUG inside a temporary home, for tests that check the
// log lines; the log is reset again afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since the capture began.
    std::string text() const;
    // The temporary folder the log is written in.
    const std::filesystem::path& root() const { return _home->root(); }

private:
    std::unique_ptr<TempHome> _home;
};

// How often `part` stands in `text` (a log line, say), overlaps counted.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace zv::testing
