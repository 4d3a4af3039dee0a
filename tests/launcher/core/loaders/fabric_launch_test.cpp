/*
 * Installs a Fabric build, makes that install look interrupted on disk and in the record, then
 * starts the build and expects the start to repair it with a newer loader before the game runs.
 * The fixture joins fake services, storage, loaders and the game launcher into one application;
 * the test drives the build through it and then reads back the saved record and the logs in the
 * build's folder. The game registry, its clock and the integrity cache are static state, so the
 * fixture resets them both before and after a test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/app_context.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/version_runtime.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The application over the loader world's fake services, with a game launcher whose slot
// clock is frozen: builds start the fake game on the real JVM through the loaders.
struct LoaderLaunch {
    // Members are destroyed in reverse order, so the world, whose services and folders the rest is
    // built on, outlives `app` and `game`.
    testing::LoaderWorld world;
    testing::LogCapture log;
    AppContext app;
    std::shared_ptr<Game> game;
    // The clock set in the constructor reads this field through `this` on each call; nothing here
    // changes it, so it stays at 1000.
    double now = 1000.0;

    // The order counts: `app` has its services, profiles, auth, versions and launcher before
    // `launch_services()` is asked for, and the versions get their runtime last because it needs
    // both the launcher and the game.
    LoaderLaunch() {
        Game::reset_registry();
        Game::set_clock([this] { return now; });
        IntegrityChecker::clear_installed_cache();
        const fs::path data = world.home.root() / "data";
        app.paths = world.services->paths;
        app.endpoints = world.endpoints;
        app.config = std::make_shared<Config>(Config::in_dir(data));
        app.config->set("default_max_ram_gb", 3);
        app.feedback = world.services->feedback;
        app.instance_operations = world.services->instance_operations;
        app.shared_resources = world.services->shared_resources;
        // The translator hands back the key itself, so texts from the profiles don't depend on a
        // language table.
        app.profiles = std::make_shared<Profiles>(
            [](std::string_view key, const Placeholders&) { return std::string(key); }, data);
        app.auth = std::make_shared<Auth>(make_auth_host(app));
        app.versions = std::make_shared<Versions>(data, world.game);
        app.launcher = std::make_shared<Launcher>(world.services);
        register_mod_loaders(*app.launcher);
        game = std::make_shared<Game>(app.launch_services());
        // Limits come from a fixed 16 GiB, so the result doesn't vary with the memory of the
        // machine that runs the test.
        game->set_memory_limits([] {
            return MemoryPreferencesService::limits_for({16 * MemoryPreferencesService::GIB, {}});
        });
        app.game = game;
        app.versions->bind_runtime(std::make_shared<GameVersionRuntime>(app.launcher, game));

        // An offline account made the default profile; its name is what the test looks for later
        // as `--username=Steve`.
        nlohmann::ordered_json account = {{"id", Profiles::generate_offline_player_uuid("Steve")},
                                          {"name", "Steve"},
                                          {"access_token", "offline"},
                                          {"refresh_token", "offline"}};
        app.profiles->create_profile("Steve", account);
        app.profiles->set_default_profile("Steve");
    }
    // The clock captured `this`, so it has to be taken out before the object goes; a later call
    // would otherwise read a destroyed `now`.
    ~LoaderLaunch() {
        Game::set_clock(nullptr);
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
    }

    // Waits (bounded) for the game started from `dir` to end.
    static void wait_for_end(const fs::path& dir) {
        // At most 400 waits of 50 ms, about 20 seconds. The loop ends the same way on a timeout,
        // so the expectation after it tells the two apart.
        for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(Game::is_game_dir_active(dir, GameDirectory{}));
    }
};

TEST(LoaderLaunch, AnInterruptedFabricInstallIsRestoredByTheComponentsServiceAndTheBuildStarts) {
    LoaderLaunch l;
    // Served first and alone of the two Fabric loaders this test names, so the first install
    // settles on 0.17.2.
    const testing::Family older{"fabric", "1.0-fake", "0.17.2", "fabric-loader-0.17.2-1.0-fake"};
    l.world.serve_family(older);
    auto build = Version::create("Fabric Build");
    build->set_name("Fabric Build");
    build->set_version("1.0-fake");
    build->set_client("fabric");
    l.app.versions->add(build);
    l.world.components->install_game_build(build, InstallOperation{});
    ASSERT_EQ(build->loader(), older.component);
    // The baseline for the later count: two runs after the start mean that the repair ran an
    // installer exactly once.
    ASSERT_EQ(l.world.installer_runs().size(), 1u);

    // The install stopped before it finished: the marker stays in the component's folder and
    // the record still reads as it did before the loader was known. A newer loader is out.
    const fs::path old_dir = l.world.mc / "versions" / older.component;
    fs::remove(old_dir / std::string(BaseLoader::SUCCESSFUL_INSTALL_MARKER));
    testing::write_file(old_dir / std::string(BaseLoader::INCOMPLETE_INSTALL_MARKER), "");
    build->set_client("fabric");
    // Without a loader version the record no longer ties the build to 0.17.2, so the repair can
    // settle on the loader served next.
    build->set_loader_version(std::nullopt);
    build->save();
    l.world.serve_family(testing::FABRIC);
    // Forgets what was remembered during the first install, so the start judges the folder with
    // its changed markers.
    IntegrityChecker::clear_installed_cache();

    ActionResult result = build->start();
    ASSERT_TRUE(result.status) << result.text;
    const fs::path dir = *build->path();
    LoaderLaunch::wait_for_end(dir);

    EXPECT_NE(l.log.text().find("fabric has an incomplete install marker; repairing before launch"),
              std::string::npos)
        << l.log.text();
    EXPECT_EQ(l.world.installer_runs().size(), 2u);
    // A second store over the same folder reads the record from disk, which shows that the repair
    // was saved and not just set on `build`.
    Versions reread(l.world.home.root() / "data", l.world.game);
    auto saved = reread.get(build->version_id());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->loader(), testing::FABRIC.component);
    EXPECT_EQ(saved->client(), "Fabric");
    EXPECT_EQ(saved->loader_version(), testing::FABRIC.loader);

    // The game ran through the restored loader.
    std::string launch_log =
        testing::read_text(dir / "logs" / std::string(Game::LAUNCH_DIAGNOSTICS_LOG));
    // The line breaks on both sides make this match a whole line, not a longer component name that
    // begins the same way.
    EXPECT_NE(launch_log.find(std::string("\nloader=") + testing::FABRIC.component + "\n"),
              std::string::npos)
        << launch_log;
    std::string game_log = testing::read_text(dir / "logs/fake-game.log");
    EXPECT_NE(game_log.find("loader=knot:net.minecraft.client.main.Main\n"), std::string::npos)
        << game_log;
    EXPECT_NE(game_log.find("--username=Steve\n"), std::string::npos) << game_log;
}

}  // namespace
}  // namespace zv
