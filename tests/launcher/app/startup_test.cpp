/*
 * Checks the launcher's start-up path by running launch() with callbacks that count calls instead
 * of opening a window, sleeping or writing to stderr. The fixture's counters are shared by the
 * pieces it hands out, so a test can launch several times and read which stage ended each start.
 * Further tests run the packaged self-check, the environment built for child processes, and a real
 * App whose connectivity probe is held on another thread. Several of them change process-wide
 * state, such as the working directory or the environment overrides, and put it back before the
 * next case or test.
 */
#include "launcher/app_startup.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/java_env.h"
#include "launcher/app.h"
#include "launcher/app_entry.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;

using zv::testing::count_of;

// launch() with every piece recorded; the working directory it enters is restored after.
class LaunchTest : public ::testing::Test {
protected:
    ~LaunchTest() override { fs::current_path(cwd); }

    // The callbacks capture `this`, so the returned pieces must not outlive the fixture. Every
    // call builds a new set over the same counters, which therefore add up across launches within
    // one test.
    LaunchPieces pieces() {
        LaunchPieces out;
        out.start_ui = [this] {
            ++ui_starts;
            // Counts down to success: with 1 the first start throws and the second returns 0,
            // while 100 outlasts the retries.
            if (ui_failures > 0) {
                --ui_failures;
                throw PermissionError(EACCES, failure_path, "Permission denied");
            }
            return 0;
        };
        // Records the delay without waiting, so the back-off is checked without spending its 3.5
        // seconds.
        out.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        out.write_stderr = [this](const std::string& text) { stderr_text += text; };
        out.resume_pending_update = [this] {
            ++resumes;
            return pending;
        };
        out.smoke_test = [this] {
            ++smoke_tests;
            return 0;
        };
        out.client_cache_fragment = "/ui-client/cache/";
        return out;
    }

    // Taken while the fixture is constructed, before a test body can call launch() and move the
    // process elsewhere.
    fs::path cwd = fs::current_path();
    testing::LogCapture log;
    int ui_starts = 0;
    int ui_failures = 0;
    // Contains the fragment "/ui-client/cache/" set in pieces(), so a failure counts as a locked
    // cache unless a test changes this path.
    fs::path failure_path = "/home/u/.local/ui-client/cache/0.1/app.zip";
    std::vector<std::chrono::milliseconds> sleeps;
    std::string stderr_text;
    int resumes = 0;
    // What resume_pending_update answers; true means an update has taken over, and launch() then
    // returns 0 without starting the window.
    bool pending = false;
    int smoke_tests = 0;
};

