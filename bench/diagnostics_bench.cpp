// The launch diagnostics over logs made to stall them, beside `grep -c` over the same files,
// interleaved round by round; medians and their ratio are printed.
// 1. A 4 MiB log of long lines full of near-miss phrases, read as an artifact and analysed by
//    the twelve rules, as the launch monitor does after a failed start; a second row adds one real
//    missing-dependency line half-way through.
// 2. Adversarial shapes at 1, 4 and 16 MiB: one huge line that an expression could rescan from
//    every position, long lines that end in a carriage return and the closing phrase, or a
//    flood of requirement lines (one of them naming a distinct missing mod per line); the text
//    is analysed whole (the artifact reader would cut it to 4 MiB). Linear time shows as a
//    ratio that stays flat with size.
// 3. The masking of a report's log at 1 and 2 MiB, well-formed and with one malformed byte,
//    beside `grep -c` over the same file.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "launcher/application/foundation/redaction.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 9;

zv::Environment tool_env() {
    zv::Environment env;
    if (const char* path = ::getenv("PATH")) env["PATH"] = path;
    return env;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// `grep -c literal file`, its output read to the end: with its output on /dev/null GNU grep
// stops at the first match, -c or not, and the anchor would read next to nothing.
zv::ProcessCommand grep_count(const char* literal, const fs::path& file) {
    zv::ProcessCommand grep;
    grep.argv = {"grep", "-c", literal, file.string()};
    grep.env = tool_env();
    grep.output = zv::OutputMode::capture;
    return grep;
}

struct Figures {
    double ours = 0;  // median ms
    double grep = 0;
    std::string primary;
};

// The analysis of the file (read by `read`) and `grep -c literal` over it, interleaved.
Figures compare(const fs::path& file, const char* literal, int rounds,
                const std::function<zv::DiagnosticArtifact(const fs::path&)>& read) {
    const zv::ProcessCommand grep = grep_count(literal, file);

    Figures figures;
    auto analyse = [&] {
        // A new thread each time, so nothing one round prepared helps the next.
        std::thread worker([&] {
            zv::DiagnosticCase c;
            c.artifacts.push_back(read(file));
            figures.primary = zv::analyze_launch_failure(c).primary.id;
        });
        worker.join();
    };
    analyse();  // warm: the page cache holds the file, the patterns are compiled
    zv::run_process(grep);

    std::vector<double> ours, anchor;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(timed_ms(analyse));
        anchor.push_back(timed_ms([&] { zv::run_process(grep); }));
    }
    figures.ours = median(ours);
    figures.grep = median(anchor);
    return figures;
}

struct Shape {
    const char* name;
    const char* grep_literal;
    std::function<std::string(std::size_t)> make;
    std::vector<std::size_t> mib = {1, 4, 16};
};

// `piece` repeated on one line to `bytes`, then `tail`.
std::string one_line_of(const std::string& piece, std::size_t bytes, const std::string& tail) {
    std::string text;
    text.reserve(bytes + tail.size() + piece.size());
    while (text.size() < bytes) text += piece;
    return text + tail;
}

const Shape SHAPES[] = {
    {"mod 'a' ( line, then a not-installed requirement", "requires",
     [](std::size_t bytes) {
         return one_line_of("mod 'a' (", bytes,
                            " requires x\nMod 'A' (a) requires version 2 of mod 'B' (b), but only "
                            "1 is present\nCurrently, b is not installed.\n");
     }},
    {"x requires line, then which is missing!", "requires",
     [](std::size_t bytes) {
         return one_line_of("x requires ", bytes,
                            "which is missing!\nLib requires dep which is missing!\n");
     }},
    {"mod mN requires dN lines, one not installed", "requires",
     [](std::size_t bytes) {
         std::string text;
         text.reserve(bytes + 64);
         for (std::size_t i = 0; text.size() < bytes; ++i) {
             text += "mod m" + std::to_string(i) + " requires d" + std::to_string(i) + "\n";
         }
         return text + "Currently, zzz is not installed\n";
     }},
    {"60 KiB x requires lines, CR, which is missing!", "requires",
     [](std::size_t bytes) {
         const std::string line = one_line_of("x requires ", 60 * 1024, "\rwhich is missing!\n");
         std::string text;
         text.reserve(bytes + line.size());
         while (text.size() < bytes) text += line;
         return text;
     }},
    {"Mod aN requires bN, which is missing! lines", "requires",
     [](std::size_t bytes) {
         std::string text;
         text.reserve(bytes + 64);
         for (std::size_t i = 0; text.size() < bytes; ++i) {
             text += "Mod a" + std::to_string(i) + " requires b" + std::to_string(i) +
                     ", which is missing!\n";
         }
         return text;
     }},
    {"Mod ID near-miss line, then a NeoForge line", "actual version",
     [](std::size_t bytes) {
         return one_line_of("Mod ID: 'a', Requested by: 'b', ", bytes,
                            "\nMissing or unsupported mandatory dependencies:\n\tMod ID: "
                            "'geckolib', Requested by: 'examplemod', Expected range: '[4.4,)', "
                            "Actual version: '[MISSING]'\n");
     }},
};

