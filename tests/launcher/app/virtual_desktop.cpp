/*
 * Starts a private Xvfb server and drives it by running xdotool once per action, with DISPLAY
 * pointing at that server. The constructor searches for a free display number and returns once the
 * server's socket exists; stop() or the destructor ends the server. Separate helpers parse the
 * tab-separated widget map that tells a test where the controls are, and poll for a condition up
 * to a deadline.
 */
#include "tests/launcher/app/virtual_desktop.h"

#include <cstdlib>

#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_home.h"

namespace zv::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVER = "/usr/bin/Xvfb";
constexpr const char* XDOTOOL = "/usr/bin/xdotool";

}  // namespace

std::vector<std::string> VirtualDesktop::missing_programs() {
    std::vector<std::string> missing;
    for (const char* program : {SERVER, XDOTOOL}) {
        if (!fs::exists(program)) missing.push_back(fs::path(program).filename().string());
    }
    return missing;
}

std::string VirtualDesktop::missing_text() {
    std::string names;
    for (const auto& name : missing_programs()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

bool VirtualDesktop::required() {
    const char* required = std::getenv("ZV_REQUIRE_DESKTOP_TESTS");
    // Any value other than exactly "1", including "true", leaves the tests optional.
    return required && std::string(required) == "1";
}

VirtualDesktop::VirtualDesktop(int width, int height) {
    // A number no other display of this machine uses; a race with another server that takes
    // it first ends that start early, and the next number is tried.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // Gives numbers from 200 to 899, with the process id spreading out parallel test runs. For
        // pid 1000 the attempts go 500, 507, 514 and so on; 40 steps of 7 stay below 700, so no
        // number is tried twice.
        const int number = 200 + (::getpid() + attempt * 7) % 700;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // Either file marks the number as taken, even if its server is gone; skipping it uses up
        // one of the 40 attempts.
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        ProcessCommand command;
        command.argv = {SERVER,
                        ":" + std::to_string(number),
                        "-screen",
                        "0",
                        std::to_string(width) + "x" + std::to_string(height) + "x24",
                        "-nolisten",
                        "tcp"};
        command.env = {{"PATH", "/usr/bin:/bin"}};
        command.output = OutputMode::discard;
        ChildProcess server = ChildProcess::start(command);
        const bool ready =
            wait_until([&] { return server.poll().has_value() || fs::exists(socket); },
                       std::chrono::seconds(30));
        // The wait succeeds for an exit as well as for a socket, and the socket may belong to
        // another server that won the number, so ours must still be running.
        if (ready && !server.poll()) {
            _server = std::move(server);
            _display = ":" + std::to_string(number);
            return;
        }
        // Still running here means that the socket never appeared in time. The server is killed
        // before wait(), which would otherwise block, and waiting also reaps the child.
        if (!server.poll()) server.kill(9);
        server.wait();
    }
    throw std::runtime_error("no display could be started");
}

VirtualDesktop::~VirtualDesktop() { stop(); }

void VirtualDesktop::stop() {
    // No server was started, so there is nothing to signal or wait for.
    if (_server.pid() <= 0) return;
    if (!_server.poll()) _server.kill(15);
    _server.wait();
}

std::string VirtualDesktop::xdotool(std::vector<std::string> arguments) {
    ProcessCommand command;
    command.argv = {XDOTOOL};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    // The child gets just these two variables, so a DISPLAY inherited from the developer's session
    // cannot send events to the real desktop.
    command.env = {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", _display}};
    ProcessResult result = run_process(command);
    if (result.exit_code != 0) throw std::runtime_error("xdotool failed: " + result.output);
    return result.output;
}

std::vector<std::string> VirtualDesktop::windows_of(int pid) {
    std::vector<std::string> ids;
    std::string output;
    try {
        output = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
    } catch (const std::runtime_error&) {
        return ids;  // none found: xdotool says so with its status
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Keeps lines made up wholly of digits: "4194307" is a window id, while a message such as
        // "error 5" is dropped.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(line);
    }
    return ids;
}

void VirtualDesktop::destroy_window(const std::string& id) { xdotool({"windowclose", id}); }

void VirtualDesktop::click(int x, int y) {
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
}

// The delay is 30 milliseconds between keystrokes.
void VirtualDesktop::type(const std::string& text) { xdotool({"type", "--delay", "30", text}); }

void VirtualDesktop::key(const std::string& name) { xdotool({"key", name}); }

bool MappedWidget::within(const std::string& ancestor) const {
    // Leaves out the last entry, the control's own name: for main/bar/ok, "bar" matches and "ok"
    // does not. Adding 1 to i, rather than subtracting from size(), keeps an empty path from
    // wrapping around.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == ancestor) return true;
    }
    return false;
}

std::vector<MappedWidget> read_widget_map(const fs::path& file) {
    std::vector<MappedWidget> widgets;
    std::error_code ec;
    if (!fs::exists(file, ec)) return widgets;
    std::istringstream lines(read_text(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        // The text after the last tab is a field too, even when empty, so a control without text
        // still yields eight fields.
        fields.push_back(line.substr(start));
        // Skips lines that are cut short or hold extra tabs, since their columns could not be told
        // apart.
        if (fields.size() != 8) continue;
        MappedWidget widget;
        std::istringstream path(fields[0]);
        for (std::string part; std::getline(path, part, '/');) widget.path.push_back(part);
        // name() takes the last path entry, so a widget with an empty path must not get into the
        // result.
        if (widget.path.empty()) continue;
        // std::stoi throws if a column does not start with a number, so such a line ends the whole
        // read instead of being skipped.
        widget.x = std::stoi(fields[1]);
        widget.y = std::stoi(fields[2]);
        widget.width = std::stoi(fields[3]);
        widget.height = std::stoi(fields[4]);
        widget.enabled = fields[5] == "1";
        widget.action = fields[6];
        widget.text = fields[7];
        widgets.push_back(std::move(widget));
    }
    return widgets;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero, and one that came true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace zv::testing
