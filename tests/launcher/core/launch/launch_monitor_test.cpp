/*
 * Runs the launch monitor against a small Java program that writes chosen files and exits with a
 * chosen code, then checks the warning, its buttons and report data, the repair marker and the
 * log. A typical test starts the game, replaces the monitor's sleep and clock so that the game
 * ends inside the start-up window, runs the monitor, and reads the alerts kept by a recording
 * renderer. Other tests hold the game open, use a host of fakes, or destroy the context while the
 * monitor is still waiting. The game must be registered before the monitor runs, because the tests
 * also check that its directory is released.
 */
#include "launcher/core/launch/launch_monitor.h"
#include "launcher/core/launch/launch_monitor_host.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_runtime.h"
#include "launcher/storage/config.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The fake game: waits for a go file (unless "-"), writes the (path, text) pairs it is given
// relative to its working directory, and exits with the given code.
const char* CRASHER = R"(import java.nio.file.*;
public class Crasher {
    public static void main(String[] a) throws Exception {
        if (!a[0].equals("-")) {
            Path go = Paths.get(a[0]);
            while (!Files.exists(go)) Thread.sleep(10);
        }
        for (int i = 2; i + 1 < a.length; i += 2) {
            Path p = Paths.get(a[i]);
            if (p.getParent() != null) Files.createDirectories(p.getParent());
            Files.write(p, a[i + 1].getBytes("UTF-8"));
        }
        System.exit(Integer.parseInt(a[1]));
    }
}
)";

// Compiles the jar on the first call and reuses it for the rest of the process, since running the
// compiler for each test would be slow. The process id in the name keeps test programs running
// side by side from overwriting each other's jar. The path object is never deleted, so the
// returned reference stays valid until exit.
const fs::path& crasher_jar() {
    static const fs::path* jar = [] {
        auto* path = new fs::path(fs::temp_directory_path() /
                                  ("zv-crasher-" + std::to_string(::getpid()) + ".jar"));
        std::ofstream(*path, std::ios::binary) << gamelib::testing::compile_jar(
            {{"Crasher.java", CRASHER}}, {"Crasher.class"}, "Crasher");
        return path;
    }();
    return *jar;
}

// The diagnosis takes both names from this text: the mod "Example Mod" and the missing dependency
// "fabric-api".
const char* MISSING_DEPENDENCY_REPORT =
    "---- Minecraft Crash Report ----\n"
    "Mod 'Example Mod' (examplemod) 1.0.0 requires any version of mod fabric-api, which is "
    "missing!\n";

// Keeps what start() was given and the thread it ran on. The initial duplicate, profile and forced
// values are the opposite of what the repair test expects, so a field that start() did not set
// cannot pass by accident.
class RecordingRuntime final : public VersionRuntime {
public:
    void install(const std::shared_ptr<Version>&) override {}
    void sync_update(const std::shared_ptr<Version>&, bool, InstanceLease) override {}
    ActionResult start(const std::shared_ptr<Version>& version, bool allow_duplicate,
                       const std::optional<std::string>& profile_key) override {
        thread = std::this_thread::get_id();
        duplicate = allow_duplicate;
        profile = profile_key;
        forced = version->force_update();
        // Raised after the plain fields are written, so a thread that reads the new count from
        // this atomic also sees those fields.
        ++starts;
        return answer;
    }
    ActionResult answer{true, "Started again", std::nullopt};
    std::atomic<int> starts{0};
    std::thread::id thread;
    bool duplicate = true;
    std::optional<std::string> profile{"x"};
    bool forced = false;
};

// Holds one build, its directory and an app whose alerts are recorded. Tests chain the helpers in
// a fixed order: start_game, exit_within_window, monitor, then warnings. A test that needs the
// game to end later leaves out the second step and sets the sleep itself.
class LaunchMonitorTest : public ::testing::Test {
protected:
    LaunchMonitorTest() {
        // The registry is static, so a process left by an earlier test would otherwise still count
        // here.
        Game::reset_registry();
        app.feedback = std::make_shared<FeedbackService>();
        app.feedback->attach(nullptr, renderer);
        app.instance_operations = std::make_shared<InstanceOperationCoordinator>();
        game_dir = home.root() / "games" / "build";
        fs::create_directories(game_dir / "logs");
    }
    ~LaunchMonitorTest() override { Game::reset_registry(); }

