/*
 * Runs file transactions against a real temporary game folder and checks both what the caller sees
 * and what stays on disk. A plan names files to replace and to remove; execute takes it through
 * staging, validation, activation and an optional commit, while a JSON journal in the root records
 * how far it got. The tests read that journal from inside the callbacks and afterwards, and
 * compare the visible tree with the state before or after the change. Failures come from throwing
 * callbacks, a lowered file size limit and a replaced storage system. The last test pins the keys
 * that tie a commit to its retry.
 */
#include "launcher/application/foundation/file_transaction.h"

#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::error_of;
using testing::file_tree;
using testing::read_text;
using testing::TempHome;
using testing::write_file;
using Tree = std::map<std::string, std::string>;

// A type of its own lets the test see that the stage's exception arrives as thrown and not wrapped
// in a plain runtime_error.
struct StageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FileTransactionTest : public ::testing::Test {
protected:
    // One file to be replaced, one to be removed and one the plan never mentions, so a stray
    // change to the last shows up in every tree comparison.
    void SetUp() override {
        root = home.root() / "game";
        write_file(root / "a.txt", "old a");
        write_file(root / "old.txt", "old");
        write_file(root / "keep.txt", "keep");
    }

    // new/b.txt does not exist beforehand, so its replacement has to create file and folder, and
    // rollback has to remove it again. gone.txt never exists, so removing a missing file must not
    // count as a failure.
    FileTransactionPlan plan(std::int64_t staged = 0) const {
        return FileTransactionPlan("modrinth-pack-install", {"a.txt", "new/b.txt"},
                                   {"old.txt", "gone.txt"}, staged);
    }
    // Static with the stage callback's signature, so tests can pass it straight to execute.
    static void stage_new(FileTransaction& tx) {
        write_file(tx.stage_path("a.txt"), "new a");
        write_file(tx.stage_path("new/b.txt"), "new b");
    }
    // Reads the file, not the transaction object: this is the state another process would find if
    // this one died at that moment.
    std::string journal_status() const {
        return json::parse(read_text(root / ".zaruvavivediz-sync.json"))["status"];
    }

    const Tree original{{"a.txt", "old a"}, {"keep.txt", "keep"}, {"old.txt", "old"}};
    const Tree changed{{"a.txt", "new a"}, {"keep.txt", "keep"}, {"new/b.txt", "new b"}};
    TempHome home;
    fs::path root;
};

