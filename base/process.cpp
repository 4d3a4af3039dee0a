/*
 * Starts child processes with posix_spawn, collects their output and reports how they ended.
 * ChildProcess::start finds the program, prepares the arguments, environment and descriptors, and
 * returns an object holding the pid and, for captured output, the read end of a pipe. poll, wait
 * and wait_for share one stored exit code, because the system hands out a child's status only
 * once. With captured output, the pipe has to be drained before a blocking wait, which is the
 * order run_process keeps.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/error.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A child ended by signal 9 gives 128 + 9 = 137, the same number as a child that itself exits with
// 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Why a path cannot be started, as the system would say when executing it: ENOENT (or
// ENOTDIR, ELOOP...) for what is not there, EACCES for a folder or a file without the right to
// execute it. 0 when it can be.
int program_error(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno != 0 ? errno : ENOENT;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::access(path.c_str(), X_OK) != 0) return errno != 0 ? errno : EACCES;
    return 0;
}

// The candidates for a bare program name on the PATH of `env`, in order.
std::vector<fs::path> path_candidates(const std::string& name, const Environment& env) {
    auto it = env.find("PATH");
    std::string path_var = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    std::vector<fs::path> candidates;
    std::size_t start = 0;
    // Empty entries add no candidate: "/a::/b" gives "/a/name" and "/b/name". The "<=" lets the
    // last entry be handled when end is the size of the text; start then becomes size + 1 and the
    // loop ends.
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        if (end == std::string::npos) end = path_var.size();
        std::string dir = path_var.substr(start, end - start);
        if (!dir.empty()) candidates.push_back(fs::path(dir) / name);
        start = end + 1;
    }
    return candidates;
}

// The system's reason for a program that find_program refused: for a name searched on PATH,
// EACCES when some candidate exists but cannot be executed (as execvp tells it), else ENOENT.
int refused_program_error(const std::string& name, const Environment& env) {
    if (name.find('/') != std::string::npos) {
        int error = program_error(name);
        // The file is looked at a second time here and may have become startable since the
        // refusal, so a 0 is turned into a real error number.
        return error != 0 ? error : ENOENT;
    }
    for (const auto& candidate : path_candidates(name, env))
        if (program_error(candidate) == EACCES) return EACCES;
    return ENOENT;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name, const Environment& env) {
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return fs::path(name);
        return std::nullopt;
    }
    for (auto& candidate : path_candidates(name, env))
        if (is_executable_file(candidate)) return std::move(candidate);
    return std::nullopt;
}

// Only the pipe end is released. The child is neither killed nor waited for, so the owner has to
// call poll or wait until it has ended, or it is left unreaped.
ChildProcess::~ChildProcess() {
    if (_out_fd >= 0) ::close(_out_fd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : _pid(other._pid), _out_fd(other._out_fd), _exit_code(other._exit_code) {
    // The source must give up the descriptor, or both destructors would close the same number.
    other._pid = -1;
    other._out_fd = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (_out_fd >= 0) ::close(_out_fd);
        _pid = other._pid;
        _out_fd = other._out_fd;
        _exit_code = other._exit_code;
        other._pid = -1;
        other._out_fd = -1;
    }
    return *this;
}

ChildProcess ChildProcess::start(const ProcessCommand& invocation) {
    if (invocation.argv.empty()) throw InvalidArgument("empty argument vector");
    // The search uses the PATH of the child's environment, not the launcher's, and posix_spawn
    // below then gets the path found and does no search of its own.
    auto program = find_program(invocation.argv[0], invocation.env);
    if (!program)
        OsError::raise(refused_program_error(invocation.argv[0], invocation.env),
                       invocation.argv[0], "start process");

    std::vector<std::string> env_text;
    env_text.reserve(invocation.env.size());
    for (const auto& [key, value] : invocation.env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only after env_text is full: growing the vector could move the strings
    // and leave these pointers dangling. env_text and args must also outlive the spawn call.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = invocation.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass on to the child, so it starts with an empty
    // mask and default handling.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (invocation.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_addopen(
        &actions, 0, invocation.input_file.empty() ? "/dev/null" : invocation.input_file.c_str(),
        O_RDONLY, 0);
    switch (invocation.output) {
        case OutputMode::inherit:
            break;
        case OutputMode::discard:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            break;
        case OutputMode::append_to_file:
            posix_spawn_file_actions_addopen(&actions, 1, invocation.output_file.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
            break;
        case OutputMode::capture:
            // Close-on-exec keeps both pipe ends out of the started program; the dup2 copy on
            // descriptor 1 does not carry that flag and stays open.
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0) OsError::raise_errno({}, "pipe");
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            break;
    }
    // File actions run in the order they were added, so this one must follow the switch: it copies
    // whatever descriptor 1 has become by then.
    if (invocation.merge_stderr && invocation.output != OutputMode::inherit) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Added after the opens, so relative input and output files are taken from the launcher's
    // directory and not from cwd.
    if (!invocation.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, invocation.cwd.c_str());

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent holds a write end, read_output would never see the end of the data.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
        // posix_spawn returns its error number, so rc is reported and not errno.
        OsError::raise(rc, *program, "start process");
    }
    ChildProcess child;
    child._pid = pid;
    child._out_fd = pipe_fds[0];
    return child;
}

std::optional<int> ChildProcess::poll() {
    // Once a code is stored the pid is not asked for again: the child is reaped and the system may
    // give its number to another process.
    if (_exit_code || _pid <= 0) return _exit_code;
    int status = 0;
    pid_t r = ::waitpid(_pid, &status, WNOHANG);
    if (r == _pid) _exit_code = decode_status(status);
    return _exit_code;
}

int ChildProcess::wait() {
    if (_exit_code) return *_exit_code;
    if (_pid <= 0) return -1;
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    _exit_code = decode_status(status);
    return *_exit_code;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Polling comes before the deadline check, so a timeout of zero still takes one look.
        if (auto code = poll()) return code;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill(int signal) {
    // The signal goes to the child alone, even when it leads its own process group.
    if (_pid > 0 && !_exit_code) ::kill(_pid, signal);
}

std::string ChildProcess::read_output() {
    std::string out;
    if (_out_fd < 0) return out;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(_out_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that every write end is closed, including those passed on to the child's own
        // children, so a grandchild can keep this loop waiting after the child has ended. A read
        // error also ends it, and what was read so far is returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(_out_fd);
    _out_fd = -1;
    return out;
}

ProcessResult run_process(const ProcessCommand& invocation) {
    ChildProcess child = ChildProcess::start(invocation);
    ProcessResult result;
    // Reading comes first: a child that fills the pipe blocks until someone reads, so waiting
    // first could hang both sides.
    result.output = child.read_output();
    result.exit_code = child.wait();
    return result;
}

}  // namespace zv
