#include "launcher/application/foundation/file_sync_journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/json_format.h"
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

class FileSyncJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.root() / "game";
        fs::create_directories(root);
    }

    // A journal over `root` with one transaction staged and prepared.
    FileSyncJournal prepared(const std::vector<std::string>& replacements,
                             const std::vector<std::string>& stale = {}) {
        FileSyncJournal journal(root);
        journal.begin_transaction("test", replacements, stale);
        for (const auto& path : replacements) {
            write_file(journal.stage_path(path), "new " + path);
        }
        journal.mark_prepared();
        return journal;
    }

    json on_disk() const { return json::parse(read_text(root / ".zaruvavivediz-sync.json")); }
    bool work_folder_exists() const { return fs::exists(root / ".zaruvavivediz-sync"); }

    TempHome home;
    fs::path root;
};

TEST(ManagedPath, NormalisesToSlashForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mods/a.jar", "mods/a.jar"},
        {"  mods\\a.jar ", "mods/a.jar"},
        {"config/./x.toml", "config/x.toml"},
        {"a//b/", "a/b"},
        {"Ünïcode/файл.txt", "Ünïcode/файл.txt"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_managed_path(given), expected);
}

TEST(ManagedPath, RefusesUnsafePaths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "<empty>"},
        {"   ", "<empty>"},
        {"/etc/passwd", "/etc/passwd"},
        {"C:/Windows", "C:/Windows"},
        {"c:evil", "c:evil"},
        {"mods\\..\\..\\x", "mods\\..\\..\\x"},
        {"a/../b", "a/../b"},
        {".", "."},
        {"./", "./"},
        {"\\\\server\\share", "\\\\server\\share"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(error_of([&] { normalize_managed_path(given); }),
                  "Unsafe managed file path: " + shown)
            << given;
    }
}

TEST_F(FileSyncJournalTest, RefusesBadPathListsBeforeAnyFolderIsMade) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ok.txt", "..\\up.txt"}, "Unsafe managed file path: ..\\up.txt"},
        {{"mods/Straße.jar", "MODS/STRASSE.JAR"}, "Duplicate managed file path: MODS/STRASSE.JAR"},
        {{"a.txt", ".\\A.TXT"}, "Duplicate managed file path: A.TXT"},
    };
    for (const auto& [replacements, text] : cases) {
        FileSyncJournal journal(root);
        EXPECT_EQ(error_of([&] { journal.begin_transaction("op", replacements, {}); }), text);
        EXPECT_EQ(error_of([&] { journal.begin_transaction("op", {}, replacements); }), text);
    }
    EXPECT_TRUE(testing::list_names(root).empty());
}

TEST_F(FileSyncJournalTest, DropsStalePathsThatAreReplacedInAnotherCase) {
    FileSyncJournal journal(root);
    journal.begin_transaction("op", {"mods/A.jar"}, {"mods/a.JAR", "mods/old.jar"});
    json entries = on_disk()["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (json{{"path", "mods/A.jar"}, {"kind", "replace"}, {"state", "planned"}}));
    EXPECT_EQ(entries[1],
              (json{{"path", "mods/old.jar"}, {"kind", "delete"}, {"state", "planned"}}));
}

TEST_F(FileSyncJournalTest, RunsATransactionThroughEveryState) {
    write_file(root / "a.txt", "old a");
    write_file(root / "old.txt", "old");
    FileSyncJournal journal(root);
    fs::path stage = journal.begin_transaction("modrinth-pack-install", {"a.txt", "new/b.txt"},
                                               {"old.txt", "missing.txt"}, {}, "ns:key");
    json begun = on_disk();
    EXPECT_EQ(begun["schema_version"], 2);
    EXPECT_EQ(begun["status"], "staging");
    EXPECT_EQ(begun["operation"], "modrinth-pack-install");
    EXPECT_EQ(begun["commit_key"], "ns:key");
    const std::string id = begun["transaction_id"];
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(stage, root / ".zaruvavivediz-sync" / id / "stage");
    EXPECT_TRUE(fs::is_directory(root / ".zaruvavivediz-sync" / id / "backup"));
    EXPECT_THAT(begun["started_at"].get<std::string>(), ::testing::EndsWith("+00:00"));
    EXPECT_EQ(journal.stage_path("new\\b.txt"), stage / "new/b.txt");

    write_file(journal.stage_path("a.txt"), "new a");
    write_file(journal.stage_path("new/b.txt"), "new b");
    journal.mark_prepared();
    EXPECT_EQ(on_disk()["status"], "prepared");
    journal.activate();
    json applied = on_disk();
    EXPECT_EQ(applied["status"], "files_applied");
    EXPECT_TRUE(applied.contains("applied_at"));
    std::vector<std::pair<std::string, bool>> states;
    for (const auto& entry : applied["entries"]) {
        EXPECT_EQ(entry["state"], "applied");
        states.emplace_back(entry["path"], entry["had_original"]);
    }
    EXPECT_EQ(
        states,
        (std::vector<std::pair<std::string, bool>>{
            {"a.txt", true}, {"new/b.txt", false}, {"old.txt", true}, {"missing.txt", false}}));
    EXPECT_EQ(read_text(root / ".zaruvavivediz-sync" / id / "backup" / "a.txt"), "old a");
    journal.mark_committing();
    EXPECT_EQ(on_disk()["status"], "committing");
    journal.complete();
    json done = on_disk();
    EXPECT_EQ(done["status"], "complete");
    for (const char* key : {"prepared_at", "commit_started_at", "completed_at"}) {
        EXPECT_TRUE(done.contains(key)) << key;
    }
    EXPECT_FALSE(work_folder_exists());
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "new a"}, {"new/b.txt", "new b"}}));
    EXPECT_FALSE(journal.needs_repair());
    EXPECT_FALSE(journal.recover());

    // Sorted keys, indent 2, UTF-8 kept as it is.
    std::string text = read_text(journal.path());
    EXPECT_EQ(text.rfind("{\n  \"applied_at\": ", 0), 0u) << text;
}

