/*
 * Restores world backups over a changed world and checks, by comparing whole file trees, that the
 * result is either the old world or the backup, with no helper files left beside it. Failures come
 * from edited metadata, hand-built zips, a busy build, a callback that throws at a named step, or
 * a forked child that exits there. A killed restore leaves a journal in the saves folder, and
 * recovery is then driven through another restore, a scan, a backup or a direct call. The last
 * tests write the journal and its folders by hand to cover the states recovery has to judge.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/path_safety.h"
#include "launcher/core/launch/game.h"
#include "tests/launcher/application/backups/world_backups_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"
#include "tests/support/zip_builder.h"

#include <fmt/format.h>

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_file;
using Tree = std::map<std::string, std::string>;

// Two distinct exit codes let the parent tell a child that reached the named step from one whose
// restore finished or threw before it.
constexpr int CRASHED = 42;
constexpr int CHILD_BROKE = 44;

class WorldRestoreTest : public testing::WorldBackupsFixture {
protected:
    // The world as it was when backed up, then changed on disk.
    void SetUp() override {
        service = make_service();
        world = make_world("World", "backup");
        backup_tree = tree(world);
        backup = service->create_backup(*version, world);
        // One file removed, one changed and one added: a correct restore has to bring back
        // raids.dat, overwrite level.dat and drop p.dat, so merging the backup into the existing
        // folder would not pass.
        fs::remove(world / "data" / "raids.dat");
        write_file(world / "level.dat", "level now");
        write_file(world / "playerdata" / "p.dat", "player now");
        original_tree = tree(world);
    }

    // Names in the saves folder other than the worlds the test made.
    std::vector<std::string> leftovers() const {
        // Only the two known world names are skipped, so a forgotten journal, staging folder or
        // moved-aside original shows up here.
        std::vector<std::string> out;
        for (const auto& name : testing::list_names(saves())) {
            if (name != "World" && name != "Other") out.push_back(name);
        }
        return out;
    }

    // A child process restores `backup` and exits for real at the named step.
    void kill_restore_at(const std::string& at) {
        // The child gets a copy of the fixture's memory but works on the same files, which is why
        // the parent can inspect what the killed restore left on disk.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only the step callback is supplied; make_service fills in the clock. _exit runs no
            // destructors and unwinds nothing, so no cleanup code of the restore gets a chance to
            // tidy up, unlike with an exception. The catch-all and the final _exit keep the child
            // from returning into the test runner and running the rest of the tests a second time.
            auto crashing = make_service({{}, [at](std::string_view step) {
                                              if (step == at) ::_exit(CRASHED);
                                          }});
            try {
                crashing->restore_backup(backup);
            } catch (...) {
            }
            ::_exit(CHILD_BROKE);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Death by a signal has no exit code, so it is ruled out before the code is read. The
        // ASSERTs only leave this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), CRASHED) << "the child did not reach " << at;
    }

    // Swaps the archive but keeps the valid target data, so a restore gets past the target checks
    // and fails on the archive itself.
    WorldBackupInfo with_zip(const fs::path& zip) const {
        WorldBackupInfo info = backup;
        info.path = zip;
        return info;
    }

    std::unique_ptr<WorldBackupService> service;
    fs::path world;
    WorldBackupInfo backup;
    Tree backup_tree;
    Tree original_tree;
};

TEST_F(WorldRestoreTest, RestoreReplacesTheWorldWithTheBackup) {
    EXPECT_EQ(service->restore_backup(backup), world);
    // Equality of the whole map also proves that playerdata/p.dat, which the backup never held, is
    // gone.
    EXPECT_EQ(tree(world), backup_tree);
    EXPECT_TRUE(leftovers().empty());

    // A world that is gone is restored as well.
    fs::remove_all(world);
    EXPECT_EQ(service->restore_backup(backup), world);
    EXPECT_EQ(tree(world), backup_tree);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WorldRestoreTest, TargetChecksBeforeAnythingIsTouched) {
    struct Case {
        std::function<void(WorldBackupInfo&)> edit;
        std::string error;
    };
    // Each case spoils one field of an otherwise good backup. The first four are refused for the
    // value itself: no restore path, a blank name, a parent reference, a name with a separator.
    // "Other" is a proper name but differs from the last part of restore_path, and the last case
    // ends in "World" but its parent is "worlds", not a saves folder.
    const std::vector<Case> cases = {
        {[](WorldBackupInfo& b) { b.restore_path.reset(); },
         "World restore requires a backup selected for a known launcher world"},
        {[](WorldBackupInfo& b) { b.world_folder = " "; },
         "Backup metadata contains an invalid world folder"},
        {[](WorldBackupInfo& b) { b.world_folder = ".."; },
         "Backup metadata contains an invalid world folder"},
        {[](WorldBackupInfo& b) { b.world_folder = "a/World"; },
         "Backup metadata contains an invalid world folder"},
        {[](WorldBackupInfo& b) { b.world_folder = "Other"; },
         "Backup restore target does not match the selected world"},
        {[this](WorldBackupInfo& b) { b.restore_path = game / "build_1" / "worlds" / "World"; },
         "Backup restore target does not match the selected world"},
    };
    for (const Case& c : cases) {
        WorldBackupInfo edited = backup;
        c.edit(edited);
        EXPECT_EQ(error_of([&] { service->restore_backup(edited); }), c.error);
        EXPECT_EQ(tree(world), original_tree);
    }

    // A parent named "Saves" is a saves folder too; a linked world is refused.
    auto other_game = game / "other";
    make_world("Elsewhere");
    fs::create_directories(other_game / "Saves");
    fs::create_symlink(world, other_game / "Saves" / "World");
    WorldBackupInfo linked = backup;
    // The path lies under another folder than the one the service was built over, so only its
    // shape counts: a world name below a saves folder, in either letter case of the "S".
    linked.restore_path = other_game / "Saves" / "World";
    EXPECT_EQ(error_of([&] { service->restore_backup(linked); }),
              "Backup restore target cannot use a symbolic link");
    // Removes the link itself and not the world it points to. With the link gone the target does
    // not exist, and the restore creates it.
    fs::remove(other_game / "Saves" / "World");
    EXPECT_EQ(service->restore_backup(linked), other_game / "Saves" / "World");
    EXPECT_EQ(tree(other_game / "Saves" / "World"), backup_tree);
}

TEST_F(WorldRestoreTest, UnsafeArchivesAreRefusedAndTheWorldStays) {
    const fs::path zip = home.root() / "evil.zip";
    struct Case {
        std::vector<testing::RawZipMember> members;
        std::string error;
    };
    // Each archive has one fault, and the message must name the member at fault. A single name may
    // have 255 bytes but not 256: the member of 255 n's passes and the error names the 256 f's
    // after it. "data" as a file leaves no room for data/x.dat below it. In the last case the
    // member declares 4 bytes but holds the 20 of "longer than declared", so the declared size
    // cannot be relied on while unpacking.
    const std::vector<Case> cases = {
        {{{"level.dat", "l"}, {"../escape.txt", "x"}},
         "Backup archive contains unsafe path: ../escape.txt"},
        {{{"level.dat", "l"}, {"/tmp/absolute.txt", "x"}},
         "Backup archive contains unsafe path: /tmp/absolute.txt"},
        {{{"level.dat", "l"}, {"region/../../up.txt", "x"}},
         "Backup archive contains unsafe path: region/../../up.txt"},
        {{{"level.dat", "l"}, {"link", "/etc", false, std::nullopt, 0120777U}},
         "Backup archive contains unsafe path: link"},
        {{{"level.dat", "l"}, {"data", "a file"}, {"data/x.dat", "x"}},
         "Backup archive contains unsafe path: data/x.dat"},
        {{{"level.dat", "l"}, {std::string(256, 'd') + "/x.dat", "x"}},
         "Backup archive contains unsafe path: " + std::string(256, 'd') + "/x.dat"},
        {{{"level.dat", "l"},
          {std::string(255, 'n'), "a name that fits"},
          {"data/" + std::string(256, 'f'), "x"}},
         "Backup archive contains unsafe path: data/" + std::string(256, 'f')},
        // Two names where a backslash separates, one too long a name here.
        {{{"level.dat", "l"}, {std::string(200, 'a') + "\\" + std::string(100, 'a') + "/b", "x"}},
         "World restore cannot stage " + std::string(200, 'a') + "\\" + std::string(100, 'a') +
             "/b: the path is too long for the file system"},
        // Sound names, but the second file finds the first in its way while staging.
        {{{"level.dat", "l"}, {"level.dat", "again"}},
         "World restore cannot stage level.dat: File exists"},
        {{{"region/r.0.0.mca", "r"}}, "Backup archive does not contain level.dat"},
        {{{"level.dat", "longer than declared", false, 4U}},
         "Backup archive member is larger than it declares: level.dat"},
    };
    for (const Case& c : cases) {
        testing::write_raw_zip(zip, c.members);
        std::string error = error_of([&] { service->restore_backup(with_zip(zip)); });
        EXPECT_EQ(error, c.error);
        // The refusal must come before the original is moved, whether the fault is found in the
        // member names or only while files are being staged.
        EXPECT_EQ(tree(world), original_tree) << error;
        EXPECT_TRUE(leftovers().empty()) << error;
        // A file that climbed just one level out of staging would land in saves and be caught by
        // leftovers(); these two look further up.
        EXPECT_FALSE(fs::exists(saves().parent_path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(game / "up.txt"));
    }
}

TEST_F(WorldRestoreTest, RestoreNeedsTheBuildIdleAndFree) {
    // The lease is taken on the coordinator the service also uses, under the build's folder, so
    // the restore finds the build occupied and throws instead of waiting.
    InstanceLease held = coordinator->try_acquire(game / "build_1", "launch");
    EXPECT_THROW(service->restore_backup(backup), WorldBackupBusy);
    held.reset();
    struct Running : GameProcessHandle {
        // An empty result stands for a process that has not ended, so the build counts as running
        // for as long as the handle is registered.
        std::optional<int> poll() override { return std::nullopt; }
    };
    const std::string key = Game::launch_key(game / "build_1");
    auto running = std::make_shared<Running>();
    Game::register_process(key, running);
    std::string error = error_of([&] { service->restore_backup(backup); });
    // Released before the checks because the registration is made through a static call and is not
    // tied to this fixture, so a leftover entry could reach other tests.
    Game::release_process(key, running);
    EXPECT_EQ(error, "instance_game_running");
    EXPECT_EQ(tree(world), original_tree);
}

// A step that raises: before activation the world stays, after it the restore is kept, and
// the error reaches the caller either way.
TEST_F(WorldRestoreTest, FailureAtAStepIsUndoneOrCompletedAtOnce) {
    struct Injected : std::runtime_error {
        Injected() : std::runtime_error("injected") {}
    };
    for (std::string at : {"extracted", "prepared", "original_moved", "activated"}) {
        // Each round starts from a world that differs from the backup in both level.dat and
        // raids.dat, so "untouched" and "restored" cannot be confused.
        make_world("World", "now");
        fs::remove(world / "data" / "raids.dat");
        const Tree before = tree(world);
        auto failing = make_service({{}, [at](std::string_view step) {
                                         if (step == at) throw Injected();
                                     }});
        EXPECT_THROW(failing->restore_backup(backup), Injected) << at;
        // Activation is the point of no return. A throw at "original_moved" must put the original
        // back, while one at "activated" must keep the backup's content and still finish the
        // cleanup.
        EXPECT_EQ(tree(world), at == "activated" ? backup_tree : before) << at;
        EXPECT_TRUE(leftovers().empty()) << at;
    }
}

// The next restore in the same saves folder, of another world, first repairs what a restore
// killed at each step left behind: before activation the world is as it was, after it the
// backup's content.
TEST_F(WorldRestoreTest, RestoreKilledAfterEachStepIsRepairedByTheNextRestore) {
    const fs::path other = make_world("Other", "other backup");
    const Tree other_backup_tree = tree(other);
    const WorldBackupInfo other_backup = service->create_backup(*version, other);
    write_file(other / "level.dat", "other now");

    struct Case {
        std::string step;
        bool activated;
    };
    for (const Case& c :
         {Case{"prepared", false}, Case{"extracted", false}, Case{"original_moved", false},
          Case{"activated", true}, Case{"previous_removed", true}}) {
        // A round that got past activation leaves the backup's content behind, so the changed
        // world is rebuilt from the saved map before the next kill.
        fs::remove_all(world);
        for (const auto& [name, bytes] : original_tree) write_file(world / name, bytes);

        ASSERT_NO_FATAL_FAILURE(kill_restore_at(c.step));
        // The journal has to be there at the first step and still at "previous_removed": written
        // before anything is moved and deleted last, it is what a later run finds the unfinished
        // work by.
        EXPECT_TRUE(fs::exists(saves() / RESTORE_JOURNAL_FILE)) << c.step;

        // The other world is restored on purpose: this call has no reason of its own to touch
        // "World", so any change there comes from the repair that runs first.
        EXPECT_EQ(service->restore_backup(other_backup), other);
        EXPECT_EQ(tree(world), c.activated ? backup_tree : original_tree) << c.step;
        EXPECT_EQ(tree(other), other_backup_tree) << c.step;
        EXPECT_TRUE(leftovers().empty()) << c.step;
    }
}

// The service's other work in that saves folder (listing, a backup) repairs a killed restore
// first, and never lists the restore's own folders as worlds.
TEST_F(WorldRestoreTest, RestoreKilledAfterEachStepIsRepairedByTheNextScanOrBackup) {
    make_world("Other", "other");
    const std::string steps[] = {"prepared", "extracted", "original_moved", "activated",
                                 "previous_removed"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const std::string& at = steps[i];
        // Indexes 3 and 4 are "activated" and "previous_removed", the steps at which the backup is
        // already in place.
        const bool activated = i >= 3;
        // The repairing operation alternates: "extracted" and "activated" (1 and 3) are repaired
        // by a backup, the other three by the scan alone.
        const bool by_backup = i % 2 == 1;
        fs::remove_all(world);
        for (const auto& [name, bytes] : original_tree) write_file(world / name, bytes);

        ASSERT_NO_FATAL_FAILURE(kill_restore_at(at));
        // A journal write killed inside its temporary file.
        write_file(saves() / ("." + std::string(RESTORE_JOURNAL_FILE) + ".k1ll3dhalf.tmp"), "{");

        std::vector<std::string> listed;
        if (by_backup) service->create_backup(*version, saves() / "Other");
        // The scan runs in both variants, and the listing must hold the two worlds only, so
        // neither a staging folder nor a moved-aside original may pass for a world.
        for (const WorldInfo& info : service->scan_worlds(*version)) listed.push_back(info.folder);
        EXPECT_EQ(listed, (std::vector<std::string>{"Other", "World"})) << at;
        EXPECT_EQ(tree(world), activated ? backup_tree : original_tree) << at;
        EXPECT_TRUE(leftovers().empty()) << at << ": " << ::testing::PrintToString(leftovers());
    }
}

// Any world that can be backed up can be restored: the restore's own folders never grow
// with the world's name, also when a killed restore is repaired.
TEST_F(WorldRestoreTest, WorldsWithNamesAsLongAsAFolderNameCanHaveAreRestored) {
    std::string cyrillic;
    for (int i = 0; i < 113; ++i) cyrillic += "ж";  // 226 bytes
    // The sizes are 226, 228, 227, 236 and 255 bytes. A helper folder named after the world, as in
    // the journal of WorldRecoveryTest, would add 22 bytes (a dot, ".restore-abc" and
    // ".previous"): 236 would become 258, beyond the 255 a single name may have. The Cyrillic
    // names have two bytes per letter, so counting letters or cutting in the middle of one would
    // show.
    for (const std::string& name : {cyrillic, cyrillic + "ab", std::string(227, 'w'),
                                    std::string(236, 'w'), std::string(255, 'w')}) {
        SCOPED_TRACE(name.size());
        // Clears the previous round's world so that the folder listing below can be compared with
        // exactly one name.
        fs::remove_all(saves());
        const fs::path long_world = make_world(name, "backup");
        const Tree backed_up = tree(long_world);
        // Stored in the fixture's own member because kill_restore_at restores that one.
        backup = service->create_backup(*version, long_world);
        write_file(long_world / "level.dat", "changed");
        EXPECT_EQ(service->restore_backup(backup), long_world);
        EXPECT_EQ(tree(long_world), backed_up);
        EXPECT_EQ(testing::list_names(saves()), std::vector<std::string>{name});

        write_file(long_world / "level.dat", "changed again");
        const Tree changed = tree(long_world);
        ASSERT_NO_FATAL_FAILURE(kill_restore_at("original_moved"));
        // Recovery is called directly, with no restore or scan around it. The kill came before
        // activation, so the expected content is the changed world and not the backup.
        service->recover_interrupted_restore(saves());
        EXPECT_EQ(tree(long_world), changed);
        EXPECT_EQ(testing::list_names(saves()), std::vector<std::string>{name});
    }
}

// A sound member whose path is too long only below the saves folder is told as such, never
// as an unsafe archive.
TEST_F(WorldRestoreTest, AMemberThatCannotBeStagedIsToldAsSuch) {
    std::string deep;
    while (deep.size() + 201 < MAX_PATH_BYTES) deep += std::string(200, 'd') + "/";
    // The loop adds 201 bytes a turn and stops while at least 1 and at most 201 bytes are still
    // open, so this last name fills the path to exactly the limit and stays below 255 itself. The
    // member is therefore legal on its own and becomes too long only once the staging folder is
    // put in front.
    deep += std::string(MAX_PATH_BYTES - deep.size(), 'f');
    ASSERT_EQ(deep.size(), MAX_PATH_BYTES);
    const fs::path zip = home.root() / "deep.zip";
    testing::write_raw_zip(zip, {{"level.dat", "l"}, {deep, "x"}});
    EXPECT_EQ(error_of([&] { service->restore_backup(with_zip(zip)); }),
              "World restore cannot stage " + deep + ": the path is too long for the file system");
    EXPECT_EQ(tree(world), original_tree);
    EXPECT_TRUE(leftovers().empty());
}

// The journal's folders, made by hand, in the states the recovery table names.
class WorldRecoveryTest : public WorldRestoreTest {
protected:
    void write_journal(nlohmann::json journal) {
        write_file(saves() / RESTORE_JOURNAL_FILE, journal.dump());
    }
    // The phase is the same in all the hand-made states, so differences in outcome come from the
    // folders present and from had_original. The two helper names must agree with staged() and
    // previous() below.
    nlohmann::json journal(bool had_original = true) const {
        return {{"schema_version", 1},
                {"phase", "original_moved"},
                {"target_name", "World"},
                {"staged_name", ".World.restore-abc"},
                {"previous_name", ".World.restore-abc.previous"},
                {"had_original", had_original}};
    }
    fs::path staged() const { return saves() / ".World.restore-abc"; }
    fs::path previous() const { return saves() / ".World.restore-abc.previous"; }
};

TEST_F(WorldRecoveryTest, WhichFoldersExistDecides) {
    struct Case {
        bool staged, previous, target, had_original;
        std::string outcome;  // the world folder's level.dat afterwards, or the error
    };
    // With previous there and the target missing, the original had been moved away, so it goes
    // back and any staged copy is dropped. With the target there and at most one helper folder,
    // the target stays and the helper is removed. All three at once cannot be told apart. With no
    // target and no previous copy, had_original decides: true means a world is lost and is an
    // error, false means there never was one and the folder ends up empty.
    const std::vector<Case> cases = {
        {true, true, true, true, "World restore recovery state is ambiguous"},
        {true, true, false, true, "previous"},
        {true, false, false, true, "World restore recovery cannot find the original world"},
        {true, false, false, false, "none"},
        {true, false, true, true, "target"},
        {false, true, true, true, "target"},
        {false, false, true, true, "target"},
        {false, true, false, true, "previous"},
        {false, false, false, true, "World restore recovery cannot find either world copy"},
        {false, false, false, false, "none"},
    };
    for (const Case& c : cases) {
        // Also removes the world from SetUp; each case then writes just the folders it names, and
        // the journal alone is enough to bring the saves folder back.
        fs::remove_all(saves());
        if (c.staged) write_file(staged() / "level.dat", "staged");
        if (c.previous) write_file(previous() / "level.dat", "previous");
        if (c.target) write_file(world / "level.dat", "target");
        write_journal(journal(c.had_original));
        const std::string label = fmt::format("staged={} previous={} target={} had={}", c.staged,
                                              c.previous, c.target, c.had_original);
        std::string error = error_of([&] { service->recover_interrupted_restore(saves()); });
        // A prefix test: outcomes that begin with "World restore" are error texts, the others name
        // the copy that must survive.
        if (c.outcome.rfind("World restore", 0) == 0) {
            EXPECT_EQ(error, c.outcome) << label;
            // On an undecidable state recovery must change nothing: the journal and both helper
            // folders stay, so the data is still there for a later attempt.
            EXPECT_TRUE(fs::exists(saves() / RESTORE_JOURNAL_FILE)) << label;
            EXPECT_EQ(fs::exists(staged()), c.staged) << label;
            EXPECT_EQ(fs::exists(previous()), c.previous) << label;
            continue;
        }
        EXPECT_EQ(error, "no error") << label;
        // Success leaves at most the world itself, so the journal and both helper folders must be
        // gone.
        EXPECT_EQ(testing::list_names(saves()), c.outcome == "none"
                                                    ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"World"})
            << label;
        if (c.outcome != "none") {
            EXPECT_EQ(read_text(world / "level.dat"), c.outcome) << label;
        }
    }
}

TEST_F(WorldRecoveryTest, DamagedJournalsBlockTheNextRestore) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Builds a valid journal with a single key altered, so each case can fail for one reason only.
    // A discarded JSON value serves as the mark for "remove this key", since null would be a value
    // in its own right.
    auto with = [this](const char* key, nlohmann::json value) {
        nlohmann::json j = journal();
        if (value.is_discarded()) {
            j.erase(key);
        } else {
            j[key] = value;
        }
        return j.dump();
    };
    const nlohmann::json gone = nlohmann::json::value_t::discarded;
    // The names are checked as single folder names, as a path like "../World" would let recovery
    // move or delete things outside the saves folder. Giving previous_name the target's name
    // "World" is valid by itself but would make two roles share one folder, so it is refused too.
    const std::vector<Case> cases = {
        {"{broken", "World restore journal is corrupted"},
        {"[1]", "World restore journal is invalid"},
        {with("schema_version", 2), "World restore journal schema is unsupported"},
        {with("phase", "done"), "World restore journal phase is invalid"},
        {with("target_name", "../World"), "World restore journal target_name is invalid"},
        {with("staged_name", ".."), "World restore journal staged_name is invalid"},
        {with("previous_name", gone), "World restore journal previous_name is invalid"},
        {with("previous_name", "World"), "World restore journal paths are not distinct"},
        {with("had_original", "yes"), "World restore journal original-world state is invalid"},
    };
    for (const Case& c : cases) {
        write_file(saves() / RESTORE_JOURNAL_FILE, c.text);
        // The backup is sound; the restore stops because it must deal with the old journal first
        // and cannot read from it what state the saves folder is in.
        EXPECT_EQ(error_of([&] { service->restore_backup(backup); }), c.error) << c.text;
        EXPECT_EQ(tree(world), original_tree);
    }
    // Here the journal is valid and the disk is wrong: a plain file sits under the staged folder's
    // name, and recovery refuses before it touches the world.
    write_file(staged(), "a file where a folder belongs");
    write_journal(journal());
    EXPECT_EQ(error_of([&] { service->restore_backup(backup); }),
              "World restore recovery path is not a directory: " + staged().string());
    EXPECT_EQ(tree(world), original_tree);
}

}  // namespace
}  // namespace zv
