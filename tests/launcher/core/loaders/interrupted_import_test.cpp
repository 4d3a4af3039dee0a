// Imports killed at each point of their file transaction, then the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/core/loaders/interrupted_imports.h"
#include "launcher/domain/version.h"
#include "launcher/game_folders.h"
#include "launcher/storage/build_keys.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/launcher/core/loaders/modrinth_world.h"
#include "tests/support/killed_child.h"
#include "tests/support/log_capture.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class ImportKill {
    staging,
    prepared,
    applying,
    files_applied,
    committing,
    record_saved,
    completing
};

ImportKill import_kill = ImportKill::staging;
fs::path import_game;

// Runs after every journal write of the child's import: it dies once the journal shows the
// chosen point. The record's save comes after "committing"; its sync kills the child there, or
// the sync of the journal's next temporary, written once the record is saved.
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
        case ImportKill::completing:
            if (status == "committing") testing::sync_kill.armed = true;
            break;
    }
}

// The start of the name of a journal's temporary file.
const std::string JOURNAL_TEMPORARY = "." + std::string(SYNC_JOURNAL_FILENAME) + ".";

// The shared game directory (the CurseForge world's game() names a build's folder).
const GameDirectory& shared_game(const testing::LoaderWorld& world) { return world.game; }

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
                 {ImportKill::record_saved, "after the record is saved", true},
                 {ImportKill::completing, "in the journal's write after the record", true}};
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
        if (c.kill == ImportKill::completing) testing::sync_kill.file_prefix = JOURNAL_TEMPORARY;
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

// Where a child's sync observer kills it: at the first sync of a file in `folder` whose name
// begins with `prefix`, once `present` exists (when given).
struct SyncCut {
    fs::path folder;
    std::string prefix;
    fs::path present;
};
SyncCut sync_cut;

void die_at_sync_cut(const fs::path& synced) {
    std::error_code ec;
    if (!synced.filename().string().starts_with(sync_cut.prefix)) return;
    if (!fs::equivalent(synced.parent_path(), sync_cut.folder, ec)) return;
    if (!sync_cut.present.empty() && !fs::exists(sync_cut.present, ec)) return;
    testing::die_here();
}

void die_once_rolled_back(const fs::path& journal) {
    auto record = json::parse(testing::read_text(journal), nullptr, false);
    if (record.is_object() && record.value("status", "") == "rolled_back") testing::die_here();
}

// What a cut left in a games folder, the world it was made in kept alive.
struct Cut {
    std::shared_ptr<testing::LoaderWorld> world;
    fs::path game;
    std::string name;  // the build name asked for
};

std::shared_ptr<testing::CurseForgeWorld> kill_pack_world(fs::path& zip) {
    auto world = std::make_shared<testing::CurseForgeWorld>();
    world->serve_mod(100, 200, "alpha.jar", "alpha bytes");
    world->serve_mod(101, 201, "beta.jar", "beta bytes");
    zip = world->home.root() / "Kill Pack.zip";
    testing::write_raw_zip(
        zip, {{"manifest.json", plain_pack().dump()}, {"overrides/config/a.cfg", "a=1"}});
    return world;
}

// A CurseForge import killed at the first sync of a file named `prefix...` in its folder.
Cut curseforge_cut_at_sync(const std::string& prefix) {
    fs::path zip;
    auto world = kill_pack_world(zip);
    const fs::path game = games_dir(shared_game(*world)) / "kill_stage";
    sync_cut = {game, prefix, {}};
    EXPECT_EQ(testing::run_in_killed_child([&] {
                  detail::set_sync_observer(&die_at_sync_cut);
                  world->strategy->install(world->build("Kill Stage", zip, "zip"));
              }),
              testing::CHILD_KILLED);
    return {world, game, "Kill Stage"};
}

