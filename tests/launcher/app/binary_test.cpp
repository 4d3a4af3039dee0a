#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/process.h"
#include "launcher/core/updater/pending_update.h"
#include "tests/launcher/app/binary_run.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using zv::testing::BinaryRun;
using zv::testing::isolated_command;
using zv::testing::logs_under;

TEST(LauncherBinaryTest, SmokeTestPrintsItsLineAndNamesAMissingUpdateScript) {
    BinaryRun ok;
    ok.command.argv.push_back("--smoke-test");
    EXPECT_EQ(ok.run(), 0) << ok.output();
    EXPECT_NE(ok.output().find("smoke-ok"), std::string::npos);
    EXPECT_EQ(logs_under(ok.root).find("Launcher window shown"), std::string::npos);

    BinaryRun missing;
    const fs::path assets = missing.root / "assets";
    fs::copy(fs::path(ZV_SOURCE_DIR) / "launcher" / "assets", assets, fs::copy_options::recursive);
    fs::remove(assets / "updater" / "linux_update.sh");
    missing.command.env["ZARUVAVIVEDIZ_ASSETS_DIR"] = assets.string();
    missing.command.argv.push_back("--smoke-test");
    EXPECT_NE(missing.run(), 0);
    EXPECT_NE(missing.output().find("Smoke test missing updater asset: " +
                                    (assets / "updater" / "linux_update.sh").string()),
              std::string::npos)
        << missing.output();
    EXPECT_EQ(missing.output().find("smoke-ok"), std::string::npos);
}

TEST(LauncherBinaryTest, ABadEndpointsFileStopsTheStartWithItsReason) {
    BinaryRun run;
    run.command.env["ZARUVAVIVEDIZ_ENDPOINTS"] =
        zv::testing::write_file(run.root / "bad.json", "{\"release_ap\": \"https://127.0.0.1:9\"}")
            .string();
    EXPECT_EQ(run.run(), 1);
    EXPECT_NE(run.output().find("Fatal startup error: "), std::string::npos);
    EXPECT_NE(run.output().find("Unknown endpoint 'release_ap' in "), std::string::npos)
        << run.output();
}

// Qt aborts when it cannot reach a display; the start ends as any other fatal start-up error.
TEST(LauncherBinaryTest, NoDisplayEndsWithTheFatalStartupErrorAndStatusOne) {
    BinaryRun run;
    run.command.env["QT_QPA_PLATFORM"] = "xcb";
    run.command.env.erase("DISPLAY");
    run.command.env.erase("WAYLAND_DISPLAY");
    EXPECT_EQ(run.run(), 1) << run.output();
    EXPECT_NE(run.output().find("Fatal startup error: "), std::string::npos) << run.output();
    EXPECT_NE(logs_under(run.root).find("Fatal startup error:\n"), std::string::npos)
        << logs_under(run.root);
}