constexpr int SHAPE_ROUNDS = 5;

void adversarial_shapes(const fs::path& root) {
    std::printf("\n%-50s %6s %12s %10s %8s  %s\n", "shape", "MiB", "ours ms", "grep ms", "ratio",
                "primary finding");
    auto whole = [](const fs::path& file) {
        return zv::DiagnosticArtifact{zv::testing::read_text(file), true};
    };
    for (const auto& shape : SHAPES) {
        for (std::size_t mib : shape.mib) {
            fs::path file = zv::testing::write_file(root / "shape.log", shape.make(mib << 20));
            Figures f = compare(file, shape.grep_literal, SHAPE_ROUNDS, whole);
            std::printf("%-50s %6zu %12.1f %10.1f %8.1f  %s\n", shape.name, mib, f.ours, f.grep,
                        f.ours / f.grep, f.primary.c_str());
        }
    }
}

// A launcher log with a launch command line every few lines; `malformed` puts one byte that is
// no UTF-8 near its start.
std::string report_log(std::size_t bytes, bool malformed) {
    std::string text;
    text.reserve(bytes + 256);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += "[12:00:00] [main/INFO]: Preparing the game files, step " + std::to_string(i) +
                " of many; nothing to mask on this line\n";
        if (i % 8 == 0) {
            text += "[12:00:00] [main/INFO]: java -Xmx4G --username Player --accessToken tok" +
                    std::to_string(i) + " --version 1.21 /home/anna/.minecraft\n";
        }
    }
    if (malformed) text[40] = '\x8b';
    return text;
}

// Few rounds: a quadratic masking takes a minute a round at these sizes.
constexpr int MASKING_ROUNDS = 3;

void masking(const fs::path& root) {
    std::printf("\n%-50s %6s %12s %10s %8s\n", "masking a report log", "MiB", "ours ms", "grep ms",
                "ratio");
    const zv::Redactor redactor("/home/anna");
    for (bool malformed : {false, true}) {
        for (std::size_t mib : {1, 2}) {
            const std::string text = report_log(mib << 20, malformed);
            fs::path file = zv::testing::write_file(root / "report.log", text);
            const zv::ProcessCommand grep = grep_count("accessToken", file);
            std::size_t masked_length = 0;
            zv::run_process(grep);  // warm: the page cache holds the file
            std::vector<double> ours, anchor;
            for (int round = 0; round < MASKING_ROUNDS; ++round) {
                ours.push_back(timed_ms([&] { masked_length = redactor.redact(text).size(); }));
                anchor.push_back(timed_ms([&] { zv::run_process(grep); }));
            }
            double o = median(ours);
            double g = median(anchor);
            std::printf("%-50s %6zu %12.1f %10.1f %8.1f  (%zu bytes out)\n",
                        malformed ? "one malformed byte" : "well-formed", mib, o, g, o / g,
                        masked_length);
        }
    }
}

}  // namespace

int main() {
    fs::path root = zv::testing::make_temp_dir("zv-diagnostics-bench");
    struct Row {
        const char* name;
        fs::path file;
    };
    const Row rows[] = {
        {"near misses only",
         zv::testing::write_file(root / "latest.log", near_miss_log(zv::MAX_ARTIFACT_BYTES))},
        {"with one finding",
         zv::testing::write_file(root / "finding.log", log_with_finding(zv::MAX_ARTIFACT_BYTES))},
    };
    for (const Row& row : rows) {
        Figures f = compare(row.file, "requires", ROUNDS,
                            [](const fs::path& path) { return zv::read_artifact(path); });
        std::printf("%s: %zu bytes, primary finding %s\n", row.name,
                    static_cast<std::size_t>(fs::file_size(row.file)), f.primary.c_str());
        std::printf("  analyze_launch_failure (read + rules): median %.1f ms over %d rounds\n",
                    f.ours, ROUNDS);
        std::printf("  grep -c anchor:                        median %.1f ms\n", f.grep);
        std::printf("  ratio analyze/grep: %.2f\n", f.ours / f.grep);
    }
    adversarial_shapes(root);
    masking(root);
    fs::remove_all(root);
    return 0;
}