// Bytes no archive can squeeze, so the pack archive is as large as they are.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// A Modrinth install killed while its pack archive downloads, or once it is fetched and the
// transaction's preflight probes the folder.
Cut modrinth_cut(bool fetched) {
    auto world = std::make_shared<testing::ModrinthWorld>();
    const json index =
        testing::fabric_index({testing::served_file(world->secure, "mods/a.jar", "a")});
    world->serve_pack("v1", index, {{"overrides/config/big.bin", noise(400000)}});
    const fs::path game = world->game();
    const fs::path archive = game / std::string(ModrinthPackService::PACK_ARCHIVE_NAME);
    const fs::path record =
        game / (std::string(ModrinthPackService::PACK_ARCHIVE_NAME) + ".part.json");
    auto build = world->build("v1");
    if (fetched) {
        sync_cut = {game, ".zaruvavivediz-write-", archive};
        EXPECT_EQ(testing::run_in_killed_child([&] {
                      detail::set_sync_observer(&die_at_sync_cut);
                      world->strategy->install(build);
                  }),
                  testing::CHILD_KILLED);
    } else {
        // The archive stops coming once a resumable part of it is on disk; the kill falls then.
        world->secure.stall_after(300000);
        EXPECT_EQ(testing::run_in_killed_child([&] {
                      std::thread install([&] { world->strategy->install(build); });
                      install.detach();
                      const auto until =
                          std::chrono::steady_clock::now() + std::chrono::seconds(30);
                      while (!fs::exists(record) && std::chrono::steady_clock::now() < until)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      if (fs::exists(record)) testing::die_here();
                  }),
                  testing::CHILD_KILLED);
        world->secure.release();
    }
    return {world, game, "PackProj"};
}

// An import killed once its files were applied, then a start killed in its removal of the
// folder after the rollback; that removal took the journal first, as the start's removal once
// did, and left the folders the pack's files were in.
Cut removal_cut_after_rollback() {
    fs::path zip;
    auto world = kill_pack_world(zip);
    const fs::path games = games_dir(shared_game(*world));
    const fs::path game = games / "kill_stage";
    import_kill = ImportKill::files_applied;
    import_game = game;
    EXPECT_EQ(testing::run_in_killed_child([&] {
                  detail::set_journal_write_hook(&die_at_import_kill);
                  world->strategy->install(world->build("Kill Stage", zip, "zip"));
              }),
              testing::CHILD_KILLED);
    Versions next(world->store->storage_dir(), shared_game(*world));
    EXPECT_EQ(testing::run_in_killed_child([&] {
                  detail::set_journal_write_hook(&die_once_rolled_back);
                  recover_interrupted_imports(next, games,
                                              world->services->instance_operations.get());
              }),
              testing::CHILD_KILLED);
    fs::remove(game / std::string(SYNC_JOURNAL_FILENAME));
    return {world, game, "Kill Stage"};
}

// Every entry below `dir`, in "/" form.
std::set<std::string> entries_of(const fs::path& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it)
        out.insert(it->path().lexically_relative(dir).generic_string());
    return out;
}

// "a*b": begins with a and ends with b; without a star, the whole name.
bool matches(const std::string& entry, const std::string& pattern) {
    const auto star = pattern.find('*');
    if (star == std::string::npos) return entry == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    return entry.size() >= head.size() + tail.size() && entry.starts_with(head) &&
           entry.ends_with(tail);
}