TEST_F(LaunchTest, SelfCheckAndHandOverEndTheStartBeforeTheWindow) {
    // Stays true for both launches below, so zero resumes after the first one shows that the
    // self-check is decided before the pending update is looked at.
    pending = true;
    EXPECT_EQ(launch({"--x", "--smoke-test"}, pieces()), 0);
    EXPECT_EQ(smoke_tests, 1);
    EXPECT_EQ(resumes, 0);
    EXPECT_EQ(ui_starts, 0);
    // The working directory is entered even when the start ends at the self-check.
    EXPECT_EQ(fs::current_path(), LauncherPaths::detect().app_dir);

    // The flag must match in full: "--smoke-test=1" runs no self-check, so that count stays at 1
    // and the start goes on to the pending update, which ends it.
    EXPECT_EQ(launch({"--smoke-test=1"}, pieces()), 0);
    EXPECT_EQ(smoke_tests, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(ui_starts, 0);

    pending = false;
    EXPECT_EQ(launch({}, pieces()), 0);
    EXPECT_EQ(ui_starts, 1);
    EXPECT_NE(log.text().find("Logging initialised"), std::string::npos);
}

TEST_F(LaunchTest, LockedClientCacheIsRetriedThreeTimesThenRefused) {
    // More failures than launch() has attempts, so the result comes from giving up: one start plus
    // three retries makes the four counted below.
    ui_failures = 100;
    EXPECT_EQ(launch({}, pieces()), 1);
    const std::string text = log.text();
    EXPECT_EQ(ui_starts, 4);
    // The delay doubles from 500 ms, and no sleep follows the fourth failure because no attempt is
    // left.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                              std::chrono::milliseconds(1000),
                                                              std::chrono::milliseconds(2000)}));
    // Three warnings for four failures: the last failure is logged under the separate "locked
    // after retries" text instead.
    EXPECT_EQ(count_of(text, "UI client cache is locked or incomplete; retrying startup in "), 3u);
    for (const char* line :
         {"retrying startup in 0.5s (attempt 1)", "retrying startup in 1s (attempt 2)",
          "retrying startup in 2s (attempt 3)"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(count_of(text, "UI client cache is locked after retries:"), 1u);
    // rfind with position 0 can match just at the beginning, so this asks whether the text starts
    // with the title line.
    EXPECT_EQ(stderr_text.rfind("ZaruvAvivediz\n", 0), 0u);
    EXPECT_NE(stderr_text.find("Помилка: Permission denied\nШлях: " + failure_path.string()),
              std::string::npos);
    EXPECT_NE(stderr_text.find("Що зробити:\n1. Дозвольте ZaruvAvivediz.exe у вашому антивірусі."),
              std::string::npos);

    // Locked once: one warning, then the window.
    ui_failures = 1;
    // The refused start left this at 4, so it is reset to make 2 mean one failed start and one
    // good one.
    ui_starts = 0;
    EXPECT_EQ(launch({}, pieces()), 0);
    EXPECT_EQ(ui_starts, 2);
}

TEST_F(LaunchTest, OtherErrorsEndTheStartAtOnceAsFatal) {
    ui_failures = 1;
    // The error type and errno stay as in the retry test; the path alone, lacking the cache
    // fragment, takes this failure out of the retry branch.
    failure_path = "/etc/zaruvavivediz/settings.json";
    // A locked cache ends in exit code 1, but any other start-up error leaves launch() as the
    // original exception type after being logged.
    EXPECT_THROW(launch({}, pieces()), PermissionError);
    EXPECT_EQ(ui_starts, 1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_NE(log.text().find("Fatal startup error:\n"), std::string::npos);
    EXPECT_TRUE(startup_error_already_logged());

    // Qt keeps no client cache: without a fragment nothing is retried.
    LaunchPieces plain = pieces();
    // A search for an empty fragment would succeed in every path, so an empty one has to switch
    // the cache check off. The path set below would otherwise match and be retried.
    plain.client_cache_fragment.clear();
    ui_failures = 1;
    failure_path = "/home/u/.local/ui-client/cache/x";
    EXPECT_THROW(launch({}, plain), PermissionError);
}

TEST_F(LaunchTest, CacheErrorsAreRecognisedByTypeAndPathText) {
    struct Case {
        std::function<void()> raise;
        bool cache;
    };
    // The error must be of a kind that carries a path, have a fitting errno, and name the cache.
    // ENOSPC on a cache path is refused because of its code, and the runtime_error because a path
    // in its message alone does not count.
    const Case cases[] = {
        {[] {
             // Backslashes and capitals must still match "/ui-client/cache/", so the comparison
             // has to level out both separators and letter case.
             throw PermissionError(EACCES, "C:\\Users\\U\\AppData\\UI-Client\\Cache\\x", "denied");
         },
         true},
        {[] { throw OsError(EEXIST, "/home/u/.local/ui-client/cache/x", "exists"); }, true},
        {[] {
             // Just the second path lies in the cache, so both paths of a filesystem_error have to
             // be searched.
             throw fs::filesystem_error("copy", "/tmp/a", "/home/u/ui-client/cache/b",
                                        std::make_error_code(std::errc::file_exists));
         },
         true},
        {[] { throw OsError(ENOSPC, "/home/u/.local/ui-client/cache/x", "full"); }, false},
        {[] { throw std::runtime_error("/home/u/.local/ui-client/cache/x"); }, false},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            EXPECT_EQ(is_ui_client_cache_error(e, "/ui-client/cache/"), c.cache) << e.what();
        }
    }
    const fs::filesystem_error both("copy", "/a", "/b",
                                    std::make_error_code(std::errc::file_exists));
    // The searched text is the first path, the second path and the message, joined by single
    // spaces.
    EXPECT_EQ(error_path_text(both), "/a /b " + std::string(both.what()));
}

TEST_F(LaunchTest, OnlyTheValueOneClearsTheLog) {
    testing::TempHome home;
    Logger::setup();
    // "01" equals one as a number but keeps the log, so the value is compared as text. "1" comes
    // last: the earlier values leave their markers in the log, and clearing must remove all of
    // them at once.
    for (const char* value : {"true", "yes", "01", "1"}) {
        Logger::info("marker line before start");
        home.set_env("ZARUVAVIVEDIZ_CLEAR_LOG_ON_START", value);
        launch({}, pieces());
        const bool kept = log.text().find("marker line before start") != std::string::npos;
        EXPECT_EQ(kept, std::string(value) != "1") << value;
    }
}

// A packaged program brings its window as a module beside it: the self-check names a missing
// or empty one, as it would the toolkit's desktop client.
// A module left from another release refuses to run the window; the start then ends as any
// fatal start-up error, with the module, its version and the launcher's in the message.
TEST_F(LaunchTest, AWindowModuleOfAnotherReleaseEndsTheStartAsFatal) {
    struct Case {
        const char* launcher_version;
        const char* module_path;
        std::string message;
    };
    // The window code linked into this test reports this version, so the launcher versions in the
    // table must stay different from it for the mismatch to arise.
    const std::string own(LAUNCHER_VERSION);
    // Null and empty are told apart: a null version reads "unknown" and a null path falls back to
    // the plain module file name, while an empty version is printed as it is, leaving the message
    // ending in "is ".
    const std::vector<Case> cases = {
        {"4.2.9", "/opt/zv/zaruvavivediz-window.so",
         "The window module /opt/zv/zaruvavivediz-window.so is version " + own +
             ", the launcher is 4.2.9"},
        {"", "/opt/zv/w.so", "The window module /opt/zv/w.so is version " + own +
                                 ", the launcher is "},
        {nullptr, nullptr, "The window module zaruvavivediz-window.so is version " + own +
                               ", the launcher is unknown"},
    };
    for (const Case& c : cases) {
        LaunchPieces mismatched = pieces();
        // The entry function reports failure through call.error rather than by throwing, so the
        // exception is rethrown here to reach launch() the way a failing window start would.
        // `endpoints` is passed by pointer and has to live until the call returns.
        mismatched.start_ui = [&c] {
            const net::Endpoints endpoints;
            WindowEntryCall call;
            call.launcher_version = c.launcher_version;
            call.module_path = c.module_path;
            call.endpoints = &endpoints;
            zaruvavivediz_run_window(&call);
            if (call.error) std::rethrow_exception(call.error);
            return 0;
        };
        try {
            launch({}, mismatched);
            ADD_FAILURE() << "the window started for " << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_NE(log.text().find("Fatal startup error:\n"), std::string::npos);
        // The log spans all the cases, so the case's own message is what ties the entry to this
        // launch.
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

TEST(SmokeTestTest, APackagedBuildNeedsItsWindowModuleBesideIt) {
    testing::LogCapture log;
    // Kept because prepare_process_workdir() changes the directory of the whole test process.
    const fs::path cwd = fs::current_path();
    struct Case {
        std::optional<std::string> module;  // absent: no file
        std::string error;                  // empty: passes
    };
    // The literal is split after \x7f because a hex escape swallows every hex digit that follows,
    // and the E of "ELF" is one. Four bytes are enough to pass, so the self-check does not load
    // the module.
    const Case cases[] = {
        {std::nullopt, "Smoke test missing bundled UI client runtime: "},
        {"", "Smoke test found empty bundled UI client runtime: "},
        {"\x7f" "ELF", ""},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps the module file written for one from being found by the
        // next.
        testing::TempHome home;
        home.set_packaged(true);
        const fs::path program = home.root() / "opt" / "bin" / "zaruvavivediz";
        testing::write_file(program, "program");
        home.set_executable(program);
        // The module is expected in the executable's own directory, which is why the executable is
        // set before the self-check runs.
        const fs::path module = program.parent_path() / WINDOW_MODULE_FILE;
        if (c.module) testing::write_file(module, *c.module);
        prepare_process_workdir();
        if (c.error.empty()) {
            EXPECT_EQ(run_packaged_smoke_test(), 0);
        } else {
            try {
                run_packaged_smoke_test();
                ADD_FAILURE() << "passed without a usable module: " << c.error;
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), c.error + module.string());
            }
        }
        // Goes back before `home` leaves scope, so the next case starts from the same directory as
        // this one.
        fs::current_path(cwd);
    }
}

TEST(ChildEnvironmentTest, PackagedLinuxChildrenGetTheSavedLibraryPathBack) {
    struct Case {
        OsKind os;
        bool packaged;
        std::optional<std::string> saved;
        std::optional<std::string> child;
    };
    // A packaged Linux program passes the saved value on, or drops the variable altogether when
    // none was saved. Unpackaged Linux and Windows hand "/opt/app/lib" to their children
    // unchanged.
    const Case cases[] = {
        {OsKind::linux, true, "/usr/lib/user", "/usr/lib/user"},
        {OsKind::linux, true, std::nullopt, std::nullopt},
        {OsKind::linux, false, "/usr/lib/user", "/opt/app/lib"},
        {OsKind::windows, true, std::nullopt, "/opt/app/lib"},
    };
    for (const auto& c : cases) {
        testing::TempHome home(c.os);
        home.set_packaged(c.packaged);
        home.set_env("LD_LIBRARY_PATH", "/opt/app/lib");
        if (c.saved) home.set_env("ZARUVAVIVEDIZ_SAVED_LD_LIBRARY_PATH", *c.saved);
        // The overrides outlive a case, so they are cleared before normalising; otherwise the
        // saved path of the first case could show up in the second.
        clear_child_env_overrides();
        normalize_linux_packaged_runtime_env();
        for (const Environment& env :
             {child_process_env(), java_process_env(), launcher_child_env()}) {
            auto it = env.find("LD_LIBRARY_PATH");
            // A missing variable becomes nullopt, which keeps "removed" distinct from "set to an
            // empty value".
            EXPECT_EQ(it == env.end() ? std::nullopt : std::optional<std::string>(it->second),
                      c.child);
        }
        // The launcher's own environment stays as the wrapper left it.
        EXPECT_EQ(current_platform()->getenv("LD_LIBRARY_PATH"), "/opt/app/lib");
    }
    // Leaves no override behind for tests that run later in this process.
    clear_child_env_overrides();
}

// The probe runs on a worker: the window is up while it still waits.
TEST(ConnectivityProbeTest, WindowShowsWhileTheProbeIsHeld) {
    testing::LogCapture log;
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by `mutex`, whereas `probing` is atomic because the test thread reads it without
    // taking the lock.
    bool released = false;
    std::atomic<bool> probing{false};
    // The callback refers to locals of this test, so it has to return before they go out of scope;
    // the wait for its log line at the end ensures that. Returning false makes the probe count as
    // failed.
    start_connectivity_probe([&] {
        probing = true;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });
        return false;
    });
    AppOptions options;
    // Replaced so that the App cannot end the test process; the sleep and Java scan below are
    // likewise answered at once.
    options.exit_process = [](int) {};
    options.sleep = [](std::chrono::milliseconds) {};
    options.java_scanner = [] { return std::vector<JavaEntry>{}; };
    options.refresh_accounts = false;
    options.release_check = false;
    options.endpoints = net::Endpoints{};
    options.endpoints->report_service.clear();
    {
        App app(options);
        app.run();
        EXPECT_TRUE(app.window()->isVisible());
        // The worker may not have reached the callback yet, so its start is waited for while the
        // event loop keeps running.
        EXPECT_TRUE(testing::pump_until([&] { return probing.load(); }));
        // The probe is still blocked on `released`, so its outcome cannot have been logged yet.
        EXPECT_EQ(log.text().find("Startup internet check failed"), std::string::npos);
        {
            // Set under the lock so that the change cannot fall between the worker's test of
            // `released` and its going to sleep, which would lose the wake-up.
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
        EXPECT_TRUE(testing::pump_until([&] {
            return log.text().find("Startup internet check failed, starting app anyway") !=
                   std::string::npos;
        }));
    }
}

}  // namespace
}  // namespace zv::ui
