/*
 * Checks the build store, which holds builds in memory and in versions.json, against real folders
 * in a temporary home. A test opens a Versions on the fixture's folders, changes builds through
 * it, and judges the outcome from the file itself or from a second store opened on the same data.
 * The crash tests make the change in a child process that dies at a chosen point, then let the
 * parent look at what is left. They and the queueing test steer the writes through process-wide
 * hooks, the sync observer with at_sync or sync_kill, which have to be set before the write
 * begins.
 */
#include "launcher/storage/versions.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/durable_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/scope_guard.h"
#include "launcher/domain/version_runtime.h"
#include "launcher/storage/build_keys.h"
#include "tests/support/killed_child.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::list_names;
using testing::read_text;
using testing::write_file;

// What a test does at a sync; the observer is a plain function.
std::function<void(const fs::path&)> at_sync;
void call_at_sync(const fs::path& synced) {
    // Calling an empty std::function throws, so a sync with nothing set passes through.
    if (at_sync) at_sync(synced);
}

struct VersionsTest : ::testing::Test {
    // The members below are built from one another in the order of declaration, so home has to
    // stay first and mc before game.
    testing::TempHome home;
    fs::path data = home.root() / "data";
    fs::path mc = home.root() / "mc";
    GameDirectory game = GameDirectory::resolve(mc);
    fs::path file = data / "versions.json";

    // Parsed as ordered_json, so the keys come out in the file's own order, which the order checks
    // below rely on.
    Json file_json() { return Json::parse(read_text(file)); }
    std::vector<std::string> file_keys() {
        std::vector<std::string> keys;
        // Held in a local, since begin() and end() have to come from one and the same document.
        Json doc = file_json();
        for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
        return keys;
    }
};

TEST_F(VersionsTest, RoundTripKeepsOptionKeysAndDropsOtherMembers) {
    write_file(file, R"({
    "junk": 5,
    "alpha": {"name": "Альфа", "version": "1.20.1", "client": "fabric", "mystery": true,
              "options": {"server": {"host": "h", "port": 1}, "zeta": [1, {"a": null}]}},
    "beta": {"name": "Beta", "mystery": "kept until saved"}
})");
    Versions store(data, game);
    // "junk" holds a number instead of an object, so two of the three members become builds.
    ASSERT_EQ(store.all().size(), 2u);
    auto alpha = store.get("alpha");
    alpha->set_loader_version("0.15.0");
    alpha->save();

    Json doc = file_json();
    // The save leaves "junk" in place and in its old position, though the store never listed it.
    EXPECT_EQ(file_keys(), (std::vector<std::string>{"junk", "alpha", "beta"}));
    EXPECT_EQ(doc["junk"], 5);
    // The saved entry is written anew from the fields a build knows: thirteen members, without
    // "mystery".
    EXPECT_EQ(doc["alpha"].size(), 13u);
    EXPECT_FALSE(doc["alpha"].contains("mystery"));
    // Inside "options" unknown keys do survive, nested values and null included, and the file
    // gains a gpuMode that it did not have before.
    EXPECT_EQ(doc["alpha"]["options"],
              Json::parse(R"({"server": {"host": "h", "port": 1}, "zeta": [1, {"a": null}],
                              "gpuMode": "dgpu"})"));
    // Saving alpha rewrites alpha's entry alone; beta keeps even its unknown member until it is
    // saved itself.
    EXPECT_EQ(doc["beta"]["mystery"], "kept until saved");
    // Indent 4, non-ASCII kept as written.
    EXPECT_NE(read_text(file).find("\n    \"alpha\": {\n        \"id\": \"alpha\""),
              std::string::npos);
    EXPECT_NE(read_text(file).find("Альфа"), std::string::npos);

    Versions again(data, game);
    EXPECT_EQ(again.get("alpha")->to_dict(), alpha->to_dict());
}

