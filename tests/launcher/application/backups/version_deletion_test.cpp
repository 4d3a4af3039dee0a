#include "launcher/application/backups/version_deletion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/scope_guard.h"
#include "launcher/json_format.h"
#include "launcher/models/translator.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/application/backups/deletion_mark.h"
#include "tests/launcher/application/backups/world_backups_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/killed_child.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// The sync at which the child dies, counted from the start of the deletion: every step that
// reaches the disk syncs a file or a folder.
int kill_at_sync = 0;
int syncs_seen = 0;
void die_at_counted_sync(const fs::path&) {
    if (++syncs_seen == kill_at_sync) testing::die_here();
}

// What a test does at a sync; the observer is a plain function.
std::function<void(const fs::path&)> at_sync;
void call_at_sync(const fs::path& synced) {
    if (at_sync) at_sync(synced);
}

// A build ("build_1", its folder in the game directory) with a manual and an automatic
// backup of one world, and a second build, in a store as a start loads it.
class VersionDeletionTest : public testing::WorldBackupsFixture {
protected:
    void SetUp() override { reset(); }

    void reset() {
        fs::remove_all(game);
        fs::remove_all(data);
        fs::create_directories(game);
        store = load_store();
        build = store->add(Version::create("build_1", Version::Json{{"path", "build_1"}}));
        store->add(Version::create("other"));
        const fs::path world = make_world("World");
        backups->create_backup(*build, world);
        backups->create_backup(*build, world, "auto");
        kept = tree(home_dir());
        ASSERT_EQ(kept.size(), 4u);
    }

    std::shared_ptr<Versions> load_store() const {
        return std::make_shared<Versions>(data, GameDirectory::resolve(game));
    }
    fs::path home_dir() const { return backups->version_backup_dir(*build); }
    fs::path aside_dir() const {
        return home_dir().parent_path() / "build_1 (deleted 2024-05-01_10-00-00)";
    }
    fs::path marks() const { return data / DELETION_MARKS_DIR; }
    // The backup root's folders with their files.
    std::map<std::string, Tree> folders() const {
        std::map<std::string, Tree> out;
        for (const std::string& name : testing::list_names(home_dir().parent_path()))
            out[name] = tree(home_dir().parent_path() / name);
        return out;
    }

    fs::path data = home.root() / "data";
    std::shared_ptr<WorldBackupService> backups = make_service();
    std::shared_ptr<Versions> store;
    std::shared_ptr<Version> build;
    Tree kept;
};

// A deletion that keeps the backups, killed at each step, then the next start: the build with
// its backups, or no build and its backups set aside, byte for byte; never a listed build
// whose backups are hidden.
TEST_F(VersionDeletionTest, ADeletionKilledAtEachStepCompletesOrGivesTheBackupsBack) {
    bool saw_kept = false;
    bool saw_gone = false;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed at sync " + std::to_string(k));
        ASSERT_LT(k, 100) << "the deletion never finished";
        reset();
        kill_at_sync = k;
        const int code = testing::run_in_killed_child([&] {
            syncs_seen = 0;
            detail::set_sync_observer(&die_at_counted_sync);
            VersionDeletion(store, backups).remove(*build, true, false, game / "build_1");
        });
        ASSERT_TRUE(code == testing::CHILD_KILLED || code == testing::CHILD_FINISHED) << code;

        auto next = load_store();
        VersionDeletion(next, backups).recover(coordinator.get());
        const bool listed = next->get("build_1") != nullptr;
        (listed ? saw_kept : saw_gone) = true;
        const std::string holder = listed ? "build_1" : aside_dir().filename().string();
        EXPECT_EQ(folders(), (std::map<std::string, Tree>{{holder, kept}}));
        EXPECT_TRUE(next->get("other"));
        EXPECT_TRUE(testing::list_names(marks()).empty())
            << ::testing::PrintToString(testing::list_names(marks()));
        if (HasFailure() || code == testing::CHILD_FINISHED) break;
    }
    EXPECT_TRUE(saw_kept);
    EXPECT_TRUE(saw_gone);
}

