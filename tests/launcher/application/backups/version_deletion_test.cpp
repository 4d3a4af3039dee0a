#include "launcher/application/backups/version_deletion.h"

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/application/backups/deletion_mark.h"
#include "tests/launcher/application/backups/world_backups_fixture.h"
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
        {"record stays, its folder made again", true, nothing, true, true, true},
        {"record gone", true, record_gone, false, true},
        {"record gone, backups not moved", false, record_gone, false, true},
        {"another build has the key", true,
         [&] {
             record_gone();
             store->add(Version::create("build_1", Version::Json{{"name", "Another"}}));
         },
         true, true},
        {"the build's directory is busy", true,
         [&] { lease = coordinator->try_acquire(game / "build_1", "launch"); }, true, true, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        lease.reset();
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
        if (c.own_folder) expected["build_1"] = {{"new.txt", "new"}};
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

}  // namespace
}  // namespace zv