// Files are synced several at a time, so the record is taken under a lock.
std::mutex synced_mutex;
std::vector<fs::path> synced_paths;
void record_sync(const fs::path& path) {
    std::lock_guard lock(synced_mutex);
    synced_paths.push_back(path);
}

// The progress log is made in the transaction folder during activation; the folder is synced
// before the log's lines are relied on, so that a power loss cannot take the log's name away
// from lines that were synced.
TEST_F(FileSyncJournalTest, SyncsTheProgressLogsFolderBeforeTheLogItself) {
    write_file(root / "a.txt", "old a");
    FileSyncJournal journal = prepared({"a.txt", "b/c.txt"});
    const fs::path transaction = root / ".zaruvavivediz-sync" / on_disk()["transaction_id"];
    synced_paths.clear();
    detail::set_sync_observer(&record_sync);
    journal.activate();
    detail::set_sync_observer(nullptr);
    const auto log = std::find(synced_paths.begin(), synced_paths.end(),
                               transaction / "progress.log");
    ASSERT_NE(log, synced_paths.end());
    EXPECT_NE(std::find(synced_paths.begin(), log, transaction), log)
        << "the transaction folder is not synced before the progress log";
    // The staged files are synced before the first of them goes live.
    EXPECT_NE(std::find(synced_paths.begin(), log, transaction / "stage/b/c.txt"), log);
    EXPECT_EQ(read_text(root / "b/c.txt"), "new b/c.txt");
}

