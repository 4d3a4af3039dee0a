// Start-up of the real program against a bare Qt window of the same size (1280x800), both
// offscreen and interleaved: spawn to "Launcher window shown", and the resident memory once
// idle. Beside them `--smoke-test` against `curl --version`: spawn to exit and peak resident
// size (wait4's ru_maxrss, which takes this small benchmark's own mark as its floor, printed
// too), and, from a traced run stopped at its exit, the child's own peak resident size (VmHWM:
// wait4 reports the spawning parent's mark on this kernel) and the shared libraries it has
// mapped. Every outside address of the launcher points at a closed port of 127.0.0.1.
//
//   startup_bench [rounds]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "bench/bench_support.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures programs in three ways: polling a window program's files until it reports its window,
// waiting for a short command to exit, and stopping a traced command just before it ends. The
// first two fill a Sample, whose -1 means "not measured"; for a short command its time is spawn to
// exit, not a window shown. The main function runs the window rounds first, then the short
// commands in alternating order, then the traced runs, and reduces the collected figures to
// medians. The short and traced commands share one temporary folder, which has to outlive them
// all.
struct Sample {
    double shown_seconds = -1;
    double rss_mb = -1;
};

// Walks the tree under root and searches each file whose name starts with "app.log", or is exactly
// "shown.txt", for the text anywhere in it, not just as a whole line. Files are read again from
// the start on each call, so the caller can simply poll.
bool file_has(const fs::path& root, const std::string& line) {
    std::error_code ec;
    // The error_code forms end the walk instead of throwing when a folder can't be read, and the
    // answer is then false.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        if (name.rfind("app.log", 0) != 0 && name != "shown.txt") continue;
        std::ifstream in(it->path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(line) != std::string::npos) return true;
    }
    return false;
}

// Reads the current resident size from /proc, which gives it in kB: "VmRSS: 122880 kB" yields
// 120.0, as stod skips the leading blanks and stops at the unit. Returns -1 if the line isn't
// there, as for a process that has already exited.
double rss_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Starts the program in a new temporary root, polls for its window message, samples its memory
// once idle, then kills it and removes the root. No state carries over from one run to the next
// through the home folder.
Sample run_once(const std::vector<std::string>& argv, bool with_shown_file) {
    const fs::path root = fs::canonical(zv::testing::make_temp_dir("zv-startup-bench"));
    const fs::path home = root / "home";
    fs::create_directories(home);
    const std::string endpoints = zv::bench::closed_endpoints_text();
    // Has to be on disk before the child starts, since its environment names this file.
    zv::testing::write_file(root / "endpoints.json", endpoints);

    zv::ProcessCommand command;
    command.argv = argv;
    // Copied out of the source tree, so the program runs with a home of its own and not as a
    // development run keeping its data in the tree.
    const fs::path program = root / "bin" / fs::path(argv[0]).filename();
    fs::create_directories(program.parent_path());
    fs::copy_file(argv[0], program);
    command.argv[0] = program.string();
    // The bare window program gets the path of shown.txt as its last argument; the launcher gets
    // none and is recognised by its app.log. file_has accepts either name.
    if (with_shown_file) command.argv.push_back((root / "shown.txt").string());
    command.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local/share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"XDG_STATE_HOME", (home / ".local/state").string()},
                   {"XDG_RUNTIME_DIR", root.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"ZARUVAVIVEDIZ_ENDPOINTS", (root / "endpoints.json").string()}};
    command.cwd = root;
    command.output = zv::OutputMode::discard;

    Sample sample;
    const auto start = Clock::now();
    zv::ChildProcess child = zv::ChildProcess::start(command);
    // Ends on the message, after 30 seconds, or when the child exits early; in the last two cases
    // both figures stay -1.
    while (Clock::now() - start < std::chrono::seconds(30) && !child.poll()) {
        if (file_has(root, "Launcher window shown")) {
            sample.shown_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        // The pause and the file scan set the resolution of the figure: the window may have been
        // up for a little over 2 ms before it is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (sample.shown_seconds >= 0) {
        // Idle: the start-up work (release check, probe) has had its turn.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        sample.rss_mb = rss_mb(child.pid());
    }
    // The child has to be killed and reaped before its folder is removed, or it could still be
    // writing there.
    child.kill(SIGKILL);
    child.wait();
    fs::remove_all(root);
    return sample;
}