TEST(InterruptedImport, AnInstallCutBeforeItsJournalLeavesItsNameFreeAtTheNextStart) {
    const std::string PROBE = ".zaruvavivediz-write-*.tmp";
    const std::string WORK = ".zaruvavivediz-sync*";
    const struct {
        const char* name;
        std::function<Cut()> cut;
        std::vector<std::string> left;  // what the cut left, each pattern at least once
        bool players_file = false;      // the player put a file of theirs there afterwards
    } cases[] = {
        {"at the write probe",
         [] { return curseforge_cut_at_sync(".zaruvavivediz-write-"); },
         {PROBE}},
        {"at the journal's first write",
         [] { return curseforge_cut_at_sync("..zaruvavivediz-sync.json."); },
         {"..zaruvavivediz-sync.json.*.tmp", WORK}},
        {"once the work folder was made",
         [] {
             // A moment before the journal's temporary was made.
             Cut cut = curseforge_cut_at_sync("..zaruvavivediz-sync.json.");
             for (const auto& entry : fs::directory_iterator(cut.game))
                 if (entry.path().filename().string().starts_with("..")) fs::remove(entry.path());
             return cut;
         },
         {WORK}},
        {"while the pack archive downloads",
         [] { return modrinth_cut(false); },
         {".zaruvavivediz-pack.mrpack.part.*.tmp", ".zaruvavivediz-pack.mrpack.part.json"}},
        {"once the pack archive is fetched",
         [] { return modrinth_cut(true); },
         {".zaruvavivediz-pack.mrpack", PROBE}},
        {"in a removal that took the journal first",
         [] { return removal_cut_after_rollback(); },
         {"mods", "config"}},
        {"at the write probe, with a file of the player's",
         [] { return curseforge_cut_at_sync(".zaruvavivediz-write-"); },
         {PROBE},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cut cut = c.cut();
        const std::set<std::string> left = entries_of(cut.game);
        for (const auto& pattern : c.left)
            EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& e) {
                return matches(e, pattern);
            })) << pattern;
        for (const auto& entry : left)
            EXPECT_TRUE(std::any_of(c.left.begin(), c.left.end(), [&](const std::string& p) {
                return matches(entry, p);
            })) << entry;
        if (c.players_file) testing::write_file(cut.game / "options.txt", "fov:1");

        const fs::path games = cut.game.parent_path();
        const std::string key = cut.game.filename().string();
        Versions next(cut.world->store->storage_dir(), shared_game(*cut.world));
        ASSERT_FALSE(BuildKeys::available(next, games, key));
        recover_interrupted_imports(next, games, cut.world->services->instance_operations.get());
        if (c.players_file) {
            EXPECT_EQ(testing::read_text(cut.game / "options.txt"), "fov:1");
            EXPECT_FALSE(BuildKeys::available(next, games, key));
            continue;
        }
        EXPECT_FALSE(fs::exists(cut.game));
        EXPECT_EQ(BuildKeys::free_key(next, games, cut.name), key);
    }
}

// What the journal of an interrupted commit recorded of a file it placed, as a number.
std::int64_t placed_fact(const fs::path& game, const std::string& path, const char* fact) {
    const auto journal = FileSyncJournal(game).read();
    for (const auto& entry : journal->at("entries"))
        if (entry.at("path") == path) return entry.at("placed").at(fact).get<std::int64_t>();
    ADD_FAILURE() << "no entry for " << path;
    return 0;
}