// Where, among the syncs, the journal on disk took each new status: "status:" + status.
std::string last_status;
void record_status(const fs::path& journal) {
    std::string status;
    try {
        status = json::parse(read_text(journal)).value("status", "");
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard lock(synced_mutex);
    if (status == last_status) return;
    last_status = status;
    synced_paths.push_back("status:" + status);
}

// Records every sync and status change while it lives.
struct SyncRecording {
    SyncRecording() {
        synced_paths.clear();
        last_status.clear();
        detail::set_sync_observer(&record_sync);
        detail::set_journal_write_hook(&record_status);
    }
    ~SyncRecording() {
        detail::set_sync_observer(nullptr);
        detail::set_journal_write_hook(nullptr);
    }
    // Position of the first sync of `path` (or of the status mark), the end when there is none.
    static std::size_t at(const fs::path& path) {
        return static_cast<std::size_t>(
            std::find(synced_paths.begin(), synced_paths.end(), path) - synced_paths.begin());
    }
};

// A folder made for a move is only durable once its parent is synced: activation syncs the
// parent of every folder it made (backups in the first phase, before the progress log that
// announces them; new destinations in the second, before the journal says "complete"),
// deepest first, and never the parent of a folder that was there.
TEST_F(FileSyncJournalTest, SyncsEveryFolderItMadeIntoItsParent) {
    write_file(root / "kept/deep/x.txt", "old x");
    write_file(root / "same/deep/y.txt", "old y");
    FileSyncJournal journal =
        prepared({"kept/deep/x.txt", "same/deep/y.txt", "n1/n2/n3/new.txt", "kept/fresh/f.txt"});
    const fs::path work = root / ".zaruvavivediz-sync";
    const fs::path backup = work / on_disk()["transaction_id"] / "backup";
    {
        SyncRecording recording;
        journal.activate();
        journal.complete();
    }
    const fs::path log = work / on_disk()["transaction_id"] / "progress.log";
    const std::size_t log_synced = SyncRecording::at(log);
    const std::size_t complete = SyncRecording::at("status:complete");
    ASSERT_LT(log_synced, complete);
    struct Case {
        fs::path parent;  // of a folder the transaction made
        std::size_t before;
    };
    const std::vector<Case> cases = {
        {work, log_synced},            // the transaction folder, made at begin
        {backup, log_synced},          // backup/kept and backup/same
        {backup / "kept", log_synced}, // backup/kept/deep
        {backup / "same", log_synced}, // backup/same/deep
        {root / "n1", complete},
        {root / "n1/n2", complete},
        {root / "kept", complete},     // kept/fresh
    };
    for (const auto& [parent, before] : cases) {
        EXPECT_LT(SyncRecording::at(parent), before) << parent;
    }
    EXPECT_LT(SyncRecording::at(root / "n1/n2"), SyncRecording::at(root / "n1"));
    EXPECT_LT(SyncRecording::at(backup / "kept"), SyncRecording::at(backup));
    EXPECT_EQ(SyncRecording::at(root / "same"), synced_paths.size())
        << "same/deep was there: its parent needs no sync";
    EXPECT_EQ(file_tree(root), (Tree{{"kept/deep/x.txt", "new kept/deep/x.txt"},
                                     {"kept/fresh/f.txt", "new kept/fresh/f.txt"},
                                     {"n1/n2/n3/new.txt", "new n1/n2/n3/new.txt"},
                                     {"same/deep/y.txt", "new same/deep/y.txt"}}));
}

// A stage folder that the moves leave empty goes during activation, and only once its own sync
// made the emptiness durable; one that still holds a folder stays for the transaction's end.
TEST_F(FileSyncJournalTest, RemovesTheStageFoldersItEmptiedOnceTheyAreSynced) {
    FileSyncJournal journal = prepared({"a/one.txt", "a/b/two.txt", "c/three.txt"});
    const fs::path stage = root / ".zaruvavivediz-sync" / on_disk()["transaction_id"] / "stage";
    {
        SyncRecording recording;
        journal.activate();
    }
    for (const char* emptied : {"a/b", "c"}) {
        EXPECT_FALSE(fs::exists(stage / emptied)) << emptied;
        EXPECT_LT(SyncRecording::at(stage / emptied), synced_paths.size()) << emptied;
    }
    EXPECT_TRUE(fs::is_directory(stage)) << "the stage itself goes with the transaction folder";
    journal.complete();
    EXPECT_FALSE(work_folder_exists());
    EXPECT_EQ(file_tree(root), (Tree{{"a/b/two.txt", "new a/b/two.txt"},
                                     {"a/one.txt", "new a/one.txt"},
                                     {"c/three.txt", "new c/three.txt"}}));
}

// The syncs that staging's end starts run on other threads; the test waits for them through
// the observer before it changes what they synced.
std::condition_variable sync_seen;
void record_and_tell(const fs::path& path) {
    record_sync(path);
    sync_seen.notify_all();
}

// Staged files go to disk once staging ends, while the steps before activation run. Activation
// syncs again only a file that is not the one synced (written again, or another file put in its
// place), and none goes live before its last sync.
TEST_F(FileSyncJournalTest, SyncsStagedFilesWhenStagingEndsAndAgainOnlyWhatChangedSince) {
    const std::vector<std::string> names = {"same.txt", "sub/grown.txt", "swapped.txt"};
    FileSyncJournal journal(root);
    const fs::path stage = journal.begin_transaction("test", names, {});
    for (const auto& name : names) write_file(journal.stage_path(name, true), "staged " + name);
    SyncRecording recording;
    detail::set_sync_observer(&record_and_tell);
    journal.sync_staged();
    {
        std::unique_lock lock(synced_mutex);
        ASSERT_TRUE(sync_seen.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                return std::count(synced_paths.begin(), synced_paths.end(), stage / name) == 1;
            });
        })) << "the staged files were not synced once staging ended";
    }
    journal.mark_prepared();
    // What no step may do once staging ended: one file written again, one replaced by another
    // file of the same size.
    write_file(stage / "sub/grown.txt", "staged sub/grown.txt, and more");
    write_file(stage / "swapped.txt.new", "STAGED swapped.txt");
    fs::rename(stage / "swapped.txt.new", stage / "swapped.txt");
    journal.activate();

    auto syncs_of = [](const fs::path& path) {
        return std::count(synced_paths.begin(), synced_paths.end(), path);
    };
    EXPECT_EQ(syncs_of(stage / "same.txt"), 1);
    EXPECT_EQ(syncs_of(stage / "sub/grown.txt"), 2);
    EXPECT_EQ(syncs_of(stage / "swapped.txt"), 2);
    const std::size_t applying = SyncRecording::at("status:applying");
    ASSERT_LT(applying, synced_paths.size());
    for (const auto& name : names) {
        const auto last = std::find(synced_paths.rbegin(), synced_paths.rend(), stage / name);
        EXPECT_LT(static_cast<std::size_t>(synced_paths.rend() - last - 1), applying) << name;
    }
    EXPECT_EQ(file_tree(root), (Tree{{"same.txt", "staged same.txt"},
                                     {"sub/grown.txt", "staged sub/grown.txt, and more"},
                                     {"swapped.txt", "STAGED swapped.txt"}}));
}

// A rollback's moves are durable before it says "rolled_back": a folder made again for a
// restored file is synced into its parent, and a removed file's folder is synced before the
// line that records the removal, which may reach the disk unsynced.
std::string removal_line_when_synced;
fs::path watched_folder, watched_log;
void record_removal_sync(const fs::path& path) {
    record_sync(path);
    if (path != watched_folder) return;
    std::lock_guard lock(synced_mutex);
    removal_line_when_synced = fs::exists(watched_log) ? read_text(watched_log) : "";
}