    // Starts the fake game in the build's directory and registers it as the game launcher does.
    LaunchMonitorInput start_game(const std::string& go, int exit_code,
                                  const std::vector<std::string>& files) {
        LaunchMonitorInput input;
        // Taken before the process starts, so that whatever the game writes is newer than the
        // launch and is not passed over as stale.
        input.launch_started_at = std::chrono::system_clock::now();
        ProcessCommand command;
        // The program reads the go file as a[0] and the exit code as a[1]. The file pairs appended
        // next start at a[2], so files must hold an even number of strings: a path, then its text.
        command.argv = {gamelib::testing::real_java().string(), "-jar", crasher_jar().string(), go,
                        std::to_string(exit_code)};
        command.argv.insert(command.argv.end(), files.begin(), files.end());
        command.env = {{"PATH", "/usr/bin:/bin"}};
        // The relative names given in files, such as "crash-reports/a.txt", resolve against this
        // directory.
        command.cwd = game_dir;
        command.output = OutputMode::discard;
        input.process = std::make_shared<GameProcess>(ChildProcess::start(command));
        input.game_dir = game_dir;
        input.loader_id = "fabric-loader-0.15-1.20.1";
        input.mc_ver = "1.20.1";
        input.launch_key = Game::launch_key(game_dir);
        input.version = version;
        Game::register_process(input.launch_key, input.process);
        return input;
    }

    // The start-up window passes once the game has ended: an early exit.
    static void exit_within_window(LaunchMonitorInput& input,
                                   std::vector<double>* slept = nullptr) {
        // The lambda owns its own reference to the process, because input is later copied or moved
        // into the monitor and must not be captured by reference.
        auto process = input.process;
        input.sleep = [process, slept](double seconds) {
            if (slept) slept->push_back(seconds);
            // Waiting for the exit in place of sleeping makes the game end within the window
            // however slowly the JVM starts.
            process->wait();
        };
        // Each reading adds 0.75 to a counter shared by all copies of the input. Two readings in a
        // row give 100.75 and 101.5, so the elapsed time is 0.75 s, which the log prints as 0.8s.
        auto ticks = std::make_shared<double>(100.0);
        input.monotonic_clock = [ticks] { return *ticks += 0.75; };
    }

    // Runs the monitor on the calling thread, then lets the app finish its queued work, so that
    // the alerts are complete when a test reads them.
    void monitor(LaunchMonitorInput input) {
        monitor_launch_process(app, std::move(input));
        ASSERT_TRUE(app.wait_idle());
    }

    // Returns copies of the warnings shown since the test began, not just since the last run.
    // Tests that loop therefore take the count first and expect one more afterwards.
    std::vector<testing::AlertCall> warnings() const {
        std::vector<testing::AlertCall> out;
        for (const auto& call : renderer->calls()) {
            if (call.method == "alert" && call.is_warning) out.push_back(call);
        }
        return out;
    }

    // Joins label and icon as "text|icon", so that one comparison covers both and the order of the
    // buttons.
    static std::vector<std::string> button_texts(const testing::AlertCall& call) {
        std::vector<std::string> texts;
        for (const auto& action : call.options.actions)
            texts.push_back(action.text + "|" + action.icon);
        return texts;
    }

    testing::LogCapture log;
    testing::TempHome home;
    testing::HeadlessApp app;
    std::shared_ptr<testing::RecordingAlertRenderer> renderer =
        std::make_shared<testing::RecordingAlertRenderer>();
    std::shared_ptr<Version> version = [] {
        auto v = Version::create("Survival");
        v->set_name("Survival");
        return v;
    }();
    fs::path game_dir;
};

