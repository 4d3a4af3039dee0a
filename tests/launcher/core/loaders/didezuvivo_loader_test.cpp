/*
 * Tests the maker pack strategy from first install through later launch synchronizations, against
 * local fake servers, with a movable clock and sleeps that return at once. MakerWorld wires
 * servers, services, store and strategy together; a typical test installs a build, changes what
 * the service answers, moves the clock past the cache lifetimes and synchronizes again. The checks
 * compare the folder's file tree, the build's record in memory and on disk, and the sync journal,
 * so that a half-applied change shows up. One test forks a child that dies inside the commit, to
 * leave an interrupted journal behind.
 */
#include "launcher/core/loaders/didezuvivo_loader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Tree = std::map<std::string, std::string>;
using testing::write_file;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The fake game and its files, a maker service with the pack "sky" (a plain-game pack on the
// fake game) and another pack "other", the registry with the maker pack strategy, and a store.
struct MakerWorld {
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    // The comma expression creates the folder before it is resolved. The members above must stay
    // declared first, since members are initialized in declaration order.
    GameDirectory game = (fs::create_directories(mc), GameDirectory::resolve(mc));
    testing::FakeGameFiles files;
    testing::FakeMakerService maker;
    std::shared_ptr<LoaderServices> services = std::make_shared<LoaderServices>();
    std::shared_ptr<Versions> store;
    std::unique_ptr<Launcher> launcher;
    std::shared_ptr<DidezUvivoCaches> caches = std::make_shared<DidezUvivoCaches>();
    // Shared with the clock lambda, which holds its own reference, so moving this value moves the
    // strategy's time.
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1'000'000);
    Json manifest;

    MakerWorld() {
        gamelib::testing::serve_fake_version(files);
        net::Endpoints endpoints = files.endpoints();
        // The maker address must be in the endpoints before the services are filled from them.
        endpoints.didezuvivo_service = maker.address();
        testing::fill_test_loader_services(*services, endpoints, home.root() / "data", game);
        store = std::make_shared<Versions>(home.root() / "data", game);
        launcher = std::make_unique<Launcher>(services);
        register_mod_loaders(*launcher);
        DidezUvivoSeams seams;
        seams.caches = caches;
        seams.clock = [clock = now] { return clock->load(); };
        // Retries pause through this seam; doing nothing keeps the tests for a failing service
        // fast.
        seams.sleep = [](double) {};
        register_didezuvivo_loader(*launcher, DidezUvivoRecords::of(store), seams);

        // The slug "skyblock" and the client id "sky" differ on purpose of lookup: builds name the
        // pack by "sky". Only this pack sets force_update.
        Json packs = Json::parse(R"([
            {"slug": "skyblock", "name": "Sky Block",
             "client": {"id": "sky", "minecraft_version": "1.0-fake", "loader_id": "minecraft",
                        "force_update": true}},
            {"slug": "other", "client": {"id": "other", "minecraft_version": "1.0-fake",
                                         "loader_id": "minecraft"}}])");
        maker.answer("/api/mods", packs.dump());
        manifest = {{"files", Json::array({file("mods/a.jar", "alpha"), file("mods/b.jar", "bravo"),
                                           file("config/c.txt", "charlie")})},
                    {"directories", Json::parse(R"([{"path": "mods"}, {"path": "saves"}])")},
                    {"preserve_rules", Json::parse(R"([{"type": "glob", "path": "*.keep"}])")}};
        serve_manifest();
        // The bare file list feeds the first install, while the force-update answer feeds later
        // synchronizations. A test has to change the one that belongs to the step it exercises.
        maker.answer("/api/mods/sky", manifest["files"].dump());
        maker.answer("/api/mods/other", "[]");
    }

    // Puts the body on the file server and returns its manifest entry. The body is part of the
    // URL, so "bravo" and "bravo-2" for mods/b.jar are served side by side, and a new version does
    // not overwrite the old one.
    Json file(const std::string& place, const std::string& body) {
        return {{"relative_path", place},
                {"download_url", files.put("/pack/" + place + "/" + body, body)},
                {"sha256", digest_hex(DigestAlgorithm::sha256, body)},
                {"size", body.size()}};
    }
    // The fake game once more as 1.21.1, beside 1.0-fake in the version manifest.
    void serve_second_game() {
        // Only the id changes, so both versions share the same game files. The copy needs its own
        // package path, and the new list replaces the one served before, which is why it names
        // 1.0-fake again.
        nlohmann::json version = gamelib::testing::serve_fake_version(files);
        version["id"] = "1.21.1";
        auto copy = gamelib::testing::serve(files, "/v1/packages/1.21.1.json", version.dump());
        nlohmann::json list = {{"latest", {{"release", "1.21.1"}, {"snapshot", "1.21.1"}}},
                               {"versions",
                                {{{"id", "1.0-fake"},
                                  {"type", "release"},
                                  {"url", files.url("/v1/packages/1.0-fake.json")}},
                                 {{"id", "1.21.1"}, {"type", "release"}, {"url", copy.url}}}}};
        files.put("/mc/game/version_manifest_v2.json", list.dump());
    }
    // Edits to the manifest member reach the service only through this call.
    void serve_manifest() { maker.answer("/api/mods/sky/force-update", manifest.dump()); }
    // The pack's file list names mods/b.jar with another size than it is served with.
    void break_second_file() {
        Json broken = file("mods/b.jar", "bravo");
        // The served body "bravo" has 5 bytes, so a stated size of 1 cannot match it.
        broken["size"] = 1;
        manifest["files"][1] = broken;
        maker.answer("/api/mods/sky", manifest["files"].dump());
    }
    // Past every cache lifetime, as at a later start.
    void later() { *now = *now + 1000; }

    std::shared_ptr<BaseLoader> strategy() { return launcher->get_loader("didezuvivo"); }

    // A build as the version pages prepare it: the pack id as its game version.
    std::shared_ptr<Version> page_build(const std::string& name, const std::string& pack) {
        // Prepared but not installed. The pack id sits in the version field until the install
        // resolves it.
        auto build = store->prepare(Version::create(name));
        build->set_name(name);
        build->set_version(pack);
        build->set_client("didezuvivo");
        return build;
    }

    std::shared_ptr<Version> installed_build() {
        auto build = page_build("Sky Build", "sky");
        strategy()->install(build);
        return build;
    }

    // The record as the store holds it on disk.
    Json stored(const std::string& id) const {
        // A new store over the same data folder reads what was saved, not what the world's own
        // store holds in memory. An unknown id gives a null Json.
        Versions fresh(home.root() / "data", game);
        auto record = fresh.get(id);
        return record ? record->to_dict() : Json();
    }

    // A synchronization under a "launch" lease of the build's directory, as a launch runs it.
    void launch_sync(const std::shared_ptr<Version>& build) {
        // The scope has to outlive the sync, which runs under its lease. Without that lease the
        // sync would meet a directory that is already busy.
        auto scope = services->instance_operations->operation(*build->path(), "launch");
        strategy()->sync_update(build, false, scope.lease());
    }
};