TEST_F(FileSyncJournalTest, RollbackSyncsWhatItRemovedAndTheFoldersItMadeAgain) {
    write_file(root / "keep/gone/deep/x.txt", "old x");
    FileSyncJournal journal = prepared({"keep/gone/deep/x.txt", "fresh/sub/new.txt"});
    journal.activate();
    // Someone took the folder away while the change was live.
    fs::remove_all(root / "keep/gone");
    watched_folder = root / "fresh/sub";
    watched_log = root / ".zaruvavivediz-sync" / on_disk()["transaction_id"] / "progress.log";
    removal_line_when_synced = "not synced";
    {
        SyncRecording recording;
        detail::set_sync_observer(&record_removal_sync);
        journal.rollback();
    }
    const std::size_t rolled_back = SyncRecording::at("status:rolled_back");
    for (const char* parent : {"keep/gone", "keep", "fresh/sub"}) {
        EXPECT_LT(SyncRecording::at(root / parent), rolled_back) << parent;
    }
    EXPECT_LT(SyncRecording::at(root / "keep/gone"), SyncRecording::at(root / "keep"));
    EXPECT_EQ(removal_line_when_synced.find(R"("fresh/sub/new.txt","state":"rolled_back")"),
              std::string::npos)
        << removal_line_when_synced;
    EXPECT_EQ(file_tree(root), (Tree{{"keep/gone/deep/x.txt", "old x"}}));
    EXPECT_EQ(on_disk()["status"], "rolled_back");
}

// A step trusts the journal its object last wrote only while that write is still the file:
// one that another writer replaced (here the next operation's recovery) is read afresh, and
// the old transaction's next step is refused.
// A phase writes its progress lines at once; each line is still there and read back, so a
// power loss that keeps the lines but not the rename of "files_applied" rolls back every move.
TEST_F(FileSyncJournalTest, KeepsEveryProgressLineOfAPhaseWrittenAtOnce) {
    write_file(root / "a.txt", "old a");
    write_file(root / "old.txt", "old");
    FileSyncJournal journal(root);
    journal.begin_transaction("test", {"a.txt", "new/b.txt"}, {"old.txt"});
    write_file(journal.stage_path("a.txt"), "new a");
    write_file(journal.stage_path("new/b.txt"), "new b");
    journal.mark_prepared();
    journal.activate();
    json applied = on_disk();
    const fs::path log = root / ".zaruvavivediz-sync" /
                         applied["transaction_id"].get<std::string>() / "progress.log";
    EXPECT_EQ(read_text(log),
              "{\"entry\":0,\"had_original\":true,\"path\":\"a.txt\",\"state\":\"backed_up\"}\n"
              "{\"entry\":2,\"had_original\":true,\"path\":\"old.txt\",\"state\":\"backed_up\"}\n"
              "{\"entry\":0,\"had_original\":true,\"path\":\"a.txt\",\"state\":\"applied\"}\n"
              "{\"entry\":1,\"had_original\":false,\"path\":\"new/b.txt\",\"state\":\"applied\"}\n"
              "{\"entry\":2,\"had_original\":true,\"path\":\"old.txt\",\"state\":\"applied\"}\n");

    // The journal as the "applying" write left it, with the lines beside it.
    json applying = applied;
    applying["status"] = "applying";
    applying.erase("applied_at");
    for (auto& entry : applying["entries"])
        entry["state"] = entry["had_original"].get<bool>() ? "backing_up" : "backed_up";
    write_file(journal.path(), dump_json(applying, json_formats::sync_journal));
    FileSyncJournal after(root);
    for (const auto& entry : (*after.read())["entries"]) EXPECT_EQ(entry["state"], "applied");
    EXPECT_TRUE(after.recover());
    EXPECT_EQ(on_disk()["status"], "rolled_back");
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "old a"}, {"old.txt", "old"}}));
}

TEST_F(FileSyncJournalTest, ReadsAJournalAnotherWriterReplacedAfresh) {
    FileSyncJournal first(root);
    first.begin_transaction("test", {"a.txt"}, {});
    write_file(first.stage_path("a.txt"), "new a");
    FileSyncJournal second(root);
    EXPECT_TRUE(second.recover());
    ASSERT_TRUE(first.read());
    EXPECT_EQ((*first.read())["status"], "recovered");
    EXPECT_EQ(error_of([&] { first.mark_prepared(); }),
              "File synchronization transaction is not staging");
    EXPECT_EQ(file_tree(root), Tree{});
}

// A journal of the very same size that another writer left, by putting another file in its
// place or by writing over it, is read afresh too: the object knows its own write by the file
// and its times, which no other write keeps, not by the folder's device and the size.
TEST_F(FileSyncJournalTest, ReadsASameSizedJournalAnotherWriterLeftAfresh) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written over in place" : "another file put in its place");
        FileSyncJournal journal(root);
        journal.begin_transaction("test", {"a.txt"}, {});
        std::string text = read_text(journal.path());
        const auto at = text.find("\"staging\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 9, "\"running\"");
        struct stat before {};
        ASSERT_EQ(::lstat(journal.path().c_str(), &before), 0);
        struct stat after {};
        if (in_place) {
            // Written over until the clock that stamps files has moved on from the first write.
            for (int i = 0;; ++i) {
                ASSERT_LT(i, 1000000);
                std::ofstream(journal.path(), std::ios::binary | std::ios::in | std::ios::out)
                    << text;
                ASSERT_EQ(::lstat(journal.path().c_str(), &after), 0);
                if (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                    after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
                    break;
            }
            ASSERT_EQ(after.st_ino, before.st_ino);
        } else {
            write_file(root / "other.json", text);
            fs::rename(root / "other.json", journal.path());
            ASSERT_EQ(::lstat(journal.path().c_str(), &after), 0);
            ASSERT_NE(after.st_ino, before.st_ino);
        }
        ASSERT_EQ(after.st_dev, before.st_dev);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_TRUE(journal.read());
        EXPECT_EQ((*journal.read())["status"], "running");
        EXPECT_EQ(error_of([&] { journal.mark_prepared(); }),
                  "File synchronization transaction is not staging");
        fs::remove_all(root);
        fs::create_directories(root);
    }
}

