/*
 * Checks how the content installer turns a service's answers into a plan and carries that plan out
 * on a real directory tree. The first tests cover the plain rules for paths, globs and player
 * folders. The planning tests serve a file list or manifest from a local fake service, put files
 * in a temporary game directory and compare the managed folders, downloads and stale paths that
 * prepare returns. The apply and first install tests run real downloads and compare the whole tree
 * afterwards. Answers have to be served before the call that reads them.
 */
#include "launcher/application/packs/didezuvivo_content.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/application/packs/didezuvivo_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::MakerPackWorld;
using testing::write_file;

// Keeps the plan's order, so a comparison with a vector also checks the sequence of downloads and
// notices a task listed twice.
std::vector<std::string> task_ids(const DidezUvivoContentPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& task : plan.download_tasks) ids.push_back(task.task_id);
    return ids;
}

std::set<std::string> stale_set(const DidezUvivoContentPlan& plan) {
    return {plan.stale_paths.begin(), plan.stale_paths.end()};
}

// Normalising trims blanks, turns backslashes into slashes and drops empty and "." segments, so
// the second value becomes mods/sub/a.jar. Values that climb out with ".." or name a drive are
// refused with a warning, while values that are empty, null or come down to nothing give no path
// and no warning. Two dots inside a name, as in a..b, are ordinary characters.
TEST(DidezUvivoPaths, ServicePathsAreNormalisedOrRefused) {
    struct Case {
        Json value;
        std::optional<std::string> safe;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"mods/a.jar", "mods/a.jar", false},
        {"  \\mods\\\\sub\\.\\a.jar  ", "mods/sub/a.jar", false},
        {"//config/", "config", false},
        {"./.", std::nullopt, false},
        {"", std::nullopt, false},
        {Json(), std::nullopt, false},
        {"../x.jar", std::nullopt, true},
        {"mods/../../x.jar", std::nullopt, true},
        {"C:/x.jar", std::nullopt, true},
        {"a..b/c", "a..b/c", false},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        EXPECT_EQ(didezuvivo_safe_path(c.value), c.safe) << c.value.dump();
        EXPECT_EQ(log.text().find("Skipping unsafe DidezUvivo path from API") != std::string::npos,
                  c.warned)
            << c.value.dump();
    }
}