TEST_F(LaunchMonitorTest, AGameThatWritesAMissingDependencyAndExitsEarlyGetsOneWarning) {
    LaunchMonitorInput input = start_game(
        "-", 0, {"crash-reports/crash-2026-12-15_client.txt", MISSING_DEPENDENCY_REPORT});
    std::vector<double> slept;
    exit_within_window(input, &slept);
    // Kept because the process id is needed for the log check after the monitor has finished.
    auto process = input.process;
    std::string key = input.launch_key;
    EXPECT_TRUE(Game::is_game_dir_active(game_dir, GameDirectory{}));
    monitor(input);

    // The monitor asked for one start-up window of five seconds and slept no further.
    EXPECT_EQ(slept, std::vector<double>{5.0});
    EXPECT_FALSE(Game::is_game_dir_active(game_dir, GameDirectory{}));  // released
    auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    const auto& call = shown[0];
    fs::path report = game_dir / "crash-reports" / "crash-2026-12-15_client.txt";
    EXPECT_EQ(call.text, app.trans("version_crashed_open_logs", {{"path", report.string()}}) +
                             "\n\n" + app.trans("launch_diagnostic_missing_mod_dependency_title") +
                             "\n" +
                             app.trans("launch_diagnostic_missing_mod_dependency",
                                       {{"mod", "Example Mod"}, {"dependency", "fabric-api"}}));
    EXPECT_EQ(
        button_texts(call),
        (std::vector<std::string>{app.trans("open_crash_diagnostics") + "|FOLDER_OPEN",
                                  app.trans("diagnostic_action_open_mod_manager") + "|EXTENSION"}));
    for (const auto& action : call.options.actions) {
        EXPECT_EQ(action.variant, "outline");
        EXPECT_EQ(action.tone, "neutral");
    }
    EXPECT_EQ(call.options.report_title, "Minecraft exited after launch");
    EXPECT_EQ(call.options.report_type, "crash");
    EXPECT_EQ(call.options.report_severity, "error");
    // The dependency is spelled with an underscore in the finding id: "fabric-api" ends up as
    // "mods.missing_dependency.fabric_api".
    ASSERT_TRUE(call.options.report_metadata);
    EXPECT_EQ(*call.options.report_metadata,
              (nlohmann::json{{"screen", "game"},
                              {"action", "launch"},
                              {"loader", "fabric-loader-0.15-1.20.1"},
                              {"minecraft", "1.20.1"},
                              {"diagnostic_path", report.string()},
                              {"diagnostic_engine_version", 1},
                              {"diagnostic_kind", "missing_mod_dependency"},
                              {"diagnostic_severity", "warning"},
                              {"diagnostic_finding_ids", {"mods.missing_dependency.fabric_api"}},
                              {"diagnostic_confidence", "exact"},
                              {"diagnostic_action_ids", {"open_mod_manager"}}}));
    EXPECT_EQ(call.options.report_attachments, std::vector<fs::path>{report});
    EXPECT_FALSE(fs::exists(game_dir / ".zaruvavivediz-sync.json"));  // no maker pack

    std::string text = log.text();
    EXPECT_NE(
        text.find("Minecraft exited shortly after start: pid=" + std::to_string(process->pid()) +
                  " exit_code=0 loader=fabric-loader-0.15-1.20.1 mc=1.20.1 elapsed=0.8s"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            "Minecraft crash report tail:\n---- Minecraft Crash Report ----\nMod 'Example Mod'"),
        std::string::npos);
}

