// How the real program ends when its window goes without a close request, on a display of its
// own: another program destroys the window, or the display server itself goes away. Each time
// the launcher ends by itself, with status 0, and keeps what the user typed or saved last. An
// exit for any other reason keeps its own status.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "tests/launcher/app/binary_run.h"
#include "tests/launcher/app/virtual_desktop.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::MappedWidget;
using zv::testing::wait_until;

// Hang guards, not timing checks.
constexpr auto STEP_WAIT = std::chrono::seconds(60);
constexpr auto END_WAIT = std::chrono::seconds(20);

// Once the ending launcher waits for its held save: lets the save go and answers how the
// launcher ended, none when it went on (it is then killed).
template <class Log>
std::optional<int> end_once_the_held_save_lands(ChildProcess& program, const fs::path& hold,
                                                const Log& log) {
    wait_until(
        [&] {
            return log().find("Waiting for a file write to finish") != std::string::npos ||
                   program.poll().has_value();
        },
        STEP_WAIT);
    EXPECT_FALSE(program.poll().has_value()) << "ended before the save landed\n" << log();
    fs::remove(hold);
    const auto status = program.wait_for(END_WAIT);
    if (!status) {
        program.kill(9);
        program.wait();
    }
    return status;
}

struct WindowEndTest : ::testing::Test {
    void SetUp() override {
        ZV_NEEDS_VIRTUAL_DESKTOP();
        desktop.emplace(1280, 800);
        map_file = run.root / "widgets.tsv";
        // A launcher set up before: it opens on the home page.
        zv::testing::write_file(run.root / ".dev" / "config.json",
                                R"({"setup_wizard_completed": "yes"})");
        run.command.env["QT_QPA_PLATFORM"] = "xcb";
        run.command.env["DISPLAY"] = desktop->display();
        run.command.env["ZARUVAVIVEDIZ_WIDGET_MAP"] = map_file.string();
        program = ChildProcess::start(run.command);
        ASSERT_TRUE(zv::testing::wait_for_window(program, run.root)) << log();
    }
    void TearDown() override {
        if (program.pid() > 0) {
            if (!program.poll()) program.kill(9);
            program.wait();
        }
    }

    std::string log() const { return zv::testing::logs_under(run.root); }
    std::optional<MappedWidget> shown(const std::string& name, const std::string& within = {}) {
        std::optional<MappedWidget> found;
        wait_until(
            [&] {
                for (auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (widget.name() == name && widget.enabled &&
                        (within.empty() || widget.within(within))) {
                        found = std::move(widget);
                        return true;
                    }
                }
                return program.poll().has_value();
            },
            STEP_WAIT);
        return found;
    }
    // A press at the middle of the control, or `down` of its height from the top (a field's
    // editor sits below its label).
    void click(const std::string& name, double down = 0.5, const std::string& within = {}) {
        const auto widget = shown(name, within);
        ASSERT_TRUE(widget) << name << " never showed\n" << log();
        desktop->click(widget->x + widget->width / 2,
                       widget->y + static_cast<int>(widget->height * down));
    }
    // The program's status once it ended by itself; nothing when it still runs.
    std::optional<int> ended() { return program.wait_for(END_WAIT); }
    nlohmann::json settings() const {
        return nlohmann::json::parse(zv::testing::read_text(run.root / ".dev" / "config.json"));
    }

    zv::testing::BinaryRun run;
    std::optional<zv::testing::VirtualDesktop> desktop;
    fs::path map_file;
    ChildProcess program;
};

TEST_F(WindowEndTest, AWindowDestroyedRightAfterTypingEndsTheLauncherWithTheValueKept) {
    ASSERT_NO_FATAL_FAILURE(click("sidebar.dest.3"));
    ASSERT_NO_FATAL_FAILURE(click("report_contact", 0.8));
    desktop->type("late@example.org");
    const auto windows = desktop->windows_of(program.pid());
    ASSERT_FALSE(windows.empty()) << log();
    for (const auto& id : windows) desktop->destroy_window(id);

    const auto status = ended();
    ASSERT_TRUE(status) << "the launcher went on without a window\n" << log();
    EXPECT_EQ(*status, 0) << run.output();
    EXPECT_NE(log().find("Launcher disconnected, terminating background tasks"), std::string::npos)
        << log();
    EXPECT_EQ(settings().value("report_contact", ""), "late@example.org");
}