// The bracket rules are the least obvious part. A ] directly after the opening bracket or after !
// is a member of the set, so []a]x accepts "]x" and [!]]x accepts "ax". A bracket that is not
// closed is plain text: [a matches "[a", and [] does not match "]" because its ] is taken as a
// member and the set stays open. A hyphen at the end of a set stands for itself.
TEST(DidezUvivoPreserveRules, GlobsAreAnchoredOnTheRightAndCaseCounts) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const std::vector<Case> segments = {
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.TXT", false},
        {"*", "", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},
        {"[!ab]x", "cx", true},
        {"**.cfg", "a.cfg", true},
        {"[a", "[a", true},
        {"x*y*z", "xAyBz", true},
        {"x*y*z", "xAyB", false},
        {"[]a]x", "]x", true},
        {"[!]]x", "ax", true},
        {"[a-c]", "b", true},
        {"[a-]", "-", true},
        {"[!a-c]", "d", true},
        {"*[!.]", "a.", false},
        {"a*[b", "a[b", true},
        {"*?*?", "a", false},
        {"*?*?", "ab", true},
        {"[]", "]", false},
        {"[!]", "!", false},
        {"a[]b]c", "a]c", true},
        {"?*", "", false},
        {"*a*a*a*b", "aaaaaaaaaaab", true},
    };
    for (const Case& c : segments)
        EXPECT_EQ(match_segment(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    // Repeated wildcards against a long name that almost matches: answered without trying
    // every split of the name (that took seconds at 8 repeats and grew twentyfold per two).
    std::string many;
    for (int i = 0; i < 40; ++i) many += "*?";
    const std::string name(44, 'a');
    // The pattern asks for at least 40 characters and then a b. The name has 44 characters but no
    // b, so each way of sharing them out fails.
    EXPECT_FALSE(match_segment(many + "b", name));
    EXPECT_TRUE(match_segment(many.substr(0, 20) + "a", name));

    // Four of the eight entries become rules. The type is trimmed and compared without case, so "
    // GLOB " counts. The disabled entry, the glob that climbs out of the root, the unknown type
    // and the plain string are dropped without spoiling the rest of the list.
    auto rules = parse_preserve_rules(Json::parse(R"([
        {"type": "glob", "path": "config/*.json"},
        {"type": " GLOB ", "path": "*.txt"},
        {"type": "file", "path": "mods/keep.jar"},
        {"type": "directory", "path": "shaderpacks/mine"},
        {"type": "glob", "path": "*.cfg", "enabled": "no"},
        {"type": "glob", "path": "../*.md"},
        {"type": "regex", "path": ".*"},
        "not a rule"
    ])"));
    ASSERT_EQ(rules.size(), 4u);
    // A glob is compared with as many trailing segments as it has. The config rule has two, so
    // x/config/a.json matches on its last two, while config/sub/a.json ends in sub/a.json and does
    // not. A directory rule covers what lies below it by whole segments, so shaderpacks/mineral is
    // not part of shaderpacks/mine. README.md and config/a.cfg stay unprotected because their
    // rules were dropped in parsing.
    const std::vector<std::pair<const char*, bool>> paths = {
        {"config/a.json", true},
        {"x/config/a.json", true},
        {"config/sub/a.json", false},
        {"deep/down/notes.txt", true},
        {"mods/keep.jar", true},
        {"mods/keep.jar.old", false},
        {"shaderpacks/mine/a/b.zip", true},
        {"shaderpacks/mineral/b.zip", false},
        {"config/a.cfg", false},
        {"README.md", false},
    };
    for (const auto& [path, preserved] : paths)
        EXPECT_EQ(is_preserved(rules, path), preserved) << path;
    EXPECT_TRUE(parse_preserve_rules(Json("*.txt")).empty());
}

// Spelling has to be exact here, so Saves is an ordinary folder, unlike in the duplicate check
// further down, which ignores case. Under backups the worlds folder is the player's, but a file
// beside it is not.
TEST(DidezUvivoPlayerFolders, ArePlayerPathsOnLinuxByExactName) {
    for (const char* path : {"saves", "saves/w/level.dat", "screenshots/a.png", "logs/latest.log",
                             "crash-reports/c.txt", "mods/.backups/a.jar", "backups/worlds/w.zip",
                             ".zaruvavivediz-sync.json", "config/.zaruvavivediz-note"})
        EXPECT_TRUE(is_player_path(path)) << path;
    for (const char* path : {"mods/a.jar", "Saves/x", "backups/other.zip", "config/saves.txt"})
        EXPECT_FALSE(is_player_path(path)) << path;
}

// One planning case: the service's answers, what lies in the game directory, what the plan
// manages, downloads and deletes.
struct PlanCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores, as GoogleTest demands.
    const char* name;
    Json list;  // file entries; each {"place", "body", extra...} is served
    std::optional<Json> manifest;
    // Written with a text of their own, so a local file that is also listed differs from the
    // served bytes and counts as changed.
    std::vector<std::string> local;
    std::set<std::string> directories;
    std::vector<std::string> tasks;
    std::set<std::string> stale;
};

// Holds nothing, since each case builds its world in the test body. The instances run under the
// suite name Cases/DidezUvivoPlanning, so the plain tests named DidezUvivoPlanning below form a
// separate suite.
class DidezUvivoPlanning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DidezUvivoPlanning, ModesAndScopesDecideWhatIsManaged) {
    const PlanCase& c = GetParam();
    MakerPackWorld world;
    world.serve_pack();
    // Expands the shorthand into a full service entry. The members left after place and body are
    // taken out are laid over what world.file computes, so an empty download_url in a case
    // replaces the real address and leaves an entry that cannot be downloaded, such as the config
    // folder.
    auto served = [&](const Json& items) {
        Json out = Json::array();
        for (const Json& item : items) {
            Json extra = item;
            extra.erase("place");
            extra.erase("body");
            out.push_back(world.file(item["place"].get<std::string>(),
                                     item.value("body", std::string("x")), extra));
        }
        return out;
    };
    if (c.manifest) {
        Json manifest = *c.manifest;
        manifest["files"] = served(manifest.value("files", Json::array()));
        world.serve_manifest(manifest);
    }
    world.serve_files(served(c.list));
    for (const auto& path : c.local) write_file(world.root / path, "local " + path);