TEST_F(LaunchMonitorTest, ALockedFileMarksOnlyAMakerPackForRepair) {
    struct Case {
        const char* client;
        bool marked;
    };
    // Both rounds produce the same locked-file text and exit code. Only the client differs, so the
    // marker and the repair button can depend on nothing else.
    for (Case c : {Case{"didezuvivo", true}, Case{"fabric", false}}) {
        SCOPED_TRACE(c.client);
        version->set_client(c.client);
        // Without this the marker written in the first round would still be there in the second,
        // which expects none.
        fs::remove(game_dir / ".zaruvavivediz-sync.json");
        std::size_t before = warnings().size();
        LaunchMonitorInput input = start_game(
            "-", 1,
            {"logs/latest.log", "PermissionError: [WinError 32] being used by another process"});
        exit_within_window(input);
        monitor(input);

        auto shown = warnings();
        ASSERT_EQ(shown.size(), before + 1);
        std::vector<std::string> buttons = button_texts(shown.back());
        bool repair =
            std::find(buttons.begin(), buttons.end(),
                      app.trans("diagnostic_action_retry_sync") + "|BUILD") != buttons.end();
        EXPECT_EQ(repair, c.marked);
        // Opening the logs is offered in both rounds, and the maker pack gets the repair button in
        // addition.
        EXPECT_EQ(buttons.size(), c.marked ? 2u : 1u);
        EXPECT_EQ(fs::exists(game_dir / ".zaruvavivediz-sync.json"), c.marked);
        if (c.marked) {
            nlohmann::json marker =
                nlohmann::json::parse(std::ifstream(game_dir / ".zaruvavivediz-sync.json"));
            EXPECT_EQ(marker["reason"], "locked_file");
            EXPECT_EQ(marker["details"]["version"], "Survival");
            EXPECT_EQ(marker["details"]["diagnostic_path"],
                      (game_dir / "logs/latest.log").string());
            EXPECT_NE(
                log.text().find("Marked DidezUvivo pack for repair sync after launch failure: "
                                "version=Survival reason=locked_file"),
                std::string::npos);
        }
        EXPECT_FALSE(app.instance_operations->active_kind(game_dir));  // the lease is gone
    }
}

TEST_F(LaunchMonitorTest, ABusyDirectorySkipsTheMarkerButNotTheWarning) {
    version->set_client("didezuvivo");
    // The lease lasts as long as this variable, so the directory is still taken when the monitor
    // tries to write its marker.
    auto held = app.instance_operations->try_acquire(game_dir, "install");
    LaunchMonitorInput input = start_game("-", 1, {"logs/latest.log", "WinError 32"});
    exit_within_window(input);
    monitor(input);
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_FALSE(fs::exists(game_dir / ".zaruvavivediz-sync.json"));
    EXPECT_NE(log.text().find("Skipped repair marker while another instance operation is active: " +
                              game_dir.string()),
              std::string::npos);
}

TEST_F(LaunchMonitorTest, TheLaunchTokenInAJvmErrorLogNeverReachesTheLauncherLog) {
    // Planted in three places: the argument list of the launch log, the command line of the JVM
    // log, and a bare "session" line. The last has no option name before it, so the token has to
    // be found by its value and not only by the --accessToken in front of it.
    const std::string token = "eyJraWQiOiJhYzg0.planted-token_42";
    fs::path launch_log = game_dir / "logs" / "zaruvavivediz-launch.log";
    testing::write_file(launch_log,
                        "ZaruvAvivediz Minecraft process diagnostics\n"
                        "args [--username, Steve, --accessToken, " +
                            token + ", --x]\n");
    LaunchMonitorInput input =
        start_game("-", 134,
                   {"hs_err_pid4242.log",
                    "# A fatal error has been detected by the Java Runtime Environment\n"
                    "Command Line: -Xmx2G net.minecraft.client.main.Main --accessToken " +
                        token + " --version 1.20.1\nsession " + token + " ends\n"});
    input.diagnostics_log = launch_log;
    input.access_token = token;
    exit_within_window(input);
    monitor(input);

    std::string text = log.text();
    EXPECT_EQ(text.find(token), std::string::npos);
    // These checks show that both tails were logged, so the token is not absent merely because
    // nothing was written.
    EXPECT_NE(text.find("Minecraft hs_err log tail:"), std::string::npos);
    EXPECT_NE(text.find("session <redacted> ends"), std::string::npos);
    EXPECT_NE(text.find("ZaruvAvivediz launch diagnostics tail:"), std::string::npos);
    auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ((*shown[0].options.report_metadata)["hs_err_path"],
              (game_dir / "hs_err_pid4242.log").string());
    // Launch log before the JVM error log; attachments go as they are.
    EXPECT_EQ(shown[0].options.report_attachments,
              (std::vector<fs::path>{launch_log, game_dir / "hs_err_pid4242.log"}));
}