TEST_F(FileSyncJournalTest, KeepsUnicodeAsUtf8InTheJournal) {
    FileSyncJournal journal(root);
    journal.begin_transaction("op", {"файл.txt"}, {});
    EXPECT_NE(read_text(journal.path()).find("\"файл.txt\""), std::string::npos);
}

TEST_F(FileSyncJournalTest, RefusesStepsOutOfOrderAndBadJournals) {
    FileSyncJournal journal(root);
    EXPECT_EQ(error_of([&] { journal.mark_prepared(); }),
              "File synchronization journal is missing");
    journal.begin_transaction("op", {}, {});
    EXPECT_EQ(error_of([&] { journal.activate(); }),
              "File synchronization transaction is not prepared");
    EXPECT_EQ(error_of([&] { journal.mark_committing(); }),
              "File synchronization transaction has not applied its files");
    journal.mark_prepared();
    EXPECT_EQ(error_of([&] { journal.mark_prepared(); }),
              "File synchronization transaction is not staging");

    write_file(journal.path(), "{not json");
    EXPECT_TRUE(journal.needs_repair());
    EXPECT_FALSE(journal.read());
    EXPECT_EQ(error_of([&] { journal.recover(); }), "File synchronization journal is corrupted");
    EXPECT_EQ(error_of([&] { journal.begin_transaction("op", {}, {}); }),
              "File synchronization journal is corrupted");
    write_file(journal.path(), "[1, 2]");
    EXPECT_EQ(error_of([&] { journal.recover(); }), "File synchronization journal is invalid");

    const std::vector<std::pair<json, std::string>> cases = {
        {{{"schema_version", 2}, {"status", "weird"}},
         "Unknown file synchronization journal state: weird"},
        {{{"schema_version", 2}}, "Unknown file synchronization journal state: missing"},
        {{{"schema_version", 2}, {"status", "staging"}, {"transaction_id", "../../etc"}},
         "File synchronization transaction ID is invalid"},
        {{{"schema_version", 2}, {"status", "failed"}, {"transaction_id", ""}},
         "File synchronization transaction ID is invalid"},
        {{{"schema_version", 2}, {"status", "failed"}, {"transaction_id", "abc"}, {"entries", 5}},
         "File synchronization journal entries are invalid"},
    };
    for (const auto& [content, text] : cases) {
        write_file(journal.path(), content.dump());
        EXPECT_EQ(error_of([&] { journal.recover(); }), text) << content;
    }
}

TEST_F(FileSyncJournalTest, RefusesAPathThatEscapesThroughALink) {
    fs::path outside = home.root() / "outside";
    write_file(outside / "a.jar", "outside");
    fs::create_directory_symlink(outside, root / "mods");
    FileSyncJournal journal = prepared({"mods/a.jar"});
    EXPECT_EQ(error_of([&] { journal.activate(); }),
              "Failed to activate managed file mods/a.jar: Managed file path escapes "
              "synchronization root: mods/a.jar");
    EXPECT_EQ(read_text(outside / "a.jar"), "outside");
    EXPECT_EQ(on_disk()["status"], "rolled_back");
}

// Activation checks many entries below one folder; a link deeper down, or one entry whose
// folder escapes among many that do not, is still refused.
TEST_F(FileSyncJournalTest, RefusesALinkBelowAFolderThatOtherEntriesShare) {
    fs::path outside = home.root() / "outside";
    write_file(outside / "b.jar", "outside");
    fs::create_directories(root / "mods/pack");
    fs::create_directory_symlink(outside, root / "mods/pack/linked");
    FileSyncJournal journal = prepared({"mods/pack/a.jar", "mods/pack/linked/b.jar"});
    EXPECT_EQ(error_of([&] { journal.activate(); }),
              "Failed to activate managed file mods/pack/linked/b.jar: Managed file path escapes "
              "synchronization root: mods/pack/linked/b.jar");
    EXPECT_EQ(read_text(outside / "b.jar"), "outside");
    EXPECT_FALSE(fs::exists(root / "mods/pack/a.jar"));
}

// The stage folder is resolved once per transaction, but a folder inside it that turns into a
// link between two calls is seen on the next call.
TEST_F(FileSyncJournalTest, StagePathRefusesALinkSwappedInBetweenCalls) {
    fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    FileSyncJournal journal(root);
    const fs::path stage = journal.begin_transaction("test", {"mods/a.jar", "mods/b.jar"}, {});
    write_file(journal.stage_path("mods/a.jar"), "a");
    fs::remove_all(stage / "mods");
    fs::create_directory_symlink(outside, stage / "mods");
    EXPECT_EQ(error_of([&] { journal.stage_path("mods/b.jar"); }),
              "Managed file path escapes synchronization root: mods/b.jar");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(FileSyncJournalTest, FailedActivationRollsBackAndNamesTheEntry) {
    write_file(root / "a.txt", "old a");
    FileSyncJournal journal(root);
    journal.begin_transaction("op", {"a.txt", "b.txt"}, {});
    write_file(journal.stage_path("a.txt"), "new a");
    journal.mark_prepared();
    EXPECT_EQ(error_of([&] { journal.activate(); }),
              "Failed to activate managed file b.txt: Verified staged file is missing: b.txt");
    json after = on_disk();
    EXPECT_EQ(after["status"], "rolled_back");
    EXPECT_EQ(after["error"], "Verified staged file is missing: b.txt");
    EXPECT_TRUE(after.contains("failed_at"));
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "old a"}}));
    EXPECT_FALSE(work_folder_exists());
}