TEST_F(VersionsTest, PrepareWritesNothingAndSaveAppends) {
    write_file(file, R"({"old": {"name": "Old"}})");
    Versions store(data, game);
    auto fresh = store.prepare(Version::create("New Build"));
    // A prepared build belongs to the store but is not listed, in memory or in the file, until its
    // first save.
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(file_keys(), std::vector<std::string>{"old"});
    fresh->save();
    ASSERT_EQ(store.all().size(), 2u);
    // The list holds the very object that prepare returned, so a caller's pointer and the store's
    // stay one build.
    EXPECT_EQ(store.all()[1], fresh);
    // The id comes from the name: "New Build" becomes "new_build", added behind the entries
    // already there.
    EXPECT_EQ(file_keys(), (std::vector<std::string>{"old", "new_build"}));
    // Now two builds are named "Old", the loaded one with id "old" and this one with id "pack-7";
    // the lookup by name gives the earlier.
    auto copy = store.add(Version::create("Copy", Json{{"id", "pack-7"}, {"name", "Old"}}));
    EXPECT_EQ(store.get("pack-7"), copy);  // found by its id
    EXPECT_EQ(store.get_by_name("Old"), store.get("old"));
    // Names are compared with their case, and an id does not count as a name.
    EXPECT_EQ(store.get_by_name("old"), nullptr);
    EXPECT_EQ(store.get("missing"), nullptr);
}

// A path whose bytes are no UTF-8 (a Latin-1 folder name) is never written with U+FFFD in its
// place, which would point the build at another folder after the next start: the save is
// refused and the file keeps its bytes; in such a game directory no build is begun at all.
TEST_F(VersionsTest, APathThatIsNoUtf8IsRefusedAndTheFileKeepsItsBytes) {
    Versions store(data, game);
    auto build = store.add(Version::create("world", Json{{"path", (mc / "games/world").string()}}));
    const std::string before = read_text(file);
    // The byte 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that "r" cannot
    // continue. The escape ends before "r", which is no hex digit.
    const std::string latin1 = (home.root() / "zvus\xE9r" / "games" / "world").string();
    build->set_path(latin1);
    try {
        build->save();
        FAIL() << "saved";
    } catch (const NotUtf8Error& e) {
        EXPECT_EQ(e.text(), latin1);
        // The message shows the bad byte as the four characters \xE9, so the error text can itself
        // be printed.
        EXPECT_NE(std::string(e.what()).find("zvus\\xE9r"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text(file), before);
    // A store opened afresh still finds the path from before the refused save.
    EXPECT_EQ(Versions(data, game).get("world")->path(), (mc / "games/world").string());

    // Here the game directory itself has the bad byte, so a build placed below it could not be
    // saved; prepare and add throw up front and no file appears.
    const fs::path latin1_mc = home.root() / "zvus\xE9r" / "mc";
    Versions elsewhere(home.root() / "other", GameDirectory::resolve(latin1_mc));
    EXPECT_THROW(elsewhere.prepare(Version::create("new")), NotUtf8Error);
    EXPECT_THROW(elsewhere.add(Version::create("copy")), NotUtf8Error);
    EXPECT_FALSE(fs::exists(home.root() / "other" / "versions.json"));
}

TEST_F(VersionsTest, SaveKeepsEntriesAnotherProcessWrote) {
    Versions store(data, game);
    auto mine = store.add(Version::create("mine"));
    // The file is changed behind the open store, as a second process would do it.
    Json doc = file_json();
    doc["theirs"] = Json{{"name", "Theirs"}};
    write_file(file, doc.dump(4));
    mine->set_name("Mine");
    mine->save();
    // This holds only if save starts from the file as it is now and puts its own entry in; writing
    // out the list in memory would lose "theirs".
    EXPECT_EQ(file_keys(), (std::vector<std::string>{"mine", "theirs"}));
    EXPECT_EQ(file_json()["mine"]["name"], "Mine");
    // The foreign entry is kept in the file but not taken into this store's list.
    EXPECT_EQ(store.all().size(), 1u);
}

TEST_F(VersionsTest, KeyNotInNormalFormIsRenamedInPlaceOnSave) {
    write_file(file, R"({"a": {}, "My Build": {"name": "Mine"}, "z": {}})");
    Versions store(data, game);
    // Before the save the build is found under the key as the file spells it, although its id
    // already has the normal form.
    auto mine = store.get("My Build");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->version_id(), "my_build");
    mine->save();
    // The new key takes the old one's place between "a" and "z"; removing and appending would have
    // moved the build to the end of the list.
    EXPECT_EQ(file_keys(), (std::vector<std::string>{"a", "my_build", "z"}));
    EXPECT_EQ(store.get("my_build"), mine);
    EXPECT_EQ(store.all().size(), 3u);
}

TEST_F(VersionsTest, BrokenFileIsKeptAsideBeforeTheFirstSave) {
    // One text is cut off and does not parse; the other is valid JSON, but its root is an array
    // instead of an object.
    for (const char* broken : {"{\"a\": {", "[1, 2]"}) {
        // Starting each round with no data folder lets the count below see the copy of this round
        // alone.
        fs::remove_all(data);
        write_file(file, broken);
        Versions store(data, game);
        EXPECT_TRUE(store.all().empty());
        store.add(Version::create("next"));
        EXPECT_EQ(file_keys(), std::vector<std::string>{"next"});
        std::vector<std::string> copies;
        for (const auto& name : list_names(data)) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (name.rfind("versions.json.bad-", 0) == 0) copies.push_back(name);
        }
        ASSERT_EQ(copies.size(), 1u) << broken;
        // The copy has the original bytes, so whatever the player had in the file can still be
        // recovered by hand.
        EXPECT_EQ(read_text(data / copies[0]), broken);
    }
}