TEST_F(WindowEndTest, ALostDisplayEndsTheLauncherWithStatusZero) {
    desktop->stop();
    const auto status = ended();
    ASSERT_TRUE(status) << log();
    EXPECT_EQ(*status, 0) << run.output() << log();
    EXPECT_NE(log().find("Launcher disconnected, terminating background tasks"), std::string::npos)
        << log();
}

// One of the launcher's threads ends the process with exit(7), as a library inside it may.
struct WindowEndByExitTest : WindowEndTest {
    void SetUp() override {
        run.command.env["LD_PRELOAD"] = ZV_EXIT_ON_CUE;
        run.command.env["ZV_EXIT_CUE"] = (run.root / "exit-now").string();
        run.command.env["ZV_EXIT_STATUS"] = "7";
        WindowEndTest::SetUp();
    }
};

TEST_F(WindowEndByExitTest, AnExitForAnotherReasonKeepsItsStatus) {
    zv::testing::write_file(run.root / "exit-now", "");
    const auto status = ended();
    ASSERT_TRUE(status) << log();
    EXPECT_EQ(*status, 7) << run.output() << log();
    EXPECT_EQ(log().find("Launcher disconnected"), std::string::npos) << log();
}

// A store of thousands of builds, each with a description of its own, on a disk whose
// rename of "versions.json" takes as long as the test holds it.
constexpr int STORED_BUILDS = 5000;
constexpr std::size_t DESCRIPTION_SIZE = 1000;
constexpr char WAITING_FOR_WORK[] = "Waiting for background work to finish";

struct WindowEndWithManyBuildsTest : WindowEndTest {
    virtual int stored_builds() const { return STORED_BUILDS; }
    void SetUp() override {
        rename_hold = run.root / "hold-rename";
        run.command.env["LD_PRELOAD"] = ZV_HOLD_RENAME;
        run.command.env["ZV_HOLD_RENAME_NAME"] = "versions.json";
        run.command.env["ZV_HOLD_RENAME_WHILE"] = rename_hold.string();
        nlohmann::ordered_json builds = nlohmann::ordered_json::object();
        for (int i = 0; i < stored_builds(); ++i) {
            const std::string number = fmt::format("{:04}", i);
            builds["build_" + number] = {{"name", "Build " + number},
                                         {"version", "1.21.1"},
                                         {"loader", "1.21.1"},
                                         {"client", "Vanilla"},
                                         {"description", std::string(DESCRIPTION_SIZE, 'd')},
                                         {"options", {{"jvmArguments", {"-Xmx2048m"}}}}};
        }
        zv::testing::write_file(run.root / ".dev" / "versions.json", builds.dump(4));
        WindowEndTest::SetUp();
    }

    // Types a server into the first build's settings and saves it, with the store's rename
    // held, as the window goes.
    void save_a_server_as_the_window_goes() {
        ASSERT_NO_FATAL_FAILURE(click("sidebar.dest.1"));
        ASSERT_NO_FATAL_FAILURE(click("version_row.build_0000"));
        ASSERT_NO_FATAL_FAILURE(click("content_tab.settings"));
        ASSERT_NO_FATAL_FAILURE(click("server_host", 0.8, "tab_general"));
        desktop->type("mc.example.org");
        const auto windows = desktop->windows_of(program.pid());
        ASSERT_FALSE(windows.empty()) << log();
        zv::testing::write_file(rename_hold, "");
        ASSERT_NO_FATAL_FAILURE(click("footer_save_button"));
        for (const auto& id : windows) desktop->destroy_window(id);
    }
    // The launcher ended by itself, and the next start finds the server in the store and
    // leaves it there.
    void expect_the_server_at_the_next_start() {
        const auto status = ended();
        ASSERT_TRUE(status) << "the launcher went on without a window\n" << log();
        EXPECT_EQ(*status, 0) << run.output();
        std::filesystem::remove(map_file);
        program = ChildProcess::start(run.command);
        ASSERT_TRUE(shown("sidebar.dest.1")) << log();
        const auto builds =
            nlohmann::json::parse(zv::testing::read_text(run.root / ".dev" / "versions.json"));
        ASSERT_TRUE(builds.contains("build_0000")) << log();
        EXPECT_NE(builds["build_0000"].dump().find("mc.example.org"), std::string::npos)
            << builds["build_0000"].dump() << "\n"
            << log();
        EXPECT_EQ(builds.size(), static_cast<std::size_t>(stored_builds()));
    }

