/*
 * Installs a pack through its loader strategy and then starts the resulting build, checking what
 * the fake game was told. Launched puts an application context on top of a pack world, so the
 * store and strategies that installed the build also serve the launch. Each run goes through play,
 * which starts the build, waits for the game directory to become idle and turns the fake game's
 * log into a map. The tests compare that map and the launch diagnostics with the Fabric values,
 * then look at the files the pack left in the game directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/app_context.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/launch_monitor.h"
#include "launcher/core/launch/version_runtime.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/launcher/core/loaders/modrinth_world.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entry;
using testing::fabric_index;
using testing::fabric_manifest;
using testing::served_file;

// A pack world with the application around it: accounts, settings and the game launcher over
// the same build store and strategies, so a build a pack installed is started as a user would.
template <class World>
struct Launched : World {
    AppContext app;
    std::shared_ptr<Game> launcher_game;
    double now = 1000.0;
    std::vector<fs::path> dirs;
    std::atomic<std::size_t> monitors_done{0};

    Launched() {
        Game::reset_registry();
        // The clock is shared by every Game and reads a member of this object, so the destructor
        // has to take it away again.
        Game::set_clock([this] { return now; });
        app.paths = this->services->paths;
        app.endpoints = this->endpoints;
        app.config = std::make_shared<Config>(Config::in_dir(this->home.root() / "data"));
        app.config->set("default_max_ram_gb", 2);
        app.feedback = this->services->feedback;
        app.instance_operations = this->services->instance_operations;
        app.shared_resources = this->services->shared_resources;
        app.profiles = std::make_shared<Profiles>(
            [](std::string_view key, const Placeholders&) { return std::string(key); },
            this->home.root() / "data");
        app.auth = std::make_shared<Auth>(make_auth_host(app));
        // The world owns the store and the registry; the application only borrows them.
        app.versions = std::shared_ptr<Versions>(std::shared_ptr<void>(), this->store.get());
        // The aliasing constructor with an empty owner gives a pointer that owns nothing, so
        // dropping the context does not delete the launcher.
        app.launcher = std::shared_ptr<Launcher>(std::shared_ptr<void>(), this->launcher.get());
        // The monitor of each run reports back before the world goes; it watches only until the
        // game ended, which the fake game does at once.
        auto launch = std::make_shared<LaunchServices>(*app.launch_services());
        // The capture copies the original monitor before the assignment replaces it, so the
        // wrapper calls the old one and not itself.
        launch->monitor = [this, watch = launch->monitor](LaunchMonitorInput input) {
            // The requested delay is ignored: a sleep lasts until the process ends, so the monitor
            // does not poll in real time.
            input.sleep = [process = input.process](double) { process->wait(); };
            watch(std::move(input));
            // Counted only after the watch has returned; the destructor compares this number with
            // the number of runs.
            ++monitors_done;
        };
        launcher_game = std::make_shared<Game>(launch);
        // The limits come from a fixed figure of 16 GiB, so they do not depend on the memory of
        // the machine running the test.
        launcher_game->set_memory_limits([] {
            return MemoryPreferencesService::limits_for({16 * MemoryPreferencesService::GIB, {}});
        });
        app.game = launcher_game;
        // The runtime needs both the launcher and the game, so it can be bound only once the two
        // exist.
        this->store->bind_runtime(
            std::make_shared<GameVersionRuntime>(app.launcher, launcher_game));

        // The offline id is derived from the player name. The same name comes back as --username
        // in the fake game's log.
        nlohmann::ordered_json account = {{"id", Profiles::generate_offline_player_uuid("Alex")},
                                          {"name", "Alex"},
                                          {"access_token", "offline"},
                                          {"refresh_token", "offline"}};
        app.profiles->create_profile("Alex", account);
        app.profiles->set_default_profile("Alex");
    }
    ~Launched() {
        // Each play adds one directory and each finished monitor adds one count. The monitors
        // write to this object, so it waits for them, for up to 600 steps of 50 ms, or 30 seconds.
        for (int i = 0; i < 600 && monitors_done < dirs.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Game::set_clock(nullptr);
        Game::reset_registry();
    }

    static void wait_until_ended(const fs::path& dir) {
        for (int i = 0; i < 600 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Starts `build` as the window would, then answers the fake game's own log of that run.
    std::map<std::string, std::string> play(const std::shared_ptr<Version>& build) {
        // The build must already be installed, since its path is read without a check.
        const fs::path dir = *build->path();
        dirs.push_back(dir);
        std::error_code ignored;
        // A log left by an earlier run in the same directory would otherwise be read as the result
        // of this one.
        fs::remove(dir / "logs" / "fake-game.log", ignored);
        // The test clock moves only here, so the first run starts at 1010 and the second at 1020.
        now += 10;
        ActionResult started = build->start();
        EXPECT_TRUE(started.status) << started.text;
        EXPECT_EQ(started.text, "Starting " + build->name() + "...");
        wait_until_ended(dir);
        EXPECT_FALSE(Game::is_game_dir_active(dir, GameDirectory{}));
        std::map<std::string, std::string> values;
        // With no log the map stays empty, and the caller's comparisons fail on empty values.
        if (!fs::exists(dir / "logs" / "fake-game.log")) return values;
        std::string text = read_file(dir / "logs" / "fake-game.log");
        // Only lines closed by a newline are taken. Each is split at its first equals sign, so
        // "main=fake.Main" gives the key "main", and further equals signs stay in the value.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1) {
            std::string line = text.substr(at, end - at);
            std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }

    static std::string diagnostics(const fs::path& dir) {
        return testing::read_text(dir / "logs" / std::string(Game::LAUNCH_DIAGNOSTICS_LOG));
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a run of the Fabric build in `dir` shows: Knot was the main class and handed over to the
// game, in that directory, with the loader's profile.
void expect_fabric_run(std::map<std::string, std::string> log, const std::string& diagnostics,
                       const fs::path& dir) {
    // The map is taken by value because looking up a missing key with [] inserts an empty string,
    // which then fails the comparison.
    const testing::Family& fabric = testing::FABRIC;
    EXPECT_EQ(log["loader"], "knot:net.minecraft.client.main.Main");
    EXPECT_EQ(log["main"], "fake.Main");
    EXPECT_EQ(log["--gameDir"], dir.string());
    EXPECT_EQ(log["--version"], fabric.component);
    EXPECT_EQ(log["--username"], "Alex");
    // The newlines on both sides make this match a whole line, so a longer component name with the
    // same start does not pass.
    EXPECT_TRUE(has(diagnostics, std::string("\nloader=") + fabric.component + "\n"))
        << diagnostics;
    EXPECT_TRUE(has(diagnostics, "\ngame_dir=" + dir.string() + "\n")) << diagnostics;
}

TEST(PackLaunch, AModrinthPackOnFabricStartsThroughTheLoaderInItsGameDirectoryWithItsMods) {
    Launched<testing::ModrinthWorld> world;
    world.serve_pack(
        "v1", fabric_index({served_file(world.secure, "mods/indexed.jar", "indexed")}),
        {{"overrides/mods/bundled.jar", "bundled"}, {"overrides/config/pack.cfg", "pack=1"}});
    auto build = world.build("v1");
    world.strategy->install(build);
    // Installing changes the client from "modrinth" to the loader the pack depends on, and the
    // launch goes by that.
    ASSERT_EQ(build->client(), "Fabric");
    ASSERT_EQ(build->path(), world.game().string());

    auto log = world.play(build);
    expect_fabric_run(log, world.diagnostics(world.game()), world.game());
    // What the pack brought is there for the loader to find.
    EXPECT_EQ(read_file(world.game() / "mods" / "indexed.jar"), "indexed");
    EXPECT_EQ(read_file(world.game() / "mods" / "bundled.jar"), "bundled");
    EXPECT_EQ(read_file(world.game() / "config" / "pack.cfg"), "pack=1");

    // The pack's next version drops what it no longer lists; the build still starts as Fabric.
    world.serve_pack("v2", fabric_index({served_file(world.secure, "mods/next.jar", "next")}));
    // The first install left the client as "Fabric", so it has to be set back before the Modrinth
    // strategy updates the build.
    build->set_client("modrinth");
    build->set_version("v2");
    world.strategy->install(build);
    log = world.play(build);
    expect_fabric_run(log, world.diagnostics(world.game()), world.game());
    EXPECT_EQ(read_file(world.game() / "mods" / "next.jar"), "next");
    // These cover both ways a file came in with v1: the first was listed in the index, the other
    // two were overrides inside the zip.
    for (const char* gone : {"mods/indexed.jar", "mods/bundled.jar", "config/pack.cfg"})
        EXPECT_FALSE(fs::exists(world.game() / gone)) << gone;
}

TEST(PackLaunch, ACurseForgeZipOnFabricStartsThroughTheLoaderInItsGameDirectoryWithItsMods) {
    Launched<testing::CurseForgeWorld> world;
    // The ids 100 and 200 are repeated in the manifest entry below; that pair links the manifest
    // to this served file.
    world.serve_mod(100, 200, "alpha.jar", "alpha bytes");
    fs::path zip = world.home.root() / "Test Pack.zip";
    testing::write_raw_zip(zip, {{"manifest.json", fabric_manifest({entry(100, 200)}).dump()},
                                 {"overrides/mods/bundled.jar", "bundled"},
                                 {"overrides/config/pack.cfg", "pack=1"}});
    // Unlike the Modrinth pack, this one is installed from a local zip, and only the mod it lists
    // comes from the server.
    auto build = world.build("CF Pack", zip, "zip");
    world.strategy->install(build);
    const fs::path game = world.game("CF Pack");
    ASSERT_EQ(build->client(), "Fabric");
    ASSERT_EQ(build->path(), game.string());

    auto log = world.play(build);
    expect_fabric_run(log, world.diagnostics(game), game);
    EXPECT_EQ(read_file(game / "mods" / "alpha.jar"), "alpha bytes");
    EXPECT_EQ(read_file(game / "mods" / "bundled.jar"), "bundled");
    EXPECT_EQ(read_file(game / "config" / "pack.cfg"), "pack=1");
}

}  // namespace
}  // namespace zv
