/*
 * Copies builds inside a temporary home and checks two things side by side after each attempt: the
 * record store and the games folder on disk. The fixture hands one store, one games folder and one
 * lease coordinator to the service and keeps them itself, so a test can hold a lease, slip in a
 * rival record or read results back through the same objects. Its translator returns the message
 * key unchanged, which is why refusals compare as keys such as version_exists. Refused or failed
 * copies must leave neither folder nor record, and a copy killed in a child process must be
 * cleared or completed when a later copy runs.
 */
#include "launcher/application/options/version_copy_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/support/killed_child.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = Version::Json;
using testing::file_tree;
using testing::write_file;

// Stands for a game that has not exited: poll yields no exit code, so the folder counts as in use
// for as long as this handle stays registered.
struct RunningGame : GameProcessHandle {
    std::optional<int> poll() override { return std::nullopt; }
};

// Gives an empty string when nothing is thrown, so a call that succeeds where a refusal is
// expected fails the comparison instead of passing unnoticed.
std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Member order matters here. The home comes first because mc and games are built from it, and the
// leases exist before the constructor body passes them on. Destruction runs backwards, so the
// service goes before the store, leases and home it works with.
struct VersionCopyServiceTest : ::testing::Test {
    VersionCopyServiceTest() {
        fs::create_directories(mc);
        game = GameDirectory::resolve(mc);
        versions = std::make_shared<Versions>(home.root() / "data", game);
        service = std::make_unique<VersionCopyService>(
            versions, game, games, leases,
            [](std::string_view key, const Placeholders&) { return std::string(key); });
    }
    // Adds a record and gives it two files to copy. The folder is named after the key the store
    // assigned, not the display name: "Fabric Build" lands in games/fabric_build. The "path" in
    // data has to lead to that same folder, or the service would look for the source elsewhere.
    std::shared_ptr<Version> stored(const std::string& name, Json data) {
        data["name"] = name;
        auto version = versions->add(Version::create(name, data));
        write_file(games / version->version_id() / "options.txt", "fov:70");
        write_file(games / version->version_id() / "mods" / "a.jar", "jar");
        return version;
    }
    // Leaves the loader type and the progress callback at their defaults, which asks for the
    // inferred loader and no reports; tests that need either set it on the result.
    VersionCopyRequest request(std::shared_ptr<Version> source, std::string name) {
        VersionCopyRequest out;
        out.source = std::move(source);
        out.name = std::move(name);
        return out;
    }

    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    fs::path games = mc / "games";
    GameDirectory game;
    std::shared_ptr<Versions> versions;
    // Shared with the service, so a lease taken by a test blocks a copy and a lease taken by a
    // copy is visible to the test.
    std::shared_ptr<InstanceOperationCoordinator> leases =
        std::make_shared<InstanceOperationCoordinator>();
    std::unique_ptr<VersionCopyService> service;
};

TEST_F(VersionCopyServiceTest, APlainCopyKeepsTheRecordAndWritesNoSnapshot) {
    auto source = stored("Fabric Build", {{"version", "1.21.1"},
                                          {"client", "Fabric"},
                                          {"loader", "fabric-loader-0.16.0-1.21.1"},
                                          {"loader_version", "0.16.0"},
                                          {"force_update", true},
                                          {"options", {{"gpuMode", "igpu"}, {"x", 1}}},
                                          {"image", "/pics/a.png"},
                                          {"path", "games/fabric_build"}});
    // The key is the name in lower case with each other character turned into an underscore: the
    // space and "(" give the double one in fabric_build__copy_, and ")" gives the last.
    auto copy = service->copy(request(source, "Fabric Build (Copy)"));

    EXPECT_EQ(copy->version_id(), "fabric_build__copy_");
    EXPECT_EQ(copy->id(), copy->version_id());
    EXPECT_EQ(copy->name(), "Fabric Build (Copy)");
    EXPECT_EQ(copy->client(), "Fabric");
    EXPECT_EQ(copy->loader(), "fabric-loader-0.16.0-1.21.1");
    EXPECT_EQ(copy->loader_version(), "0.16.0");
    EXPECT_TRUE(copy->force_update());
    // Options are carried over whole, including "x", which has no meaning to the service here.
    EXPECT_EQ(copy->options(), source->options());
    EXPECT_EQ(copy->image(), "/pics/a.png");
    // The source record holds a relative path, while the copy's record gets the absolute path of
    // its own folder.
    EXPECT_EQ(copy->path(), (games / "fabric_build__copy_").string());
    EXPECT_FALSE(copy->is_remote());
    // This compares pointers: the returned copy is the very object the store hands out, so later
    // edits to it are edits to the stored build.
    EXPECT_EQ(versions->get("fabric_build__copy_"), copy);
    // Equal trees also prove that no helper file of the copy process stays behind in the new
    // folder.
    EXPECT_EQ(file_tree(games / "fabric_build__copy_"), file_tree(games / "fabric_build"));
    EXPECT_FALSE(fs::exists(games / "fabric_build__copy_" /
                            std::string(VersionOptionsService::COPY_SNAPSHOT_FILE)));
}