// Spawn to exit of a short command, and its peak resident size in MB.
Sample run_to_exit(const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::vector<std::string>& env) {
    // The arrays borrow the strings of argv and env, which outlive the call, and each ends in the
    // null pointer the spawn call needs.
    std::vector<char*> args, vars;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string here = fs::current_path().string();
    // The child inherits the working directory, so this process switches its own and switches back
    // below. That is process-wide: no other thread may depend on relative paths meanwhile.
    fs::current_path(cwd);
    Sample sample;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // Taken right after wait4 returns, so it covers spawn, run and reaping. A non-zero exit
        // keeps this time but leaves the memory at -1.
        sample.shown_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            sample.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    return sample;
}

double own_peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Keeps its defaults, -1 and 0, when the fork fails or the command never reaches the exit stop.
struct ExitFootprint {
    double peak_mb = -1;
    std::size_t libraries = 0;
};

// Runs the command traced and reads, at the stop just before it exits, its own peak resident
// size and the shared libraries mapped into it.
ExitFootprint footprint_at_exit(const std::vector<std::string>& argv, const fs::path& cwd,
                                const std::vector<std::string>& env) {
    std::vector<char*> args, vars;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    ExitFootprint out;
    const pid_t pid = ::fork();
    if (pid < 0) return out;
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        // Changes only the child's directory, unlike run_to_exit. If this or the exec fails, the
        // child ends with 127, the first waitpid reaps it, and the loop below finds nothing to
        // wait for.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvpe(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    // The exec of a traced child stops it with SIGTRAP. The exit option can only be set while it
    // is stopped, so it is set here, before the child first runs on.
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped at exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    // Once the child has really exited the status is no longer a stop, which ends the loop with
    // the child already reaped.
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        // A ptrace event sits above the stop signal in the status: with SIGTRAP 5 and the exit
        // event 6, the shifted value is 0x605. At this stop the child's memory is still mapped, so
        // /proc can still describe it.
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream in(fmt::format("/proc/{}/status", pid));
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("VmHWM:", 0) == 0) out.peak_mb = std::stod(line.substr(6)) / 1024.0;
            }
            std::ifstream maps(fmt::format("/proc/{}/maps", pid));
            // One library has several mappings, each on a line of its own; the set counts its path
            // once.
            std::set<std::string> libraries;
            while (std::getline(maps, line)) {
                const auto slash = line.find('/');
                // Anonymous memory, the heap and the stack have no path, so their lines hold no
                // slash.
                if (slash == std::string::npos) continue;
                const std::string file = line.substr(slash);
                // Searching for ".so" anywhere also takes in versioned names such as libc.so.6.
                if (file.find(".so") != std::string::npos) libraries.insert(file);
            }
            out.libraries = libraries.size();
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            // Skips the resume below, which would otherwise act on a child already running and
            // pass it the SIGTRAP of the event.
            continue;
        }
        // Hand any other signal on.
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(WSTOPSIG(status))));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> launcher_shown, launcher_rss, hello_shown, hello_rss;
    for (int round = 0; round < rounds; ++round) {
        Sample launcher = run_once({ZV_LAUNCHER_BINARY}, false);
        Sample hello = run_once({ZV_QT_HELLO_BINARY}, true);
        std::printf("round %d: launcher %.3f s %.1f MB, bare Qt window %.3f s %.1f MB\n", round + 1,
                    launcher.shown_seconds, launcher.rss_mb, hello.shown_seconds, hello.rss_mb);
        launcher_shown.push_back(launcher.shown_seconds);
        launcher_rss.push_back(launcher.rss_mb);
        hello_shown.push_back(hello.shown_seconds);
        hello_rss.push_back(hello.rss_mb);
    }

    // The self-check in a home of its own, against curl printing its version.
    const fs::path smoke_root = fs::canonical(zv::testing::make_temp_dir("zv-smoke-bench"));
    const fs::path smoke_program = smoke_root / "bin" / "zaruvavivediz";
    fs::create_directories(smoke_program.parent_path());
    fs::copy_file(ZV_LAUNCHER_BINARY, smoke_program);
    const fs::path smoke_home = smoke_root / "home";
    fs::create_directories(smoke_home);
    const std::vector<std::string> smoke_env = {
        "HOME=" + smoke_home.string(),
        "XDG_CONFIG_HOME=" + (smoke_home / ".config").string(),
        "XDG_DATA_HOME=" + (smoke_home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (smoke_home / ".cache").string(),
        "XDG_STATE_HOME=" + (smoke_home / ".local/state").string(),
        "PATH=/usr/bin:/bin"};
    std::vector<double> smoke_s, smoke_rss, curl_s, curl_rss;
    // An untimed run whose result is dropped, so the first timed one doesn't carry the cost of a
    // cold file cache or an empty home.
    run_to_exit({smoke_program.string(), "--smoke-test"}, smoke_root, smoke_env);  // warm
    for (int round = 0; round < rounds * 4; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Even rounds start with the self-check, odd ones with curl. With 5 rounds asked for,
            // each command runs 20 times.
            if ((k + round) % 2 == 0) {
                Sample s =
                    run_to_exit({smoke_program.string(), "--smoke-test"}, smoke_root, smoke_env);
                smoke_s.push_back(s.shown_seconds);
                smoke_rss.push_back(s.rss_mb);
            } else {
                Sample s = run_to_exit({"curl", "--version"}, smoke_root, smoke_env);
                curl_s.push_back(s.shown_seconds);
                curl_rss.push_back(s.rss_mb);
            }
        }
    }
    std::vector<double> smoke_peak, curl_peak;
    std::size_t smoke_libraries = 0, curl_libraries = 0;
    // Peaks are collected for a median, while the library counts are overwritten, so those of the
    // last run are printed.
    for (int round = 0; round < 3; ++round) {
        const ExitFootprint smoke =
            footprint_at_exit({smoke_program.string(), "--smoke-test"}, smoke_root, smoke_env);
        const ExitFootprint curl = footprint_at_exit({"curl", "--version"}, smoke_root, smoke_env);
        smoke_peak.push_back(smoke.peak_mb);
        curl_peak.push_back(curl.peak_mb);
        smoke_libraries = smoke.libraries;
        curl_libraries = curl.libraries;
    }
    // Only now, as the timed and the traced runs both use the program copy and the home in this
    // folder.
    fs::remove_all(smoke_root);
    using zv::bench::median;
    const double ls = median(launcher_shown), hs = median(hello_shown);
    const double lr = median(launcher_rss), hr = median(hello_rss);
    std::printf(
        "median spawn to window shown: launcher %.3f s, bare Qt window %.3f s, ratio %.2f"
        " (target <= 0.5 s)\n",
        ls, hs, ls / hs);
    std::printf(
        "median idle RSS: launcher %.1f MB, bare Qt window %.1f MB, ratio %.2f"
        " (target <= 120 MB)\n",
        lr, hr, lr / hr);
    // Kept in seconds for the ratio and multiplied by 1000 only for printing.
    const double ss = median(smoke_s), cs = median(curl_s);
    std::printf(
        "median spawn to exit (%d interleaved runs each): --smoke-test %.1f ms, curl --version "
        "%.1f ms, ratio %.2f\n",
        rounds * 4, ss * 1000, cs * 1000, ss / cs);
    std::printf(
        "median peak RSS: --smoke-test %.1f MB, curl --version %.1f MB (this benchmark's own "
        "peak %.1f MB)\n",
        median(smoke_rss), median(curl_rss), own_peak_mb());
    std::printf(
        "at exit, the child's own: --smoke-test peak %.1f MB and %zu shared libraries mapped, "
        "curl --version peak %.1f MB and %zu\n",
        median(smoke_peak), smoke_libraries, median(curl_peak), curl_libraries);
    return 0;
}