TEST_F(FileSyncJournalTest, NeverReplacesOrRemovesADirectory) {
    write_file(root / "a.txt", "old a");
    write_file(root / "saves/world/level.dat", "world");
    {
        // A replace whose destination is a directory is refused before anything moves.
        FileSyncJournal journal = prepared({"a.txt", "saves/world"});
        EXPECT_EQ(error_of([&] { journal.activate(); }),
                  "Failed to activate managed file saves/world: Managed file destination is a "
                  "directory: saves/world");
        for (const auto& entry : on_disk()["entries"]) EXPECT_EQ(entry["state"], "planned");
        EXPECT_EQ(on_disk()["status"], "rolled_back");
    }
    {
        // A delete entry that meets a directory leaves it, and so does its rollback.
        FileSyncJournal journal = prepared({"a.txt"}, {"saves/world"});
        journal.activate();
        EXPECT_EQ(on_disk()["entries"][1]["had_original"], false);
        journal.rollback();
        EXPECT_EQ(on_disk()["status"], "rolled_back");
    }
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "old a"}, {"saves/world/level.dat", "world"}}));
}

TEST_F(FileSyncJournalTest, RecoversByStatus) {
    write_file(root / "a.txt", "old a");
    {
        FileSyncJournal journal(root);
        journal.begin_transaction("op", {"a.txt"}, {});
        EXPECT_TRUE(journal.recover());  // staging: nothing moved yet
        EXPECT_EQ(on_disk()["status"], "recovered");
        EXPECT_TRUE(on_disk().contains("recovered_at"));
        EXPECT_FALSE(work_folder_exists());
        EXPECT_FALSE(journal.recover());
    }
    {
        FileSyncJournal journal = prepared({"a.txt"});
        journal.activate();
        EXPECT_TRUE(journal.needs_repair());
        EXPECT_TRUE(FileSyncJournal(root).recover());  // files_applied: rolled back
        EXPECT_EQ(on_disk()["status"], "rolled_back");
        EXPECT_TRUE(on_disk().contains("rolled_back_at"));
        EXPECT_FALSE(journal.needs_repair());
    }
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "old a"}}));
}

TEST_F(FileSyncJournalTest, ResumesAnInterruptedCommitOnlyWithItsKey) {
    write_file(root / "a.txt", "old a");
    FileSyncJournal journal = prepared({"a.txt"});
    json committing = on_disk();
    journal.activate();
    journal.mark_committing();
    committing = on_disk();
    auto set_key = [&](const json& key) {
        json copy = committing;
        copy["commit_key"] = key;
        write_file(journal.path(), copy.dump());
    };
    int resumed = 0;
    auto resume = [&] { ++resumed; };

    set_key("ns:a");
    EXPECT_EQ(error_of([&] { journal.recover(); }),
              "File synchronization commit was interrupted and requires the original operation "
              "to resume");
    const std::string mismatch =
        "Interrupted file synchronization commit does not match the requested operation";
    EXPECT_EQ(error_of([&] { journal.begin_transaction("op", {"b.txt"}, {}, resume, "ns:b"); }),
              mismatch);
    EXPECT_EQ(error_of([&] { journal.recover(resume); }), mismatch);
    set_key(nullptr);
    EXPECT_EQ(error_of([&] { journal.recover(resume, "ns:a"); }), mismatch);
    set_key("");
    EXPECT_EQ(error_of([&] { journal.recover(resume, ""); }), mismatch);
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(testing::list_names(root / ".zaruvavivediz-sync").size(), 1u)
        << "something was staged";

    set_key("ns:a");
    EXPECT_EQ(error_of([&] {
                  journal.recover([] { throw std::runtime_error("disk on fire"); }, "ns:a");
              }),
              "Could not recover file synchronization commit: disk on fire");
    EXPECT_EQ(on_disk()["status"], "committing");
    EXPECT_EQ(on_disk()["commit_recovery_error"], "disk on fire");
    EXPECT_TRUE(on_disk().contains("commit_recovery_failed_at"));

    journal.begin_transaction("op", {"b.txt"}, {}, resume, "ns:a");
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(on_disk()["status"], "staging");
    EXPECT_EQ(testing::list_names(root / ".zaruvavivediz-sync").size(), 1u);
    EXPECT_EQ(read_text(root / "a.txt"), "new a.txt");
}

