/*
 * Sets up a temporary home with a shared game folder, turns world backups on and hands out backup
 * services over that folder. Services made within one test share the fixture's config and
 * coordinator, so a lease the test takes on the coordinator also binds the service. Worlds are
 * written under the build's saves folder, and tree() turns a folder into a map that can be
 * compared whole before and after an operation.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A shared game directory with one build ("build_1", its folder beside the others) and a
// backups service over it with a clock the test moves.
class WorldBackupsFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::system_clock;

    WorldBackupsFixture() {
        std::filesystem::create_directories(game);
        config->set("world_backups_enabled", "yes", false);
    }

    std::unique_ptr<WorldBackupService> make_service(WorldBackupSeams seams = {}) {
        // The callback reads clock_now when it is called, so a test can move the time after the
        // service is made. It points into the fixture, so the service must not outlive it.
        if (!seams.clock) seams.clock = [this] { return clock_now; };
        return std::make_unique<WorldBackupService>(GameDirectory::resolve(game), config,
                                                    Translate{}, coordinator, std::move(seams));
    }

    std::filesystem::path saves() const { return game / "build_1" / "saves"; }

    // A world with a level.dat, a region file and a nested data file.
    std::filesystem::path make_world(const std::string& name, const std::string& tag = "v1") {
        auto world = saves() / name;
        write_file(world / "level.dat", "level " + tag);
        write_file(world / "region" / "r.0.0.mca", std::string(5000, 'r') + tag);
        write_file(world / "data" / "raids.dat", "raids " + tag);
        return world;
    }

    // Every file below `root` with its bytes.
    static std::map<std::string, std::string> tree(const std::filesystem::path& root) {
        std::map<std::string, std::string> out;
        for (auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                // Relative keys with forward slashes let the trees of two different folders
                // compare equal. Empty folders leave no trace in the map.
                out[entry.path().lexically_relative(root).generic_string()] =
                    read_text(entry.path());
            }
        }
        return out;
    }

    // Declared first because game and config are built from home.root(), and members are
    // initialized in declaration order.
    TempHome home;
    std::filesystem::path game = home.root() / "game";
    std::shared_ptr<Config> config =
        std::make_shared<Config>(Config::in_dir(home.root() / "state"));
    std::shared_ptr<InstanceOperationCoordinator> coordinator =
        std::make_shared<InstanceOperationCoordinator>();
    Clock::time_point clock_now =
        Clock::time_point(std::chrono::seconds(1714557600));  // 2024-05-01 10:00
    std::shared_ptr<Version> version = Version::create("build_1");
};

}  // namespace zv::testing
