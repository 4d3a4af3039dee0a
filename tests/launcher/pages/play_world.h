#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/launcher/pages/page_fixture.h"

namespace zv::testing {

// The real application whose game files come from the fake game service, its game the real
// JVM of the printing game; a held build's game stays up until the world ends, and the world
// waits for every game it held to exit before the application goes.
struct PlayWorld {
    PlayWorld() {
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
        serve_printing_game(files);
        world.preset(R"({"setup_wizard_completed": "yes", "default_max_ram_gb": 1})");
    }
    ~PlayWorld() {
        for (const auto& dir : started) std::filesystem::remove(dir / "hold");
        for (const auto& dir : started) {
            for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!started.empty()) {
            pump_until(
                [&] {
                    return world.log.text().find("Minecraft process exited normally") !=
                           std::string::npos;
                },
                std::chrono::seconds(20));
        }
        app.reset();
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
    }
    PlayWorld(const PlayWorld&) = delete;
    PlayWorld& operator=(const PlayWorld&) = delete;

    void start() { start(world.options()); }
    // With options of the caller's (other services aimed at their fakes).
    void start(ui::AppOptions options) {
        const net::Endpoints game = files.endpoints();
        options.endpoints->version_manifest = game.version_manifest;
        options.endpoints->resources = game.resources;
        options.endpoints->libraries = game.libraries;
        options.endpoints->java_runtime_index = game.java_runtime_index;
        app = world.start(std::move(options));
    }
    // A vanilla build of the fake game, not installed yet: the first start installs it.
    std::shared_ptr<Version> add_build(const std::string& name) {
        auto build = Version::create(name);
        build->set_name(name);
        build->set_version("1.0-fake");
        build->set_loader("1.0-fake");
        build->set_client("minecraft");
        build->set_path((app->paths->games_dir / build->version_id()).string());
        return app->versions->add(build);
    }
    // Keeps the game of a build running until the world ends (the fake game waits for it).
    std::filesystem::path hold(const std::shared_ptr<Version>& build) {
        std::filesystem::path dir = *build->path();
        std::filesystem::create_directories(dir);
        write_file(dir / "hold", "");
        started.push_back(dir);
        return dir;
    }
    // A default offline account, stored as the accounts page stores one.
    void add_offline(const std::string& name) {
        nlohmann::ordered_json data = {{"id", Profiles::generate_offline_player_uuid(name)},
                                       {"name", name},
                                       {"access_token", "offline"},
                                       {"refresh_token", "offline"}};
        app->profiles->create_profile(name, data);
        app->profiles->set_default_profile(name);
    }

    FakeGameFiles files;
    PageWorld world;
    std::unique_ptr<ui::App> app;
    std::vector<std::filesystem::path> started;
};

}  // namespace zv::testing