TEST_F(FileSyncJournalTest, AFailedRollbackNeedsRepairAndALaterRecoveryFinishesIt) {
    write_file(root / "a.txt", "old a");
    write_file(root / "b.txt", "old b");
    FileSyncJournal journal = prepared({"a.txt", "b.txt", "c.txt"});
    journal.activate();
    // Something put a folder where a.txt was: its backup cannot be copied back for now.
    fs::remove(root / "a.txt");
    write_file(root / "a.txt" / "inside", "x");

    std::string text = error_of([&] { journal.rollback(); });
    EXPECT_THAT(text, ::testing::StartsWith("Could not roll back managed files: a.txt: "));
    json after = on_disk();
    EXPECT_EQ(after["status"], "repair_required");
    EXPECT_EQ(after["reason"], "rollback_failed");
    ASSERT_EQ(after["details"]["errors"].size(), 1u);
    EXPECT_THAT(after["details"]["errors"][0].get<std::string>(), ::testing::StartsWith("a.txt: "));
    EXPECT_TRUE(after.contains("marked_at"));
    EXPECT_EQ(after["entries"][0]["state"], "applied");
    EXPECT_EQ(after["entries"][1]["state"], "rolled_back");
    EXPECT_EQ(read_text(root / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(root / "c.txt"));
    EXPECT_TRUE(journal.needs_repair());

    // The repair marker does not overwrite a journal that still holds what rollback needs.
    EXPECT_FALSE(journal.mark_repair_required("crash", {{"version", "x"}}));
    EXPECT_EQ(on_disk()["status"], "repair_required");
    EXPECT_EQ(on_disk()["schema_version"], 2);

    fs::remove_all(root / "a.txt");
    EXPECT_TRUE(FileSyncJournal(root).recover());
    EXPECT_EQ(on_disk()["status"], "rolled_back");
    EXPECT_EQ(file_tree(root), (Tree{{"a.txt", "old a"}, {"b.txt", "old b"}}));
    EXPECT_FALSE(work_folder_exists());
}

TEST_F(FileSyncJournalTest, RollbackReportsMissingBackups) {
    write_file(root / "a.txt", "old a");
    FileSyncJournal journal = prepared({"a.txt"});
    journal.activate();
    json record = on_disk();
    fs::remove(root / ".zaruvavivediz-sync" / record["transaction_id"].get<std::string>() /
               "backup" / "a.txt");
    EXPECT_EQ(error_of([&] { journal.rollback(); }),
              "Could not roll back managed files: a.txt: required rollback backup is missing");

    // A crash between "backing_up" and the move when the file has gone since.
    record = on_disk();
    record["status"] = "applying";
    record["entries"][0]["state"] = "backing_up";
    write_file(journal.path(), record.dump());
    fs::remove(root / "a.txt");
    EXPECT_EQ(error_of([&] { journal.recover(); }),
              "Could not roll back managed files: a.txt: original file and rollback backup are "
              "both missing");
}

TEST_F(FileSyncJournalTest, RepairMarkerStaysUntilATransactionReplacesIt) {
    FileSyncJournal journal(root);
    EXPECT_FALSE(journal.needs_repair());
    EXPECT_TRUE(journal.mark_repair_required(""));
    json marker = on_disk();
    EXPECT_EQ(marker["schema_version"], 1);
    EXPECT_EQ(marker["status"], "repair_required");
    EXPECT_EQ(marker["reason"], "unknown");
    EXPECT_FALSE(marker.contains("details"));
    EXPECT_TRUE(journal.mark_repair_required(
        "out_of_memory", {{"diagnostic_path", "/logs/latest.log"}, {"version", "Pack"}}));
    marker = on_disk();
    EXPECT_EQ(marker["reason"], "out_of_memory");
    EXPECT_EQ(marker["details"],
              (json{{"diagnostic_path", "/logs/latest.log"}, {"version", "Pack"}}));

    EXPECT_TRUE(journal.needs_repair());
    EXPECT_TRUE(journal.recover());
    EXPECT_EQ(on_disk(), marker);
    EXPECT_EQ(error_of([&] { journal.rollback(); }),
              "Legacy file synchronization journal cannot be rolled back");
    journal.begin_transaction("op", {}, {});
    EXPECT_EQ(on_disk()["schema_version"], 2);
    journal.mark_prepared();
    journal.activate();
    journal.complete();
    EXPECT_FALSE(journal.needs_repair());
    // A finished transaction may be replaced by the marker.
    EXPECT_TRUE(journal.mark_repair_required("crash"));
    EXPECT_EQ(on_disk()["schema_version"], 1);
}

// Every write of a journal, however its entries changed, is the canonical sorted dump.
void record_canonical(const fs::path& journal) {
    std::string text = read_text(journal);
    EXPECT_EQ(text, dump_json(json::parse(text), json_formats::sync_journal));
}

TEST_F(FileSyncJournalTest, WritesTheCanonicalFormAtEveryStep) {
    write_file(root / "a.txt", "old a");
    write_file(root / "ü/ß.txt", "old");
    detail::set_journal_write_hook(&record_canonical);
    {
        FileSyncJournal journal =
            prepared({"a.txt", "naïve \"quoted\".txt", "x/y.txt"}, {"ü/ß.txt", "none.txt"});
        journal.activate();
        journal.rollback();
        FileSyncJournal again = prepared({"a.txt"});
        again.activate();
        again.mark_committing();
        again.complete();
    }
    detail::set_journal_write_hook(nullptr);
    EXPECT_EQ(read_text(root / "a.txt"), "new a.txt");
}

// Told from the start of the file alone: a completed transaction, whatever came before its
// entries (a commit record among them), and nothing else.
TEST_F(FileSyncJournalTest, ShowsACompletedTransactionFromTheStartOfItsFile) {
    FileSyncJournal journal(root);
    EXPECT_FALSE(journal.shows_completed()) << "no journal";
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) many.push_back("mods/m" + std::to_string(i) + ".jar");
    journal = prepared(many);
    EXPECT_FALSE(journal.shows_completed()) << "prepared";
    journal.activate();
    const json record = {{"path", "/games/a \"completed_at\": x"}, {"loader", "l"}};
    journal.mark_committing(&record);
    EXPECT_FALSE(journal.shows_completed()) << "committing";
    journal.complete();
    EXPECT_TRUE(journal.shows_completed());

    journal = prepared({"a.txt"});
    journal.rollback();
    EXPECT_FALSE(journal.shows_completed()) << "rolled back";
    journal.mark_repair_required("crash");
    EXPECT_FALSE(journal.shows_completed()) << "repair marker";
}