TEST_F(VersionsTest, UnreadableFileIsNeverOverwritten) {
    fs::create_directories(file);  // a folder where the file belongs cannot be read
    EXPECT_THROW(Versions(data, game), OsError);
    // The folder is empty, so a plain remove is enough to clear the way for a normal store.
    fs::remove(file);
    Versions store(data, game);
    auto first = store.add(Version::create("first"));
    // The same swap is now made under an open store, to reach the failure paths of save and
    // remove.
    fs::remove(file);
    fs::create_directories(file);
    auto second = store.prepare(Version::create("second"));
    EXPECT_THROW(second->save(), OsError);
    EXPECT_THROW(store.remove("first"), OsError);
    // Both failures leave memory as it was: "second" did not get in and "first" did not drop out,
    // so the list never runs ahead of the file.
    EXPECT_EQ(store.all(), std::vector<std::shared_ptr<Version>>{first});
}

TEST_F(VersionsTest, RemoveUnbindsAndUnknownKeysChangeNothing) {
    Versions store(data, game);
    auto a = store.add(Version::create("a"));
    store.add(Version::create("b"));
    std::string before = read_text(file);
    store.remove("nope");
    // Removing an unknown id is no error and leaves the file's bytes alone.
    EXPECT_EQ(read_text(file), before);
    auto listed = store.all();  // a reader's list stays whole
    store.remove("a", false);
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(file_keys(), std::vector<std::string>{"b"});
    EXPECT_EQ(store.get("a"), nullptr);
    // The caller still holds the object, but it is cut off from the store; a save that went
    // through would bring the deleted build back.
    EXPECT_THROW(a->save(), StateError);
    EXPECT_EQ(file_keys(), std::vector<std::string>{"b"});
}

