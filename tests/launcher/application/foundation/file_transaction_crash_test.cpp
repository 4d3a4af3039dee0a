/*
 * Runs the same file transaction again and again, stopping it at journal write 1, then 2, and so
 * on, until a run ends without reaching its fault. After each run, recovery must leave either the
 * whole old tree or the whole new one, as the journal's status says. One test ends a forked child
 * at the fault, so no cleanup code runs; the other throws in the same process, so the transaction
 * can react first. Each round rebuilds the tree, runs under the counting hook, then recovers with
 * no hook active in the recovering process.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "launcher/application/foundation/file_transaction.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_tree;
using testing::write_file;
using Tree = std::map<std::string, std::string>;

// Exit codes of the forked child. CRASHED sends the parent on to the next write, FINISHED ends its
// loop, and CHILD_BROKE fails the test.
constexpr int CRASHED = 42;
constexpr int FINISHED = 43;
constexpr int CHILD_BROKE = 44;
const std::string KEY = "modrinth-pack-profile:0123";

struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

// The write that fails, counted from the first journal write of the transaction.
int fault_at = 0;
// Keeps counting after the fault has fired, so it can end up above fault_at.
int writes_seen = 0;
bool crash_mode = false;

void fault_hook(const fs::path&) {
    // Equality makes the fault fire once per run. With fault_at 3, writes 1 and 2 pass, 3 fails,
    // and a 4th made while handling the error passes again.
    if (++writes_seen != fault_at) return;
    // _exit skips destructors and exit handlers, so nothing in the child can tidy up or roll back,
    // as in a killed process.
    if (crash_mode) ::_exit(CRASHED);
    throw InjectedFault();
}

// Restarts the count for each run and removes the hook on leaving, also when an exception passes
// through. Otherwise recovery's own journal writes could be counted and fail.
struct HookScope {
    HookScope(int at, bool crash) {
        fault_at = at;
        writes_seen = 0;
        crash_mode = crash;
        detail::set_journal_write_hook(&fault_hook);
    }
    ~HookScope() { detail::set_journal_write_hook(nullptr); }
};

enum class Scenario { commit, no_commit, failing_commit };

class CrashPointTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { root = home.root() / "game"; }

    // Replaced files with and without originals, a new file, a deleted file and a delete of a
    // path that holds nothing; keep.txt is not part of the transaction.
    void reset_tree() {
        // Also clears the journal and leftovers of the previous round, so each fault position
        // starts from the same disk state.
        fs::remove_all(root);
        write_file(root / "a.txt", "old a");
        write_file(root / "config/b.toml", "old b");
        write_file(root / "old.jar", "old jar");
        write_file(root / "keep.txt", "keep");
    }
    const Tree original{{"a.txt", "old a"},
                        {"config/b.toml", "old b"},
                        {"keep.txt", "keep"},
                        {"old.jar", "old jar"}};
    Tree changed() const {
        Tree tree{{"a.txt", "new a"},
                  {"config/b.toml", "new b"},
                  {"keep.txt", "keep"},
                  {"mods/c.jar", "new c"}};
        // failing_commit expects the record too: its own commit throws, but recovery is given
        // write_record, which can complete the transaction.
        if (GetParam() != Scenario::no_commit) tree["profile.json"] = "{\"files\":3}";
        return tree;
    }

    // Writes the same content each time, so a commit repeated by recovery after a crash leaves the
    // same tree.
    void write_record() const { atomic_write_text(root / "profile.json", "{\"files\":3}"); }

    void run_transaction() {
        // The plan spells one path with a backslash while staging uses "config/b.toml"; both have
        // to mean the same file for the expected tree to come out.
        FileTransactionPlan plan("modrinth-pack-install", {"a.txt", "config\\b.toml", "mods/c.jar"},
                                 {"old.jar", "missing.jar"});
        auto stage = [](FileTransaction& tx) {
            write_file(tx.stage_path("a.txt"), "new a");
            write_file(tx.stage_path("config/b.toml"), "new b");
            write_file(tx.stage_path("mods/c.jar"), "new c");
        };
        FileTransaction tx(root, plan);
        switch (GetParam()) {
            case Scenario::commit:
                tx.execute(
                    stage, {}, {}, [this] { write_record(); }, KEY);
                break;
            case Scenario::no_commit:
                tx.execute(stage);
                break;
            case Scenario::failing_commit:
                tx.execute(
                    stage, {}, {}, [] { throw std::runtime_error("commit failed"); }, KEY);
                break;
        }
    }

    // A process killed inside its next write: the journal's temporary file half written and,
    // when the transaction keeps a progress log, a last line without its line break (which
    // would wrongly skip a.txt's restore if it were taken as written).
    void leave_a_killed_write() const {
        write_file(root / "..zaruvavivediz-sync.json.k1ll3dhalf.tmp", "{\"schema_vers");
        std::ifstream in(root / ".zaruvavivediz-sync.json");
        // Parsing without exceptions turns an absent or unreadable journal into a discarded value,
        // which the next check treats as having no transaction to tamper with.
        auto record = nlohmann::json::parse(in, nullptr, false);
        if (!record.is_object() || !record.contains("transaction_id")) return;
        fs::path log = root / ".zaruvavivediz-sync" / record["transaction_id"].get<std::string>() /
                       "progress.log";
        if (!fs::exists(log)) return;
        std::ofstream(log, std::ios::app) << R"({"entry":0,"path":"a.txt","state":"rolled_back"})";
    }

    // What the next operation of the same kind does first, then the tree it must leave.
    void recover_and_check(int k) {
        leave_a_killed_write();
        FileSyncJournal journal(root);
        // Recovery mirrors how the transaction was executed: without a commit step there is
        // neither callback nor key to pass.
        if (GetParam() == Scenario::no_commit) {
            journal.recover();
        } else {
            journal.recover([this] { write_record(); }, KEY);
        }
        auto record = journal.read();
        ASSERT_TRUE(record) << "after write " << k;
        const std::string status = (*record)["status"];
        EXPECT_FALSE(journal.needs_repair()) << "after write " << k << ": " << status;
        EXPECT_FALSE(fs::exists(root / ".zaruvavivediz-sync")) << "after write " << k;
        // The status picks the expected tree, so both outcomes are accepted at any fault position,
        // but a mixture of old and new files is not.
        EXPECT_EQ(file_tree(root), status == "complete" ? changed() : original)
            << "after write " << k << ", journal " << status;
        if (GetParam() == Scenario::failing_commit && status == "complete") {
            EXPECT_EQ((*record)["commit_key"], KEY);
        }
    }

    testing::TempHome home;
    fs::path root;
};

TEST_P(CrashPointTest, RecoversFromAProcessExitAfterEveryJournalWrite) {
    // k is the number of the write to fail. If a run makes 20 writes, rounds 1 to 20 hit a fault
    // and round 21 finishes.
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 200) << "the transaction never finished";
        reset_tree();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = FINISHED;
            try {
                HookScope hook(k, true);
                try {
                    run_transaction();
                } catch (const std::runtime_error&) {
                    // The crash-mode hook never throws, so an exception here is expected only from
                    // the failing commit.
                    if (GetParam() != Scenario::failing_commit) code = CHILD_BROKE;
                }
            } catch (...) {
                code = CHILD_BROKE;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to compare, so it fails here.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), CHILD_BROKE) << "after write " << k;
        if (WEXITSTATUS(status) == FINISHED) break;
        ASSERT_EQ(WEXITSTATUS(status), CRASHED);
        recover_and_check(k);
        // A fatal assertion inside recover_and_check returns only from that helper, so the loop
        // has to look for failures itself.
        if (HasFatalFailure() || HasFailure()) return;
    }
    // The last run went through untouched: it shows the finished state, and every write before
    // it was a crash point.
    EXPECT_GE(k, 18);
    recover_and_check(k);
}

TEST_P(CrashPointTest, RecoversFromAnErrorAtEveryJournalWrite) {
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 200) << "the transaction never finished";
        reset_tree();
        bool fired = false;
        {
            HookScope hook(k, false);
            try {
                run_transaction();
            } catch (const std::exception&) {
                // The injected fault, or the failing commit, reaches the caller in some form.
            }
            fired = writes_seen >= k;
        }
        recover_and_check(k);
        if (HasFailure()) return;
        if (!fired) break;
    }
    EXPECT_GE(k, 18);
}

INSTANTIATE_TEST_SUITE_P(Transactions, CrashPointTest,
                         ::testing::Values(Scenario::commit, Scenario::no_commit,
                                           Scenario::failing_commit),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Scenario::commit:
                                     return "WithCommit";
                                 case Scenario::no_commit:
                                     return "WithoutCommit";
                                 case Scenario::failing_commit:
                                     return "FailingCommit";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace zv