TEST_F(LaunchMonitorTest, StaleFilesAreIgnoredAndTheNewestCrashReportWins) {
    fs::path old_report =
        testing::write_file(game_dir / "crash-reports" / "old.txt", "WinError 32");
    // An hour back lies before the launch started. The text would match the locked-file finding,
    // so the unknown cause expected below proves that the file was left out.
    fs::last_write_time(old_report, fs::file_time_type::clock::now() - std::chrono::hours(1));
    LaunchMonitorInput input = start_game("-", 1, {});
    exit_within_window(input);
    monitor(input);
    auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, app.trans("version_crashed_open_logs", {{"path", game_dir.string()}}) +
                                 "\n\n" + app.trans("launch_diagnostic_unknown_title") + "\n" +
                                 app.trans("launch_diagnostic_unknown"));
    // With no fresh file to point at, the build's directory itself is named in the message and
    // attached.
    EXPECT_EQ(shown[0].options.report_attachments, std::vector<fs::path>{game_dir});
    EXPECT_EQ((*shown[0].options.report_metadata)["diagnostic_finding_ids"],
              nlohmann::json{"launch.unknown"});

    // Two fresh reports: the newer one; a fresh game log comes after it.
    LaunchMonitorInput second =
        start_game("-", 1,
                   {"crash-reports/a.txt", "Failed to create OpenGL context", "logs/latest.log",
                    "WinError 32"});
    exit_within_window(second);
    // The game must have written its files before the time of a.txt is read below.
    second.process->wait();
    fs::path newer = game_dir / "crash-reports" / "a.txt";
    fs::last_write_time(old_report, fs::last_write_time(newer) + std::chrono::seconds(1));
    testing::write_file(old_report, "Failed to create OpenGL context");
    // Writing the file gave it a new time, so the time has to be set after the write. One second
    // past a.txt makes old.txt the newest report.
    fs::last_write_time(old_report, fs::last_write_time(newer) + std::chrono::seconds(1));
    monitor(second);
    shown = warnings();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].options.report_attachments,
              (std::vector<fs::path>{old_report, game_dir / "logs/latest.log"}));
    // One finding comes from each file: "WinError 32" in the game log and the OpenGL line in the
    // crash report. That is the count of 2 in the message below.
    EXPECT_EQ((*shown[1].options.report_metadata)["diagnostic_finding_ids"],
              (nlohmann::json{"files.locked", "graphics.initialization"}));
    EXPECT_NE(shown[1].text.find(app.trans("launch_diagnostic_multiple", {{"count", "2"}})),
              std::string::npos);
    // The graphics finding's action opens the logs, which the first button does already.
    EXPECT_EQ(shown[1].options.actions.size(), 1u);
}

// The unknown cause asks the player to send a report only when the warning has the report
// button, that is when a report service is set; in both languages.
TEST_F(LaunchMonitorTest, AnUnknownCauseMentionsAReportOnlyWhenOneCanBeSent) {
    // The language is switched through this config, which lives in the temporary home.
    app.config = std::make_shared<Config>(Config::in_dir(home.root() / "data"));
    struct Case {
        const char* lang;
        bool reporter;
        const char* report_words;
    };
    for (const Case& c :
         {Case{"en_US", false, "send a report"}, Case{"en_US", true, "send a report"},
          Case{"uk_UA", false, "надішліть звіт"}, Case{"uk_UA", true, "надішліть звіт"}}) {
        SCOPED_TRACE(std::string(c.lang) + (c.reporter ? " with" : " without") + " a reporter");
        app.config->set("lang", c.lang, false);
        // Cleared at the start of each round, because the reporter from the previous round would
        // otherwise remain set.
        app.reporter = nullptr;
        if (c.reporter) {
            ReportServiceSources sources;
            // The endpoint is on the local machine. The service only has to exist for the wording
            // to change, and the test presses no button that would send a report.
            sources.endpoint = "http://127.0.0.1:9/api/mods/launcher/logs";
            app.reporter = std::make_shared<LauncherReportService>(sources);
        }
        const std::size_t before = warnings().size();
        LaunchMonitorInput input = start_game("-", 1, {});
        exit_within_window(input);
        monitor(input);
        auto shown = warnings();
        ASSERT_EQ(shown.size(), before + 1);
        const std::string& text = shown.back().text;
        EXPECT_NE(text.find(app.trans("launch_diagnostic_unknown_title")), std::string::npos);
        // The words must appear exactly when a reporter is set, so a missing sentence and a
        // surplus one both fail.
        EXPECT_EQ(text.find(c.report_words) != std::string::npos, c.reporter) << text;
        Game::reset_registry();
    }
}