    auto plan = world.content.prepare(world.root, "pack-id");
    ASSERT_TRUE(plan.api_available);
    EXPECT_EQ(plan.managed_directories, c.directories);
    EXPECT_EQ(task_ids(plan), c.tasks);
    EXPECT_EQ(stale_set(plan), c.stale);
    // Task ids are relative while destinations start at the resolved root, so root is resolved
    // before joining. fs::canonical throws on a missing path, which means root has to exist by
    // now, even in the case that writes no local file.
    for (const auto& task : plan.download_tasks)
        EXPECT_EQ(task.destination, fs::canonical(world.root) / task.task_id);
}

// The two force metadata cases differ in their locks. With a.txt locked and b.txt not, config is
// not managed and config/extra.txt stays; with both locked, config is managed and the file is
// stale. mods is managed in the first case without a lock. In the scopes case "../out" is refused,
// so unsafe/five.txt gives neither a folder nor a task. In the player folders case mods is
// managed, yet mods/.backups/old.jar is spared while mods/stray.jar goes, and backups loses
// old.zip but keeps worlds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DidezUvivoPlanning,
    ::testing::Values(PlanCase{"ModsOnlyManagesTheModsFolderInAnyCase",
                               Json::parse(R"([{"place": "mods/a.jar"}, {"place": "MODS/b.jar"},
                                 {"place": "config/c.txt"}])"),
                               std::nullopt,
                               {"config/old.txt", "mods/stray.jar"},
                               {},
                               {"mods/a.jar", "MODS/b.jar"},
                               {}},
                      PlanCase{"ADirectoryEntryMakesItsFolderManagedAndListedFilesStale",
                               Json::parse(R"([{"place": "mods/a.jar"}, {"place": "config/c.txt"},
                                 {"place": "config", "type": "dir", "download_url": ""}])"),
                               std::nullopt,
                               {"config/c.txt", "config/d.txt"},
                               {"config"},
                               {"mods/a.jar"},
                               {"config/c.txt", "config/d.txt"}},
                      PlanCase{"ForceMetadataManagesLockedFoldersAndModsWithoutLocks",
                               Json::parse(R"([
                     {"place": "config/a.txt", "force_update": true, "force_update_locked": 1},
                     {"place": "config/b.txt", "force_update": "yes"},
                     {"place": "mods/x.jar", "forceUpdate": "true"},
                     {"place": "options.txt"}])"),
                               std::nullopt,
                               {"config/extra.txt", "mods/stray.jar", "mods/sub/old.jar"},
                               {"mods"},
                               {"config/a.txt", "config/b.txt", "mods/x.jar"},
                               {"mods/stray.jar", "mods/sub/old.jar"}},
                      PlanCase{"ForceMetadataLockedFolderIsManaged",
                               Json::parse(R"([
                     {"place": "config/a.txt", "force_update": true, "forceUpdateLocked": "on"},
                     {"place": "config/b.txt", "force_update": true, "force_update_locked": true},
                     {"place": "kubejs/s.js", "sync_root": "kubejs"}])"),
                               std::nullopt,
                               {"config/extra.txt", "kubejs/old.js"},
                               {"config", "kubejs"},
                               {"config/a.txt", "config/b.txt", "kubejs/s.js"},
                               {"config/extra.txt", "kubejs/old.js"}},
                      PlanCase{"ExplicitScopesOfEachKind",
                               Json::parse(R"([
                     {"place": "a/one.txt", "force_update_scope": "scoped"},
                     {"place": "b/two.txt", "force_update_directory": "dirs/b"},
                     {"place": "c/three.txt", "path": "c", "force_update_folder": true},
                     {"place": "d/four.txt", "sync_scope": " Directory "},
                     {"place": "unsafe/five.txt", "syncRoot": "../out"},
                     {"place": "e/", "force_update": true, "download_url": ""}])"),
                               std::nullopt,
                               {},
                               {"c", "d", "dirs/b", "e", "scoped"},
                               {"c/three.txt", "d/four.txt"},
                               {}},
                      PlanCase{"ManifestOwnsItsDirectoriesAndEveryListedFile",
                               Json::parse(R"([])"),
                               Json::parse(R"({
                     "files": [{"place": "config/a.json"}, {"place": "options.txt"}],
                     "directories": [{"path": "config"}, {"path": "shaders", "sync_scope": "file"},
                                     {"path": "resourcepacks", "sync_scope": "DIRECTORY"}],
                     "preserve_rules": [{"type": "glob", "path": "*.txt"}]})"),
                               {"config/a.json", "config/old.json", "config/notes.txt",
                                "shaders/s.zip", "resourcepacks/r.zip"},
                               {"config", "resourcepacks"},
                               {"config/a.json", "options.txt"},
                               {"config/old.json", "resourcepacks/r.zip"}},
                      PlanCase{"ThePlayersFoldersAreNeverManaged",
                               Json::parse(R"([])"),
                               Json::parse(R"({
                     "files": [{"place": "saves/pack-world/level.dat"}],
                     "directories": [{"path": "saves"}, {"path": "logs"}, {"path": "mods"},
                                     {"path": "screenshots/x"}, {"path": "backups"}]})"),
                               {"saves/mine/level.dat", "logs/latest.log", "mods/.backups/old.jar",
                                "mods/stray.jar", "backups/worlds/w.zip", "backups/old.zip",
                                "screenshots/x/a.png", "mods/.zaruvavivediz-note"},
                               {"backups", "mods"},
                               {},
                               {"mods/stray.jar", "backups/old.zip"}},
                      PlanCase{"ThePlayersFilesAreNeverDownloadTargets",
                               Json::parse(R"([])"),
                               Json::parse(R"({
                     "files": [{"place": "saves/World/level.dat"}, {"place": "screenshots/a.png"},
                               {"place": "config/ok.txt"}]})"),
                               {"saves/World/level.dat", "screenshots/a.png"},
                               {},
                               {"config/ok.txt"},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// a.jar matches and is left out, b.jar has the right size and is caught by its digest alone, and