TEST(FileTransactionPlanRules, RefusesBlankOperationsAndNegativeSizes) {
    // Whitespace alone counts as blank too.
    EXPECT_EQ(error_of([] { FileTransactionPlan(" \t", {}); }),
              "File transaction operation cannot be empty");
    EXPECT_EQ(error_of([] { FileTransactionPlan("op", {}, {}, -1); }),
              "staged_bytes cannot be negative");
    FileTransactionPlan plan("curseforge-install", {"a", "b"}, {"c"}, 7);
    EXPECT_EQ(plan.replacements(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plan.staged_bytes(), 7);
}

TEST_F(FileTransactionTest, RunsTheStepsInOrder) {
    std::vector<std::string> calls;
    FileTransaction tx(root, plan());
    // Stage paths exist only while execute runs: the same call is refused here and again after it
    // has returned.
    EXPECT_EQ(error_of([&] { tx.stage_path("a.txt"); }), "File transaction has not started");
    tx.execute(
        [&](FileTransaction& t) {
            EXPECT_TRUE(t.started());
            // A Windows separator is accepted in a managed path. The parent folder is already
            // there on return, so a callback can write to the path at once.
            fs::path staged = t.stage_path("new\\b.txt");
            EXPECT_TRUE(fs::is_directory(staged.parent_path()));
            calls.push_back("stage:" + journal_status());
            stage_new(t);
        },
        [&] { calls.push_back("validate:" + journal_status()); },
        [&] { calls.push_back("before_activate:" + journal_status()); },
        [&] {
            calls.push_back("commit:" + journal_status());
            // Written by the commit and not listed in the plan, so it appears in the final tree on
            // top of the planned changes.
            atomic_write_text(root / "profile.json", "{}");
        },
        "modrinth-pack-profile:abc");
    // Validation runs twice, on the fresh staging and again after before_activate once the journal
    // says prepared, so a validate callback must stand being repeated. The commit comes last, when
    // the journal already says committing.
    EXPECT_EQ(calls, (std::vector<std::string>{"stage:staging", "validate:staging",
                                               "before_activate:prepared", "validate:prepared",
                                               "commit:committing"}));
    EXPECT_FALSE(tx.started());
    EXPECT_EQ(error_of([&] { tx.stage_path("a.txt"); }), "File transaction has not started");
    // The journal file stays behind with its final status; the work folder is what gets cleaned
    // up.
    EXPECT_EQ(journal_status(), "complete");
    Tree expected = changed;
    expected["profile.json"] = "{}";
    EXPECT_EQ(file_tree(root), expected);
    EXPECT_FALSE(fs::exists(root / ".zaruvavivediz-sync"));
}

TEST_F(FileTransactionTest, RefusesCommitArgumentsBeforeTouchingTheDisk) {
    // This folder is never created by the test, so its absence at the end proves that the
    // arguments were checked before any root, journal or work folder was made.
    fs::path fresh = home.root() / "fresh";
    const std::string need_key = "A stable commit_key is required for recoverable commits";
    const std::string need_commit = "commit_key cannot be used without a commit callback";
    auto run = [&](FileTransaction::Step commit, std::optional<std::string> key) {
        return error_of(
            [&] { FileTransaction(fresh, plan()).execute(stage_new, {}, {}, commit, key); });
    };
    EXPECT_EQ(run([] {}, std::nullopt), need_key);
    EXPECT_EQ(run([] {}, "  "), need_key);
    // An empty callback together with a key is refused as well: the two come as a pair or not at
    // all.
    EXPECT_EQ(run({}, "ns:key"), need_commit);
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(FileTransactionTest, AFailingStageRollsBackAndPassesTheErrorOn) {
    FileTransaction tx(root, plan());
    // Stops after one of the two replacements is partly staged. The half-written file lies in the
    // work area, so a.txt itself must still hold its old text.
    EXPECT_THROW(tx.execute([](FileTransaction& t) {
        write_file(t.stage_path("a.txt"), "half");
        throw StageError("download failed");
    }),
                 StageError);
    EXPECT_FALSE(tx.started());
    EXPECT_EQ(journal_status(), "rolled_back");
    EXPECT_FALSE(fs::exists(root / ".zaruvavivediz-sync"));
    EXPECT_EQ(file_tree(root), original);
}

TEST_F(FileTransactionTest, AFailingValidationOrCommitPutsEveryFileBack) {
    // Validation throws on its first call, before anything is activated.
    EXPECT_EQ(error_of([&] {
                  FileTransaction(root, plan()).execute(stage_new, [] {
                      throw std::runtime_error("digest mismatch");
                  });
              }),
              "digest mismatch");
    EXPECT_EQ(file_tree(root), original);
    // Here the files have already been swapped when the commit throws, so rollback has real work:
    // restore a.txt and old.txt and take new/b.txt away.
    EXPECT_EQ(error_of([&] {
                  FileTransaction(root, plan())
                      .execute(
                          stage_new, {}, {}, [] { throw std::runtime_error("save failed"); },
                          "ns:k");
              }),
              "save failed");
    EXPECT_EQ(journal_status(), "rolled_back");
    EXPECT_EQ(file_tree(root), original);
}

TEST_F(FileTransactionTest, AFailingRollbackIsNamedWithTheError) {
    std::string text = error_of([&] {
        FileTransaction(root, plan())
            .execute(
                stage_new, {}, {},
                [&] {
                    // A folder appears where a.txt's original must go back.
                    fs::remove(root / "a.txt");
                    write_file(root / "a.txt" / "x", "x");
                    throw std::runtime_error("save failed");
                },
                "ns:k");
    });
    // The original error comes first, then the operation's name and the files that could not be
    // restored. The text ends in a system message, hence the prefix match.
    EXPECT_THAT(text, ::testing::StartsWith(
                          "save failed; modrinth-pack-install rollback failed: Could not roll back "
                          "managed files: a.txt: "));
    // Not rolled_back: the status has to show that the folder is in a mixed state.
    EXPECT_EQ(journal_status(), "repair_required");
    // One failing file does not stop the rollback; the others are still put right.
    EXPECT_EQ(read_text(root / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(root / "new/b.txt"));
}

// Fails every file write beyond a few bytes, as a full disk would.
class FileSizeLimit {
public:
    // Lowers only the soft limit and keeps the hard one, because an unprivileged process could not
    // raise a hard limit again. The limit holds for the whole process, so keep its lifetime short.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        // SIGXFSZ kills the process by default. Ignored, it lets the oversized write fail with an
        // error the code can handle.
        _old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, _saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the signal handler, so no write can meet the default handler
    // while the limit is still low.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        ::signal(SIGXFSZ, _old_handler);
    }

private:
    rlimit _saved{};
    sighandler_t _old_handler;
};

TEST_F(FileTransactionTest, ACommittedChangeStaysWhenCompletingFails) {
    // Optional, so that the limit can start inside the commit callback and end after execute has
    // returned.
    std::optional<FileSizeLimit> limit;
    int commits = 0;
    auto commit = [&] {
        ++commits;
        atomic_write_text(root / "profile.json", "{\"v\":2}");
        if (commits == 1) limit.emplace(16);  // the journal cannot be rewritten from here on
    };
    // Must not throw although the journal could not be completed: the commit has happened, so the
    // change counts as done and is not rolled back.
    FileTransaction(root, plan()).execute(stage_new, {}, {}, commit, "ns:k");
    limit.reset();
    // The last status that could be written, and the one that tells the next transaction to finish
    // this commit.
    EXPECT_EQ(journal_status(), "committing");
    Tree expected = changed;
    expected["profile.json"] = "{\"v\":2}";
    EXPECT_EQ(file_tree(root), expected);

    // Another kind of operation is held off; the same one finishes the commit first.
    FileTransactionPlan next("modrinth-pack-install", {"keep.txt"});
    auto stage_keep = [](FileTransaction& t) { write_file(t.stage_path("keep.txt"), "kept"); };
    // The operation name is the same as before; only the key differs from the recorded ns:k, and
    // that is enough to be refused.
    EXPECT_EQ(error_of([&] {
                  FileTransaction(root, next)
                      .execute(
                          stage_keep, {}, {}, [] {}, "ns:other");
              }),
              "Interrupted file synchronization commit does not match the requested operation");
    EXPECT_EQ(commits, 1);
    FileTransaction(root, next).execute(stage_keep, {}, {}, commit, "ns:k");
    // One commit from the first run, one to finish it and one for the new transaction make 3. A
    // commit callback must therefore give the same result when run again.
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(journal_status(), "complete");
    expected["keep.txt"] = "kept";
    EXPECT_EQ(file_tree(root), expected);
}

// Real probes, a full disk.
class FullDisk : public StorageSystem {
public:
    // Above the 108 bytes the plan below needs, yet still refused, because the preflight adds a
    // reserve.
    std::int64_t free_bytes(const fs::path&) const override { return 1024; }
};

TEST_F(FileTransactionTest, PreflightCountsStagedBytesAndRollbackCopies) {
    FileTransaction tx(root, plan(100));
    StorageRequest request = tx.storage_request();
    EXPECT_EQ(request.target, root);
    EXPECT_EQ(request.label, "modrinth-pack-install");
    // 100 staged bytes, 5 for the copy of "old a" and 3 for "old". new/b.txt and gone.txt do not
    // exist, so they need no rollback copy.
    EXPECT_EQ(request.required_bytes, 100 + 5 + 3);

    auto previous = set_storage_system(std::make_shared<FullDisk>());
    EXPECT_THROW(tx.execute(stage_new), StoragePreflightError);
    // The storage system is shared by the whole program, so the previous one goes back before the
    // remaining checks.
    set_storage_system(previous);
    // The preflight comes before the first write, so a refusal leaves no journal.
    EXPECT_FALSE(fs::exists(root / ".zaruvavivediz-sync.json"));
    EXPECT_EQ(file_tree(root), original);

    EXPECT_EQ(error_of([&] {
                  // A path that climbs out of the root is refused even when only the size is asked
                  // for.
                  FileTransaction(root, {"op", {"../x"}}).storage_request();
              }),
              "Unsafe managed file path: ../x");
}

TEST_F(FileTransactionTest, UsesTheGivenJournalFile) {
    // The third argument replaces the default journal name, and the default file must then not
    // appear.
    FileTransaction tx(root, {"modrinth-content-install", {"mods/a.jar"}},
                       std::string(MODRINTH_SYNC_JOURNAL_FILENAME));
    tx.execute([](FileTransaction& t) { write_file(t.stage_path("mods/a.jar"), "jar"); });
    EXPECT_TRUE(fs::exists(root / ".zaruvavivediz-modrinth-sync.json"));
    EXPECT_FALSE(fs::exists(root / ".zaruvavivediz-sync.json"));
}

TEST(CommitKey, IsStableSortedAndAsciiOnly) {
    // The literal fixes the exact digest. If serialization or hashing changed, a commit
    // interrupted earlier would no longer match its retry.
    EXPECT_EQ(build_commit_key("ns", json{{"b", 1}, {"a", 2}}),
              "ns:d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772");
    // Blanks around the namespace and the order of the object's members make no difference.
    EXPECT_EQ(build_commit_key(" ns ", json::parse(R"({"a": 2, "b": 1})")),
              build_commit_key("ns", json{{"b", 1}, {"a", 2}}));
    // Text outside ASCII and a list with a number, a string, a null and a boolean must serialize
    // the same way each time.
    EXPECT_EQ(build_commit_key("didezuvivo-profile",
                               json{{"name", "é"}, {"list", {1, "x", nullptr, true}}}),
              "didezuvivo-profile:"
              "4f52d9d96ca7d1ad708163a83039cfbf4e366935df74aadea33b794dd362c89a");
    EXPECT_EQ(error_of([] { build_commit_key(" ", json::object()); }),
              "Commit key namespace cannot be empty");
}

}  // namespace
}  // namespace zv