// What a mark left behind comes to at the next start, by what the store and the two folders
// hold then. The backups never go over a folder that is there, nor to another build.
TEST_F(VersionDeletionTest, TheNextStartSettlesAMarkByTheRecordAndTheFolders) {
    struct Case {
        const char* name;
        bool moved;  // the deletion had set the backups aside
        std::function<void()> arrange;
        bool listed;
        bool kept_aside;          // where the backups are afterwards
        bool own_folder = false;  // a new folder of the key's name came meanwhile, and stays
        bool mark_left = false;
    };
    InstanceLease lease;
    const auto nothing = [] {};
    const auto record_gone = [&] { store->remove("build_1", false); };
    const std::vector<Case> cases = {
        {"record stays, backups aside", true, nothing, true, false},
        {"record stays, backups not moved yet", false, nothing, true, false},
        {"record stays, its folder made again", true, nothing, true, false, true},
        {"record gone", true, record_gone, false, true},
        {"record gone, backups not moved", false, record_gone, false, true},
        {"another build has the key", true,
         [&] {
             record_gone();
             store->add(Version::create("build_1", Version::Json{{"name", "Another"}}));
         },
         true, true},
        // Nothing of the directory moves then: the lease is not waited for.
        {"record gone, the build's directory busy", true,
         [&] {
             record_gone();
             lease = coordinator->try_acquire(game / "build_1", "launch");
         },
         false, true},
        {"the build's directory is busy", true,
         [&] { lease = coordinator->try_acquire(game / "build_1", "launch"); }, true, true, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lease.reset();
        reset();
        testing::write_deletion_mark(marks() / "left.json", "build_1", build->to_dict(), home_dir(),
                                     aside_dir(), game / "build_1");
        if (c.moved) fs::rename(home_dir(), aside_dir());
        if (c.own_folder) testing::write_file(home_dir() / "new.txt", "new");
        c.arrange();

        auto next = load_store();
        VersionDeletion(next, backups).recover(coordinator.get());
        EXPECT_EQ(next->get("build_1") != nullptr, c.listed);
        std::map<std::string, Tree> expected;
        expected[(c.kept_aside ? aside_dir() : home_dir()).filename().string()] = kept;
        if (c.own_folder) expected["build_1"]["new.txt"] = "new";
        EXPECT_EQ(folders(), expected);
        EXPECT_EQ(fs::exists(marks() / "left.json"), c.mark_left);
    }
    lease.reset();

    // A mark that names folders no deletion moves is left alone with them.
    reset();
    const fs::path elsewhere = home.root() / "elsewhere (deleted 2024-05-01_10-00-00)";
    testing::write_file(elsewhere / "keep.txt", "keep");
    testing::write_deletion_mark(marks() / "left.json", "build_1", build->to_dict(), home_dir(),
                                 elsewhere, game / "build_1");
    fs::rename(home_dir(), home.root() / "moved");
    VersionDeletion(load_store(), backups).recover(coordinator.get());
    EXPECT_EQ(tree(elsewhere), (Tree{{"keep.txt", "keep"}}));
    EXPECT_FALSE(fs::exists(home_dir()));
    EXPECT_TRUE(fs::exists(marks() / "left.json"));
}

// A store read from a file whose key is not in normal form ("A", as another tool may write it):
// the deletion removes that very record. A record the store does not hold is no deletion: it
// fails, and its backups stay where they were.
TEST_F(VersionDeletionTest, ADeletionRemovesTheRecordUnderTheKeyAsReadOrFailsMovingNothing) {
    fs::remove_all(data);
    testing::write_file(data / Versions::FILENAME,
                        R"({"A": {"name": "A", "path": "build_1"}, "other": {}})");
    store = load_store();
    auto hand_made = store->get("A");
    ASSERT_TRUE(hand_made);
    ASSERT_EQ(hand_made->version_id(), "a");
    const fs::path root = home_dir().parent_path();
    fs::remove_all(root);
    backups->create_backup(*hand_made, saves() / "World");
    const Tree its_backups = tree(root / "a");

    VersionDeletion(store, backups).remove(*hand_made, false, false, game / "build_1");
    auto next = load_store();
    EXPECT_FALSE(next->has_key("A"));
    EXPECT_FALSE(next->has_key("a"));
    EXPECT_TRUE(next->get("other"));
    EXPECT_EQ(folders(),
              (std::map<std::string, Tree>{{"a (deleted 2024-05-01_10-00-00)", its_backups}}));
    EXPECT_TRUE(testing::list_names(marks()).empty());

    for (bool delete_backups : {false, true}) {
        SCOPED_TRACE(delete_backups ? "deleting the backups" : "keeping the backups");
        reset();
        auto stranger = Version::create("ghost", Version::Json{{"path", "build_1"}});
        backups->create_backup(*stranger, saves() / "World");
        const Tree its_own = tree(root / "ghost");
        EXPECT_THROW(VersionDeletion(store, backups)
                         .remove(*stranger, false, delete_backups, game / "build_1"),
                     StateError);
        EXPECT_EQ(folders(), (std::map<std::string, Tree>{{"build_1", kept}, {"ghost", its_own}}));
        EXPECT_TRUE(load_store()->get("build_1"));
        EXPECT_TRUE(testing::list_names(marks()).empty());
    }
}

// A mark that outlives a start (the build's directory was busy then, or dropping the mark
// failed) is settled by the key through the next start, whatever was saved meanwhile: the
// build that stayed gets its backups back however its record changed, and a new build of the
// key never gets the deleted build's.
TEST_F(VersionDeletionTest, AMarkThatOutlivesAStartIsSettledByTheKeyAtTheNextStart) {
    struct Case {
        const char* name;
        bool record_gone;
        bool busy_start;  // a start with the build's directory busy came between
        std::function<void(Versions&)> meanwhile;
        bool kept_aside;
    };
    const auto same_way = [](Versions& run) {
        run.add(Version::create("build_1", Version::Json{{"path", "build_1"}}));
    };
    const std::vector<Case> cases = {
        {"the build stays and a setting is saved", false, true,
         [](Versions& run) {
             auto stayed = run.get("build_1");
             stayed->set_option("gpuMode", "igpu");
             stayed->save();
         },
         false},
        {"the build stays and its first play pins it", false, true,
         [](Versions& run) { run.get("build_1")->mark_home_pinned(); }, false},
        {"the record went and a build of the name is made the same way", true, true, same_way,
         true},
        {"the record went, its mark stayed, and the build is made again at once", true, false,
         same_way, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        testing::write_deletion_mark(marks() / "left.json", "build_1", build->to_dict(), home_dir(),
                                     aside_dir(), game / "build_1");
        fs::rename(home_dir(), aside_dir());
        if (c.record_gone) store->remove("build_1", false);
        std::shared_ptr<Versions> run = store;
        if (c.busy_start) {
            InstanceLease lease = coordinator->try_acquire(game / "build_1", "launch");
            run = load_store();
            VersionDeletion(run, backups).recover(coordinator.get());
        }
        c.meanwhile(*run);

        auto next = load_store();
        VersionDeletion(next, backups).recover(coordinator.get());
        EXPECT_TRUE(next->get("build_1"));
        const fs::path holder = c.kept_aside ? aside_dir() : home_dir();
        EXPECT_EQ(folders(), (std::map<std::string, Tree>{{holder.filename().string(), kept}}));
        EXPECT_TRUE(testing::list_names(marks()).empty())
            << ::testing::PrintToString(testing::list_names(marks()));
    }
}

// A deletion cut after it set the backups aside; a start while the build's game held its
// folder, so the mark waited; a play, whose auto backup made the key's folder again with a
// name the set-aside also holds. The next start, cut at each of its steps and then run again,
// brings every old backup back beside the new one, the older of the two under a free name.
TEST_F(VersionDeletionTest, ABuildPlayedWhileItsMarkWaitedGetsEveryBackupBack) {
    Tree made_since;
    auto arrange = [&] {
        reset();
        testing::write_deletion_mark(marks() / "left.json", "build_1", build->to_dict(), home_dir(),
                                     aside_dir(), game / "build_1");
        fs::rename(home_dir(), aside_dir());
        {
            InstanceLease lease = coordinator->try_acquire(game / "build_1", "launch");
            VersionDeletion(load_store(), backups).recover(coordinator.get());
        }
        ASSERT_TRUE(fs::exists(marks() / "left.json"));
        make_world("World", "v2");
        ASSERT_EQ(backups->auto_backup_changed_worlds(*build, OperationHandle{}).created, 1);
        made_since = tree(home_dir());
    };
    for (int k = 1;; ++k) {
        SCOPED_TRACE("the start killed at sync " + std::to_string(k));
        ASSERT_LT(k, 100) << "the start never finished";
        ASSERT_NO_FATAL_FAILURE(arrange());
        ASSERT_EQ(made_since.size(), 2u);
        Tree expected = made_since;
        for (const auto& [name, bytes] : kept) {
            std::string placed = name;
            if (!made_since.count(name)) {
                expected[placed] = bytes;
                continue;
            }
            placed.replace(placed.find(".zip"), 4, "-1.zip");
            // A sidecar given back under a free name names the zip it has now.
            std::string given_back = bytes;
            if (placed.ends_with(".zip.json")) {
                auto sidecar = nlohmann::ordered_json::parse(bytes);
                const std::string zip = fs::path(placed).filename().string();
                sidecar["zip_name"] = zip.substr(0, zip.size() - 5);
                given_back = dump_json(sidecar, json_formats::world_backup_sidecar);
            }
            expected[placed] = given_back;
        }
        ASSERT_EQ(expected.size(), 6u);
        kill_at_sync = k;
        const int code = testing::run_in_killed_child([&] {
            syncs_seen = 0;
            detail::set_sync_observer(&die_at_counted_sync);
            VersionDeletion(load_store(), backups).recover(coordinator.get());
        });
        ASSERT_TRUE(code == testing::CHILD_KILLED || code == testing::CHILD_FINISHED) << code;

        auto next = load_store();
        VersionDeletion(next, backups).recover(coordinator.get());
        EXPECT_EQ(folders(), (std::map<std::string, Tree>{{"build_1", expected}}));
        EXPECT_TRUE(testing::list_names(marks()).empty());
        const auto listed = backups->scan_backups(*next->get("build_1"), saves() / "World");
        EXPECT_EQ(listed.size(), 3u);
        for (const auto& backup : listed) {
            const auto sidecar = nlohmann::json::parse(testing::read_text(backup.metadata_path));
            EXPECT_EQ(sidecar.value("zip_name", ""), backup.path.filename().string());
        }
        if (HasFailure() || code == testing::CHILD_FINISHED) break;
    }
}

// A mark is the launcher's only when its set-aside is exactly "<backups> (deleted <stamp>)",
// with "-<n>" when that name was taken. Any other is damaged: kept, and nothing moves by it,
// such as the set-aside of build "build_1" given to a build whose key only begins the same.
TEST_F(VersionDeletionTest, AMarkIsTakenOnlyForTheExactSetAsideOfItsBackups) {
    struct Case {
        const char* name;
        std::string home;   // the backups folder the mark names
        std::string aside;  // the set-aside it names, which holds the backups
        bool taken;
    };
    const std::vector<Case> cases = {
        {"exact", "build_1", "build_1 (deleted 2024-05-01_10-00-00)", true},
        {"a taken name's suffix", "build_1", "build_1 (deleted 2024-05-01_10-00-00)-2", true},
        {"another build's set-aside", "build_10", "build_1 (deleted 2024-05-01_10-00-00)", false},
        {"no stamp", "build_1", "build_1 (deleted 1)", false},
        {"something after", "build_1", "build_1 (deleted 2024-05-01_10-00-00) copy", false},
        {"an empty suffix", "build_1", "build_1 (deleted 2024-05-01_10-00-00)-", false},
    };
    const fs::path root = home_dir().parent_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.home != "build_1") store->add(Version::create(c.home));
        fs::rename(home_dir(), root / c.aside);
        testing::write_deletion_mark(marks() / "left.json", c.home, build->to_dict(), root / c.home,
                                     root / c.aside, game / "build_1");

        VersionDeletion(load_store(), backups).recover(coordinator.get());
        EXPECT_EQ(folders(), (std::map<std::string, Tree>{{c.taken ? c.home : c.aside, kept}}));
        EXPECT_EQ(fs::exists(marks() / "left.json"), !c.taken);
    }
}

