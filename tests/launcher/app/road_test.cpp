// The whole road through the real program on a display of its own, driven with the system's
// pointer and keyboard: a fresh home, the first-run wizard of a development run (which keeps
// its own data folder whatever is typed), the catalog, a new vanilla build
// whose files come over a slow line while the progress bar moves, an offline account and a
// play whose game, a real JVM, ends early and has its log tail copied into the launcher's log.
// Every service is a fake on 127.0.0.1.

#include <httplib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "launcher/application/foundation/error_reports.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/app/binary_run.h"
#include "tests/launcher/app/virtual_desktop.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/http_server.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::MappedWidget;
using zv::testing::wait_until;

constexpr auto STEP_WAIT = std::chrono::seconds(60);

// The game: writes one line into its latest.log, naming its process and its player, and ends
// with status 3, as a game that fails at once.
const char* ROAD_MAIN_JAVA = R"(package fake;
import java.nio.file.*;
public class Main {
    public static void main(String[] args) throws Exception {
        String user = "?", dir = ".";
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals("--username")) user = args[i + 1];
            if (args[i].equals("--gameDir")) dir = args[i + 1];
        }
        Path logs = Paths.get(dir, "logs");
        Files.createDirectories(logs);
        String line = "[main/INFO]: Road game " + ProcessHandle.current().pid() + " played by " + user + "\n";
        Files.write(logs.resolve("latest.log"), line.getBytes("UTF-8"));
        System.exit(3);
    }
}
)";

// The game's files as 1.21.1 with the road game as its client, and a maker pack.
struct RoadServices {
    zv::testing::FakeGameFiles files;
    zv::testing::FakeMakerService maker;

    RoadServices() {
        nlohmann::json version = gamelib::testing::serve_fake_version(files);
        version["id"] = "1.21.1";
        version["downloads"]["client"] =
            gamelib::testing::serve(files, "/data/client-road.jar",
                                    gamelib::testing::compile_jar(
                                        {{"fake/Main.java", ROAD_MAIN_JAVA}}, {"fake/Main.class"}))
                .record();
        const auto file =
            gamelib::testing::serve(files, "/v1/packages/1.21.1.json", version.dump());
        files.put(
            "/mc/game/version_manifest_v2.json",
            nlohmann::json{
                {"latest", {{"release", "1.21.1"}, {"snapshot", "1.21.1"}}},
                {"versions",
                 {{{"id", "1.21.1"}, {"type", "release"}, {"url", file.url}, {"sha1", file.sha1}}}}}
                .dump());
        maker.answer("/api/mods", nlohmann::json::array({{{"title", "Sky Pack"},
                                                          {"slug", "sky"},
                                                          {"description", "Islands in the sky."},
                                                          {"minecraft_version", "1.21.1"}}})
                                      .dump());
    }
    nlohmann::json endpoints() const {
        const net::Endpoints game = files.endpoints();
        return {{"version_manifest", game.version_manifest},
                {"resources", game.resources},
                {"libraries", game.libraries},
                {"java_runtime_index", game.java_runtime_index},
                {"didezuvivo_service", maker.address()}};
    }
};

// What the test looks for in the widget map: a control by its name, inside a named ancestor,
// with an action or a text when given.
struct Target {
    std::string name = {};
    std::string within = {};
    std::string action = {};
    std::string text = {};
    bool matches(const MappedWidget& widget) const {
        return widget.name() == name && (within.empty() || widget.within(within)) &&
               (action.empty() || widget.action == action) && (text.empty() || widget.text == text);
    }
};

std::string describe(const Target& target) {
    return target.name + (target.within.empty() ? "" : " in " + target.within) +
           (target.action.empty() ? "" : " (" + target.action + ")") +
           (target.text.empty() ? "" : " \"" + target.text + "\"");
}

struct LauncherRoadTest : ::testing::Test {
    void SetUp() override {
        ZV_NEEDS_VIRTUAL_DESKTOP();
        desktop.emplace(1280, 800);
        map_file = run.root / "widgets.tsv";
        run.command.env["QT_QPA_PLATFORM"] = "xcb";
        run.command.env["DISPLAY"] = desktop->display();
        run.command.env["ZARUVAVIVEDIZ_WIDGET_MAP"] = map_file.string();
        nlohmann::json endpoints = services.endpoints();
        endpoints.update(extra_endpoints);
        run.command.env["ZARUVAVIVEDIZ_ENDPOINTS"] =
            zv::testing::write_loopback_endpoints(run.root, endpoints).string();
        program = ChildProcess::start(run.command);
    }
    void TearDown() override {
        if (program.pid() > 0) {
            if (!program.poll()) program.kill(15);
            program.wait();
        }
    }