    fs::path rename_hold;
};

TEST_F(WindowEndWithManyBuildsTest, ABuildsSettingsSavedAsTheWindowGoesAreThereAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(save_a_server_as_the_window_goes());
    // The save ends only once the ending launcher waits for it.
    wait_until(
        [&] {
            return log().find(WAITING_FOR_WORK) != std::string::npos || program.poll().has_value();
        },
        STEP_WAIT);
    fs::remove(rename_hold);
    ASSERT_NO_FATAL_FAILURE(expect_the_server_at_the_next_start());
}

// One build, on a disk whose rename of "versions.json" takes longer than the end's bound for
// the work the pages began.
struct WindowEndWithASlowDiskTest : WindowEndWithManyBuildsTest {
    int stored_builds() const override { return 1; }
};

TEST_F(WindowEndWithASlowDiskTest, ASaveStillWritingPastTheBoundIsThereAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(save_a_server_as_the_window_goes());
    // Held until the ending launcher has given up on the bound: the save is still writing.
    wait_until(
        [&] {
            return log().find("Ending while background work still runs") != std::string::npos ||
                   program.poll().has_value();
        },
        STEP_WAIT);
    fs::remove(rename_hold);
    ASSERT_NO_FATAL_FAILURE(expect_the_server_at_the_next_start());
}

// A SIGTERM (a desktop that logs out, a service manager, kill) or a SIGHUP (the session goes)
// ends the launcher as a close of its window does: with the start's save of the settings held
// at its rename (a slow disk), the save lands whole, no temporary is left, and the launcher
// ends by itself with status 0. The temporaries an earlier run left of every store are gone
// once the window shows.
TEST(WindowEndBySignalTest, ASignalWhileASaveIsHeldLetsTheSaveLandAndEndsTheLauncher) {
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        zv::testing::BinaryRun run;
        const fs::path data = run.root / ".dev";
        const fs::path hold = run.root / "hold-rename";
        const fs::path held = run.root / "hold-rename.held";
        zv::testing::write_file(data / "config.json", R"({"setup_wizard_completed": "yes"})");
        const std::vector<fs::path> left = {data / ".config.json.0123456789.tmp",
                                            data / ".profiles.json.0123456789.tmp",
                                            data / ".versions.json.0123456789.tmp"};
        for (const fs::path& file : left) zv::testing::write_file(file, "cut short");
        zv::testing::write_file(hold, "");
        run.command.env["LD_PRELOAD"] = ZV_HOLD_RENAME;
        run.command.env["ZV_HOLD_RENAME_NAME"] = "config.json";
        run.command.env["ZV_HOLD_RENAME_WHILE"] = hold.string();
        ChildProcess program = ChildProcess::start(run.command);
        const auto log = [&] { return zv::testing::logs_under(run.root); };
        ASSERT_TRUE(zv::testing::wait_for_window(program, run.root)) << log();
        for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
        // The start's save of the Java list waits at its rename.
        wait_until([&] { return fs::exists(held) || program.poll().has_value(); }, STEP_WAIT);
        ASSERT_TRUE(fs::exists(held)) << log();

        program.kill(number);
        const auto status = end_once_the_held_save_lands(program, hold, log);
        ASSERT_TRUE(status) << "the launcher went on after the signal\n" << log();
        EXPECT_EQ(*status, 0) << run.output() << log();
        const auto settings = nlohmann::json::parse(zv::testing::read_text(data / "config.json"));
        EXPECT_TRUE(settings.contains("launcher_java_versions_last_scan")) << settings.dump();
        EXPECT_EQ(settings.value("setup_wizard_completed", ""), "yes");
        for (const auto& name : zv::testing::list_names(data))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

// A port of 127.0.0.1 that takes connections and never answers: a release feed the start's
// check waits on.
struct SilentPort {
    SilentPort() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 8), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
    }
    ~SilentPort() {
        for (int connection : taken) ::close(connection);
        ::close(listener);
    }
    // Whether a connection came.
    bool connected() {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 0) > 0) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) taken.push_back(connection);
        }
        return !taken.empty();
    }

    int listener = -1;
    int port = 0;
    std::vector<int> taken;
};