// A game started on the system's Java, because no runtime for the Java it needs was there, ends
// early: the warning names the Java it needs and the one it ran on, not an unknown cause; in
// both languages.
TEST_F(LaunchMonitorTest, AGameOnTheSystemsJavaNamesTheJavaItNeedsInsteadOfAnUnknownCause) {
    app.config = std::make_shared<Config>(Config::in_dir(home.root() / "data"));
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        app.config->set("lang", lang, false);
        const std::size_t before = warnings().size();
        // The game writes no files, which on its own gives the unknown cause. The two Java fields
        // set next are what changes the diagnosis.
        LaunchMonitorInput input = start_game("-", 1, {});
        input.system_java = "/usr/bin/java";
        input.java_version = "Java 21";
        exit_within_window(input);
        monitor(input);
        auto shown = warnings();
        ASSERT_EQ(shown.size(), before + 1);
        const std::string& text = shown.back().text;
        EXPECT_NE(text.find(app.trans("launch_diagnostic_system_java_title")), std::string::npos)
            << text;
        EXPECT_NE(text.find(app.trans("launch_diagnostic_system_java",
                                      {{"java", "/usr/bin/java"}, {"java_version", "Java 21"}})),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(app.trans("launch_diagnostic_unknown_title")), std::string::npos)
            << text;
        Game::reset_registry();
    }
}

// A host of plain fakes: translations for some keys only, and the buttons' effects recorded.
class FakeHost final : public LaunchMonitorHost {
public:
    std::shared_ptr<FeedbackService> feedback() const override { return service; }
    // There is no coordinator in this host, and the warning must still be shown without one.
    std::shared_ptr<InstanceOperationCoordinator> instance_operations() const override {
        return nullptr;
    }
    std::string trans(std::string_view key, const Placeholders&) const override {
        // A translation equal to its key stands for a missing one. Other keys come back in angle
        // brackets, so the expected text shows which keys were used and in what order.
        if (key == "launch_diagnostic_graphics") return std::string(key);  // untranslated
        return "<" + std::string(key) + ">";
    }
    std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths) override {
        opened = paths;
        // The returned text is an error for the player, and the test expects it as the next
        // warning.
        return std::string("No file manager");
    }
    void show_mods_manager_page(std::shared_ptr<Version> version) override { shown = version; }
    // Tasks and blocking work run inline here, so a button's effect can be checked as soon as
    // on_click returns, without waiting for the app.
    void run_task(std::function<void()> task) override { task(); }
    void run_blocking(std::function<void()> work,
                      std::function<void(std::exception_ptr)> done) override {
        work();
        done(nullptr);
    }

    std::shared_ptr<FeedbackService> service = std::make_shared<FeedbackService>();
    std::vector<std::string> opened;
    std::shared_ptr<Version> shown;
};

TEST_F(LaunchMonitorTest, UntranslatedFindingsAddNoSectionAndTheButtonsReachTheHost) {
    auto host = std::make_shared<FakeHost>();
    host->service->attach(nullptr, renderer);
    // The report yields two findings, graphics and mod incompatibility. The graphics message has
    // no translation and adds no section, yet the line for several findings still appears.
    LaunchMonitorInput input = start_game(
        "-", 1,
        {"crash-reports/c.txt", "Failed to create OpenGL context\nIncompatible mods found!"});
    exit_within_window(input);
    // Goes straight to the monitor with the fake host, since the fixture's helper would use the
    // app.
    monitor_launch_process(host, input);
    auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    fs::path report = game_dir / "crash-reports" / "c.txt";
    EXPECT_EQ(
        shown[0].text,
        "<version_crashed_open_logs>\n\n<launch_diagnostic_multiple>\n\n"
        "<launch_diagnostic_mod_incompatibility_title>\n<launch_diagnostic_mod_incompatibility>");
    const auto& actions = shown[0].options.actions;
    ASSERT_EQ(actions.size(), 2u);
    actions[0].on_click();
    // The button passes on the crash report that was found, not the directory it lies in.
    EXPECT_EQ(host->opened, std::vector<std::string>{report.string()});
    EXPECT_EQ(warnings().back().text, "No file manager");
    actions[1].on_click();
    EXPECT_EQ(host->shown, version);
}

