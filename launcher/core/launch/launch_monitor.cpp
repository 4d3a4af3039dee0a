/*
 * Watches a started game and turns a bad end into log entries and a crash warning.
 * monitor_launch_process waits for the process and judges how it ended; for a failure,
 * handle_failure finds the files, logs their last lines and fills the LaunchCrashReport that
 * show_launch_crash_alert works from. Whatever happens on the way, releasing the process is tried
 * last. The calling thread is blocked until the game ends and the failure is handled.
 */
#include "launcher/core/launch/launch_monitor.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "launcher/application/foundation/redaction.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/game_evidence.h"
#include "launcher/core/launch/launch_crash_alert.h"
#include "launcher/core/launch/launch_monitor_host.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

// The last lines of a file without reading all of a large one; "" for a missing file.
std::string tail_of(const fs::path& path) {
    // Reads blocks from the end of the file, each larger than the last, until one holds enough
    // lines. A read error comes back as text in place of the tail, so the other files are still
    // logged.
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::system_error(errno, std::generic_category(), "cannot open");
        in.seekg(0, std::ios::end);
        // Taken once, so lines the file gains during the reading are left out.
        auto size = static_cast<std::size_t>(in.tellg());
        std::size_t chunk = 64 * 1024;
        std::string bytes;
        while (true) {
            // Each round reads again from further back: 64 KiB, then 256 KiB, then 1 MiB. A file
            // of 100 KiB is read whole in the second round.
            std::size_t take = std::min(size, chunk);
            bytes.assign(take, '\0');
            in.seekg(static_cast<std::streamoff>(size - take));
            in.read(bytes.data(), static_cast<std::streamsize>(take));
            if (!in) throw std::system_error(errno, std::generic_category(), "read failed");
            std::size_t breaks = std::count(bytes.begin(), bytes.end(), '\n');
            // One line break more than the wanted lines is needed, because a block usually starts
            // in the middle of a line and that cut line must not be kept. A character split at the
            // start of the block goes with it.
            if (take == size || breaks > static_cast<std::size_t>(LOG_TAIL_LINES)) break;
            chunk *= 4;
        }
        std::string text = decode_utf8_replacing(bytes);
        std::vector<std::string_view> lines;
        std::string_view view = text;
        // The final line break closes the last line; left in, it would count as an empty line of
        // its own.
        if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
        std::size_t end = view.size();
        while (lines.size() < static_cast<std::size_t>(LOG_TAIL_LINES)) {
            // Searches backwards from just before `end`. For "a\nb\nc" it finds "c", then "b", and
            // then no further break, so the rest, "a", is the last one taken. The test for zero
            // keeps `end - 1` from wrapping when the text starts with a line break.
            std::size_t start = view.rfind('\n', end == 0 ? 0 : end - 1);
            if (end == 0 || start == std::string_view::npos) {
                lines.push_back(view.substr(0, end));
                break;
            }
            lines.push_back(view.substr(start + 1, end - start - 1));
            end = start;
        }
        std::string joined;
        // The lines were collected last to first, so they are joined in reverse to restore the
        // file's order.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!joined.empty()) joined += '\n';
            joined.append(it->data(), it->size());
        }
        return trim_blanks(joined);
    } catch (const std::exception& e) {
        return "Unable to read " + path.string() + ": " + exception_text(e);
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Catches links and different spellings of one existing file. Where it gives no match, the
    // resolved paths are compared.
    if (fs::equivalent(a, b, error)) return true;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error) && !error;
}

// The named fields tell which kind each file is; `paths` is the same set with repeated files left
// out.
struct FailureFiles {
    std::optional<fs::path> crash_report;
    std::optional<fs::path> hs_err;
    std::optional<fs::path> game_log;
    std::optional<fs::path> launch_log;
    std::vector<fs::path> paths;  // crash report, game log, launch log, JVM error log
};

FailureFiles find_failure_files(const LaunchMonitorInput& input, std::optional<double> started) {
    FailureFiles files;
    files.crash_report = newest_crash_report(input.game_dir, started);
    files.hs_err = newest_hs_err_log(input.game_dir, started);
    files.game_log = fresh_file(input.game_dir / "logs" / "latest.log", started);
    if (input.diagnostics_log) files.launch_log = fresh_file(*input.diagnostics_log, started);
    // The order matters: handle_failure takes the first path as the best one, so a crash report
    // comes before the logs. A launch log that is the same file as the game log is listed once.
    for (const auto* candidate :
         {&files.crash_report, &files.game_log, &files.launch_log, &files.hs_err}) {
        if (!*candidate) continue;
        bool seen = std::any_of(files.paths.begin(), files.paths.end(),
                                [&](const fs::path& p) { return same_file(p, **candidate); });
        if (!seen) files.paths.push_back(**candidate);
    }
    return files;
}