TEST(DidezUvivoKeys, CandidatesAndDisplayNames) {
    auto build = Version::create("my_pack-build");
    build->set_name("");
    build->set_version("sky");
    // The surrounding spaces are trimmed, and the option below differs only in case, so the two
    // yield the single key "Remote".
    build->set_remote_pack_id(" Remote ");
    build->set_option("didezuvivo_pack_id", "remote");  // a repeat in another case
    EXPECT_EQ(didezuvivo_version_keys(*build, true),
              (std::vector<std::string>{"Remote", "sky", build->version_id()}));
    // With the flag false, the build's own id and version id come before its version field "sky";
    // with true, as above, "sky" comes before the version id.
    build->set_id("sky-id");
    EXPECT_EQ(didezuvivo_version_keys(*build, false),
              (std::vector<std::string>{"Remote", "sky-id", build->version_id(), "sky"}));
    // This spelling of the option is read as well, and its value ranks directly behind the remote
    // pack id.
    build->set_option("didezuvivoPackId", "opt");
    EXPECT_EQ(didezuvivo_version_keys(*build, true)[1], "opt");

    struct Case {
        const char* name;
        const char* id;
        const char* shown;
    };
    // Underscores and hyphens become single spaces and each word gets a capital, so "  a__b "
    // shows as "A B". An empty name falls back to the id, then to the caller's fallback. A name
    // made only of separators gives the fixed "DidezUvivo", not the fallback.
    for (const Case& c : std::vector<Case>{{"sky_block-pack", "", "Sky Block Pack"},
                                           {"  a__b ", "", "A B"},
                                           {"", "x-y", "X Y"},
                                           {"", "", "Fallback"},
                                           {"_-_", "", "DidezUvivo"}}) {
        auto record = Version::create("k");
        record->set_name(c.name);
        record->set_id(c.id);
        EXPECT_EQ(didezuvivo_display_name(*record, "fallback"), c.shown) << c.name;
    }
}

