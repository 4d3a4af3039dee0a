#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "launcher/core/loaders/didezuvivo_loader.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "tests/launcher/core/launch/game_launch_fixture.h"
#include "tests/support/fake_maker_service.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++count;
    return count;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The launcher over the printing fake game, with a maker service on 127.0.0.1 serving the
// plain-game pack "sky" and the maker pack strategy registered as the application does.
struct MakerLaunch {
    testing::Launch l;
    testing::FakeMakerService maker;
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1'000'000);
    std::shared_ptr<std::vector<double>> sleeps = std::make_shared<std::vector<double>>();
    std::shared_ptr<std::mutex> sleeps_mutex = std::make_shared<std::mutex>();
    Json manifest;

    MakerLaunch() {
        auto& app = l.world.app;
        app.endpoints.didezuvivo_service = maker.address();
        auto services = std::make_shared<LoaderServices>(*app.loader_services());
        services->retry_sleep = [](double) {};
        app.launcher = std::make_shared<Launcher>(services);
        register_mod_loaders(*app.launcher);
        DidezUvivoSeams seams;
        seams.caches = std::make_shared<DidezUvivoCaches>();
        seams.clock = [clock = now] { return clock->load(); };
        seams.sleep = [slept = sleeps, mutex = sleeps_mutex](double seconds) {
            std::lock_guard lock(*mutex);
            slept->push_back(seconds);
        };
        register_didezuvivo_loader(*app.launcher, DidezUvivoRecords::of(app.versions), seams);
        l.remake();

        maker.answer("/api/mods", Json::parse(R"([
            {"slug": "skyblock", "name": "Sky Block",
             "client": {"id": "sky", "minecraft_version": "1.0-fake", "loader_id": "minecraft",
                        "force_update": true}}])")
                                      .dump());
        manifest = {{"files", Json::array({file("mods/a.jar", "alpha"), file("mods/b.jar", "bravo"),
                                           file("config/c.txt", "charlie")})},
                    {"directories", Json::parse(R"([{"path": "mods"}])")},
                    {"preserve_rules", Json::parse(R"([{"type": "glob", "path": "*.keep"}])")}};
        serve_manifest();
        maker.answer("/api/mods/sky", manifest["files"].dump());
    }

    Json file(const std::string& place, const std::string& body) {
        return {{"relative_path", place},
                {"download_url", l.world.files.put("/pack/" + place + "/" + body, body)},
                {"sha256", digest_hex(DigestAlgorithm::sha256, body)},
                {"size", body.size()}};
    }
    void serve_manifest() { maker.answer("/api/mods/sky/force-update", manifest.dump()); }
    // Past every cache lifetime, and past the start throttle, as at a later start.
    void later() {
        *now = *now + 1000;
        l.now += 10;
    }

    // A maker pack build as the version pages make it, installed by its strategy.
    std::shared_ptr<Version> installed_build() {
        auto build = l.world.app.versions->prepare(Version::create("Sky Build"));
        build->set_name("Sky Build");
        build->set_version("sky");
        build->set_client("didezuvivo");
        l.world.app.launcher->get_loader("didezuvivo")->install(build);
        IntegrityChecker::clear_installed_cache();
        l.dirs.push_back(*build->path());
        return build;
    }

    // Starts the build through the launch workflow and answers the game's launch log.
    std::string launch(const std::shared_ptr<Version>& build) {
        ActionResult result = build->start();
        EXPECT_TRUE(result.status) << result.text;
        if (!result.status) return {};
        return l.finished_log(build);
    }
    std::size_t slept() const {
        std::lock_guard lock(*sleeps_mutex);
        return sleeps->size();
    }
};

// What the game printed shows it ran with the build's folder as its game directory.
void expect_game_ran(const std::string& game_log, const fs::path& dir) {
    EXPECT_TRUE(has(game_log, "arg=--username\narg=Steve\n")) << game_log;
    EXPECT_TRUE(has(game_log, "cwd=" + dir.string() + "\n")) << game_log;
}

TEST(DidezUvivoLaunch, EachStartBringsTheManagedFilesInStepAndSparesThePlayersOwn) {
    MakerLaunch world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    expect_game_ran(world.launch(build), dir);

    // The service changes one file's digest and names "saves" as managed; the player puts a
    // stray jar in "mods", a file a preserve rule protects, and a world.
    world.manifest["files"][1] = world.file("mods/b.jar", "bravo-2");
    world.manifest["directories"] = Json::parse(R"([{"path": "mods"}, {"path": "saves"}])");
    world.serve_manifest();
    testing::write_file(dir / "mods/stray.jar", "stray");
    testing::write_file(dir / "mods/mine.keep", "mine");
    testing::write_file(dir / "saves/world/level.dat", "my world");
    world.later();
    world.l.world.files.reset_requests();
    expect_game_ran(world.launch(build), dir);

    EXPECT_EQ(world.l.world.files.requests(), 1);  // the changed file, and nothing else
    EXPECT_EQ(read_file(dir / "mods/b.jar"), "bravo-2");
    EXPECT_EQ(read_file(dir / "mods/a.jar"), "alpha");
    EXPECT_EQ(read_file(dir / "config/c.txt"), "charlie");
    EXPECT_FALSE(fs::exists(dir / "mods/stray.jar"));
    EXPECT_EQ(read_file(dir / "mods/mine.keep"), "mine");
    EXPECT_EQ(read_file(dir / "saves/world/level.dat"), "my world");
    EXPECT_FALSE(has(world.l.world.log.text(), "Version sync failed"));
}

TEST(DidezUvivoLaunch, AServiceThatIsDownIsWaitedForOnceAndTheGameStartsAnyway) {
    MakerLaunch world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    const std::string before_files = read_file(dir / "mods/b.jar");
    world.later();
    world.maker.script("/api/mods", {{503, "down"}});
    const int hits = world.maker.hits("/api/mods");
    const std::size_t slept = world.slept();
    const std::size_t logged = world.l.world.log.text().size();

    expect_game_ran(world.launch(build), dir);
    const std::string log = world.l.world.log.text().substr(logged);
    EXPECT_EQ(count_of(log, "Skipping DidezUvivo sync for sky: API pack metadata unavailable"), 1u)
        << log;
    // One round of attempts, with its pauses, for the whole start.
    EXPECT_EQ(world.maker.hits("/api/mods") - hits, DidezUvivoAPI::REQUEST_RETRIES);
    EXPECT_EQ(world.slept() - slept, std::size_t(DidezUvivoAPI::REQUEST_RETRIES - 1));
    EXPECT_FALSE(has(log, "Version sync failed")) << log;
    EXPECT_EQ(read_file(dir / "mods/b.jar"), before_files);
}

}  // namespace
}  // namespace zv
