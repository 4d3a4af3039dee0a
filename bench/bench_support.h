#pragma once
// What the benchmarks share: medians, timing, anchors spread over every core, and nginx on
// loopback. Header only: each benchmark is one program.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"

namespace zv::bench {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double seconds_of(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void fsync_path(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::fprintf(stderr, "fsync %s failed\n", path.c_str());
    if (fd >= 0) ::close(fd);
}

// Syncs the files on as many threads as the file journal uses, so an anchor with the same
// fsyncs also uses the same cores.
inline void fsync_files(const std::vector<std::filesystem::path>& files) {
    const std::size_t threads = std::min<std::size_t>(16, 1 + files.size() / 16);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < files.size(); i += threads) fsync_path(files[i]);
        });
    for (auto& worker : workers) worker.join();
}

// As the file journal orders a phase's folder syncs: a folder in `made` before its parent, all
// others at once, on as many threads as it uses.
inline void fsync_folders(const std::set<std::filesystem::path>& folders,
                          const std::set<std::filesystem::path>& made) {
    std::map<std::filesystem::path, std::size_t> round;
    for (const auto& folder : folders) round.emplace(folder, 0);
    std::vector<std::filesystem::path> deepest_first(made.begin(), made.end());
    std::stable_sort(deepest_first.begin(), deepest_first.end(), [](const auto& a, const auto& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& folder : deepest_first) {
        auto own = round.find(folder);
        auto parent = round.find(folder.parent_path());
        if (own != round.end() && parent != round.end())
            parent->second = std::max(parent->second, own->second + 1);
    }
    std::map<std::size_t, std::vector<std::filesystem::path>> rounds;
    for (const auto& [folder, at] : round) rounds[at].push_back(folder);
    for (const auto& [at, list] : rounds) fsync_files(list);
}

// The text of a ZARUVAVIVEDIZ_ENDPOINTS file that aims every outside address of the real
// program at a closed port of 127.0.0.1.
inline std::string closed_endpoints_text() {
    std::string text = "{";
    for (const char* field :
         {"version_manifest", "resources", "libraries", "java_runtime_index", "fabric_meta",
          "fabric_maven", "quilt_meta", "quilt_maven", "forge_files", "forge_maven",
          "neoforge_maven", "modrinth_api", "curseforge_api", "microsoft_login", "xbox_user_auth",
          "xbox_xsts", "minecraft_services", "didezuvivo_service", "report_service"}) {
        text += "\"";
        text += field;
        text += "\": \"http://127.0.0.1:9\", ";
    }
    text +=
        "\"release_api\": \"https://127.0.0.1:9\", \"probe_host\": \"127.0.0.1\", "
        "\"probe_port\": 9}";
    return text;
}

inline unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// `prefix operand...` spread over one process per core by `xargs -P`: the operands go into a
// list file in `work`, each process taking an equal share, so the anchor uses the cores the
// program uses.
inline ProcessCommand spread_over_cores(const std::vector<std::string>& prefix,
                                        const std::vector<std::string>& operands,
                                        const std::filesystem::path& work,
                                        const std::string& name = "operands") {
    const std::filesystem::path list = work / (name + ".list");
    {
        std::ofstream out(list);
        for (const auto& operand : operands) out << operand << '\n';
    }
    const std::size_t per_process =
        std::max<std::size_t>(1, (operands.size() + cores() - 1) / cores());
    ProcessCommand command;
    command.argv = {"xargs",
                    "-a",
                    list.string(),
                    "-d",
                    "\n",
                    "-P",
                    std::to_string(cores()),
                    "-n",
                    std::to_string(per_process)};
    command.argv.insert(command.argv.end(), prefix.begin(), prefix.end());
    command.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
    // The digest tools read every byte whatever their output; GNU grep, with its output on
    // /dev/null, stops at the first match and would need a drained output here.
    command.output = OutputMode::discard;
    return command;
}

// A checklist ("digest  path" lines) cut into one file per core, for `sha1sum -c` and the
// like spread by spread_over_cores with the answer as operands.
inline std::vector<std::string> split_checklist(const std::vector<std::string>& lines,
                                                const std::filesystem::path& work,
                                                const std::string& name) {
    std::vector<std::string> parts;
    const unsigned n = cores();
    std::vector<std::ofstream> outs;
    for (unsigned i = 0; i < n; ++i) {
        parts.push_back((work / (name + "." + std::to_string(i))).string());
        outs.emplace_back(parts.back());
    }
    for (std::size_t i = 0; i < lines.size(); ++i) outs[i % n] << lines[i] << '\n';
    return parts;
}

inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool loopback_answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// nginx serving `docroot` on 127.0.0.1 (installed by .tools/bootstrap); its files live in
// `work`. Stopped when destroyed.
class Nginx {
public:
    Nginx(const std::filesystem::path& work, const std::filesystem::path& docroot)
        : _port(free_loopback_port()) {
        const std::filesystem::path conf = work / "nginx.conf";
        std::filesystem::create_directories(work / "tmp");
        {
            std::ofstream out(conf);
            out << "daemon off;\nmaster_process on;\nworker_processes 2;\nuser root;\n"
                << "pid " << (work / "nginx.pid").string() << ";\n"
                << "error_log " << (work / "error.log").string() << " warn;\n"
                << "events { worker_connections 1024; }\n"
                << "http {\n  access_log off;\n  sendfile on;\n  tcp_nodelay on;\n"
                << "  keepalive_requests 100000;\n"
                << "  client_body_temp_path " << (work / "tmp").string() << ";\n"
                << "  server { listen 127.0.0.1:" << _port << "; root " << docroot.string()
                << "; }\n}\n";
        }
        ProcessCommand command;
        command.argv = {"/usr/sbin/nginx", "-p", work.string(), "-c", conf.string()};
        command.env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};
        command.output = OutputMode::discard;
        _process = ChildProcess::start(command);
        for (int i = 0; i < 500 && !loopback_answers(_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!loopback_answers(_port)) {
            _process.kill();
            throw std::runtime_error("nginx did not start (is it installed? see .tools/bootstrap)");
        }
    }
    ~Nginx() {
        _process.kill(15);
        _process.wait();
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    int _port;
    ChildProcess _process;
};

}  // namespace zv::bench
