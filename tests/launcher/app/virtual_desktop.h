#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace zv::testing {

// Skips the test where the display's programs are missing, or fails it where they are required.
#define ZV_NEEDS_VIRTUAL_DESKTOP()                                                 \
    if (const std::string missing = ::zv::testing::VirtualDesktop::missing_text(); \
        !missing.empty()) {                                                        \
        if (::zv::testing::VirtualDesktop::required())                             \
            FAIL() << missing << " missing; .tools/bootstrap installs them";       \
        GTEST_SKIP() << "needs " << missing                                        \
                     << ", which .tools/bootstrap installs (.tools/test runs it)"; \
    }

// A display of its own (Xvfb) that a test drives as a user does: the system's pointer and
// keyboard through XTest (xdotool), so every event takes the path a real one takes.
class VirtualDesktop {
public:
    // The programs this needs that are not installed; empty when all are there.
    static std::vector<std::string> missing_programs();
    // Why a test on this display cannot run here ("Xvfb, xdotool"), or empty when it can.
    static std::string missing_text();
    // Whether .tools/test asked for these tests (ZV_REQUIRE_DESKTOP_TESTS=1): there the programs
    // are installed, and their absence is a fault, not a reason to skip.
    static bool required();

    // Starts a display of `width` x `height` at 24 bits on a free display number.
    VirtualDesktop(int width, int height);
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // ":<number>", for the DISPLAY of programs shown on it.
    const std::string& display() const { return _display; }

    // Moves the pointer there, waits until it is there, then presses and releases the left
    // button.
    void click(int x, int y);
    // Types the text into whatever holds the keyboard focus.
    void type(const std::string& text);
    // Presses one key by its X name ("Return").
    void key(const std::string& name);
    // The ids of the shown windows of the process.
    std::vector<std::string> windows_of(int pid);
    // Destroys the window on the display, as another program may (no close request first).
    void destroy_window(const std::string& id);
    // Ends the display server: every program on it loses its connection.
    void stop();

private:
    // Runs xdotool and answers its output; raises when it fails.
    std::string xdotool(std::vector<std::string> arguments);

    ChildProcess _server;
    std::string _display;
};

// One shown, named control of the program, as its widget map tells it (see
// launcher/ui/core/widget_map.h).
struct MappedWidget {
    std::vector<std::string> path;  // named ancestors first, the control's own name last
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = false;
    std::string action;
    std::string text;

    const std::string& name() const { return path.back(); }
    bool within(const std::string& ancestor) const;
};

// The controls in the map file; empty while it is missing.
std::vector<MappedWidget> read_widget_map(const std::filesystem::path& file);

// Polls `done` every 50 ms until it holds or `limit` passed: a hang guard, not a timing check.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit);

}  // namespace zv::testing