TEST(DidezUvivoLoader, InstallsLaunchesAndKeepsManagedFilesInStepAtEachLaunch) {
    MakerWorld world;
    EXPECT_EQ(world.strategy()->get_name(), "DidezUvivo");
    EXPECT_EQ(world.strategy()->versions(), (std::vector<std::string>{"sky", "other"}));
    auto build = world.installed_build();
    const fs::path dir = world.mc / "games" / build->version_id();
    EXPECT_EQ(build->path(), dir.string());
    // The install has moved the pack id from the version field to the id; for a plain-game pack
    // the loader field holds the game version.
    EXPECT_EQ(build->id(), "sky");
    EXPECT_EQ(build->client(), "DidezUvivo");
    EXPECT_EQ(build->loader(), "1.0-fake");
    EXPECT_EQ(world.stored(build->version_id()), build->to_dict());
    EXPECT_EQ(
        testing::file_tree(dir),
        (Tree{{"config/c.txt", "charlie"}, {"mods/a.jar", "alpha"}, {"mods/b.jar", "bravo"}}));
    auto log = gamelib::testing::play_installed(world.mc, *build->loader(), "Alex");
    EXPECT_FALSE(log.empty());

    // The service changes one file; the player adds a stray jar, a protected file and a world.
    world.manifest["files"][1] = world.file("mods/b.jar", "bravo-2");
    world.serve_manifest();
    world.later();
    write_file(dir / "mods/stray.jar", "stray");
    write_file(dir / "mods/mine.keep", "mine");
    write_file(dir / "saves/world/level.dat", "my world");
    world.launch_sync(build);
    // The stray jar goes because "mods" is managed and the manifest does not list it. The .keep
    // file is covered by the preserve rule, and the world survives although "saves" is named among
    // the managed directories.
    EXPECT_EQ(testing::file_tree(dir), (Tree{{"config/c.txt", "charlie"},
                                             {"mods/a.jar", "alpha"},
                                             {"mods/b.jar", "bravo-2"},
                                             {"mods/mine.keep", "mine"},
                                             {"saves/world/level.dat", "my world"}}));
    EXPECT_EQ(FileSyncJournal(dir).read()->at("status"), "complete");
    EXPECT_EQ(world.stored(build->version_id()), build->to_dict());

    // Nothing changed: no download, no transaction, the record saved as it is.
    world.later();
    // Reset just before the sync, so that the count covers this sync alone.
    world.files.reset_requests();
    const auto journal = read_file(dir / SYNC_JOURNAL_FILENAME);
    world.launch_sync(build);
    EXPECT_EQ(world.files.requests(), 0);
    // An identical journal shows that no new transaction was written, which a status of "complete"
    // alone could not tell.
    EXPECT_EQ(read_file(dir / SYNC_JOURNAL_FILENAME), journal);
}

TEST(DidezUvivoLoader, APlainGamePackMovingToAnotherGameVersionTakesTheBuildAndItsJavaAlong) {
    MakerWorld world;
    auto build = world.installed_build();
    // Served only after the install, so the build really starts out on 1.0-fake.
    world.serve_second_game();
    world.maker.answer("/api/mods", R"([{"slug": "skyblock",
        "client": {"id": "sky", "minecraft_version": "1.21.1", "loader_id": "minecraft",
                   "force_update": true}}])");
    world.later();
    world.launch_sync(build);
    // The version field held the pack id on the page; after the move it holds the game version,
    // and the record keeps the pack through its id.
    EXPECT_EQ(build->version(), "1.21.1");
    EXPECT_EQ(build->loader(), "1.21.1");
    EXPECT_EQ(build->client(), "DidezUvivo");
    EXPECT_TRUE(fs::exists(world.mc / "versions/1.21.1/1.21.1.json"));
    auto java = world.strategy()->get_version_java_path("1.21.1");
    ASSERT_TRUE(java);
    // The Java path has to follow the game version, or the build would start with the one chosen
    // for the old version.
    EXPECT_EQ(build->executable_path(), java->string());
    EXPECT_EQ(world.stored(build->version_id()), build->to_dict());

    // The next launch finds the build in step: the loader is not installed again.
    world.later();
    world.files.reset_requests();
    world.launch_sync(build);
    EXPECT_EQ(world.files.requests(), 0);
}