// The crash report's button waits for the opener's verdict off the UI loop, and an opener that
// fails (xdg-open exits 3 where nothing can show the file) is told on screen.
TEST_F(LaunchMonitorTest, TheCrashReportButtonTellsAnOpenerThatFails) {
    home.put_failing_opener();
    LaunchMonitorInput input =
        start_game("-", 1, {"crash-reports/c.txt", "Incompatible mods found!"});
    exit_within_window(input);
    monitor(input);
    auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_FALSE(shown[0].options.actions.empty());
    shown[0].options.actions[0].on_click();
    // The count is still 1 right after the click. The failure becomes a second warning only when
    // the background work has finished.
    EXPECT_EQ(warnings().size(), 1u) << "the click waits for no opener";
    ASSERT_TRUE(app.wait_idle());
    const fs::path report = game_dir / "crash-reports" / "c.txt";
    EXPECT_EQ(warnings().back().text, app.trans("open_path_failed", {{"path", report.string()}}));
    EXPECT_NE(log.text().find("xdg-open exited with status 3"), std::string::npos);
}

// True once the thread sleeps in the kernel (the monitor waiting for its game).
bool thread_sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain one, so the search runs from the end. In "12 (a) b) S 1" the last ')' is followed by
    // a space and then 'S', at close + 2. If the file cannot be read, the line stays empty and the
    // answer is false.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST_F(LaunchMonitorTest, AGameThatEndsLaterIsACrashOnlyWithANonZeroCode) {
    struct Case {
        int exit_code;
        bool warned;
    };
    for (Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.exit_code);
        // Each round has its own go file, because the file from the first round would let the
        // second game end at once.
        fs::path go = home.root() / ("go" + std::to_string(c.exit_code));
        LaunchMonitorInput input = start_game(go.string(), c.exit_code, {});
        std::atomic<pid_t> tid{0};
        // Returns immediately in place of the start-up wait and publishes the monitor's thread id.
        // A nonzero id therefore means that the monitor has reached its window.
        input.sleep = [&tid](double) { tid = static_cast<pid_t>(::syscall(SYS_gettid)); };
        pid_t pid = input.process->pid();
        std::size_t before = warnings().size();
        // The thread uses input and tid by reference, so it is joined before either goes out of
        // scope.
        std::thread watcher([&] { monitor(input); });
        // The game ends only once the monitor waits for it, past its start-up window.
        while (tid == 0 || !thread_sleeps(tid)) std::this_thread::yield();
        testing::write_file(go, "");
        watcher.join();
        EXPECT_FALSE(Game::is_game_dir_active(game_dir, GameDirectory{}));
        EXPECT_EQ(warnings().size(), before + (c.warned ? 1 : 0));
        std::string normal = "Minecraft process exited normally: pid=" + std::to_string(pid) +
                             " loader=fabric-loader-0.15-1.20.1 mc=1.20.1";
        // Exactly one of the two log lines is expected in each round. The process id in the text
        // keeps a line from the first round from matching in the second.
        EXPECT_EQ(log.text().find(normal) != std::string::npos, !c.warned);
        EXPECT_EQ(log.text().find("Minecraft exited with a non-zero exit code: pid=" +
                                  std::to_string(pid) + " exit_code=1") != std::string::npos,
                  c.warned);
    }
}

TEST_F(LaunchMonitorTest, AMonitorWithoutAProcessLogsAndStillReleases) {
    Game::register_process("some-key", std::make_shared<GameProcess>(ChildProcess()));
    // No process is set, so the monitor fails inside. The failure must end up in the log and not
    // as an exception in the caller.
    LaunchMonitorInput input;
    input.launch_key = "some-key";
    monitor(input);
    EXPECT_NE(log.text().find("Launch diagnostics monitor failed: zv::StateError"),
              std::string::npos);
}