    std::string log() const { return zv::testing::logs_under(run.root); }
    bool logged(const std::string& part) const { return log().find(part) != std::string::npos; }
    // Waits until the program shows the control, enabled; answers it.
    std::optional<MappedWidget> shown(const Target& target) {
        std::optional<MappedWidget> found;
        wait_until(
            [&] {
                if (program.poll()) return true;
                for (auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (target.matches(widget) && widget.enabled) {
                        found = std::move(widget);
                        return true;
                    }
                }
                return false;
            },
            STEP_WAIT);
        return found;
    }
    bool gone(const Target& target) {
        return wait_until(
            [&] {
                for (const auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (target.matches(widget)) return false;
                }
                return true;
            },
            STEP_WAIT);
    }
    // A press of the pointer at the middle of the control, or `down` of its height from the
    // top (a field's editor sits below its label), once it shows.
    void click(const Target& target, double down = 0.5) {
        const auto widget = shown(target);
        ASSERT_TRUE(widget) << describe(target) << " never showed\n" << log();
        desktop->click(widget->x + widget->width / 2,
                       widget->y + static_cast<int>(widget->height * down));
    }
    int times_logged(const std::string& part) const {
        const std::string text = log();
        int count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }
    // A development run's wizard, as a new player meets it: another folder typed over the
    // field, the folders made, the setup saved; the launcher restarts into the home page.
    void walk_the_development_wizard() {
        ASSERT_NO_FATAL_FAILURE(click({.name = "setup_launcher_data_dir"}, 0.8));
        desktop->key("ctrl+a");
        desktop->type((run.root / "elsewhere").string());
        ASSERT_NO_FATAL_FAILURE(click({.name = "setup_wizard_create_paths"}));
        ASSERT_TRUE(
            shown({.name = "setup_wizard_issues.heading", .text = "The folders are ready."}))
            << log();
        ASSERT_NO_FATAL_FAILURE(click({.name = "setup_wizard_save"}));
        // The home page, or the wizard shown a second time.
        const Target home{.name = "home_grid"};
        ASSERT_TRUE(wait_until(
            [&] {
                if (program.poll() || times_logged("Setup wizard shown") > 1) return true;
                for (const auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (home.matches(widget)) return true;
                }
                return false;
            },
            STEP_WAIT));
        ASSERT_EQ(times_logged("Setup wizard shown"), 1) << "the wizard came back\n" << log();
        ASSERT_TRUE(shown(home)) << log();
        ASSERT_TRUE(gone({.name = "setup_wizard_save"})) << log();
    }

    // A shown control of that name whose text holds `part`.
    std::optional<MappedWidget> shown_holding(const std::string& name, const std::string& part) {
        std::optional<MappedWidget> found;
        wait_until(
            [&] {
                if (program.poll()) return true;
                for (auto& widget : zv::testing::read_widget_map(map_file)) {
                    if (widget.name() == name && widget.text.find(part) != std::string::npos) {
                        found = std::move(widget);
                        return true;
                    }
                }
                return false;
            },
            STEP_WAIT);
        return found;
    }

    RoadServices services;
    nlohmann::json extra_endpoints = nlohmann::json::object();
    zv::testing::BinaryRun run;
    std::optional<zv::testing::VirtualDesktop> desktop;
    fs::path map_file;
    ChildProcess program;
};

