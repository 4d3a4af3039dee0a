// Start-up of the real program against a bare Qt window, both offscreen and interleaved:
// spawn to "Launcher window shown", and the resident memory once idle. Every outside address
// of the launcher points at a closed port of 127.0.0.1.
//
//   startup_bench [rounds]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
    double shown_seconds = -1;
    double rss_mb = -1;
};

bool file_has(const fs::path& root, const std::string& line) {
    std::error_code ec;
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

double rss_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

Sample run_once(const std::vector<std::string>& argv, bool with_shown_file) {
    const fs::path root = fs::canonical(zv::testing::make_temp_dir("zv-startup-bench"));
    const fs::path home = root / "home";
    fs::create_directories(home);
    std::string endpoints = "{";
    for (const char* field :
         {"version_manifest", "resources", "libraries", "java_runtime_index", "fabric_meta",
          "fabric_maven", "quilt_meta", "quilt_maven", "forge_files", "forge_maven",
          "neoforge_maven", "modrinth_api", "curseforge_api", "microsoft_login", "xbox_user_auth",
          "xbox_xsts", "minecraft_services", "didezuvivo_service", "report_service"}) {
        endpoints += fmt::format("\"{}\": \"http://127.0.0.1:9\", ", field);
    }
    endpoints +=
        "\"release_api\": \"https://127.0.0.1:9\", \"probe_host\": \"127.0.0.1\", \"probe_port\": "
        "9}";
    zv::testing::write_file(root / "endpoints.json", endpoints);

    zv::ProcessCommand command;
    command.argv = argv;
    // Copied out of the source tree, so the program runs with a home of its own and not as a
    // development run keeping its data in the tree.
    const fs::path program = root / "bin" / fs::path(argv[0]).filename();
    fs::create_directories(program.parent_path());
    fs::copy_file(argv[0], program);
    command.argv[0] = program.string();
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
    while (Clock::now() - start < std::chrono::seconds(30) && !child.poll()) {
        if (file_has(root, "Launcher window shown")) {
            sample.shown_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (sample.shown_seconds >= 0) {
        // Idle: the start-up work (release check, probe) has had its turn.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        sample.rss_mb = rss_mb(child.pid());
    }
    child.kill(SIGKILL);
    child.wait();
    fs::remove_all(root);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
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
    return 0;
}