std::int64_t changed_ns(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// What the player did in the listed build before its record went missing.
void plays_a_world(const fs::path& game) {
    testing::write_file(game / "saves/World/level.dat", "world");
    testing::write_file(game / "screenshots/2026-01-01.png", "png");
}

void edits_a_pack_file(const fs::path& game) {
    testing::write_file(game / "config/a.cfg", "a=1\nb=2");
}

// An editor's save: a new file put in the old one's place, as long as it was.
void saves_a_pack_file_over(const fs::path& game) {
    const fs::path file = game / "config/a.cfg";
    testing::write_file(file.string() + ".new", "a=2");
    fs::rename(file.string() + ".new", file);
}

// Written in place, as long as it was, once the file system's clock has moved on from the
// time the commit recorded, its write time then put back as it was.
void rewrites_a_pack_file_in_place(const fs::path& game) {
    const fs::path file = game / "config/a.cfg";
    const std::int64_t placed = placed_fact(game, "config/a.cfg", "changed_ns");
    const fs::path probe = game.parent_path().parent_path() / "clock-probe";
    for (int tries = 0; tries < 1000000; ++tries) {
        testing::write_file(probe, "tick");
        if (changed_ns(probe) > placed) break;
    }
    fs::remove(probe);
    const auto written = fs::last_write_time(file);
    {
        std::ofstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out << "a=2";
    }
    fs::last_write_time(file, written);
}

// The record of an import cut in its commit had landed: the build was listed and played with.
// When the record then goes missing, every file stays, the pack's with the player's, and so
// does a pack file the player changed.
TEST(InterruptedImport, ACommitWhoseRecordWentMissingLeavesEveryFileOfTheFolder) {
    const auto lose_file = [](const fs::path& store) { fs::remove(store); };
    const struct {
        const char* name;
        std::function<void(const fs::path& store)> lose;
        std::function<void(const fs::path& game)> play = plays_a_world;
        std::size_t files = 5;  // in the folder afterwards
    } cases[] = {
        {"the builds file gone", lose_file},
        {"an empty builds file", [](const fs::path& store) { testing::write_file(store, "{}"); }},
        {"the builds file a link to another",
         [](const fs::path& store) {
             const fs::path other = testing::write_file(store.parent_path() / "other.json", "{}");
             fs::remove(store);
             fs::create_symlink(other, store);
         }},
        {"a pack file edited, the builds file gone", lose_file, edits_a_pack_file, 3},
        {"a pack file saved over, the builds file gone", lose_file, saves_a_pack_file_over, 3},
        {"a pack file rewritten in place, the builds file gone", lose_file,
         rewrites_a_pack_file_in_place, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path zip;
        auto world = kill_pack_world(zip);
        const fs::path games = games_dir(shared_game(*world));
        const fs::path game = games / "kill_stage";
        const fs::path store_dir = world->store->storage_dir();
        import_kill = ImportKill::record_saved;
        import_game = game;
        testing::sync_kill = {};
        testing::sync_kill.armed = false;
        testing::sync_kill.folder = store_dir;
        ASSERT_EQ(testing::run_in_killed_child([&] {
                      detail::set_journal_write_hook(&die_at_import_kill);
                      detail::set_sync_observer(&testing::die_at_sync_kill);
                      world->strategy->install(world->build("Kill Stage", zip, "zip"));
                  }),
                  testing::CHILD_KILLED);
        testing::sync_kill = {};
        {
            Versions listed(store_dir, shared_game(*world));
            ASSERT_TRUE(listed.get("kill_stage"));
            recover_interrupted_imports(listed, games, world->services->instance_operations.get());
        }
        c.play(game);
        const auto files = testing::file_tree(game);
        ASSERT_EQ(files.size(), c.files);
        c.lose(store_dir / std::string(Versions::FILENAME));

        testing::LogCapture log;
        for (int start = 0; start < 2; ++start) {
            Versions next(store_dir, shared_game(*world));
            ASSERT_FALSE(next.get("kill_stage"));
            EXPECT_EQ(recover_interrupted_imports(next, games,
                                                  world->services->instance_operations.get()),
                      0u);
            EXPECT_EQ(testing::file_tree(game), files);
            EXPECT_EQ(FileSyncJournal(game).read()->at("status"), "committing");
        }
        // Said once, at the start that found it.
        EXPECT_EQ(testing::count_of(log.text(), "Left the interrupted import in " + game.string()),
                  1u)
            << log.text();
    }
}

// A build deleted with its folder kept leaves an import's finished journal there. No start
// takes that folder or says anything of it: a folder another process holds shows it.
TEST(InterruptedImport, AKeptFolderOfADeletedImportIsNotLookedAtAgain) {
    fs::path zip;
    auto world = kill_pack_world(zip);
    const fs::path games = games_dir(shared_game(*world));
    auto build = world->build("Kept", zip, "zip");
    world->strategy->install(build);
    const fs::path game = fs::path(*build->path());
    ASSERT_TRUE(world->store->remove("kept", false));
    const auto files = testing::file_tree(game);
    const std::string journal = testing::read_text(game / std::string(SYNC_JOURNAL_FILENAME));

    testing::LogCapture log;
    auto held = world->services->instance_operations->operation(game, "backup");
    for (int start = 0; start < 3; ++start) {
        Versions next(world->store->storage_dir(), shared_game(*world));
        EXPECT_EQ(
            recover_interrupted_imports(next, games, world->services->instance_operations.get()),
            0u);
    }
    EXPECT_EQ(testing::file_tree(game), files);
    EXPECT_EQ(testing::read_text(game / std::string(SYNC_JOURNAL_FILENAME)), journal);
    EXPECT_EQ(testing::count_of(log.text(), game.string()), 0u) << log.text();
}

// A catalog install's roads to a new build: the catalog's own (the component, then the build
// switched to it) and the build's install through its strategy.
struct CatalogRoad {
    const char* name;
    const char* client;
    const char* game;
    const char* loader_version;
    bool through_strategy;
};
const CatalogRoad CATALOG_ROADS[] = {
    {"Minecraft from the catalog", "minecraft", "1.0-fake", nullptr, false},
    {"Fabric from the catalog", "fabric", testing::FABRIC.game, testing::FABRIC.loader, false},
    {"Minecraft through its strategy", "minecraft", "1.0-fake", nullptr, true},
    {"Forge through its strategy", "forge", testing::FORGE.game, testing::FORGE.loader, true},
};

// A world that serves every family the roads install, with a new build bound to its store.
struct CatalogWorld : testing::LoaderWorld {
    std::shared_ptr<Version> build = store->prepare(Version::create("new_build"));
    fs::path folder = games_dir(game) / "new_build";

    CatalogWorld() {
        serve_family(testing::FABRIC);
        serve_family(testing::FORGE);
    }

    void install(const CatalogRoad& road) {
        build->set_name(build->version_id());
        build->set_version(road.game);
        build->set_client(road.client);
        if (road.loader_version) build->set_loader_version(road.loader_version);
        if (road.through_strategy) {
            launcher->get_loader(road.client)->install(build);
        } else {
            components->install_game_build(build);
        }
    }
};

// Another launcher's start, run once from inside the install at the first sync of the store's
// temporary (the record on its way to disk): its own store read afresh and its own leases.
struct OtherStart {
    fs::path store_dir;
    GameDirectory game;
    bool ran = false;
};
OtherStart* other_start = nullptr;

void start_at_record_sync(const fs::path& synced) {
    if (!other_start || other_start->ran) return;
    if (!synced.filename().string().starts_with("." + std::string(Versions::FILENAME) + "."))
        return;
    std::error_code ec;
    if (!fs::equivalent(synced.parent_path(), other_start->store_dir, ec)) return;
    other_start->ran = true;
    Versions store(other_start->store_dir, other_start->game);
    InstanceOperationCoordinator leases;
    recover_interrupted_imports(store, games_dir(other_start->game), &leases);
}

TEST(CatalogInstallFolder, AnotherStartWhileTheRecordIsSavedLeavesTheFolderAndTheBuildWhole) {
    for (const auto& road : CATALOG_ROADS) {
        SCOPED_TRACE(road.name);
        CatalogWorld world;
        OtherStart start{world.store->storage_dir(), world.game};
        other_start = &start;
        detail::set_sync_observer(&start_at_record_sync);
        world.install(road);
        detail::set_sync_observer(nullptr);
        other_start = nullptr;

        EXPECT_TRUE(start.ran);
        EXPECT_TRUE(fs::is_directory(world.folder));
        Versions next(world.store->storage_dir(), world.game);
        ASSERT_TRUE(next.get("new_build"));
        EXPECT_EQ(next.get("new_build")->path(), world.folder.string());
    }
}

// The folder taken away after the install made it (by the player, or a program that asks no
// lease) and before the record is saved.
void remove_build_folder(const fs::path& game_path) { fs::remove_all(game_path); }

TEST(CatalogInstallFolder, AFolderGoneBeforeTheRecordIsSavedFailsInWordsAndSavesNoRecord) {
    for (const auto& road : CATALOG_ROADS) {
        SCOPED_TRACE(road.name);
        CatalogWorld world;
        detail::set_build_folder_hook(&remove_build_folder);
        std::string error = "no error";
        try {
            world.install(road);
        } catch (const std::exception& e) {
            error = e.what();
        }
        detail::set_build_folder_hook(nullptr);

        EXPECT_EQ(error, "The folder of build new_build was removed before the build was saved: " +
                             world.folder.string() + ". Install it again.");
        EXPECT_FALSE(fs::exists(world.folder));
        EXPECT_FALSE(world.store->get("new_build"));
        EXPECT_FALSE(Versions(world.store->storage_dir(), world.game).get("new_build"));
    }
}

}  // namespace
}  // namespace zv
