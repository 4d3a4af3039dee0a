#pragma once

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

}  // namespace zv::testing