// A removal whose record went meanwhile (another window removed it while the backups were
// being set aside) finds nothing to remove: it fails, and the backups are back.
TEST_F(VersionDeletionTest, ARemovalThatFindsNoRecordAfterTheSetAsideGivesTheBackupsBack) {
    bool removed_meanwhile = false;
    at_sync = [&](const fs::path& synced) {
        std::error_code ec;
        if (removed_meanwhile || !fs::equivalent(synced, home_dir().parent_path(), ec) ||
            !fs::exists(aside_dir()))
            return;
        removed_meanwhile = true;
        store->remove("build_1", false);
    };
    detail::set_sync_observer(&call_at_sync);
    ScopeGuard unhook([] {
        detail::set_sync_observer(nullptr);
        at_sync = nullptr;
    });
    EXPECT_THROW(VersionDeletion(store, backups).remove(*build, false, false, game / "build_1"),
                 StateError);
    ASSERT_TRUE(removed_meanwhile);
    EXPECT_EQ(folders(), (std::map<std::string, Tree>{{"build_1", kept}}));
    EXPECT_TRUE(testing::list_names(marks()).empty());
}

// An entry of the marks folder that cannot be read (a folder of that name) holds back no other
// build: a new build is saved and a build is deleted, at this start and the next. A build whose
// own mark is such an entry is refused, with a text in the chosen language that names it.
TEST_F(VersionDeletionTest, AMarkThatCannotBeReadHoldsBackOnlyItsOwnBuild) {
    const fs::path unreadable = marks() / "0000-unreadable.json";
    fs::create_directories(unreadable);
    EXPECT_TRUE(store->add(Version::create("fresh")));
    VersionDeletion(store, backups).remove(*build, true, false, game / "build_1");
    EXPECT_FALSE(store->get("build_1"));
    EXPECT_EQ(folders(), (std::map<std::string, Tree>{{aside_dir().filename().string(), kept}}));
    auto next = load_store();
    VersionDeletion(next, backups).recover(coordinator.get());
    EXPECT_TRUE(next->add(Version::create("again")));
    VersionDeletion(next, backups).remove(*next->get("fresh"), false, false, game / "fresh");
    EXPECT_FALSE(next->get("fresh"));
    EXPECT_EQ(testing::list_names(marks()),
              std::vector<std::string>{unreadable.filename().string()});

    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        auto words = Translator::instance(lang);
        const Translate translate = [words](std::string_view key, const Placeholders& values) {
            return words->get(key, values);
        };
        auto run = std::make_shared<Versions>(data, GameDirectory::resolve(game), translate);
        const fs::path own = DeletionMarks(data).file_for("blocked");
        fs::create_directories(own);
        const std::string told = words->get("version_delete_mark_stuck", {{"file", own.string()}});
        ASSERT_NE(told, "version_delete_mark_stuck");
        EXPECT_EQ(testing::error_of([&] { run->add(Version::create("blocked")); }), told);
        EXPECT_FALSE(run->get("blocked"));
        fs::remove(own);
        auto blocked = run->add(Version::create("blocked"));
        fs::create_directories(own);
        EXPECT_EQ(
            testing::error_of([&] {
                VersionDeletion(run, backups).remove(*blocked, false, false, game / "blocked");
            }),
            told);
        EXPECT_TRUE(load_store()->get("blocked"));
        run->remove("blocked", false);
        fs::remove(own);
    }
}

}  // namespace
}  // namespace zv