TEST_F(FileSyncJournalTest, TwoJournalFilesShareTheWorkFolder) {
    FileSyncJournal packs(root);
    FileSyncJournal content(root, std::string(MODRINTH_SYNC_JOURNAL_FILENAME));
    EXPECT_EQ(content.path(), root / ".zaruvavivediz-modrinth-sync.json");
    fs::path a = packs.begin_transaction("a", {}, {});
    fs::path b = content.begin_transaction("b", {}, {});
    EXPECT_EQ(a.parent_path().parent_path(), b.parent_path().parent_path());
    EXPECT_NE(a, b);
}

// What a process killed inside a write leaves: the journal's own temporary file, a rollback
// copy beside its destination, and transaction folders made before the first journal write.
TEST_F(FileSyncJournalTest, RecoveryRemovesWhatAKilledWriteLeft) {
    const std::string id(32, 'a');
    const fs::path work = root / ".zaruvavivediz-sync";
    write_file(root / "user.txt", "mine");
    fs::create_directories(work / id / "stage" / "mods");
    fs::create_directories(work / id / "backup");
    write_file(root / "..zaruvavivediz-sync.json.k3x9q0abzz.tmp", "{\"schema_ver");
    EXPECT_FALSE(FileSyncJournal(root).recover());
    EXPECT_FALSE(work_folder_exists());
    EXPECT_EQ(file_tree(root), (Tree{{"user.txt", "mine"}}));

    // After a finished transaction; a folder that holds a file may belong to the other journal.
    {
        FileSyncJournal journal = prepared({"a.txt"});
        journal.activate();
        journal.complete();
    }
    fs::create_directories(work / id / "stage");
    write_file(work / std::string(32, 'b') / "backup" / "x.jar", "kept");
    EXPECT_FALSE(FileSyncJournal(root).recover());
    EXPECT_EQ(testing::list_names(work), std::vector<std::string>{std::string(32, 'b')});
    fs::remove_all(work);

    // A rollback copy and a journal write killed half-way, next to names that only look alike.
    write_file(root / "a.txt", "old a");
    {
        FileSyncJournal journal = prepared({"a.txt", "mods/b.jar"});
        journal.activate();
    }
    write_file(root / ".a.txt.0123456789.tmp", "half");
    write_file(root / (".a.txt.rollback." + std::string(32, 'f') + ".tmp"), "half");
    write_file(root / "mods/.b.jar.abcdefghij.tmp", "half");
    write_file(root / "..zaruvavivediz-sync.json.abcdefghij.tmp", "{");
    write_file(root / ".a.txt.notes.tmp", "mine");
    write_file(root / ".c.txt.abcdefghij.tmp", "mine");
    EXPECT_TRUE(FileSyncJournal(root).recover());
    EXPECT_EQ(on_disk()["status"], "rolled_back");
    EXPECT_EQ(file_tree(root), (Tree{{".a.txt.notes.tmp", "mine"},
                                     {".c.txt.abcdefghij.tmp", "mine"},
                                     {"a.txt", "old a"},
                                     {"user.txt", "mine"}}));
}

TEST_F(FileSyncJournalTest, CleansStaleTemporaryDownloadsInsideTheRootOnly) {
    fs::path outside = home.root() / "outside";
    write_file(outside / "victim.tmp", "keep");
    write_file(root / "mods/a.jar.tmp", "x");
    write_file(root / "mods/deep/b.tmp", "x");
    write_file(root / "mods/keep.jar", "x");
    write_file(root / "other/c.tmp", "x");
    fs::create_symlink(outside / "victim.tmp", root / "mods/link.tmp");
    fs::create_directory_symlink(outside, root / "escape");

    FileSyncJournal journal(root);
    EXPECT_EQ(journal.cleanup_temporary_downloads(
                  {"mods", "missing", outside, "../outside", "escape", root / "nowhere"}),
              2u);
    EXPECT_EQ(file_tree(root), (Tree{{"escape", "-> " + outside.string()},
                                     {"mods/keep.jar", "x"},
                                     {"mods/link.tmp", "-> " + (outside / "victim.tmp").string()},
                                     {"other/c.tmp", "x"}}));
    EXPECT_EQ(read_text(outside / "victim.tmp"), "keep");
}

}  // namespace
}  // namespace zv