// c.jar is missing. The full plan lists all three, a.jar included.
TEST(DidezUvivoPlanning, PresentFilesAreCheckedBySizeAndDigestUnlessThePlanIsFull) {
    MakerPackWorld world;
    world.serve_pack();
    world.serve_files(
        Json::array({world.file("mods/a.jar", "alpha"), world.file("mods/b.jar", "bravo"),
                     world.file("mods/c.jar", "charlie")}));
    write_file(world.root / "mods/a.jar", "alpha");
    write_file(world.root / "mods/b.jar", "bravO");  // same size, one byte changed
    {
        testing::LogCapture log;
        auto plan = world.content.prepare(world.root, "pack-id");
        EXPECT_EQ(task_ids(plan), (std::vector<std::string>{"mods/b.jar", "mods/c.jar"}));
        EXPECT_EQ(log.text().find("Forcing DidezUvivo managed file repair sync"),
                  std::string::npos);
    }
    testing::LogCapture log;
    auto full = world.content.prepare(world.root, "pack-id", nullptr, true);
    EXPECT_EQ(task_ids(full).size(), 3u);
    EXPECT_NE(log.text().find("Forcing DidezUvivo managed file repair sync for version pack-id"),
              std::string::npos);
}

// The rules argument is a pointer, which tells absent from empty: with none given the manifest's
// glob protects notes.txt, and with an empty array nothing does, so the same file turns stale.
TEST(DidezUvivoPlanning, GivenRulesReplaceTheManifestsAndAnEmptyListProtectsNothing) {
    MakerPackWorld world;
    world.serve_pack();
    world.serve_manifest(Json::parse(R"({"files": [], "directories": [{"path": "config"}],
                                         "preserve_rules": [{"type": "glob", "path": "*.txt"}]})"));
    write_file(world.root / "config/notes.txt", "mine");
    EXPECT_TRUE(world.content.prepare(world.root, "pack-id").stale_paths.empty());
    Json none = Json::array();
    EXPECT_EQ(world.content.prepare(world.root, "pack-id", &none).stale_paths,
              std::vector<std::string>{"config/notes.txt"});
}