// A valid staged update hands over without a window; the shipped script then puts the new
// build over the program once the launcher has ended, and starts it.
TEST(LauncherBinaryTest, AValidMarkerHandsOverAndTheScriptReplacesTheProgram) {
    BinaryRun run;
    const fs::path started = run.root / "new-build-started";
    const std::string payload = "#!/bin/sh\necho started > '" + started.string() + "'\n";
    UpdateHost host;
    host.platform = "linux";
    host.executable = run.program;
    host.packaged = false;
    host.assets_dir = fs::path(ZV_SOURCE_DIR) / "launcher" / "assets";
    host.staging_dir = run.home / ".cache" / "ZaruvAvivediz" / "pending-update";
    host.home = run.home;
    const fs::path marker = write_pending_update_marker(
        host, "linux", host.assets_dir / "updater" / "linux_update.sh",
        zv::testing::write_file(run.root / "download.AppImage", payload), run.program, "4.4.0");

    EXPECT_EQ(run.run(), 0) << run.output();
    EXPECT_NE(
        logs_under(run.root).find("Pending launcher update found, resuming updater and exiting"),
        std::string::npos)
        << logs_under(run.root);
    EXPECT_EQ(logs_under(run.root).find("Launcher window shown"), std::string::npos);
    // A hang guard, not a timing check.
    for (int i = 0; i < 600 && (fs::exists(marker) || !fs::exists(started)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(zv::testing::read_text(run.program), payload);
    EXPECT_TRUE(fs::exists(started));
}

// The real program, copied away from the tree, opens its window offscreen in a home of its
// own.
TEST(LauncherBinaryTest, ACopiedProgramOpensItsWindowOffscreen) {
    const fs::path root = zv::testing::make_temp_dir("zv-binary");
    const fs::path program = root / "bin" / "zaruvavivediz";
    fs::create_directories(program.parent_path());
    fs::copy_file(ZV_LAUNCHER_BINARY, program);
    const fs::path home = root / "home";
    fs::create_directories(home);

    ProcessCommand command = isolated_command(program, root, home);
    ChildProcess child = ChildProcess::start(command);
    const bool shown = zv::testing::wait_for_window(child, root);
    const bool ended_early = child.poll().has_value();
    if (!ended_early) child.kill(15);
    child.wait();
    EXPECT_FALSE(ended_early) << zv::testing::read_text(root / "output.txt");
    EXPECT_TRUE(shown) << logs_under(root);
    // A copy outside any project keeps its data in ".dev" beside where it was started, and the
    // log goes there too, even though the program works inside that folder.
    EXPECT_TRUE(fs::is_regular_file(root / ".dev" / "app.log"));
    EXPECT_FALSE(fs::exists(root / ".dev" / ".dev"));
    fs::remove_all(root);
}

// The HTTP library is loaded when first used: a broken one fails the self-check with its reason
// in the log, while the window, which needs none before it is shown, still opens.
TEST(LauncherBinaryTest, ABrokenHttpLibraryFailsTheSelfCheckButNotTheWindow) {
    auto break_library = [](BinaryRun& run) {
        const fs::path lib = run.root / "lib";
        zv::testing::write_file(lib / "libcurl.so.4", "not a library");
        run.command.env["LD_LIBRARY_PATH"] = lib.string();
    };
    BinaryRun smoke;
    break_library(smoke);
    smoke.command.argv.push_back("--smoke-test");
    EXPECT_NE(smoke.run(), 0);
    EXPECT_NE(smoke.output().find("Smoke test failed to load packaged runtime dependencies"),
              std::string::npos)
        << smoke.output();
    EXPECT_NE(logs_under(smoke.root).find("Cannot load the HTTP library libcurl.so.4: "),
              std::string::npos)
        << logs_under(smoke.root);
    EXPECT_EQ(smoke.output().find("smoke-ok"), std::string::npos);

    BinaryRun window;
    break_library(window);
    ChildProcess child = ChildProcess::start(window.command);
    const bool shown = zv::testing::wait_for_window(child, window.root);
    const bool ended_early = child.poll().has_value();
    if (!ended_early) child.kill(15);
    child.wait();
    EXPECT_TRUE(shown) << window.output() << logs_under(window.root);
    EXPECT_FALSE(ended_early);
}

// A home folder whose name is no UTF-8 (a Latin-1 user name), with a report service set, whose
// masking takes that name byte for byte: the program starts as in any other home.
TEST(LauncherBinaryTest, AHomeWhoseNameIsNoUtf8OpensTheWindow) {
    BinaryRun run;
    run.home = run.root / "Jos\xE9";
    fs::create_directories(run.home);
    run.command = isolated_command(run.program, run.root, run.home);
    EXPECT_TRUE(run.shows_window()) << run.output() << logs_under(run.root);
}

// The real program on a virtual X display, started from a fresh home with every service on
// 127.0.0.1, leads the user into the first-run wizard.
TEST(LauncherBinaryTest, AFreshHomeShowsTheSetupWizardOnARealDisplay) {
    ASSERT_TRUE(fs::exists("/usr/bin/xvfb-run")) << "install it with .tools/bootstrap";
    BinaryRun run;
    run.command.argv = {"/usr/bin/xvfb-run", "--auto-servernum",
                        "--server-args=-screen 0 1280x800x24", run.program.string()};
    run.command.env.erase("QT_QPA_PLATFORM");
    run.command.env["QT_QPA_PLATFORM"] = "xcb";
    run.command.new_process_group = true;
    ChildProcess child = ChildProcess::start(run.command);
    // A hang guard, not a timing check.
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        if (child.poll()) break;
        const std::string logs = logs_under(run.root);
        shown = logs.find("Setup wizard shown") != std::string::npos &&
                logs.find("Launcher window shown") != std::string::npos;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ended_early = child.poll().has_value();
    // The whole group: xvfb-run, its display server and the program.
    if (!ended_early) ::kill(-child.pid(), SIGTERM);
    child.wait();
    EXPECT_FALSE(ended_early) << run.output();
    EXPECT_TRUE(shown) << logs_under(run.root) << run.output();
}

}  // namespace
}  // namespace zv