TEST_F(LauncherRoadTest, AFreshHomeCreatesAVanillaBuildAndPlaysItWithAnOfflineAccount) {
    ASSERT_NO_FATAL_FAILURE(walk_the_development_wizard());

    // The builds list, then the catalog's game versions.
    ASSERT_NO_FATAL_FAILURE(click({.name = "sidebar.dest.1"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "add_version"}));
    ASSERT_TRUE(shown({.name = "catalog_option_title", .within = "catalog_option.sky"}))
        << "the maker's pack shows first\n"
        << log();
    ASSERT_NO_FATAL_FAILURE(click({.name = "catalog_tab.minecraft"}));
    ASSERT_NO_FATAL_FAILURE(
        click({.name = "catalog_option_action", .within = "catalog_option.1.21.1"}));

    // The install question proposes the name; Enter in the field installs. Over a slow line
    // the files arrive one by one, and the progress bar follows them.
    const auto name = shown({.name = "version_name", .within = "version_create_install_dialog"});
    ASSERT_TRUE(name) << log();
    services.files.throttle(std::chrono::milliseconds(250));
    desktop->key("Return");
    const Target play{.name = "minecraft_1_21_1", .action = "play"};
    std::vector<std::string> bar;
    const bool listed = wait_until(
        [&] {
            if (program.poll()) return true;
            bool done = false;
            for (const auto& widget : zv::testing::read_widget_map(map_file)) {
                if (widget.name() == "progress_bar" && (bar.empty() || bar.back() != widget.text))
                    bar.push_back(widget.text);
                done = done || play.matches(widget);
            }
            return done;
        },
        STEP_WAIT);
    services.files.throttle(std::chrono::milliseconds(0));
    ASSERT_TRUE(listed && shown(play)) << "the new build on the builds list\n" << log();
    EXPECT_GE(bar.size(), 4u) << "the bar moved at least three times: "
                              << fmt::format("{}", fmt::join(bar, ", "));
    EXPECT_TRUE(fs::exists(run.root / ".dev" / "minecraft" / "versions" / "1.21.1" / "1.21.1.jar"));

    // No account yet: the play asks for one; an offline one is made on the accounts page.
    ASSERT_NO_FATAL_FAILURE(click(play));
    ASSERT_NO_FATAL_FAILURE(
        click({.name = "offline_account", .within = "profile_required_dialog"}));
    ASSERT_TRUE(shown({.name = "username", .within = "form_dialog"})) << log();
    desktop->type("Steve");
    desktop->key("Return");
    ASSERT_TRUE(shown({.name = "profile_name", .within = "profiles_list", .text = "Steve"}))
        << log();

    // Back to the build, and play: the game runs, fails, and its log tail reaches the log.
    ASSERT_NO_FATAL_FAILURE(click({.name = "sidebar.dest.1"}));
    ASSERT_NO_FATAL_FAILURE(click(play));
    ASSERT_TRUE(wait_until([&] { return logged("Minecraft latest.log tail:"); }, STEP_WAIT))
        << log();
    const std::string text = log();
    // The game fails at once, but whether its JVM ends inside the monitor's early-exit window
    // is the machine's speed (a loaded machine takes seconds to start one): either way the
    // failure is reported with the game's status.
    EXPECT_TRUE(text.find("Minecraft exited shortly after start") != std::string::npos ||
                text.find("Minecraft exited with a non-zero exit code") != std::string::npos)
        << text;
    EXPECT_NE(text.find("exit_code=3"), std::string::npos) << text;
    // The process the launcher started and watched is the JVM that wrote the line.
    const std::string started = "Minecraft process started: pid=";
    const std::size_t at = text.find(started);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string pid =
        text.substr(at + started.size(), text.find(' ', at + started.size()) - at - started.size());
    const std::size_t tail = text.find("Minecraft latest.log tail:");
    EXPECT_NE(text.find("Road game " + pid + " played by Steve", tail), std::string::npos) << text;
    EXPECT_FALSE(program.poll().has_value()) << "the launcher outlives its game";
}

// A development run always reads its own ".dev": its wizard shows that folder and completes
// with it, whatever was typed, and the next start opens on the home page.
TEST_F(LauncherRoadTest, ADevelopmentRunsWizardEndsWithItsOwnFolderAndDoesNotComeBack) {
    ASSERT_NO_FATAL_FAILURE(walk_the_development_wizard());
    EXPECT_FALSE(fs::exists(run.root / "elsewhere"));
    EXPECT_FALSE(fs::exists(run.home / ".config" / "ZaruvAvivediz" / "storage.json"))
        << "no pointer to a folder a development run never reads";
    const auto settings =
        nlohmann::json::parse(zv::testing::read_text(run.root / ".dev" / "config.json"));
    EXPECT_EQ(settings.value("setup_wizard_completed", ""), "yes");

    program.kill(15);
    program.wait();
    fs::remove(map_file);
    program = ChildProcess::start(run.command);
    ASSERT_TRUE(shown({.name = "home_grid"})) << log();
    EXPECT_EQ(times_logged("Setup wizard shown"), 1) << log();
    for (const auto& widget : zv::testing::read_widget_map(map_file)) {
        EXPECT_NE(widget.name(), "setup_wizard_save");
    }
}