TEST(DidezUvivoLoader, ARepairMarkerMakesTheNextSyncFullAndItsTransactionReplacesTheMarker) {
    MakerWorld world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    // Damages a listed file while the service's manifest stays the same, so the repair has to come
    // from the marker and not from a changed pack.
    write_file(dir / "mods/a.jar", "broken by the player");
    ASSERT_TRUE(FileSyncJournal(dir).mark_repair_required("game_start_failed"));
    world.later();
    testing::LogCapture log;
    world.launch_sync(build);
    // Three is the whole manifest: a.jar, b.jar and c.txt are fetched again although only a.jar is
    // damaged.
    EXPECT_NE(log.text().find("Downloading 3 managed files into verified staging"),
              std::string::npos);
    EXPECT_EQ(FileSyncJournal(dir).read()->at("status"), "complete");
    EXPECT_EQ(read_file(dir / "mods/a.jar"), "alpha");
}

TEST(DidezUvivoLoader, AnUnreachableServiceSkipsTheSyncAfterOneBoundedWait) {
    MakerWorld world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    const Tree before = testing::file_tree(dir);
    const Json record = build->to_dict();
    world.later();
    world.maker.script("/api/mods", {{503, "down"}});
    // Counted after the install, whose own requests would otherwise be included in the difference
    // below.
    const int hits = world.maker.hits("/api/mods");
    testing::LogCapture log;
    world.launch_sync(build);
    // One round of attempts for the whole sync; a second lookup that retried afresh would raise
    // the count.
    EXPECT_EQ(world.maker.hits("/api/mods") - hits, DidezUvivoAPI::REQUEST_RETRIES);
    EXPECT_EQ(
        count_of(log.text(), "Skipping DidezUvivo sync for sky: API pack metadata unavailable"),
        1u);
    EXPECT_EQ(testing::file_tree(dir), before);
    EXPECT_EQ(build->to_dict(), record);
    EXPECT_EQ(world.stored(build->version_id()), record);
}