// The window ended by a SIGTERM, the end waits for the start's release check, which waits on
// a feed that never answers: a second SIGTERM or a SIGHUP then ends the launcher at once,
// without waiting out the end's bound.
TEST(WindowEndBySignalTest, ASignalWhileTheEndWaitsForBackgroundWorkEndsTheLauncher) {
    for (int number : {SIGTERM, SIGHUP}) {
        const std::string name = number == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        zv::testing::BinaryRun run;
        SilentPort feed;
        zv::testing::write_file(run.root / ".dev" / "config.json",
                                R"({"setup_wizard_completed": "yes"})");
        run.command.env["ZARUVAVIVEDIZ_ENDPOINTS"] =
            zv::testing::write_loopback_endpoints(
                run.root, {{"release_api", fmt::format("https://127.0.0.1:{}", feed.port)}})
                .string();
        ChildProcess program = ChildProcess::start(run.command);
        const auto log = [&] { return zv::testing::logs_under(run.root); };
        ASSERT_TRUE(zv::testing::wait_for_window(program, run.root)) << log();
        wait_until([&] { return feed.connected() || program.poll().has_value(); }, STEP_WAIT);
        ASSERT_TRUE(feed.connected()) << "the release check never asked\n" << log();

        program.kill(SIGTERM);
        wait_until(
            [&] {
                return log().find(WAITING_FOR_WORK) != std::string::npos ||
                       program.poll().has_value();
            },
            STEP_WAIT);
        ASSERT_FALSE(program.poll().has_value()) << "the end waited for nothing\n" << log();
        program.kill(number);
        const auto status = program.wait_for(END_WAIT);
        if (!status) {
            program.kill(9);
            program.wait();
        }
        ASSERT_TRUE(status) << log();
        EXPECT_EQ(*status, 0) << run.output() << log();
        EXPECT_NE(log().find("Launcher asked to end by " + name + " while ending"),
                  std::string::npos)
            << log();
        EXPECT_EQ(log().find("Ending while background work still runs"), std::string::npos)
            << log();
    }
}

// One of the launcher's threads ends the process with exit(7) while the start's save of the
// settings waits at its rename (a slow disk): the exit keeps its status, and waits for the
// save, which lands whole.
TEST(WindowEndByExitWhileSavingTest, AnExitWaitsForTheSaveThatHasBegun) {
    zv::testing::BinaryRun run;
    const fs::path data = run.root / ".dev";
    const fs::path hold = run.root / "hold-rename";
    const fs::path cue = run.root / "exit-now";
    zv::testing::write_file(data / "config.json", R"({"setup_wizard_completed": "yes"})");
    zv::testing::write_file(hold, "");
    run.command.env["LD_PRELOAD"] = std::string(ZV_HOLD_RENAME) + ":" + ZV_EXIT_ON_CUE;
    run.command.env["ZV_HOLD_RENAME_NAME"] = "config.json";
    run.command.env["ZV_HOLD_RENAME_WHILE"] = hold.string();
    run.command.env["ZV_EXIT_CUE"] = cue.string();
    run.command.env["ZV_EXIT_STATUS"] = "7";
    ChildProcess program = ChildProcess::start(run.command);
    const auto log = [&] { return zv::testing::logs_under(run.root); };
    ASSERT_TRUE(zv::testing::wait_for_window(program, run.root)) << log();
    wait_until([&] { return fs::exists(run.root / "hold-rename.held") || program.poll(); },
               STEP_WAIT);
    ASSERT_TRUE(fs::exists(run.root / "hold-rename.held")) << log();

    zv::testing::write_file(cue, "");
    const auto status = end_once_the_held_save_lands(program, hold, log);
    ASSERT_TRUE(status) << log();
    EXPECT_EQ(*status, 7) << run.output() << log();
    const auto settings = nlohmann::json::parse(zv::testing::read_text(data / "config.json"));
    EXPECT_TRUE(settings.contains("launcher_java_versions_last_scan")) << settings.dump();
    for (const auto& name : zv::testing::list_names(data))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace zv
