#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv {

using Environment = std::map<std::string, std::string>;

// How a child's standard output (and error, when merged) is handled.
enum class OutputMode { inherit, discard, capture, append_to_file };

struct ProcessCommand {
    std::vector<std::string> argv;  // argv[0] is the program; a path or a name found on PATH
    Environment env;                // the child's whole environment
    std::filesystem::path cwd;      // empty: the launcher's own
    OutputMode output = OutputMode::capture;
    std::filesystem::path output_file;  // for append_to_file
    std::filesystem::path input_file;   // the child's standard input; empty: /dev/null
    bool merge_stderr = true;           // stderr goes where stdout goes
    bool new_process_group = false;
    bool hide_console = false;  // a console window is hidden on Windows; nothing to do elsewhere
};

// A started child. Never a shell: the argument vector is passed as it is.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child; raises OsError when it cannot be started (program missing, say).
    static ChildProcess start(const ProcessCommand& invocation);

    pid_t pid() const noexcept { return _pid; }
    // Exit code once it ended: the status, or 128 + signal number for a signalled child.
    std::optional<int> poll();
    int wait();
    // Waits at most `timeout`; nothing when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    void kill(int signal = 9);
    // Reads the captured output to its end (for OutputMode::capture).
    std::string read_output();
    // Descriptor of the capture pipe, or -1.
    int output_fd() const noexcept { return _out_fd; }

private:
    pid_t _pid = -1;
    int _out_fd = -1;
    std::optional<int> _exit_code;
};

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

// Starts the child, collects its output and waits for it.
ProcessResult run_process(const ProcessCommand& invocation);

// Finds a program on the PATH of `env` (or a path as given); nothing when not found.
std::optional<std::filesystem::path> find_program(const std::string& name, const Environment& env);

}  // namespace zv