TEST_F(VersionsTest, RemoveDeletesOnlyABuildsOwnDirectory) {
    fs::path outside = home.root() / "outside";
    fs::create_directories(outside / "keep");
    // A file in each shared folder shows at the end whether a removal reached into it.
    for (auto shared : Versions::SHARED_FOLDERS) write_file(mc / shared / "keep", "x");
    fs::create_directories(mc / "games");
    // By its spelling this path lies below games, yet it leads outside, so a check of the text
    // alone would let it through.
    fs::create_symlink(outside, mc / "games" / "link-out");
    struct Case {
        std::string path;
        bool deleted;
    };
    // Refused are the game directory itself, games as a whole, shared folders, and ways out by
    // "..", an absolute path or a link. For example, games/../../outside climbs from mc/games to
    // the home and ends in outside. A folder below games may go, whether written relative or
    // absolute.
    std::vector<Case> cases = {{"", false},
                               {".", false},
                               {mc.string(), false},
                               {"../outside", false},
                               {outside.string(), false},
                               {"games/link-out", false},
                               {"games/../../outside", false},
                               {"games/./", false},
                               {"versions/", false},
                               {"games/mine", true},
                               {(mc / "games" / "abs").string(), true}};
    for (auto shared : Versions::SHARED_FOLDERS) cases.push_back({std::string(shared), false});
    Versions store(data, game);
    for (const auto& c : cases) {
        fs::path target = fs::path(c.path).is_absolute() ? fs::path(c.path) : mc / c.path;
        // The refused targets exist already, so the check after the removal can tell "kept" from
        // "was never there".
        if (c.deleted) write_file(target / "saves" / "w" / "level.dat", "x");
        // The id "victim" is used again in each round, which also needs the record to be gone
        // after a refused deletion.
        store.add(Version::create("victim", Json{{"path", c.path}}));
        store.remove("victim");
        EXPECT_EQ(store.get("victim"), nullptr) << c.path;
        EXPECT_EQ(fs::exists(target), !c.deleted) << c.path;
    }
    EXPECT_TRUE(fs::exists(outside / "keep"));
    for (auto shared : Versions::SHARED_FOLDERS) EXPECT_TRUE(fs::exists(mc / shared / "keep"));
}

TEST_F(VersionsTest, FailedDeletionRaisesAfterTheRecordIsGone) {
    Versions store(data, game);
    fs::path dir = mc / "games" / "stuck";
    fs::create_directories(dir);
    store.add(Version::create("stuck", Json{{"path", "games/stuck"}}));
    // A remover that throws gives the same failure on any system, with no need for a folder that
    // is really in use.
    store.set_tree_remover([](const fs::path& p) {
        throw fs::filesystem_error("remove_all", p,
                                   std::make_error_code(std::errc::device_or_resource_busy));
    });
    try {
        store.remove("stuck");
        FAIL() << "no error";
    } catch (const VersionDirectoryCleanupError& e) {
        EXPECT_EQ(e.version_id(), "stuck");
        // The record had the relative path games/stuck; the error names the full one, so the
        // player can find what is left.
        EXPECT_EQ(e.path(), dir);
        EXPECT_EQ(std::string(e.what()),
                  "Version 'stuck' metadata was removed, but its directory remains at " +
                      dir.string() + ": " +
                      std::make_error_code(std::errc::device_or_resource_busy).message());
    }
    // The failure comes after the record was dropped and does not bring it back; only the folder
    // remains.
    EXPECT_TRUE(file_json().empty());
    EXPECT_EQ(store.get("stuck"), nullptr);
}

// A runtime without work of its own: install and sync_update do nothing, and start reports success
// at once.
struct CountingRuntime : VersionRuntime {
    void install(const std::shared_ptr<Version>&) override {}
    void sync_update(const std::shared_ptr<Version>&, bool, InstanceLease) override {}
    ActionResult start(const std::shared_ptr<Version>&, bool,
                       const std::optional<std::string>&) override {
        return {true, "started", std::nullopt};
    }
};

TEST_F(VersionsTest, BindRuntimeReachesLoadedAndLaterBuilds) {
    write_file(file, R"({"loaded": {}})");
    Versions store(data, game);
    // Builds loaded before a runtime is bound have none, so the binding has to reach them
    // afterwards.
    EXPECT_EQ(store.get("loaded")->runtime(), nullptr);
    auto runtime = std::make_shared<CountingRuntime>();
    store.bind_runtime(runtime);
    EXPECT_EQ(store.get("loaded")->runtime(), runtime);
    // A true status can come only from the bound runtime's start, so the later build has it too.
    EXPECT_TRUE(store.prepare(Version::create("later"))->start().status);
}