TEST_F(LaunchMonitorTest, AMonitorThatOutlivesItsContextShowsNothingAndStillReleasesTheGame) {
    auto context = std::make_unique<testing::HeadlessApp>();
    // The fixture also holds this service and keeps it alive. A monitor that still reached it
    // would leave a recorded warning, so the empty list below shows that it no longer does.
    context->feedback = app.feedback;
    context->instance_operations = app.instance_operations;
    auto services = context->launch_services();
    LaunchMonitorInput input = start_game(
        "-", 0, {"crash-reports/crash-2026-12-15_client.txt", MISSING_DEPENDENCY_REPORT});
    exit_within_window(input);
    // The start-up window ends only after the context that started the game is gone.
    std::promise<void> gone;
    // The future is shared because the sleep is stored in a std::function, whose target must be
    // copyable, and the input is copied into the thread.
    input.sleep = [process = input.process, ended = gone.get_future().share()](double) {
        process->wait();
        ended.wait();
    };
    // std::thread takes its own copies of the callable and the input, so neither depends on the
    // context that is destroyed next.
    std::thread watcher(services->monitor, input);
    // The context goes first and the promise is set second, so the monitor cannot leave its sleep
    // while the context still exists.
    context.reset();
    gone.set_value();
    watcher.join();

    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(Game::is_game_dir_active(game_dir, GameDirectory{}));
    EXPECT_NE(log.text().find("The feedback service is missing."), std::string::npos);
}

TEST_F(LaunchMonitorTest, TheConfirmedRepairForcesASyncAndStartsTheBuildAgainOnAWorker) {
    auto runtime = std::make_shared<RecordingRuntime>();
    version->set_client("didezuvivo");
    version->bind_runtime(runtime);
    // Refusal comes first, because a confirmed repair leaves the update flag set and one start
    // counted, and the refusal round expects neither.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        LaunchMonitorInput input =
            start_game("-", 1, {"crash-reports/c.txt", "Mod a requires b, which is missing!"});
        exit_within_window(input);
        monitor(input);
        auto shown = warnings();
        ASSERT_FALSE(shown.empty());
        const auto& actions = shown.back().options.actions;
        // The buttons are, in order, the crash report, the mod manager and the repair, which is
        // why index 2 is pressed.
        ASSERT_EQ(actions.size(), 3u);
        EXPECT_EQ(actions[2].icon, "BUILD");
        // The click and the answer are both run on the UI thread, where a real button press would
        // arrive.
        app.run_on_ui(actions[2].on_click);
        auto calls = renderer->calls();
        ASSERT_EQ(calls.back().method, "confirm");
        EXPECT_EQ(calls.back().title,
                  app.trans("diagnostic_repair_confirm_title", {{"version", "Survival"}}));
        EXPECT_EQ(calls.back().text, app.trans("diagnostic_repair_confirm_message"));
        // Counts the confirmations of both rounds, and the newest has the highest index. The first
        // round answers number 0 and the second number 1.
        std::size_t index = 0;
        for (const auto& call : calls) index += call.method == "confirm";
        app.run_on_ui([&] { renderer->answer(index - 1, yes); });
        ASSERT_TRUE(app.wait_idle());
        // Refusing must change nothing: the flag stays false and no start is counted.
        EXPECT_EQ(version->force_update(), yes);
        EXPECT_EQ(runtime->starts.load(), yes ? 1 : 0);
    }
    EXPECT_NE(runtime->thread, app.ui_thread_id());
    EXPECT_FALSE(runtime->duplicate);
    EXPECT_EQ(runtime->profile, std::nullopt);
    // Read inside start(), so the flag was already set when the build was started again, and that
    // start can act on it.
    EXPECT_TRUE(runtime->forced);
    auto calls = renderer->calls();
    // The runtime's answer was a success, so its text is shown as a plain alert and not as a
    // warning.
    EXPECT_EQ(calls.back().method, "alert");
    EXPECT_FALSE(calls.back().is_warning);
    EXPECT_EQ(calls.back().text, "Started again");
}

}  // namespace
}  // namespace zv
