// The launch diagnostics over a 4 MiB log of long lines full of near-miss phrases: the file
// read as an artifact and analysed by the twelve rules, as the launch monitor does after a
// failed start. A second row is the same log with one real missing-dependency line in its
// middle. Beside each `grep -c` over the same file, interleaved round by round; medians and
// their ratio are printed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bench/bench_support.h"
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 9;

zv::Environment tool_env() {
    zv::Environment env;
    if (const char* path = ::getenv("PATH")) env["PATH"] = path;
    return env;
}

template <class Fn>
double timed_ms(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Lines that come close to every rule without completing one.
std::string near_miss_log(std::size_t bytes) {
    const char* pieces[] = {
        "[main/INFO]: Mod 'Some Mod' (some_mod) 1.0.0 requires version 2.0 of mod 'Lib' (lib) ",
        "at net/minecraftforge/fml/ModLoader.load NoClassDefFoundError: net/minecraftforge/x ",
        "at sun.nio.ch.SocketChannelImpl.read client java.nio.channels.Channels missing ",
        "at net.minecraft.client.renderer.GameRenderer.render RendererMixin NoSuchMethodError ",
        "loaded lwjgl-opengl-3.3.jar failureaccess-1.0.jar has no mods.toml file ",
        "Требует модуль: клієнт каналы mod spares nothing; currently, nothing else ",
        "Mod ID: 'lib', Requested by: 'some_mod', Expected range: '[1,)', Actual version: '1.0' ",
        "Some Text requires more ",
    };
    std::string log;
    log.reserve(bytes + 4096);
    std::size_t line = 0;
    while (log.size() < bytes) {
        std::string text = "[12:00:00] [Render thread/WARN]: ";
        while (text.size() < 2000) text += pieces[(line + text.size()) % std::size(pieces)];
        log += text;
        log += '\n';
        ++line;
    }
    log.resize(bytes);
    return log;
}

// The near-miss log with one line the rules must find, half-way through.
std::string log_with_finding(std::size_t bytes) {
    std::string log = near_miss_log(bytes);
    const std::string line =
        "\n[12:00:00] [main/ERROR]: Mod examplemod requires cloth-config 11.0 or later, which is "
        "missing!\n";
    log.replace(log.find('\n', bytes / 2), line.size(), line);
    return log;
}

struct Row {
    Row(const char* name_, fs::path file_) : name(name_), file(std::move(file_)) {}
    const char* name;
    fs::path file;
    std::string primary;
    std::vector<double> ours, anchor;
};

}  // namespace

int main() {
    fs::path root = zv::testing::make_temp_dir("zv-diagnostics-bench");
    Row rows[] = {
        {"near misses only",
         zv::testing::write_file(root / "latest.log", near_miss_log(zv::MAX_ARTIFACT_BYTES))},
        {"with one finding",
         zv::testing::write_file(root / "finding.log", log_with_finding(zv::MAX_ARTIFACT_BYTES))},
    };
    for (Row& row : rows) {
        zv::ProcessCommand grep;
        grep.argv = {"grep", "-c", "requires", row.file.string()};
        grep.env = tool_env();
        grep.output = zv::OutputMode::discard;
        auto analyse = [&] {
            // A new thread each time, so nothing one round prepared helps the next.
            std::thread worker([&] {
                zv::DiagnosticCase c;
                c.artifacts.push_back(zv::read_artifact(row.file));
                row.primary = zv::analyze_launch_failure(c).primary.id;
            });
            worker.join();
        };
        analyse();  // warm: the page cache holds the file, the patterns are compiled
        zv::run_process(grep);
        for (int round = 0; round < ROUNDS; ++round) {
            row.ours.push_back(timed_ms(analyse));
            row.anchor.push_back(timed_ms([&] { zv::run_process(grep); }));
        }
    }
    for (const Row& row : rows) {
        const double a = zv::bench::median(row.ours);
        const double b = zv::bench::median(row.anchor);
        std::printf("%s: %zu bytes, primary finding '%s'\n", row.name,
                    static_cast<std::size_t>(fs::file_size(row.file)), row.primary.c_str());
        std::printf("  analyze_launch_failure (read + rules): median %.1f ms over %d rounds\n", a,
                    ROUNDS);
        std::printf("  grep -c anchor:                        median %.1f ms\n", b);
        std::printf("  ratio analyze/grep: %.2f\n", a / b);
    }
    fs::remove_all(root);
    return 0;
}