// The source is managed from outside: its client is no loader's name, its options say so and it
// forces updates. A copy must be cut loose from all of that while remembering where it came from.
TEST_F(VersionCopyServiceTest, AMakerPackCopyIsAManualBuildWithItsSnapshot) {
    auto source = stored("Pack", {{"version", "1.21.1"},
                                  {"client", "DidezUvivo"},
                                  {"loader", "fabric-loader-0.16.0-1.21.1"},
                                  {"loader_version", "0.16.0"},
                                  {"force_update", true},
                                  {"options", {{"syncMode", "auto"}, {"managedByApi", true}}},
                                  {"path", "games/pack"}});
    struct Case {
        std::optional<std::string> type;
        const char* name;
        const char* client;
        const char* loader;
    };
    // Without a type the loader is inferred from the source's loader id, so the first two rows
    // agree. Another type builds a new id from loader version 0.16.0 and game version 1.21.1.
    // Forge puts the game version first, giving 1.21.1-forge-0.16.0, and plain Minecraft has no
    // loader, so only 1.21.1 is left. The type is accepted in either letter case.
    const Case cases[] = {
        {std::nullopt, "Pack A", "Fabric", "fabric-loader-0.16.0-1.21.1"},
        {"fabric", "Pack B", "Fabric", "fabric-loader-0.16.0-1.21.1"},
        {"Quilt", "Pack C", "Quilt", "quilt-loader-0.16.0-1.21.1"},
        {"forge", "Pack D", "Forge", "1.21.1-forge-0.16.0"},
        {"minecraft", "Pack E", "Minecraft", "1.21.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionCopyRequest asked = request(source, c.name);
        asked.loader_type = c.type;
        auto copy = service->copy(asked);
        EXPECT_EQ(copy->client(), c.client);
        EXPECT_EQ(copy->loader(), c.loader);
        EXPECT_FALSE(copy->force_update());
        EXPECT_EQ(copy->option("syncMode"), "manual");
        EXPECT_EQ(copy->option("managedByApi"), false);
        // The link back to the source is its key "pack", not its display name "Pack".
        EXPECT_EQ(copy->option("sourceVersionId"), "pack");
        const fs::path snapshot =
            games / copy->version_id() / std::string(VersionOptionsService::COPY_SNAPSHOT_FILE);
        // Stops the test here if the file is absent, since the parse below needs it.
        ASSERT_TRUE(fs::exists(snapshot));
        auto written = nlohmann::json::parse(testing::read_text(snapshot));
        EXPECT_EQ(written["sync_mode"], "manual");
        EXPECT_EQ(written["managed"], false);
    }
    EXPECT_TRUE(source->force_update()) << "the source is left as it was";
}

TEST_F(VersionCopyServiceTest, ATakenKeyIsRefusedTheSourcesOwnIncluded) {
    auto source = stored("My Build", {{"version", "1.21.1"}, {"path", "games/my_build"}});
    write_file(games / "other" / "x.txt", "someone's folder");
    // The first two names both become my_build, the key of the source itself. The third has a
    // folder but no record, which shows that a folder alone is enough to occupy a key.
    for (const char* name : {"my build", "My_Build", "other"}) {
        SCOPED_TRACE(name);
        // The availability question and the copy must give the same verdict, or a name reported as
        // free could still be refused.
        EXPECT_FALSE(service->key_available(name));
        EXPECT_EQ(message_of([&] { service->copy(request(source, name)); }), "version_exists");
    }
    EXPECT_TRUE(service->key_available("My Build 2"));
    // The refusal comes before anything is written: one record and the two original folders, with
    // no staging folder beside them.
    EXPECT_EQ(versions->all().size(), 1u);
    EXPECT_EQ(testing::list_names(games), (std::vector<std::string>{"my_build", "other"}));
}

// A name whose key can never be a folder name is refused for that reason, with or without
// the translation tables, and never as a build that exists.
TEST_F(VersionCopyServiceTest, ANameNoFolderCanTakeIsRefusedForThatReason) {
    auto source = stored("My Build", {{"version", "1.21.1"}, {"path", "games/my_build"}});
    // With no translation function the service falls back to a full English sentence that carries
    // the name.
    VersionCopyService untranslated(versions, game, games, leases, Translate{});
    // "con" and "Aux" are device names on Windows, reserved in any letter case, and 200 letters
    // exceed the length accepted for a folder name.
    for (const std::string& name :
         {std::string("con"), std::string("Aux"), std::string(200, 'b')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(message_of([&] { service->copy(request(source, name)); }),
                  "version_name_unusable");
        EXPECT_EQ(message_of([&] { untranslated.copy(request(source, name)); }),
                  "The name '" + name +
                      "' cannot be used: its folder name would be too long or is reserved by "
                      "the system. Choose another name.");
    }
    EXPECT_EQ(versions->all().size(), 1u);
    EXPECT_EQ(testing::list_names(games), (std::vector<std::string>{"my_build"}));
}

TEST_F(VersionCopyServiceTest, ABusyOrRunningSourceIsNotCopied) {
    auto source = stored("Busy", {{"version", "1.21.1"}, {"path", "games/busy"}});
    {
        // The lease lasts until the end of this block; were it still held, the next check would
        // report a busy instance instead of a running game.
        InstanceLease held = leases->try_acquire(games / "busy", "world_restore");
        EXPECT_EQ(message_of([&] { service->copy(request(source, "Copy")); }),
                  "instance_operation_busy");
    }
    // The process registry is keyed by the folder, which is how the service finds a game started
    // from the source.
    const std::string key = Game::launch_key(games / "busy");
    auto running = std::make_shared<RunningGame>();
    Game::register_process(key, running);
    EXPECT_EQ(message_of([&] { service->copy(request(source, "Copy")); }), "instance_game_running");
    // The same key and handle must be given back, otherwise the copy further down would be refused
    // as well.
    Game::release_process(key, running);
    EXPECT_FALSE(fs::exists(games / "copy"));

    // The walk holds the source's lease; it is free again afterwards.
    VersionCopyRequest asked = request(source, "Copy");
    // Stays empty if progress is never reported, so the later comparison with "copy" also proves
    // that the callback ran.
    std::optional<std::string> kind_during;
    asked.on_progress = [&](std::int64_t, std::int64_t) {
        kind_during = leases->active_kind(games / "busy");
    };
    service->copy(asked);
    EXPECT_EQ(kind_during, "copy");
    EXPECT_EQ(leases->active_kind(games / "busy"), std::nullopt);
}

TEST_F(VersionCopyServiceTest, AFailedRecordRemovesTheFinishedCopy) {
    auto source = stored("Source", {{"version", "1.21.1"}, {"path", "games/source"}});
    VersionCopyRequest asked = request(source, "Taken Later");
    // The callback serves as a hook into the middle of a copy, after the key was found free.
    // Progress can be reported repeatedly, hence the has_key guard: a second add would itself fail
    // on the taken key.
    asked.on_progress = [&](std::int64_t, std::int64_t) {
        // Another install stores a build under the same key while the files are copied.
        if (!versions->has_key("taken_later"))
            versions->add(Version::create("taken_later", Json{{"name", "Theirs"}}));
    };
    // Undoing covers only what this copy made: its folder goes, while the rival's record under the
    // same key stays.
    EXPECT_THROW(service->copy(asked), BuildKeyTaken);
    EXPECT_FALSE(fs::exists(games / "taken_later"));
    EXPECT_EQ(versions->get("taken_later")->name(), "Theirs");
}

// Lists unfinished copies by the shape of their folder names: a leading dot and ".copy-" somewhere
// in the name. A finished build such as the_copy does not match.
std::vector<std::string> staging_in(const fs::path& games) {
    std::vector<std::string> names;
    for (const auto& name : testing::list_names(games)) {
        if (name.starts_with(".") && name.find(".copy-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST_F(VersionCopyServiceTest, ACopyKilledAtEachStepIsClearedOrFinishedByTheNextCopy) {
    // The three moments differ in what is on disk: part of a staging folder, a complete folder
    // without a record, or a folder with its record.
    enum class Kill { amid_the_files, after_the_move, after_the_record };
    const struct {
        Kill kill;
        const char* name;
        // Says whether the interrupted copy must exist after the next one. Once the folder has
        // been moved into place the copy counts and is completed; before that it is thrown away.
        bool landed;
    } cases[] = {{Kill::amid_the_files, "amid the files", false},
                 {Kill::after_the_move, "after the move", true},
                 {Kill::after_the_record, "after the record", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with empty folders, and the store and service are rebuilt because the
        // old ones still remember builds of the previous case.
        fs::remove_all(mc);
        fs::remove_all(home.root() / "data");
        fs::create_directories(mc);
        versions = std::make_shared<Versions>(home.root() / "data", game);
        auto source = stored("Source", {{"version", "1.21.1"}, {"path", "games/source"}});
        testing::write_file(games / "source" / "saves" / "w" / "level.dat", "world");
        service = std::make_unique<VersionCopyService>(
            versions, game, games, leases,
            [](std::string_view key, const Placeholders&) { return std::string(key); });

        VersionCopyRequest asked = request(source, "The Copy");
        if (c.kill == Kill::amid_the_files) {
            asked.on_progress = [](std::int64_t copied, std::int64_t) {
                // Waits until something has been copied, so the kill leaves partial files rather
                // than an empty staging folder.
                if (copied > 0) testing::die_here();
            };
        }
        // The copy moved into place (its folder synced under the games folder), or its record
        // written (the store's folder synced).
        testing::sync_kill = {};
        testing::sync_kill.folder = c.kill == Kill::after_the_move ? games : home.root() / "data";
        // Both later kills require the final folder to be there, so a sync of the same folder that
        // happens before the move does not trigger them.
        testing::sync_kill.present = games / "the_copy";
        // Setting the observer inside the child keeps it out of this process, where the following
        // copy has to run undisturbed. If the child were not killed, the checks below would prove
        // nothing, so the test stops.
        ASSERT_EQ(testing::run_in_killed_child([&] {
                      if (c.kill != Kill::amid_the_files)
                          detail::set_sync_observer(&testing::die_at_sync_kill);
                      service->copy(asked);
                  }),
                  testing::CHILD_KILLED);

        // The next run of the program makes another copy.
        versions = std::make_shared<Versions>(home.root() / "data", game);
        // A fresh store and service know only what reached the disk, as after a restart.
        service = std::make_unique<VersionCopyService>(
            versions, game, games, leases,
            [](std::string_view key, const Placeholders&) { return std::string(key); });
        // Copying to an unrelated name is enough to deal with the leftovers of "The Copy".
        service->copy(request(versions->get("source"), "Second"));
        EXPECT_EQ(staging_in(games), std::vector<std::string>{});
        auto copy = versions->get("the_copy");
        // Record and folder have to agree: both present or both absent. After the move the folder
        // exists without a record, so the record must be supplied by this later run.
        EXPECT_EQ(copy != nullptr, c.landed);
        EXPECT_EQ(fs::exists(games / "the_copy"), c.landed);
        if (copy) {
            EXPECT_EQ(copy->name(), "The Copy");
            EXPECT_EQ(copy->path(), (games / "the_copy").string());
            EXPECT_EQ(file_tree(games / "the_copy"), file_tree(games / "source"));
            EXPECT_FALSE(fs::exists(games / "the_copy" /
                                    std::string(VersionCopyService::PENDING_RECORD_FILE)));
        } else {
            // A discarded copy must not keep its name occupied.
            EXPECT_TRUE(service->key_available("The Copy"));
        }
        EXPECT_FALSE(
            fs::exists(games / "second" / std::string(VersionCopyService::PENDING_RECORD_FILE)));
    }
}

TEST_F(VersionCopyServiceTest, TheSourceFolderIsFoundOrNamedInTheError) {
    // A relative path may be given from the games folder, as "relative", or from the game folder,
    // as "games/relative"; both lead to the same place.
    auto in_games = stored("Relative", {{"version", "1.21.1"}, {"path", "relative"}});
    EXPECT_EQ(service->source_directory(*in_games), games / "relative");
    auto in_game = Version::create("x", Json{{"path", "games/relative"}});
    EXPECT_EQ(service->source_directory(*in_game), mc / "games/relative");

    EXPECT_EQ(message_of([&] { service->source_directory(*Version::create("none")); }),
              "Source version path is missing");
    // The message carries the full path, so the user can see which folder is gone.
    auto gone = Version::create("gone", Json{{"path", (games / "gone").string()}});
    EXPECT_EQ(message_of([&] { service->source_directory(*gone); }),
              "Source version directory was not found: " + (games / "gone").string());
}

TEST(VersionCopyRules, LoaderTypesAndIds) {
    struct Case {
        const char* loader;
        const char* client;
        const char* inferred;
    };
    // The loader id is looked at before the client, in any letter case and anywhere in the text,
    // as in 1.21.1-forge-52.0.1. "neoforge" contains "forge", so it has to be recognised first. An
    // empty loader falls back to the client, and a client that names no loader means plain
    // Minecraft.
    const Case cases[] = {
        {"fabric-loader-0.16-1.21", "DidezUvivo", "fabric"},
        {"Quilt-Loader-0.2-1.20", "", "quilt"},
        {"neoforge-21.1.77", "", "neoforge"},
        {"1.21.1-forge-52.0.1", "", "forge"},
        {"forge-1.0", "", "forge"},
        {"", "NeoForge", "neoforge"},
        {"1.21.1", "didezuvivo", "minecraft"},
    };
    for (const Case& c : cases) {
        auto version = Version::create("v", Json{{"loader", c.loader}, {"client", c.client}});
        EXPECT_EQ(VersionCopyService::inferred_loader_type(*version), c.inferred) << c.loader;
    }
    // NeoForge keeps its inner capital, while an unlisted type gets one capital and lower case for
    // the rest.
    EXPECT_EQ(VersionCopyService::loader_type_name("neoforge"), "NeoForge");
    EXPECT_EQ(VersionCopyService::loader_type_name("cURSEforge"), "Curseforge");

    // An id is built only when its parts are known, otherwise the bare type is used. NeoForge
    // needs just the loader version; Forge also needs the game version, which this record lacks.
    auto bare = Version::create("v", Json{{"client", "didezuvivo"}});
    EXPECT_EQ(VersionCopyService::copy_loader_id("fabric", *bare), "fabric");
    auto neo = Version::create("v", Json{{"loader_version", "21.1.77"}});
    EXPECT_EQ(VersionCopyService::copy_loader_id("neoforge", *neo), "neoforge-21.1.77");
    EXPECT_EQ(VersionCopyService::copy_loader_id("forge", *neo), "forge");
}

}  // namespace
}  // namespace zv