TEST(DidezUvivoPlanning, UnsafeAndDuplicateDestinations) {
    MakerPackWorld world;
    world.serve_pack();
    fs::path outside = world.home.root() / "outside";
    fs::create_directories(outside);
    fs::create_directories(world.root / "mods");
    // As text mods/link/x.jar looks like an ordinary path; resolving the link shows that it ends
    // outside root. The two refusals below therefore have different messages, one for a
    // destination and one for a path.
    fs::create_symlink(outside, world.root / "mods/link");
    world.serve_files(Json::array({world.file("mods/link/x.jar", "x"), world.file("../up.jar", "u"),
                                   world.file("mods/ok.jar", "o")}));
    {
        testing::LogCapture log;
        auto plan = world.content.prepare(world.root, "pack-id");
        EXPECT_EQ(task_ids(plan), std::vector<std::string>{"mods/ok.jar"});
        EXPECT_NE(
            log.text().find("Skipping unsafe DidezUvivo destination from API: mods/link/x.jar"),
            std::string::npos);
        EXPECT_NE(log.text().find("Skipping unsafe DidezUvivo path from API: ../up.jar"),
                  std::string::npos);
    }
    // Moves the fake clock on so that the cached file list expires; otherwise the second prepare
    // could still see the first list.
    world.later();
    // The names differ in case only, which Linux keeps apart, yet the plan treats them as one
    // destination and rejects the whole synchronization before anything on disk changes.
    world.serve_files(Json::array({world.file("mods/A.jar", "a"), world.file("mods/a.jar", "b")}));
    auto before = testing::file_tree(world.root);
    try {
        world.content.prepare(world.root, "pack-id");
        ADD_FAILURE() << "duplicates were accepted";
    } catch (const DidezUvivoContentError& e) {
        EXPECT_STREQ(e.what(), "DidezUvivo synchronization contains duplicate destinations");
    }
    EXPECT_EQ(testing::file_tree(world.root), before);
}

// The pack itself is known, but neither its file list nor its manifest has an answer. prepare
// reports this through api_available instead of throwing, and a plan without changes means that
// missing data deletes nothing.
TEST(DidezUvivoPlanning, WithoutManifestOrFileListThereIsNoServiceData) {
    MakerPackWorld world;
    world.serve_pack();
    testing::LogCapture log;
    auto plan = world.content.prepare(world.root, "pack-id");
    EXPECT_FALSE(plan.api_available);
    EXPECT_FALSE(plan.has_changes());
    EXPECT_NE(log.text().find("API files for version pack-id could not be retrieved"),
              std::string::npos);
}