void log_tails(const FailureFiles& files, const std::string& access_token) {
    Redactor redactor{fs::path()};  // credentials only: the local log keeps its paths
    // An offline profile's token is the word "offline": nothing to hide, and masking the
    // word would garble the logs.
    if (access_token != "offline") redactor.add_secret(access_token);
    // Pointers into `files`, so no path is copied; files that were not found are skipped in the
    // loop.
    const std::pair<const std::optional<fs::path>*, const char*> tails[] = {
        {&files.crash_report, "Minecraft crash report"},
        {&files.hs_err, "Minecraft hs_err log"},
        {&files.game_log, "Minecraft latest.log"},
        {&files.launch_log, "ZaruvAvivediz launch diagnostics"},
    };
    for (const auto& [path, label] : tails) {
        if (!*path) continue;
        std::string tail = tail_of(**path);
        // The tail is redacted before it is logged, and an empty one gets no entry.
        if (!tail.empty()) Logger::error(std::string(label) + " tail:\n" + redactor.redact(tail));
    }
}

void handle_failure(const std::shared_ptr<LaunchMonitorHost>& host, const LaunchMonitorInput& input,
                    const std::string& context, pid_t pid, int exit_code, double elapsed) {
    // Seconds as a number, the form the file searches and the analysis take. It stays empty when
    // the start time is not known.
    std::optional<double> started;
    if (input.launch_started_at) {
        started =
            std::chrono::duration<double>(input.launch_started_at->time_since_epoch()).count();
    }
    FailureFiles files = find_failure_files(input, started);
    Logger::error(
        fmt::format("Minecraft exited {}: pid={} exit_code={} loader={} mc={} elapsed={:.1f}s",
                    context, pid, exit_code, input.loader_id, input.mc_ver, elapsed));
    log_tails(files, input.access_token);

    LaunchCrashReport report;
    report.game_dir = input.game_dir;
    // With no file found, the game directory is what the warning names and its button opens.
    report.best_path = files.paths.empty() ? input.game_dir : files.paths.front();
    report.hs_err_log = files.hs_err;
    report.diagnostic_paths = files.paths;
    report.loader_id = input.loader_id;
    report.mc_ver = input.mc_ver;
    report.version = input.version;
    report.launch_started_at = started;
    report.system_java = input.system_java;
    report.java_version = input.java_version;
    report.system_java_older = input.system_java_older;
    show_launch_crash_alert(host, report);
}

}  // namespace

void monitor_launch_process(const std::shared_ptr<LaunchMonitorHost>& host,
                            LaunchMonitorInput input) {
    try {
        if (!input.process) throw StateError("The launch monitor was given no process.");
        // The caller may supply its own clock and sleep. The default clock is steady, so a change
        // of the system time during play does not distort the elapsed time.
        auto clock = input.monotonic_clock;
        if (!clock) {
            clock = [] {
                return std::chrono::duration<double>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            };
        }
        // Taken before the first wait, so the elapsed time includes it. It counts from the start
        // of the monitoring.
        double watched_from = clock();
        if (input.sleep) {
            input.sleep(EARLY_EXIT_SECONDS);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(EARLY_EXIT_SECONDS));
        }
        pid_t pid = input.process->pid();
        std::string context;
        int exit_code = 0;
        // A process already gone after the first wait counts as failed even with exit code 0,
        // since `context` is set without looking at the code. Later on, only a non-zero code is a
        // failure.
        if (auto code = input.process->poll()) {
            exit_code = *code;
            context = "shortly after start";
        } else {
            exit_code = input.process->wait();
            if (exit_code == 0) {
                Logger::info(
                    fmt::format("Minecraft process exited normally: pid={} loader={} mc={}", pid,
                                input.loader_id, input.mc_ver));
            } else {
                context = "with a non-zero exit code";
            }
        }
        // An empty context means a normal exit, so there is nothing to diagnose.
        if (!context.empty()) {
            handle_failure(host, input, context, pid, exit_code, clock() - watched_from);
        }
    } catch (...) {
        Logger::error("Launch diagnostics monitor failed: " +
                      exception_text(std::current_exception()));
    }
    // In a try of its own, so the process is released even when the monitoring above failed. After
    // a failed game this comes only once handle_failure is done.
    try {
        Game::release_process(input.launch_key, input.process);
    } catch (...) {
        Logger::error("Launch diagnostics monitor failed: " +
                      exception_text(std::current_exception()));
    }
}

}  // namespace zv
