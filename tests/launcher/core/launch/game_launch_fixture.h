/*
 * Builds a launcher around the fake game, lets tests start it, and tears everything down without
 * leaving a game or monitor behind. The constructor freezes the clock, serves the game files, adds
 * an account and calls remake(), which wires services, game and version runtime together.
 * Directories handed out by build() are remembered, so the destructor can wait for their games
 * before it ends the monitors and resets the static Game state.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/launch_monitor.h"
#include "launcher/core/launch/version_runtime.h"
#include "tests/launcher/application/launch/launch_world.h"

namespace zv::testing {

namespace fs = std::filesystem;

// A launcher over the printing fake game, with its slot clock frozen.
struct Launch {
    testing::LaunchWorld world;
    std::shared_ptr<LaunchServices> services;
    std::shared_ptr<Game> game;
    double now = 1000.0;
    std::atomic<int> stops{0};
    // The launch monitors still running (they outlive the game they watch by their window).
    struct Monitors {
        std::mutex mutex;
        std::condition_variable changed;
        int active = 0;
        bool closing = false;
    };
    // Shared rather than a plain member, because monitor callbacks hold their own reference and
    // may still use the mutex after the bounded wait in the destructor has given up.
    std::shared_ptr<Monitors> monitors = std::make_shared<Monitors>();

    Launch() {
        Game::reset_registry();
        Game::set_clock([this] { return now; });
        testing::serve_printing_game(world.files);
        world.add_offline("Steve");
        world.app.config->set("default_max_ram_gb", 3);
        remake();
    }
    ~Launch() {
        for (int i = 0; i < 400 && any_running(); ++i) pause();
        // A monitor reaches this world when its start-up window ends: cut the window short
        // and let every monitor finish before the world goes.
        {
            // The flag is set under the mutex so that a monitor about to sleep cannot miss it.
            // wait_for releases the lock while waiting, which lets the monitors take it to count
            // themselves out.
            std::unique_lock lock(monitors->mutex);
            monitors->closing = true;
            monitors->changed.notify_all();
            monitors->changed.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return monitors->active == 0; });
        }
        Game::set_clock(nullptr);
        Game::reset_registry();
    }
    void remake() {
        services = std::make_shared<LaunchServices>(*world.app.launch_services());
        services->stop = [this] { ++stops; };
        // The previous monitor is copied into the capture before the assignment replaces it, so
        // the wrapper calls that one and not itself. The mutex is released before inner runs,
        // since the sleep given to it locks the same mutex.
        services->monitor = [watch = monitors,
                             inner = services->monitor](LaunchMonitorInput input) {
            {
                std::lock_guard lock(watch->mutex);
                ++watch->active;
            }
            if (!input.sleep) {
                input.sleep = [watch](double seconds) {
                    std::unique_lock lock(watch->mutex);
                    watch->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                            [&] { return watch->closing; });
                };
            }
            inner(std::move(input));
            std::lock_guard lock(watch->mutex);
            --watch->active;
            watch->changed.notify_all();
        };
        game = std::make_shared<Game>(services);
        // Fixed memory of 16 GiB makes heap results independent of the test machine: a request for
        // 64G comes down to 14G.
        game->set_memory_limits([] {
            return MemoryPreferencesService::limits_for({16 * MemoryPreferencesService::GIB, {}});
        });
        world.app.game = game;
        world.app.versions->bind_runtime(
            std::make_shared<GameVersionRuntime>(world.app.launcher, game));
    }
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    std::vector<fs::path> dirs;
    bool any_running() const {
        for (const auto& dir : dirs)
            if (Game::is_game_dir_active(dir, GameDirectory{})) return true;
        return false;
    }
    std::shared_ptr<Version> build(const std::string& name) {
        auto b = world.vanilla(name);
        dirs.push_back(*b->path());
        return b;
    }
    // Waits (bounded) for the game of `b` to end, then answers its launch log.
    std::string finished_log(const std::shared_ptr<Version>& b) {
        fs::path dir = *b->path();
        // At most 400 pauses of 50 ms, about 20 seconds. A game still running then fails the test,
        // but its log is read all the same.
        for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i) pause();
        EXPECT_FALSE(Game::is_game_dir_active(dir, GameDirectory{}));
        return testing::read_text(dir / "logs" / std::string(Game::LAUNCH_DIAGNOSTICS_LOG));
    }
};

}  // namespace zv::testing