TEST(DidezUvivoApply, ReplacesRemovesStaleFilesAndEmptyFoldersThenCommits) {
    MakerPackWorld world;
    world.serve_pack();
    Json manifest = {{"files", Json::array({world.file("config/new.json", "{}"),
                                            world.file("options.txt", "fov:1")})},
                     {"directories", Json::parse(R"([{"path": "config"}])")}};
    world.serve_manifest(manifest);
    write_file(world.root / "config/old/deep/gone.json", "old");
    write_file(world.root / "config/x.part.tmp", "partial");
    write_file(world.root / "saves/w/level.dat", "world");
    // No stale path names these folders, because they hold no files. apply has to find and remove
    // them by itself.
    fs::create_directories(world.root / "config/empty/inner");

    auto plan = world.content.prepare(world.root, "pack-id");
    EXPECT_EQ(stale_set(plan),
              (std::set<std::string>{"config/old/deep/gone.json", "config/x.part.tmp"}));
    testing::LogCapture log;
    int commits = 0;
    std::vector<int> progress;
    world.content.apply(
        plan, "pack-id", [&](int done, int, const std::string&) { progress.push_back(done); },
        [&] {
            ++commits;
            // During the callback the journal already says committing. A stop at this point can
            // thus be told from one in an earlier phase, which is the status
            // commit_recovery_pending looks for.
            EXPECT_EQ(FileSyncJournal(world.root).read()->at("status"), "committing");
        },
        "didezuvivo-profile:test");
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_EQ(
        testing::file_tree(world.root),
        (std::map<std::string, std::string>{
            {"config/new.json", "{}"}, {"options.txt", "fov:1"}, {"saves/w/level.dat", "world"}}));
    EXPECT_TRUE(fs::is_directory(world.root / "config"));
    EXPECT_FALSE(fs::exists(world.root / "config/empty"));
    const std::string text = log.text();
    // x.part.tmp is counted as a temporary download, which is why the first line says 1 although
    // two paths were stale.
    for (const char* line : {"Removed 1 stale temporary DidezUvivo download files",
                             "Downloading 2 managed files into verified staging",
                             "Download results: 2 success, 0 failed, 0 skipped",
                             "Managed files synchronization complete for version: pack-id"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// One good and one bad download together show that replacement waits for the whole batch: the new
// good.jar arrives intact, yet the old one must stay.
TEST(DidezUvivoApply, AFailedDownloadLeavesEveryFileAndNeverCommits) {
    MakerPackWorld world;
    world.serve_pack();
    Json good = world.file("mods/good.jar", "good");
    Json bad = world.file("mods/bad.jar", "bad");
    // The address works and the bytes arrive, but they do not have this digest, so the failure
    // comes from verification and not from the transfer.
    bad["sha256"] = std::string(64, '0');
    world.serve_files(Json::array({good, bad}));
    write_file(world.root / "mods/good.jar", "old good");
    write_file(world.root / "mods/stray.jar", "stray");
    auto before = testing::file_tree(world.root);

    auto plan = world.content.prepare(world.root, "pack-id");
    // Mods-only lists have no managed folder, so nothing is stale; make one.
    plan.managed_directories.insert("mods");
    // Gives apply something to delete, so the final tree comparison also shows that a failed batch
    // removes no stale file.
    plan.stale_paths.push_back("mods/stray.jar");
    bool committed = false;
    try {
        world.content.apply(
            plan, "pack-id", {}, [&] { committed = true; }, "didezuvivo-profile:t");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to synchronize DidezUvivo files: bad.jar", 0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(testing::file_tree(world.root), before);
    EXPECT_FALSE(FileSyncJournal(world.root).needs_repair());
}

// The entry without a download address is skipped and not counted, so three entries give a total
// of 2 and two messages.
TEST(DidezUvivoFirstInstall, DownloadsEveryFileOrNothing) {
    MakerPackWorld world;
    Json list = Json::array({world.file("mods/a.jar", "a"), world.file("config/c.txt", "c"),
                             Json{{"relative_path", "notes/readme.txt"}}});
    std::vector<std::string> messages;
    world.content.download_pack_files(world.root, list, [&](int, int total, const std::string& m) {
        EXPECT_EQ(total, 2);
        messages.push_back(m);
    });
    EXPECT_EQ(testing::file_tree(world.root),
              (std::map<std::string, std::string>{{"config/c.txt", "c"}, {"mods/a.jar", "a"}}));
    EXPECT_EQ(messages.size(), 2u);

    testing::TempHome other;
    fs::path empty_root = other.root() / "game";
    {
        testing::LogCapture log;
        world.content.download_pack_files(empty_root, Json::array({Json{{"name", "x"}}}));
        EXPECT_NE(log.text().find("No downloadable files returned for DidezUvivo pack install"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(empty_root / SYNC_JOURNAL_FILENAME));
    }
    Json broken = world.file("mods/b.jar", "b");
    // The size may come as text with blanks around it. It reads as 99 while the body has one byte,
    // and since the digest is right, the size alone makes this file fail.
    broken["size"] = "  99 ";
    try {
        world.content.download_pack_files(empty_root,
                                          Json::array({world.file("mods/ok.jar", "ok"), broken}));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Failed to download 1 files for DidezUvivo pack: ", 0), 0u)
            << e.what();
    }
    // ok.jar has nothing wrong with it but is not left behind either, so a failed first install
    // leaves no partial pack.
    EXPECT_TRUE(testing::file_tree(empty_root).empty());
}

// The status is trimmed and compared without case, so " Committing " counts. Without a journal
// there is nothing to do and recover returns false. A journal that cannot be parsed is not taken
// for a pending commit, and asking about it does not throw.
TEST(DidezUvivoJournal, CommitRecoveryIsPendingOnlyForACommittingJournal) {
    MakerPackWorld world;
    fs::create_directories(world.root);
    EXPECT_FALSE(world.content.commit_recovery_pending(world.root));
    EXPECT_FALSE(world.content.needs_recovery(world.root));
    EXPECT_FALSE(world.content.recover(world.root));
    write_file(world.root / SYNC_JOURNAL_FILENAME, R"({"status": " Committing "})");
    EXPECT_TRUE(world.content.commit_recovery_pending(world.root));
    write_file(world.root / SYNC_JOURNAL_FILENAME, "not json");
    EXPECT_FALSE(world.content.commit_recovery_pending(world.root));
}

}  // namespace
}  // namespace zv
