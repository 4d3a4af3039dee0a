#pragma once

#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// The log lines written anywhere under the folder.
inline std::string logs_under(const std::filesystem::path& root) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec)) {
        if (it->is_regular_file() && it->path().filename().string().rfind("app.log", 0) == 0) {
            text += read_text(it->path());
        }
    }
    return text;
}

// Every outside address of the program on a closed port of 127.0.0.1, so a run of the real
// binary never leaves the machine; `served` replaces some of them by the fakes of a test.
inline std::filesystem::path write_loopback_endpoints(const std::filesystem::path& root,
                                                      const nlohmann::json& served = {}) {
    nlohmann::json endpoints = {
        {"release_api", "https://127.0.0.1:9"},
        {"probe_host", "127.0.0.1"},
        {"probe_port", 9},
        {"avatar_bases", {"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"}}};
    for (const char* field : {"version_manifest",   "resources",          "libraries",
                              "java_runtime_index", "fabric_meta",        "fabric_maven",
                              "quilt_meta",         "quilt_maven",        "forge_files",
                              "forge_maven",        "neoforge_maven",     "modrinth_api",
                              "curseforge_api",     "microsoft_login",    "xbox_user_auth",
                              "xbox_xsts",          "minecraft_services", "microsoft_device_login",
                              "didezuvivo_service", "report_service",     "support_chat_url",
                              "modrinth_site"}) {
        endpoints[field] = "http://127.0.0.1:9";
    }
    if (served.is_object()) endpoints.update(served);
    return write_file(root / "endpoints.json", endpoints.dump());
}

// The program run offscreen from `root`, with `home` and the XDG folders there, every service
// on 127.0.0.1 and its output in root/output.txt.
inline ProcessCommand isolated_command(const std::filesystem::path& program,
                                       const std::filesystem::path& root,
                                       const std::filesystem::path& home) {
    ProcessCommand command;
    command.argv = {program.string()};
    command.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local/share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"XDG_STATE_HOME", (home / ".local/state").string()},
                   {"XDG_RUNTIME_DIR", root.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"ZARUVAVIVEDIZ_ENDPOINTS", write_loopback_endpoints(root).string()}};
    command.cwd = root;
    command.output = OutputMode::append_to_file;
    command.output_file = root / "output.txt";
    return command;
}

// Waits until the program under `root` logs its shown window, or ends, or a minute passes (a
// hang guard, not a timing check: the line usually comes within a second).
inline bool wait_for_window(ChildProcess& child, const std::filesystem::path& root) {
    for (int i = 0; i < 1200; ++i) {
        if (child.poll()) return false;
        if (logs_under(root).find("Launcher window shown") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The real program copied into a fresh folder with a home of its own.
struct BinaryRun {
    BinaryRun() {
        root = std::filesystem::canonical(make_temp_dir("zv-binary"));
        program = root / "bin" / "zaruvavivediz";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(ZV_LAUNCHER_BINARY, program);
        home = root / "home";
        std::filesystem::create_directories(home);
        command = isolated_command(program, root, home);
    }
    ~BinaryRun() { std::filesystem::remove_all(root); }
    BinaryRun(const BinaryRun&) = delete;
    BinaryRun& operator=(const BinaryRun&) = delete;

    // Runs to its end (a hang guard kills it after a minute).
    int run() {
        ChildProcess child = ChildProcess::start(command);
        auto status = child.wait_for(std::chrono::seconds(60));
        if (!status) {
            child.kill(9);
            child.wait();
            return -1;
        }
        return *status;
    }
    std::string output() const { return read_text(root / "output.txt"); }
    // Starts the program, waits for its window (wait_for_window) and ends it: true when the
    // window showed and the program was still running then.
    bool shows_window() {
        ChildProcess child = ChildProcess::start(command);
        const bool shown = wait_for_window(child, root);
        const bool running = !child.poll().has_value();
        if (running) child.kill(15);
        child.wait();
        return shown && running;
    }

    std::filesystem::path root;
    std::filesystem::path program;
    std::filesystem::path home;
    ProcessCommand command;
};

}  // namespace zv::testing
