// Imports killed at each point of their file transaction, then the next start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/core/loaders/interrupted_imports.h"
#include "launcher/game_folders.h"
#include "launcher/storage/build_keys.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/support/killed_child.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class ImportKill { staging, prepared, applying, files_applied, committing, record_saved };

ImportKill import_kill = ImportKill::staging;
fs::path import_game;

// Runs after every journal write of the child's import: it dies once the journal shows the
// chosen point. The record's save comes after "committing"; its sync kills the child there.
void die_at_import_kill(const fs::path& journal) {
    auto record = json::parse(testing::read_text(journal), nullptr, false);
    if (!record.is_object()) return;
    const std::string status = record.value("status", "");
    switch (import_kill) {
        case ImportKill::staging:
            if (status == "staging") testing::die_here();
            break;
        case ImportKill::prepared:
            if (status == "prepared") testing::die_here();
            break;
        case ImportKill::applying:
            // Half applied: the first file is in place, the second not yet.
            if (status == "applying" && fs::exists(import_game / "mods/alpha.jar"))
                testing::die_here();
            break;
        case ImportKill::files_applied:
            if (status == "files_applied") testing::die_here();
            break;
        case ImportKill::committing:
            if (status == "committing") testing::die_here();
            break;
        case ImportKill::record_saved:
            if (status == "committing") testing::sync_kill.armed = true;
            break;
    }
}

// The shared game directory (the CurseForge world's game() names a build's folder).
const GameDirectory& shared_game(const testing::CurseForgeWorld& world) {
    return static_cast<const testing::LoaderWorld&>(world).game;
}

json plain_pack() {
    return {{"minecraft", {{"version", "1.0-fake"}, {"modLoaders", json::array()}}},
            {"manifestType", "minecraftModpack"},
            {"name", "Kill Pack"},
            {"version", "1.0"},
            {"files", {testing::entry(100, 200), testing::entry(101, 201)}},
            {"overrides", "overrides"}};
}

TEST(InterruptedImport, AnImportKilledAtEachPointLeavesItsNameFreeOrItsBuildWholeAtTheNextStart) {
    const struct {
        ImportKill kill;
        const char* name;
        bool listed;  // the record was saved before the kill
    } cases[] = {{ImportKill::staging, "while staging", false},
                 {ImportKill::prepared, "once staged", false},
                 {ImportKill::applying, "while applying", false},
                 {ImportKill::files_applied, "after its files are applied", false},
                 {ImportKill::committing, "in its commit", false},
                 {ImportKill::record_saved, "after the record is saved", true}};
    const std::map<std::string, std::string> pack{{"config/a.cfg", "a=1"},
                                                  {"mods/alpha.jar", "alpha bytes"},
                                                  {"mods/beta.jar", "beta bytes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CurseForgeWorld world;
        world.serve_mod(100, 200, "alpha.jar", "alpha bytes");
        world.serve_mod(101, 201, "beta.jar", "beta bytes");
        const fs::path zip = world.home.root() / "Kill Pack.zip";
        testing::write_raw_zip(
            zip, {{"manifest.json", plain_pack().dump()}, {"overrides/config/a.cfg", "a=1"}});
        const fs::path games = games_dir(shared_game(world));
        const fs::path game = games / "kill_stage";
        const fs::path store_dir = world.store->storage_dir();

        import_kill = c.kill;
        import_game = game;
        testing::sync_kill = {};
        testing::sync_kill.armed = false;
        if (c.kill == ImportKill::record_saved) testing::sync_kill.folder = store_dir;
        const int code = testing::run_in_killed_child([&] {
            detail::set_journal_write_hook(&die_at_import_kill);
            detail::set_sync_observer(&testing::die_at_sync_kill);
            world.strategy->install(world.build("Kill Stage", zip, "zip"));
        });
        ASSERT_EQ(code, testing::CHILD_KILLED);
        ASSERT_TRUE(fs::exists(game / std::string(SYNC_JOURNAL_FILENAME)));

        // The next start reads the store afresh and settles what the import left.
        Versions next(store_dir, shared_game(world));
        ASSERT_FALSE(BuildKeys::available(next, games, "kill_stage"));
        recover_interrupted_imports(next, games, world.services->instance_operations.get());
        if (c.listed) {
            ASSERT_TRUE(next.get("kill_stage"));
            EXPECT_EQ(next.get("kill_stage")->path(), game.string());
            EXPECT_EQ(testing::file_tree(game), pack);
            continue;
        }
        EXPECT_FALSE(fs::exists(game));
        EXPECT_TRUE(next.all().empty());
        EXPECT_TRUE(BuildKeys::available(next, games, "kill_stage"));

        // The name is free: importing again under it makes the build.
        auto again = world.build("Kill Stage", zip, "zip");
        world.strategy->install(again);
        EXPECT_EQ(again->path(), game.string());
        EXPECT_EQ(testing::file_tree(game), pack);
    }
}

// A folder that holds files of its own beside the import's journal, and one that another
// process's import holds, stay as they are.
TEST(InterruptedImport, AFolderWithOtherFilesOrInUseIsKept) {
    testing::CurseForgeWorld world;
    world.serve_mod(100, 200, "alpha.jar", "alpha bytes");
    world.serve_mod(101, 201, "beta.jar", "beta bytes");
    const fs::path zip = world.home.root() / "Kill Pack.zip";
    testing::write_raw_zip(zip, {{"manifest.json", plain_pack().dump()}});
    const fs::path games = games_dir(shared_game(world));
    for (const char* key : {"mine", "busy"}) {
        import_kill = ImportKill::files_applied;
        import_game = games / key;
        testing::write_file(import_game / "options.txt", "fov:1");
        ASSERT_EQ(testing::run_in_killed_child([&] {
                      detail::set_journal_write_hook(&die_at_import_kill);
                      world.strategy->install(world.build(key, zip, "zip"));
                  }),
                  testing::CHILD_KILLED);
    }
    Versions next(world.store->storage_dir(), shared_game(world));
    auto held = world.services->instance_operations->operation(games / "busy", "backup");
    EXPECT_EQ(recover_interrupted_imports(next, games, world.services->instance_operations.get()),
              0u);
    // Rolled back to what was there before the import.
    EXPECT_EQ(testing::file_tree(games / "mine"),
              (std::map<std::string, std::string>{{"options.txt", "fov:1"}}));
    EXPECT_EQ(FileSyncJournal(games / "busy").read()->at("status"), "files_applied");
}

}  // namespace
}  // namespace zv