TEST(DidezUvivoLoader, AFailedDownloadLeavesFilesStoreAndRecordAsTheyWere) {
    MakerWorld world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    // Written before the snapshot: a successful sync would remove this jar, so its presence
    // afterwards shows that cleanup does not run ahead of a failed download.
    write_file(dir / "mods/stray.jar", "stray");
    const Tree before = testing::file_tree(dir);
    const Json record = build->to_dict();
    Json broken = world.file("mods/b.jar", "bravo-2");
    // The digest is well formed but does not belong to the served body, so the download itself
    // works and the verification fails.
    broken["sha256"] = std::string(64, 'f');
    world.manifest["files"][1] = broken;
    world.serve_manifest();
    world.later();
    try {
        world.launch_sync(build);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // A reverse search from position 0 matches only at the start, so this checks the message's
        // prefix and leaves its ending open.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to synchronize DidezUvivo files: b.jar", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(testing::file_tree(dir), before);
    EXPECT_EQ(build->to_dict(), record);
    EXPECT_EQ(world.stored(build->version_id()), record);
}

// Ends the process as soon as a journal says "committing": a crash inside the commit step.
void exit_when_committing(const fs::path& journal) {
    // The journal may be absent or unreadable when the hook runs; such errors are swallowed so
    // that the sync goes on to its commit. _exit skips destructors and exit handlers, so nothing
    // gets tidied up, as in a real crash.
    try {
        if (nlohmann::json::parse(read_file(journal)).value("status", "") == "committing")
            ::_exit(42);
    } catch (const std::exception&) {
    }
}

TEST(DidezUvivoLoader, ASyncKilledDuringItsCommitIsFinishedByTheNextOne) {
    MakerWorld world;
    auto build = world.installed_build();
    const fs::path dir = *build->path();
    const Json installed = build->to_dict();
    world.manifest["files"][0] = world.file("mods/a.jar", "alpha-2");
    world.serve_manifest();
    world.later();

    // The sync runs in a child process, so its death leaves the files on disk for the parent to
    // inspect. The hook is set in the child only and does not affect the parent's later sync.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        detail::set_journal_write_hook(&exit_when_committing);
        try {
            world.launch_sync(build);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 42 comes from the hook alone. A child whose sync ended or threw without reaching the
    // commit exits with 0 and fails here.
    ASSERT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(FileSyncJournal(dir).read()->at("status"), "committing");
    // The stored record is still the installed one, so the crash came before the updated record
    // was saved.
    EXPECT_EQ(world.stored(build->version_id()), installed);

    // The next start reads the record from the store and synchronizes with the same key.
    Versions store(world.home.root() / "data", world.game);
    auto again = store.get(build->version_id());
    ASSERT_TRUE(again);
    testing::LogCapture log;
    world.launch_sync(again);
    // The interrupted commit is not settled on the spot: recovery is deferred, and the full repair
    // sync that follows brings the folder in step.
    EXPECT_NE(log.text().find("Deferring interrupted commit recovery for sky"), std::string::npos);
    EXPECT_NE(log.text().find("Forcing DidezUvivo managed file repair sync for version sky"),
              std::string::npos);
    EXPECT_EQ(FileSyncJournal(dir).read()->at("status"), "complete");
    EXPECT_EQ(
        testing::file_tree(dir),
        (Tree{{"config/c.txt", "charlie"}, {"mods/a.jar", "alpha-2"}, {"mods/b.jar", "bravo"}}));
    EXPECT_EQ(world.stored(build->version_id()), again->to_dict());
}

TEST(DidezUvivoLoader, FirstInstallResolvesThePagesPackIdBeforeTheBuildsOwnName) {
    MakerWorld world;
    // Named like the other pack's slug: the pack id the page chose still wins.
    auto build = world.page_build("other", "sky");
    // "other" is a valid pack too, so resolving by the build's name would install the wrong pack
    // without any error.
    world.strategy()->install(build);
    EXPECT_EQ(build->id(), "sky");

    auto missing = world.page_build("Lost", "no-such-pack");
    try {
        world.strategy()->install(missing);
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
        // The message names the pack id from the page, not the build's name "Lost".
        EXPECT_STREQ(e.what(), "No version data found for the specified version: no-such-pack");
    }
}

TEST(DidezUvivoLoader, AFailedFirstInstallLeavesNoRecordAndNoPackFile) {
    MakerWorld world;
    world.break_second_file();
    auto build = world.page_build("Sky Build", "sky");
    EXPECT_THROW(world.strategy()->install(build), Error);
    // Checked both in the running store and on disk, since a record left in either would show a
    // build that was not installed.
    EXPECT_FALSE(world.store->get(build->version_id()));
    EXPECT_TRUE(world.stored(build->version_id()).is_null());
    // Worked out by hand because the failed install may leave the build without a path.
    const fs::path dir = world.mc / "games" / build->version_id();
    EXPECT_TRUE(!fs::exists(dir) || testing::file_tree(dir).empty());
}

// A failed first install takes away the game folder it made, never one that was there before.
TEST(DidezUvivoLoader, AFailedFirstInstallRemovesOnlyTheFolderItMade) {
    // Each round makes a new world, so the first round's leftovers cannot influence the second.
    for (const bool there_before : {false, true}) {
        SCOPED_TRACE(there_before ? "a folder there before" : "a new folder");
        MakerWorld world;
        world.break_second_file();
        auto build = world.page_build("Sky Build", "sky");
        const fs::path dir = world.mc / "games" / build->version_id();
        // Puts a player's world where the install will work, so removing the whole folder on
        // failure would lose it.
        if (there_before) write_file(dir / "saves" / "world" / "level.dat", "my world");
        EXPECT_THROW(world.strategy()->install(build), Error);
        if (there_before)
            EXPECT_EQ(testing::file_tree(dir), (Tree{{"saves/world/level.dat", "my world"}}));
        else
            EXPECT_FALSE(fs::exists(dir));
    }
}

TEST(DidezUvivoLoader, ABusyBuildDirectoryAndAMissingPathAreRefused) {
    MakerWorld world;
    auto build = world.installed_build();
    // Held until the test ends. The sync gets a null lease, so it has to claim the directory
    // itself and is refused.
    auto held = world.services->instance_operations->operation(*build->path(), "install");
    EXPECT_THROW(world.strategy()->sync_update(build, false, nullptr), Error);
    // This build was neither prepared nor installed and has no path; the exact message tells this
    // refusal apart from the busy one.
    auto bare = Version::create("bare");
    try {
        world.strategy()->sync_update(bare, false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "DidezUvivo version path is missing");
    }
}

}  // namespace
}  // namespace zv