TEST_F(VersionsTest, ConcurrentSavesLeaveAWholeConsistentFile) {
    Versions store(data, game);
    constexpr int THREADS = 6;
    constexpr int EACH = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The threads share one store but use ids of their own, t0_0 to t5_7, which makes 6 * 8 =
        // 48 builds. Each is written twice, by add and by save, so the writes of different threads
        // mix.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < EACH; ++i) {
                auto v = store.add(Version::create(fmt::format("t{}_{}", t, i)));
                v->set_name(fmt::format("saved {} {}", t, i));
                v->save();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    Json doc = file_json();
    ASSERT_EQ(doc.size(), static_cast<std::size_t>(THREADS * EACH));
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < EACH; ++i) {
            // A write based on a stale copy of the file would show here as a missing key or as a
            // name from before the save.
            EXPECT_EQ(doc[fmt::format("t{}_{}", t, i)]["name"], fmt::format("saved {} {}", t, i));
        }
    }
    EXPECT_EQ(store.all().size(), static_cast<std::size_t>(THREADS * EACH));
    EXPECT_EQ(Versions(data, game).all().size(), static_cast<std::size_t>(THREADS * EACH));
}

// Kill points inside a build-store write, told by the syncs it makes: its temporary file
// synced (not yet renamed), or the folder synced once the new file took the name.
void kill_inside_store_write() {
    // The reset drops a folder set by the other helper, so a single kill point is armed.
    testing::sync_kill = {};
    testing::sync_kill.file_prefix = ".versions.json.";
}
void kill_after_store_write(const fs::path& data) {
    // Likewise clears a file prefix left from before, which would kill the write too early.
    testing::sync_kill = {};
    testing::sync_kill.folder = data;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : list_names(folder)) {
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

TEST_F(VersionsTest, AWriteKilledHalfWayLeavesNoTemporaryAfterTheNextLoadOrWrite) {
    Versions store(data, game);
    auto kept = store.add(Version::create("kept"));
    kill_inside_store_write();
    // Two rounds must leave two files, which shows that a killed write's temporary name is not
    // simply used again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(testing::run_in_killed_child([&] {
                      // The observer is set inside the child, so the parent's own saves below run
                      // to their end although sync_kill stays armed.
                      detail::set_sync_observer(&testing::die_at_sync_kill);
                      store.add(Version::create("lost"));
                  }),
                  testing::CHILD_KILLED);
    }
    ASSERT_EQ(temporaries_in(data).size(), 2u);
    // The rename had not happened, so the file still has its old content and "lost" is in none of
    // it.
    EXPECT_EQ(file_keys(), std::vector<std::string>{"kept"});

    // A later write in the same process clears them; so does the next load.
    kept->set_name("renamed");
    kept->save();
    EXPECT_TRUE(temporaries_in(data).empty());
    ASSERT_EQ(testing::run_in_killed_child([&] {
                  detail::set_sync_observer(&testing::die_at_sync_kill);
                  kept->save();
              }),
              testing::CHILD_KILLED);
    ASSERT_EQ(temporaries_in(data).size(), 1u);
    Versions again(data, game);
    EXPECT_TRUE(temporaries_in(data).empty());
    EXPECT_EQ(again.get("kept")->name(), "renamed");
}

