/*
 * Starts the fake game through the launcher and checks answers, launch log, launcher log and side
 * effects. The GameStart tests go through the version's start(), with its guards and file repair,
 * while most GameLaunch tests call _build_opts and _launch directly to vary one input at a time.
 * The clock is frozen, so a test that starts the same build again moves it forward itself, unless
 * the slot is what it examines. Games run as real processes, so results are awaited by bounded
 * polling or finished_log() before they are checked.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/file_util.h"
#include "launcher/application/backups/world_backups_hook.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/version_runtime.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/launcher/core/launch/game_launch_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nlohmann::json;
using testing::Launch;

// Reports itself enabled and then throws, so a start reaches the backup step and has to survive
// its failure.
struct ThrowingBackups final : WorldBackups {
    bool enabled() override { return true; }
    WorldBackupCounts auto_backup_changed_worlds(const std::shared_ptr<Version>&,
                                                 const OperationHandle&, InstanceLease) override {
        throw std::runtime_error("saves folder unreadable");
    }
};

// Keeps the writes in memory in call order, so a test can count them and compare executable and
// value.
struct RecordingGpuRegistry final : GpuPreferenceRegistry {
    std::vector<std::pair<std::string, std::string>> writes;
    void set_user_gpu_preference(const std::string& executable, const std::string& value) override {
        writes.emplace_back(executable, value);
    }
};

using testing::Launch;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Covers the whole path of a start: a failing backup is logged but does not stop it, absent files
// are installed, and the process output ends up in the launch log.
TEST(GameStart, ABuildIsRepairedStartedAndItsOutputLogged) {
    Launch l;
    l.services->world_backups = std::make_shared<ThrowingBackups>();
    auto b = l.build("Plain");
    // Its game files were never there; the start installs them.
    ActionResult result = b->start();
    ASSERT_TRUE(result.status) << result.text;
    EXPECT_EQ(result.text, "Starting Plain...");
    std::string log = l.finished_log(b);
    std::string head =
        "ZaruvAvivediz Minecraft process diagnostics\nloader=1.0-fake\n"
        "minecraft=1.0-fake\ngame_dir=" +
        *b->path() + "\nstarted_at=";
    // Compares the beginning of the log exactly and stops at started_at=, because the time after
    // it is not predictable.
    EXPECT_EQ(log.substr(0, head.size()), head) << log;
    EXPECT_TRUE(has(log, "\n\njvm=")) << log;
    EXPECT_TRUE(has(log, "arg=--username\narg=Steve\n")) << log;
    EXPECT_TRUE(has(log, "cwd=" + *b->path() + "\n")) << log;
    EXPECT_TRUE(has(log, "stderr line")) << log;
    // No JVM arguments of its own: the default heap setting.
    EXPECT_TRUE(has(log, "jvm=-Xmx3G\n")) << log;
    std::string launcher_log = l.world.log.text();
    EXPECT_TRUE(has(launcher_log, "World backup step failed before launching Plain: "));
    EXPECT_TRUE(has(launcher_log, "Minecraft process started: pid="));
    EXPECT_TRUE(has(launcher_log, "Launch build command: loader=1.0-fake mc=1.0-fake argv_len="));
    // The start must not leave its operation open, or later starts would be answered as busy.
    EXPECT_FALSE(l.world.app.feedback->is_busy());

    // Deleted game files are put back before the next start.
    fs::remove(l.world.mc / "versions/1.0-fake/1.0-fake.jar");
    // The frozen clock has to leave the start slot behind, otherwise the second start would be
    // refused as a rapid duplicate.
    l.now += 10;
    ASSERT_TRUE(b->start().status);
    l.finished_log(b);
    EXPECT_TRUE(fs::is_regular_file(l.world.mc / "versions/1.0-fake/1.0-fake.jar"));
}

// The clock stays at 1.2 seconds after the first start for all the refusals, so which answer comes
// back shows which guard is asked first.
TEST(GameStart, GuardsAnswerInTheirOrder) {
    Launch l;
    auto b = l.build("Guarded");
    l.world.install(b);
    fs::path dir = *b->path();
    // The fake game keeps running while this file exists, which holds the build in the running
    // state for as long as the test needs.
    testing::write_file(dir / "hold", "");
    ASSERT_TRUE(b->start().status);

    // Running and within the slot: the running answer comes first.
    l.now += 1.2;
    EXPECT_EQ(b->start().text, "Guarded is already running.");
    // Allowed twice: the slot refuses with the whole seconds left.
    ActionResult throttled = b->start(true);
    EXPECT_FALSE(throttled.status);
    EXPECT_EQ(throttled.text, "Guarded was just started. Try again in 2 s.");
    EXPECT_TRUE(has(l.world.log.text(), "Rapid duplicate launch ignored for Guarded: "));
    EXPECT_TRUE(has(l.world.log.text(), " remaining=1.8s"));

    // Another operation on the directory, then any open operation.
    {
        // The operation lasts as long as scope does. The slot still has 1.8 seconds left here, so
        // the busy answer shows that operations are checked before the slot.
        auto scope = l.world.app.instance_operations->operation(dir, "world_backup");
        ActionResult busy = b->start(true);
        EXPECT_EQ(busy.text,
                  l.world.app.trans("instance_operation_busy", {{"version", "Guarded"}}));
        EXPECT_TRUE(has(l.world.log.text(),
                        "Launch blocked by active world_backup operation for "
                        "Guarded: "));
    }
    // This operation is not tied to the directory, yet it blocks the start as well, again ahead of
    // the slot. It is finished by hand before the game is let go.
    auto open = l.world.app.feedback->begin_operation("install", "install");
    EXPECT_EQ(b->start(true).text, l.world.app.trans("installation_already_running"));
    open.finish();
    // Without the hold file the game can end; finished_log() would otherwise wait out its full
    // limit and fail.
    fs::remove(dir / "hold");
    l.finished_log(b);
}

// A start that never produced a process must not count as a recent one, so the user can correct
// the setting and retry immediately.
TEST(GameStart, AFailedSpawnFreesTheSlotAtOnce) {
    Launch l;
    auto b = l.build("Spawn");
    l.world.install(b);
    // The path lies in the test's home and does not exist, so the file check passes and the
    // failure comes from starting the process.
    b->set_option("executablePath", (l.world.home.root() / "no-such-java").string());
    ActionResult failed = b->start();
    EXPECT_FALSE(failed.status);
    // The files passed their check: the text names the Java that could not be started.
    EXPECT_EQ(failed.text,
              l.world.app.trans("version_start_failed_needs_java",
                                {{"version", "Spawn"},
                                 {"java_version", "Java 17"},
                                 {"java", (l.world.home.root() / "no-such-java").string()},
                                 {"reason", l.world.app.trans("launch_java_not_found")}}));
    EXPECT_TRUE(has(l.world.log.text(), "Failed to start Minecraft process: "));
    b->remove_option("executablePath");
    // The clock has not moved since the failed start. Had the slot been kept, this would be
    // refused with a request to wait.
    ActionResult again = b->start();  // same instant
    EXPECT_TRUE(again.status) << again.text;
    l.finished_log(b);
}

// The game's JVM cannot open a file under a folder whose name is no UTF-8 (a Latin-1 user
// name): the start says so before it writes anything there, neither a lock file nor a folder.
TEST(GameStart, AFolderWhoseNameIsNoUtf8IsToldBeforeAnythingIsWritten) {
    Launch l;
    auto b = l.build("Latin");
    l.world.install(b);
    // A lone byte E9 followed by a plain letter is not valid UTF-8. In the text for the user it
    // becomes the replacement character, bytes EF BF BD, while the launcher log spells it out as
    // \xE9.
    const fs::path latin1 = l.world.home.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    const std::string shown = (l.world.home.root() / "zvus\xEF\xBF\xBDr").string();
    // Neither games nor latin exists yet below the folder, so the emptiness check further down
    // would reveal any directory or lock file created by the start.
    b->set_path((latin1 / "games" / "latin").string());
    ActionResult refused = b->start();
    EXPECT_FALSE(refused.status);
    EXPECT_EQ(refused.text,
              l.world.app.trans("storage_issue_not_utf8", {{"path", shown + "/games/latin"}}));
    EXPECT_TRUE(fs::is_empty(latin1));
    EXPECT_TRUE(has(l.world.log.text(), "Launch refused: the folder name is not UTF-8: " +
                                            l.world.home.root().string() + "/zvus\\xE9r/games"));

    // The shared game directory too: the libraries and the game's Java are there.
    b->set_path((l.world.mc / "games" / "latin").string());
    // The build's own path is valid again and the second Game shares the same services, so the bad
    // game directory is the sole reason left to refuse.
    Game elsewhere(l.services, GameDirectory::resolve(latin1 / "mc"));
    ActionResult shared = elsewhere.start(b);
    EXPECT_EQ(shared.text, l.world.app.trans("storage_issue_not_utf8", {{"path", shown + "/mc"}}));
    EXPECT_TRUE(fs::is_empty(latin1));
    EXPECT_FALSE(l.world.app.feedback->is_busy());
}

// The two refusals differ in kind: a missing account carries a machine-readable reason, while an
// expired sign-in gives a text and no reason.
TEST(GameStart, AccountsMustBeThereAndSignedIn) {
    Launch l;
    auto b = l.build("Accounts");
    l.world.install(b);
    l.world.app.profiles->delete_profile("Steve");
    ActionResult missing = b->start();
    EXPECT_FALSE(missing.status);
    EXPECT_EQ(missing.reason, "missing_profile");
    ASSERT_TRUE(l.world.app.profiles
                    ->create_profile("Notch", Json{{"id", "0123"},
                                                   {"name", "Notch"},
                                                   {"access_token", "at"},
                                                   {"refresh_token", "rt"},
                                                   {"reauth_required", true}})
                    .status);
    // Steve is gone, so Notch has to become the default for the next start to pick it. The tokens
    // are present, which leaves the reauth_required flag as the cause of the refusal.
    l.world.app.profiles->set_default_profile("Notch");
    ActionResult reauth = b->start();
    EXPECT_FALSE(reauth.status);
    EXPECT_EQ(reauth.text, l.world.app.trans("profile_reauth_required"));
    EXPECT_EQ(reauth.reason, std::nullopt);
}

// Checks what the process really received: version 1.20 gets one host:port argument, 1.19.4 gets
// separate server and port arguments, and neither gets the other's form.
TEST(GameLaunch, TheServerReachesTheGameInTheFormOfItsVersion) {
    Launch l;
    auto b = l.build("Server");
    l.world.install(b);
    b->set_option("server", Json{{"host", "mc.example.org"}, {"port", "25570"}});
    struct Case {
        const char* game_version;
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"1.20", "arg=--quickPlayMultiplayer\narg=mc.example.org:25570\n", "arg=--server\n"},
        {"1.19.4", "arg=--server\narg=mc.example.org\narg=--port\narg=25570\n",
         "arg=--quickPlayMultiplayer\n"},
    };
    Json profile = {{"name", "Steve"}, {"id", "u"}, {"access_token", "offline"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_version);
        Json options = l.game->_build_opts(b, profile);
        // The installed files remain those of 1.0-fake; just the game version passed in changes,
        // and that is what selects the argument form.
        ASSERT_TRUE(l.game->_launch("1.0-fake", c.game_version, options, "", b));
        std::string log = l.finished_log(b);
        EXPECT_TRUE(has(log, c.expected)) << log;
        EXPECT_FALSE(has(log, c.absent)) << log;
    }
}

// apply_server_rule() either returns a target for quick play and removes the server keys, or
// returns nothing and leaves normalized legacy keys in the options it was given.
TEST(GameLaunch, ServerRuleTable) {
    struct Case {
        json options;
        const char* game_version;
        std::optional<std::string> quick_play;  // host:port
        json legacy_server, legacy_port;        // null: removed
    };
    // A missing or non-numeric port becomes 25565. Release 1.20 and the 1.21.1 candidate use quick
    // play, but 1.20-pre1 and the snapshot name fall back to the legacy keys. A server object
    // without a host takes serverHost and keeps its own port, here 1. An empty server drops the
    // ports too, so neither form remains.
    const Case cases[] = {
        {{{"server", "play.example"}}, "1.20", "play.example:25565", nullptr, nullptr},
        {{{"server", "play.example"}}, "1.21.1-rc1", "play.example:25565", nullptr, nullptr},
        {{{"server", {{"host", "h"}, {"port", 25570}}}}, "1.20.0", "h:25570", nullptr, nullptr},
        {{{"server", {{"host", "h"}, {"port", "x"}}}}, "1.19.4", std::nullopt, "h", "25565"},
        {{{"server", "h"}}, "1.20-pre1", std::nullopt, "h", "25565"},
        {{{"server", "h"}}, "24w14a", std::nullopt, "h", "25565"},
        {{{"serverHost", "s"}, {"serverPort", "1234"}}, "1.19.4", std::nullopt, "s", "1234"},
        {{{"server", {{"port", 1}}}, {"serverHost", "s"}}, "1.19", std::nullopt, "s", "1"},
        {{{"server", ""}, {"port", "9"}, {"serverPort", 5}},
         "1.20",
         std::nullopt,
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump() + " " + c.game_version);
        json options = c.options;
        auto target = apply_server_rule(options, c.game_version);
        if (c.quick_play) {
            ASSERT_TRUE(target);
            EXPECT_EQ(target->host + ":" + std::to_string(target->port), *c.quick_play);
        } else {
            EXPECT_FALSE(target);
        }
        // A missing key reads as null here, which is how the null columns of the table stand for
        // removal.
        EXPECT_EQ(options.value("server", json()), c.legacy_server);
        EXPECT_EQ(options.value("port", json()), c.legacy_port);
        EXPECT_FALSE(options.contains("serverHost"));
        EXPECT_FALSE(options.contains("serverPort"));
    }
}

// Each case runs against the fixture's 16 GiB of memory and sets both the build's arguments and
// the default heap, because the two together decide the result.
TEST(GameLaunch, OptionsFollowTheHeapRuleAndTheDefaults) {
    Launch l;
    auto b = l.build("Options");
    Json profile = {{"name", "Steve"}, {"id", "uuid-1"}, {"access_token", "offline"}};
    struct Case {
        Json jvm;  // null: none given
        std::optional<int> default_heap;
        Json expected;  // null: removed
        const char* logged;
    };
    // Too large a heap is cut from 64G to 14G and Xms is dropped. Arguments without a heap stay as
    // they are, even with a default of 3. With none given the default yields -Xmx3G; with an empty
    // list and no default the result is -Xmx6G.
    const Case cases[] = {
        {Json::array({"-Xms1G", "-Xmx64G", "-XX:+UseG1GC"}), 3,
         Json::array({"-Xmx14G", "-XX:+UseG1GC"}),
         "Normalized Minecraft JVM memory arguments: Xmx 64G -> 14G, removed Xms"},
        {Json::array({"-XX:+UseG1GC"}), 3, Json::array({"-XX:+UseG1GC"}), ""},
        {nullptr, 3, Json::array({"-Xmx3G"}), "Normalized Minecraft JVM memory arguments: updated"},
        {Json::array(), std::nullopt, Json::array({"-Xmx6G"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jvm.dump());
        if (c.jvm.is_null()) {
            b->remove_option("jvmArguments");
        } else {
            b->set_option("jvmArguments", c.jvm);
        }
        if (c.default_heap) {
            l.world.app.config->set("default_max_ram_gb", *c.default_heap);
        } else {
            l.world.app.config->remove("default_max_ram_gb");
        }
        Json options = l.game->_build_opts(b, profile);
        EXPECT_EQ(options.value("jvmArguments", Json()), c.expected);
        // An empty string means the log is not checked for that case. The log grows over the whole
        // loop, so a search could not show that a line is absent.
        if (*c.logged) {
            EXPECT_TRUE(has(l.world.log.text(), c.logged));
        }
    }
    b->set_option("jvmArguments", Json::array({"-XX:+UseG1GC"}));
    Json options = l.game->_build_opts(b, profile);
    EXPECT_EQ(options["username"], "Steve");
    EXPECT_EQ(options["uuid"], "uuid-1");
    EXPECT_EQ(options["token"], "offline");
    EXPECT_EQ(options["gameDirectory"], *b->path());
    EXPECT_EQ(options["nativesDirectory"], (l.world.mc / "versions/1.0-fake/natives").string());
    EXPECT_EQ(options["launcherName"], "ZaruvAvivediz");
    EXPECT_EQ(options["gpuMode"], "dgpu");
    EXPECT_TRUE(fs::is_directory(*b->path()));
    // A record that lost its mode takes the default setting.
    b->remove_option("gpuMode");
    l.world.app.config->set("gpu_mode_default", "igpu");
    EXPECT_EQ(l.game->_build_opts(b, profile)["gpuMode"], "igpu");
}

// Runs three modes and expects a single write, then shows that a launch log that cannot be
// prepared does not prevent the game from starting.
TEST(GameLaunch, GpuPreferenceAndADisabledLaunchLog) {
    EXPECT_EQ(system_gpu_preference_registry(), nullptr);  // nothing is written off Windows
    Launch l;
    auto b = l.build("Gpu");
    l.world.install(b);
    auto registry = std::make_shared<RecordingGpuRegistry>();
    l.game->set_gpu_registry(registry);
    Json profile = {{"name", "Steve"}, {"id", "u"}, {"access_token", "offline"}};
    std::string java = gamelib::testing::real_java().string();
    // The upper-case DGPU must still be recognized and write its preference, while auto and igpu
    // leave the registry untouched.
    for (const char* mode : {"DGPU", "auto", "igpu"}) {
        b->set_option("gpuMode", mode);
        // Setting the Java path explicitly makes the executable in the recorded write predictable.
        b->set_option("executablePath", java);
        ASSERT_TRUE(
            l.game->_launch("1.0-fake", "1.0-fake", l.game->_build_opts(b, profile), "", b));
        l.finished_log(b);
    }
    ASSERT_EQ(registry->writes.size(), 1u);
    EXPECT_EQ(registry->writes[0], std::make_pair(java, std::string("GpuPreference=2;")));

    // A file where the logs folder belongs: the game starts without a launch log.
    fs::remove_all(fs::path(*b->path()) / "logs");
    testing::write_file(fs::path(*b->path()) / "logs", "in the way");
    ASSERT_TRUE(l.game->_launch("1.0-fake", "1.0-fake", l.game->_build_opts(b, profile), "", b));
    // Waits by hand, since finished_log() would go on to read a launch log that cannot exist while
    // a file occupies the place of its folder.
    for (int i = 0; i < 400 && Game::is_game_dir_active(*b->path(), GameDirectory{}); ++i)
        Launch::pause();
    std::string text = l.world.log.text();
    EXPECT_TRUE(has(text, "Unable to prepare launch diagnostics log for " + *b->path() + ": "));
    EXPECT_TRUE(has(text, " diagnostics=disabled"));
}

// After a start the launcher pauses, then stops itself if the game is still running. The replaced
// sleep controls what the game's state is when the pause ends.
TEST(GameLaunch, AutoCloseStopsTheLauncherOnlyWhileTheGameRuns) {
    Launch l;
    auto b = l.build("Close");
    l.world.install(b);
    // The setting is stored as text here, and it has to count as switched on.
    l.world.app.config->set("close_launcher_on_game", "yes");
    fs::path dir = *b->path();
    std::mutex mutex;
    std::condition_variable woke;
    int slept = 0;
    // The pause ends once the game is known to run (a hold file) or to have ended.
    l.game->set_sleep([&](double seconds) {
        EXPECT_EQ(seconds, 5.0);
        std::lock_guard lock(mutex);
        ++slept;
        woke.notify_all();
    });
    auto wait_for = [&](auto done) {
        for (int i = 0; i < 400 && !done(); ++i) Launch::pause();
    };
    testing::write_file(dir / "hold", "");
    ASSERT_TRUE(b->start().status);
    wait_for([&] { return l.stops.load() == 1; });
    EXPECT_EQ(l.stops.load(), 1);
    fs::remove(dir / "hold");
    l.finished_log(b);

    // The game ends before the pause does: the launcher stays.
    l.game->set_sleep([&](double) {
        for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
            Launch::pause();
    });
    l.now += 10;
    ASSERT_TRUE(b->start().status);
    wait_for([&] {
        return has(l.world.log.text(),
                   "Launcher auto-close skipped because Minecraft exited during startup.");
    });
    EXPECT_TRUE(has(l.world.log.text(),
                    "Launcher auto-close skipped because Minecraft exited during startup."));
    // The count is still the 1 from the first start, so the second one did not stop the launcher.
    EXPECT_EQ(l.stops.load(), 1);
    EXPECT_GE(slept, 1);
}

TEST(LaunchMonitor, TheWatchedGameIsReleasedWhenItEndsAndItsEndLogged) {
    Launch l;
    auto b = l.build("Watched");
    l.world.install(b);
    ASSERT_TRUE(static_cast<bool>(l.services->monitor));
    fs::path dir = *b->path();
    testing::write_file(dir / "hold", "");
    ASSERT_TRUE(b->start().status);
    EXPECT_TRUE(Game::is_game_dir_active(dir, GameDirectory{}));
    fs::remove(dir / "hold");
    l.finished_log(b);
    std::string text;
    // The monitor reports the end on its own schedule, which can be later than the moment the
    // directory becomes inactive. The launcher log is therefore polled for up to about 20 seconds.
    for (int i = 0; i < 400; ++i, Launch::pause()) {
        text = l.world.log.text();
        if (has(text, "Minecraft process exited normally: pid=")) break;
    }
    EXPECT_TRUE(has(text, " loader=1.0-fake mc=1.0-fake")) << text;
}

}  // namespace
}  // namespace zv