// A home whose name is no UTF-8 (a Latin-1 user name), with the program started inside it, so
// its data folder and game directory lie there too. The game's JVM cannot open files under
// such a folder, and no store could keep its path as it is: the wizard, Play and a catalog
// install each say so in words and write nothing of a build; the builds file reads the same
// after a restart, no folder named with U+FFFD appears, and a report from the build's
// diagnostics holds the user name nowhere.
struct Latin1HomeRoadTest : LauncherRoadTest {
    void SetUp() override {
        reports.server().Post(std::string(LauncherReportService::ENDPOINT_PATH),
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  std::lock_guard lock(mutex);
                                  bodies.push_back(req.body);
                                  res.set_content(R"({"ok": true, "report_id": "R-1"})",
                                                  "application/json");
                              });
        reports.start();
        extra_endpoints = {{"report_service", reports.url()}};
        run.home = run.root / "zvus\xE9r";
        run.command = zv::testing::isolated_command(run.program, run.root, run.home);
        run.command.cwd = run.home;
        // A build stored as the store writes it, its folder under the game directory.
        nlohmann::ordered_json build = {{"id", "old"},
                                        {"name", "Old"},
                                        {"version", "1.21.1"},
                                        {"loader", "1.21.1"},
                                        {"client", "minecraft"},
                                        {"path", "games/old"},
                                        {"loader_version", nullptr},
                                        {"force_update", false},
                                        {"options", {{"gpuMode", "dgpu"}}},
                                        {"image", nullptr},
                                        {"is_remote", false},
                                        {"remote_pack_id", nullptr},
                                        {"description", ""}};
        builds_before = nlohmann::ordered_json{{"old", build}}.dump(4);
        zv::testing::write_file(builds_file(), builds_before);
        LauncherRoadTest::SetUp();
    }
    fs::path builds_file() const { return run.home / ".dev" / "versions.json"; }
    void close_warning() {
        ASSERT_NO_FATAL_FAILURE(click({.name = "close", .within = "warning_dialog"}));
        ASSERT_TRUE(gone({.name = "warning_text"})) << log();
    }

    zv::testing::TestHttpServer reports;
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::string builds_before;
};

TEST_F(Latin1HomeRoadTest, TheWizardPlayAndAnInstallSayWhyAndNothingIsRewritten) {
    const std::string why = "is not UTF-8 text";
    ASSERT_TRUE(shown_holding("setup_wizard_issues.line", why)) << log();

    // Play: told before the start, ahead of the missing account.
    ASSERT_NO_FATAL_FAILURE(click({.name = "sidebar.dest.1"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "old", .action = "play"}));
    ASSERT_TRUE(shown_holding("warning_text", why)) << log();
    ASSERT_NO_FATAL_FAILURE(close_warning());

    // A catalog install: refused before any file of it is written.
    ASSERT_NO_FATAL_FAILURE(click({.name = "add_version"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "catalog_tab.minecraft"}));
    ASSERT_NO_FATAL_FAILURE(
        click({.name = "catalog_option_action", .within = "catalog_option.1.21.1"}));
    ASSERT_TRUE(shown({.name = "version_name", .within = "version_create_install_dialog"}))
        << log();
    desktop->key("Return");
    ASSERT_TRUE(shown_holding("warning_text", why)) << log();
    ASSERT_NO_FATAL_FAILURE(close_warning());
    EXPECT_FALSE(fs::exists(run.home / ".dev" / "minecraft" / "versions"));

    // A report from the build's diagnostics.
    ASSERT_NO_FATAL_FAILURE(click({.name = "sidebar.dest.1"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "old", .action = "manage_mods"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "content_tab.diagnostics"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "send_version_report_button"}));
    ASSERT_NO_FATAL_FAILURE(click({.name = "version_report_message"}, 0.8));
    desktop->type("Play refuses");
    ASSERT_NO_FATAL_FAILURE(click({.name = "version_report_send_button"}));
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !bodies.empty();
        },
        STEP_WAIT))
        << log();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(bodies[0].find("zvus"), std::string::npos) << bodies[0];
        EXPECT_NE(bodies[0].find("<USER_HOME>"), std::string::npos) << bodies[0];
    }

    // After a restart the builds file is as it was, and no folder took U+FFFD in its name.
    program.kill(15);
    program.wait();
    fs::remove(map_file);
    program = ChildProcess::start(run.command);
    ASSERT_TRUE(shown_holding("setup_wizard_issues.line", why)) << log();
    program.kill(15);
    program.wait();
    EXPECT_EQ(zv::testing::read_text(builds_file()), builds_before);
    for (const auto& entry : fs::recursive_directory_iterator(run.root)) {
        EXPECT_EQ(entry.path().string().find("\xEF\xBF\xBD"), std::string::npos)
            << entry.path().string();
    }
}

}  // namespace
}  // namespace zv