// The removal's folder after a deletion killed at `kill`: the build is wholly there (record
// and files) or wholly gone, and the next load leaves nothing behind that blocks its name.
TEST_F(VersionsTest, ADeletionKilledAtEachStepIsFinishedOrUndoneByTheNextLoad) {
    enum class Kill { inside_record_write, after_record_write, amid_the_files };
    // The record write decides: a death before the rename must bring the build back whole, while
    // one after it must end with the build gone.
    const struct {
        Kill kill;
        const char* name;
        bool gone;
    } cases[] = {{Kill::inside_record_write, "inside the record write", false},
                 {Kill::after_record_write, "after the record write", true},
                 {Kill::amid_the_files, "amid the files", true}};
    const std::map<std::string, std::string> files = {
        {"options.txt", "fov:70"}, {"saves/w/level.dat", "world"}, {"mods/a.jar", "jar"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mc);
        fs::remove_all(data);
        fs::create_directories(mc);
        const fs::path dir = mc / "games" / "doomed";
        for (const auto& [path, bytes] : files) write_file(dir / path, bytes);
        {
            // The inner scope ends this store before the next one opens, as a restart would.
            Versions store(data, game);
            store.add(Version::create("doomed", Json{{"path", "games/doomed"}}));
            store.add(Version::create("other"));
            if (c.kill == Kill::inside_record_write) {
                kill_inside_store_write();
            } else {
                // For the kill amid the files this arms a point that nobody triggers, since the
                // observer is left out below; there the remover does the killing.
                kill_after_store_write(data);
            }
            if (c.kill == Kill::amid_the_files) {
                // The removal dies after its first file went.
                store.set_tree_remover([](const fs::path& folder) {
                    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                        if (entry.is_regular_file()) {
                            fs::remove(entry.path());
                            // The process ends here, so the iterator is not moved on after its
                            // entry was removed.
                            testing::die_here();
                        }
                    }
                });
            }
            ASSERT_EQ(testing::run_in_killed_child([&] {
                          // With the observer set, the child would die at the folder's sync after
                          // the record write, before the remover had touched a file.
                          if (c.kill != Kill::amid_the_files)
                              detail::set_sync_observer(&testing::die_at_sync_kill);
                          store.remove("doomed");
                      }),
                      testing::CHILD_KILLED);
        }

        Versions next(data, game);
        EXPECT_EQ(next.get("doomed") == nullptr, c.gone);
        // The games folder is listed whole, so a folder set aside under another name during the
        // removal would show up too.
        EXPECT_EQ(list_names(mc / "games"),
                  c.gone ? std::vector<std::string>{} : std::vector<std::string>{"doomed"});
        if (!c.gone) {
            for (const auto& [path, bytes] : files) EXPECT_EQ(read_text(dir / path), bytes);
            // An undone removal leaves an ordinary build, which can be removed again in the normal
            // way.
            next.remove("doomed");
            EXPECT_FALSE(fs::exists(dir));
        }
        // In all three cases the name is free again by now, so a new build can take it.
        EXPECT_TRUE(BuildKeys::available(next, mc / "games", "doomed"));
        EXPECT_TRUE(next.get("other"));
    }
}

// A save queued behind another (two builds saved at once, a slow disk) is a write that has
// begun from its wait on: the process's end waits for it too, not only for the one writing.
TEST_F(VersionsTest, ASaveQueuedBehindAHeldOneIsAlreadyAWriteTheEndWaitsFor) {
    Versions store(data, game);
    auto first = store.add(Version::create("first"));
    // A default thread id belongs to no running thread, so syncs pass until the writing thread
    // enters itself here.
    std::atomic<std::thread::id> holder{};
    std::atomic<bool> holding{false};
    // A plain bool is enough: the writing thread sets it and the test reads it after the join.
    bool saw_queued = false;
    // The first save, held at its first sync, asks whether another write counts meanwhile.
    at_sync = [&](const fs::path&) {
        // The thread is compared first, so a sync of the queued save cannot set holding; the
        // exchange then lets just the first sync of the holder stay.
        if (std::this_thread::get_id() != holder.load() || holding.exchange(true)) return;
        // A hang guard: the queued save counts as soon as it waits, or never.
        for (int i = 0; i < 4000 && !durable_writes_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        saw_queued = durable_writes_running();
    };
    detail::set_sync_observer(&call_at_sync);
    ScopeGuard unhook([] {
        // The observer goes before the function it calls, and both before the locals that the
        // lambda refers to.
        detail::set_sync_observer(nullptr);
        at_sync = nullptr;
    });
    std::thread writing([&] {
        // Set before the save, or its first sync would pass unrecognised and nothing would be
        // held.
        holder = std::this_thread::get_id();
        first->set_name("renamed");
        first->save();
    });
    while (!holding) std::this_thread::yield();
    // Started only once the first save is held inside its write, so this one has to queue.
    std::thread queued([&] { store.add(Version::create("second")); });
    writing.join();
    queued.join();
    EXPECT_TRUE(saw_queued);
    // Both writes land: the queued one builds on the first one's result and does not undo the
    // rename.
    EXPECT_EQ(file_keys(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(file_json()["first"]["name"], "renamed");
}

}  // namespace
}  // namespace zv
