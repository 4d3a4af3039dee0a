/*
 * Checks a service that lists, toggles, backs up and deletes the mods, resource packs and shader
 * packs of a game build, and that records which project a downloaded file came from. The fixture
 * gives a test its own temporary home with a build under games/b; the tests lay real files there,
 * call the service and compare the returned items and the bytes on disk. Items from a scan feed
 * the later toggle, delete and provenance calls, so a test scans again once the disk has changed.
 * A mod's on/off state lives in its file name, while a pack's comes from options.txt or
 * config/iris.properties.
 */
#include "launcher/application/content/version_content_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/error.h"
#include "launcher/domain/version.h"
#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::error_of;
using testing::read_text;
using testing::write_file;
using testing::write_zip;
using Items = VersionContentService::Items;

// An empty name leaves the key out of the descriptor altogether, which is how the mod scan test
// gets a jar that is readable but has no name.
std::string fabric_json(const std::string& id, const std::string& name) {
    json descriptor{{"id", id}, {"version", "1.0"}, {"description", "d"}};
    if (!name.empty()) descriptor["name"] = name;
    return descriptor.dump();
}

// Keeps the order of the items, so a comparison with ElementsAre checks the sorting as well as the
// content. Each item must hold a string under filename.
std::vector<std::string> filenames(const Items& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["filename"]);
    return out;
}

// Builds the paths without creating anything on disk: the game folder must still be missing when a
// test starts, since the first test relies on that. The build's path games/b is relative, so it
// resolves under the game folder and dir names the same place.
class VersionContentTest : public ::testing::Test {
protected:
    VersionContentTest()
        : game(fs::path(home.root() / "minecraft")),
          service(GameDirectory::resolve(game)),
          build(Version::create("b", {{"path", "games/b"}, {"client", "fabric"}})),
          dir(game / "games" / "b") {}

    // Writes a zip whose single entry is the Fabric descriptor and returns its path, so the call
    // can stand inside another one. Without a name the descriptor carries only id, version and
    // description.
    fs::path jar(const fs::path& path, const std::string& id, const std::string& name = "") {
        write_zip(path, {{"fabric.mod.json", fabric_json(id, name)}});
        return path;
    }
    // The hash is taken as given and never compared with the file here, so a test can pass the
    // true digest, a wrong one or none at all.
    static ModrinthContentRecord record(const fs::path& file, const std::string& sha512) {
        ModrinthContentRecord r;
        r.content_key = "mods";
        r.file_path = file;
        r.project = {{"project_id", "P1"}, {"slug", "sodium"}, {"title", "Содій"}};
        r.version = {{"id", "V1"}, {"version_number", "0.5"}};
        r.install_file.filename = file.filename().string();
        r.install_file.hash_algorithm = "sha512";
        r.install_file.file_hash = sha512;
        return r;
    }

    // Stands first because members are initialised in the order they are declared: game is built
    // from home.root(), and service and dir are built from game. It is also destroyed last, after
    // whatever uses the folder.
    testing::TempHome home;
    fs::path game;
    VersionContentService service;
    std::shared_ptr<Version> build;
    fs::path dir;
};

TEST_F(VersionContentTest, BuildWithoutDirectoryHasNoContent) {
    // An empty path means the build has no folder at all, so the getters return nothing instead of
    // falling back to the game folder.
    auto empty = Version::create("e", {{"path", ""}});
    EXPECT_FALSE(service.get_version_directory(*empty));
    EXPECT_FALSE(service.get_mods_directory(*empty));
    EXPECT_FALSE(service.get_resourcepacks_directory(*empty));
    EXPECT_FALSE(service.get_shaderpacks_directory(*empty));
    EXPECT_FALSE(service.get_backup_directory(std::nullopt));
    EXPECT_TRUE(service.scan_installed_mods(std::nullopt).empty());
    EXPECT_TRUE(service.scan_installed_resourcepacks(std::nullopt).empty());
    EXPECT_FALSE(service.has_iris_mod(std::nullopt));
    EXPECT_FALSE(service.write_modrinth_content_batch(*empty, {}));
    // The getters can create folders, as the absolute path below shows, so this checks that none
    // of the calls above left one behind for a build without a path.
    EXPECT_FALSE(fs::exists(game));

    EXPECT_EQ(service.get_version_directory(*build), game / "games/b");
    // An absolute path is used as it stands, while games/b above was joined to the game folder.
    // Asking for the mods folder also creates it.
    auto absolute = Version::create("a", {{"path", (home.root() / "elsewhere").string()}});
    EXPECT_EQ(service.get_mods_directory(*absolute), home.root() / "elsewhere" / "mods");
    EXPECT_TRUE(fs::is_directory(home.root() / "elsewhere" / "mods"));
}

// The client name is matched without regard to case, as both spellings of Minecraft show. A name
// the launcher does not know, such as my-didezuvivo, counts as able to take mods, while no client
// at all does not.
TEST(VersionContentRules, ModsSupportFollowsTheClient) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"Minecraft", false}, {"minecraft", false}, {"CurseForge", true},    {"NeoForge", true},
        {"Quilt", true},      {"Modrinth", false},  {"my-didezuvivo", true}, {std::nullopt, false},
    };
    for (const auto& [client, supported] : cases) {
        auto build = Version::create("x");
        build->set_client(client);
        // Set after the client so that the loader is empty in every case and the client name is
        // the only thing that varies.
        build->set_loader(std::nullopt);
        EXPECT_EQ(VersionContentService::mods_supported(*build), supported)
            << client.value_or("none");
    }
}

// Sorting ignores case and falls back to the file name only where an item has no name key. The
// keys here are "", "beta", "broken.jar" and "zeta", giving nameless.jar, b.jar, broken.jar,
// a.jar. In plain byte order "Zeta" would come before "broken.jar".
TEST_F(VersionContentTest, ModScanHidesDisabledTwinsAndSortsByName) {
    testing::LogCapture log;
    const fs::path mods = *service.get_mods_directory(*build);
    jar(mods / "a.jar", "alpha", "Zeta");
    // Shares the listed name a.jar with the enabled file next to it, so it is left out of the
    // list; b.jar.disabled has no such twin and is shown.
    jar(mods / "a.jar.disabled", "alpha-old", "Old");
    jar(mods / "b.jar.disabled", "beta", "Beta");
    jar(mods / "nameless.jar", "nameless");
    write_file(mods / "broken.jar", "not a zip");
    write_file(mods / "notes.txt", "x");
    // A folder is not a mod even when its name ends in .jar.
    fs::create_directories(mods / "folder.jar");

    Items items = service.scan_installed_mods(mods);
    EXPECT_THAT(filenames(items), ElementsAre("nameless.jar", "b.jar", "broken.jar", "a.jar"));
    // A readable descriptor without a name gives an empty string, whereas the unreadable
    // broken.jar has no name key at all. That difference decides where the two are sorted.
    EXPECT_EQ(items[0]["name"], "");
    EXPECT_EQ(items[1]["enabled"], false);
    // The filename drops the .disabled ending but the path keeps it, so later calls can act on the
    // real file while showing one stable name.
    EXPECT_EQ(items[1]["path"], (mods / "b.jar.disabled").string());
    EXPECT_EQ(items[1]["id"], "beta");
    EXPECT_FALSE(items[2].contains("name"));
    EXPECT_EQ(items[3]["enabled"], true);
    EXPECT_EQ(items[3]["version"], "1.0");
    EXPECT_EQ(items[3]["size"], fs::file_size(mods / "a.jar"));
    EXPECT_THAT(log.text(),
                ::testing::HasSubstr("Failed to read mod metadata from broken.jar: corrupt_jar"));
}

// Switching a mod on or off is a rename between x.jar and x.jar.disabled. When two different files
// hold both names the toggle must fail with EEXIST, because a plain rename would silently
// overwrite the twin.
TEST_F(VersionContentTest, ToggleNeverReplacesADisabledTwin) {
    const fs::path mods = *service.get_mods_directory(*build);
    write_file(mods / "x.jar", "enabled bytes");
    write_file(mods / "x.jar.disabled", "twin bytes");
    Items items = service.scan_installed_mods(mods);
    // The twin is hidden by the scan, so the one item left is the enabled x.jar and its target
    // name is already taken.
    ASSERT_EQ(items.size(), 1u);
    // Caught by hand instead of with EXPECT_THROW because the error code matters too, not just the
    // type.
    try {
        service.toggle_mod(items[0]);
        FAIL() << "the toggle replaced the twin";
    } catch (const OsError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(read_text(mods / "x.jar"), "enabled bytes");
    EXPECT_EQ(read_text(mods / "x.jar.disabled"), "twin bytes");

    write_file(mods / "y.jar.disabled", "y");
    // The toggle needs only filename, path and enabled, so an item can be built without a scan. It
    // returns the new state: true once y.jar.disabled has become y.jar, false on the way back.
    json disabled{
        {"filename", "y.jar"}, {"path", (mods / "y.jar.disabled").string()}, {"enabled", false}};
    EXPECT_TRUE(service.toggle_mod(disabled));
    EXPECT_EQ(read_text(mods / "y.jar"), "y");
    json enabled{{"filename", "y.jar"}, {"path", (mods / "y.jar").string()}, {"enabled", true}};
    EXPECT_FALSE(service.toggle_mod(enabled));
    EXPECT_TRUE(fs::exists(mods / "y.jar.disabled"));
}

// A rename by link and unlink cut short between the two leaves one file under both names;
// the next toggle, either way, finishes the move instead of failing for ever.
TEST_F(VersionContentTest, AToggleFinishesAMoveThatStoppedBetweenLinkAndUnlink) {
    const fs::path mods = *service.get_mods_directory(*build);
    for (bool from_enabled : {true, false}) {
        SCOPED_TRACE(from_enabled ? "from x.jar" : "from x.jar.disabled");
        // Clears what the first pass left, since otherwise the link call below would find its
        // target name in use.
        fs::remove_all(mods);
        write_file(mods / "x.jar", "the mod");
        // Both names now point to one file, unlike the twin test above, where two separate files
        // hold them. Only in this case may the toggle go ahead although its target exists.
        ASSERT_EQ(::link((mods / "x.jar").c_str(), (mods / "x.jar.disabled").c_str()), 0);
        const fs::path from = from_enabled ? mods / "x.jar" : mods / "x.jar.disabled";
        const fs::path to = from_enabled ? mods / "x.jar.disabled" : mods / "x.jar";
        json item{{"filename", "x.jar"}, {"path", from.string()}, {"enabled", from_enabled}};
        EXPECT_EQ(service.toggle_mod(item), !from_enabled);
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(read_text(to), "the mod");
        // A count of one shows that no further name, such as a temporary link, still points to the
        // file.
        EXPECT_EQ(fs::hard_link_count(to), 1u);
    }
}

// What a write killed inside its temporary file left beside a mod backup, a restored mod or
// options.txt goes with the next write of that file; a look-alike of another file stays.
TEST_F(VersionContentTest, TheNextWriteRemovesTheTemporaryAKilledWriteLeft) {
    const fs::path mods = *service.get_mods_directory(*build);
    // Hides the fixture's member of the same name: here it is the build's own folder, where
    // resourcepacks and options.txt live.
    const fs::path game = mods.parent_path();
    write_file(mods / "m.jar", "mod");
    write_file(game / "resourcepacks/p.zip", "pack");
    // Each leftover belongs to one of the three writes below: create_backup clears the first,
    // restore_backup the second and toggle_resourcepack the third. The name is a dot, the target's
    // file name, a varying part and .tmp.
    const std::vector<fs::path> left = {mods / ".backups/.m.jar.backup.k1ll3dhalf.tmp",
                                        mods / ".m.jar.k1ll3dhalf.tmp",
                                        game / ".options.txt.k1ll3dhalf.tmp"};
    // Has the same shape but names n.jar, which nothing here writes, so a cleanup that matched
    // only on the ending would wrongly remove it.
    const fs::path other = mods / ".n.jar.k1ll3dhalf.tmp";
    for (const auto& path : left) write_file(path, "half");
    write_file(other, "not ours");
    json item{{"filename", "m.jar"}, {"path", (mods / "m.jar").string()}, {"enabled", true}};
    ASSERT_TRUE(service.create_backup(mods, item));
    service.restore_backup(mods, item);
    // Starts out disabled, so the toggle has to add the pack to options.txt, and that is the write
    // that clears the third leftover.
    json pack{{"filename", "p.zip"},
              {"path", (game / "resourcepacks/p.zip").string()},
              {"enabled", false}};
    service.toggle_resourcepack(*service.get_resourcepacks_directory(*build), pack);
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(other));
}

// A backup is stored under the mod's name without .disabled, so one backup serves both states.
// Restoring writes to the path in the item, so a disabled mod comes back disabled.
TEST_F(VersionContentTest, BackupAndRestoreKeepTheModsState) {
    testing::LogCapture log;
    const fs::path mods = *service.get_mods_directory(*build);
    write_file(mods / "m.jar.disabled", "original");
    json item{
        {"filename", "m.jar"}, {"path", (mods / "m.jar.disabled").string()}, {"enabled", false}};
    EXPECT_FALSE(service.has_backup(mods, "m.jar"));
    EXPECT_TRUE(service.create_backup(mods, item));
    // Asked with the ending this time; it must lead to the same m.jar.backup as the plain name.
    EXPECT_TRUE(service.has_backup(mods, "m.jar.disabled"));
    EXPECT_EQ(read_text(mods / ".backups" / "m.jar.backup"), "original");
    EXPECT_THAT(log.text(), ::testing::HasSubstr("Backup created for m.jar"));

    write_file(mods / "m.jar.disabled", "changed");
    service.restore_backup(mods, item);
    EXPECT_EQ(read_text(mods / "m.jar.disabled"), "original");
    EXPECT_FALSE(fs::exists(mods / "m.jar"));

    // Deleting takes only the mod file, so its backup is still there to restore from.
    VersionContentService::delete_mod(item);
    EXPECT_FALSE(fs::exists(mods / "m.jar.disabled"));
    EXPECT_TRUE(fs::exists(mods / ".backups" / "m.jar.backup"));

    // Without a mods folder, creating a backup just reports false, while restoring throws, since
    // the caller would otherwise believe the old file was back.
    EXPECT_FALSE(service.create_backup(std::nullopt, item));
    EXPECT_THROW(service.restore_backup(std::nullopt, item), FileNotFoundError);
    EXPECT_EQ(error_of([&] { service.restore_backup(std::nullopt, item); }),
              "Backup directory is not available");
    // The folder exists here but n.jar was never backed up. The error type is the same as for a
    // missing folder, so only the message tells the two apart.
    json other{{"filename", "n.jar"}, {"path", (mods / "n.jar").string()}, {"enabled", true}};
    EXPECT_THROW(service.restore_backup(mods, other), FileNotFoundError);
    EXPECT_EQ(error_of([&] { service.restore_backup(mods, other); }), "Backup file was not found");
}

TEST_F(VersionContentTest, ProvenanceIsKeptUntilTheFileChanges) {
    const fs::path mods = *service.get_mods_directory(*build);
    const fs::path file = jar(mods / "a.jar", "alpha", "Alpha");
    const std::string sha512 = file_digest_hex(DigestAlgorithm::sha512, file);
    const fs::path provenance = dir / ".zaruvavivediz" / "modrinth-content.json";

    EXPECT_EQ(service.write_modrinth_content_batch(*build, {record(file, sha512)}), provenance);
    // Pins the file byte for byte: two-space indent, the title as plain UTF-8, no newline at the
    // end. The fields of a record keep the order they are written in, with hash_algorithm after
    // version_number, so a dump that sorts its keys would fail here.
    EXPECT_EQ(read_text(provenance),
              "{\n  \"files\": {\n    \"mods/a.jar\": {\n      \"content_key\": \"mods\",\n"
              "      \"filename\": \"a.jar\",\n      \"project_id\": \"P1\",\n"
              "      \"project_slug\": \"sodium\",\n      \"project_title\": \"Содій\",\n"
              "      \"version_id\": \"V1\",\n      \"version_number\": \"0.5\",\n"
              "      \"hash_algorithm\": \"sha512\",\n      \"file_hash\": \"" +
                  sha512 + "\"\n    }\n  },\n  \"schema_version\": 2\n}");

    Items items = service.scan_installed_mods(mods);
    // Adds the recorded fields to the items in place, each under a modrinth_ prefix. The
    // authoritative flag is true only while the file still matches the recorded hash.
    service.apply_modrinth_metadata(*build, items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["modrinth_project_id"], "P1");
    EXPECT_EQ(items[0]["modrinth_version_number"], "0.5");
    EXPECT_EQ(items[0]["modrinth_hash_algorithm"], "sha512");
    EXPECT_EQ(items[0]["modrinth_provenance_authoritative"], true);

    // The record under mods/a.jar speaks for the disabled file too.
    EXPECT_FALSE(service.toggle_mod(items[0]));
    items = service.scan_installed_mods(mods);
    service.apply_modrinth_metadata(*build, items);
    EXPECT_EQ(items[0]["modrinth_provenance_authoritative"], true);

    // One byte changed: the fields stay, the flag goes.
    std::string bytes = read_text(mods / "a.jar.disabled");
    // Flipping one bit keeps the file's length, so only its content can reveal the change.
    bytes.back() ^= 1;
    write_file(mods / "a.jar.disabled", bytes);
    items = service.scan_installed_mods(mods);
    service.apply_modrinth_metadata(*build, items);
    EXPECT_EQ(items[0]["modrinth_project_slug"], "sodium");
    EXPECT_EQ(items[0]["modrinth_provenance_authoritative"], false);
}

// The folder read again from an earlier list: a jar left as it was is taken from the list (the
// mark only the earlier item carries stays), one written since and one added are read, the one
// added gets its provenance, and one removed is gone.
TEST_F(VersionContentTest, AFreshLookReadsOnlyTheJarsThatChanged) {
    const fs::path mods = *service.get_mods_directory(*build);
    jar(mods / "kept.jar", "kept", "Kept");
    const fs::path rewritten = jar(mods / "rewritten.jar", "old", "Old");
    jar(mods / "gone.jar", "gone", "Gone");
    Items earlier = service.scan_installed_mods(mods);
    service.apply_modrinth_metadata(*build, earlier);
    // A key no scan writes, so it survives only on an item carried over from the earlier list and
    // shows which jars were not read again.
    for (auto& item : earlier) item["mark"] = true;

    const auto written = fs::last_write_time(rewritten);
    jar(rewritten, "new", "New");
    // Moves the write time two seconds past the old one, so the change shows even where file times
    // are coarse. The new descriptor is as long as the old one, so the size is no help.
    fs::last_write_time(rewritten, written + std::chrono::seconds(2));
    fs::remove(mods / "gone.jar");
    const fs::path added = jar(mods / "added.jar", "added", "Added");
    // Written after the earlier list was made, so added.jar can carry provenance only if the
    // refresh looks it up itself.
    service.write_modrinth_content_batch(
        *build, {record(added, file_digest_hex(DigestAlgorithm::sha512, added))});

    const Items now = service.refresh_installed_mods(*build, mods, earlier);
    // Still sorted by mod name, with the fresh names Added, Kept and New, and not in the order of
    // the earlier list.
    EXPECT_THAT(filenames(now), ElementsAre("added.jar", "kept.jar", "rewritten.jar"));
    EXPECT_FALSE(now[0].contains("mark"));
    EXPECT_EQ(now[0]["modrinth_provenance_authoritative"], true);
    EXPECT_TRUE(now[1].value("mark", false)) << "an unchanged jar is not read again";
    EXPECT_FALSE(now[2].contains("mark"));
    EXPECT_EQ(now[2]["id"], "new");
}

// Another mod of the same size put in a jar's place with the old write time kept, as cp -p,
// rsync -t or an unzip leave it, is read again: by its new file when it was put in by a
// rename, by its change time when it was written over the old one.
TEST_F(VersionContentTest, AFreshLookReadsAJarReplacedWithItsSizeAndWriteTimeKept) {
    const fs::path mods = *service.get_mods_directory(*build);
    // The ids olda, oldb and newz are all four letters long and the names are equal, so the
    // archives come out the same size. The assertions below stop the test if that ever fails to
    // hold.
    const fs::path renamed = jar(mods / "renamed.jar", "olda", "Old");
    const fs::path written_over = jar(mods / "written_over.jar", "oldb", "Old");
    const std::string other = read_text(jar(home.root() / "other.jar", "newz", "Old"));
    ASSERT_EQ(other.size(), fs::file_size(renamed));
    ASSERT_EQ(other.size(), fs::file_size(written_over));
    Items earlier = service.scan_installed_mods(mods);
    service.apply_modrinth_metadata(*build, earlier);
    for (auto& item : earlier) item["mark"] = true;

    // As rsync -t: a new file renamed over the jar, the jar's write time set on it.
    const auto renamed_time = fs::last_write_time(renamed);
    write_file(mods / ".renamed.jar.part", other);
    fs::last_write_time(mods / ".renamed.jar.part", renamed_time);
    // The rename puts a new inode under the old name, while size and write time match what the
    // scan saw.
    fs::rename(mods / ".renamed.jar.part", renamed);
    // As cp -p over an existing jar: the same file written over and its write time put back,
    // until the clock that stamps files has moved on from the scan.
    const auto over_time = fs::last_write_time(written_over);
    struct stat scanned {};
    ASSERT_EQ(::lstat(written_over.c_str(), &scanned), 0);
    // File times move in ticks, so a quick overwrite can get the very change time the scan saw.
    // The write is repeated until the change time differs, and the limit makes a clock that stands
    // still a failure and not an endless loop.
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000000);
        // Opened for reading and writing, so the file is overwritten from its start without being
        // emptied. The stream is a temporary and closes at the end of this statement; a later
        // flush would undo the write time set on the next line.
        std::ofstream(written_over, std::ios::binary | std::ios::in | std::ios::out) << other;
        fs::last_write_time(written_over, over_time);
        struct stat now {};
        ASSERT_EQ(::lstat(written_over.c_str(), &now), 0);
        // The inode must stay the same, or this jar would be noticed for the same reason as the
        // renamed one and the change time would go unchecked.
        ASSERT_EQ(now.st_ino, scanned.st_ino);
        if (now.st_ctim.tv_sec != scanned.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != scanned.st_ctim.tv_nsec)
            break;
    }

    const Items now = service.refresh_installed_mods(*build, mods, earlier);
    ASSERT_THAT(filenames(now), ElementsAre("renamed.jar", "written_over.jar"));
    for (const auto& item : now) {
        SCOPED_TRACE(item.value("filename", ""));
        EXPECT_EQ(item["size"], earlier[0]["size"]);
        EXPECT_FALSE(item.contains("mark")) << "a jar replaced in place is read again";
        EXPECT_EQ(item["id"], "newz");
    }
}

// A batch is checked as a whole before the file is replaced, so one bad record leaves the old
// provenance untouched. A good batch merges into the existing file and keeps keys it does not
// know.
TEST_F(VersionContentTest, ProvenanceWritesAreAllOrNothing) {
    const fs::path mods = *service.get_mods_directory(*build);
    const fs::path file = jar(mods / "a.jar", "alpha");
    const std::string sha512 = file_digest_hex(DigestAlgorithm::sha512, file);
    const fs::path provenance = dir / ".zaruvavivediz" / "modrinth-content.json";
    write_file(provenance, R"({"keep": [1], "files": {"mods/old.jar": {"x": 1}}})");
    const std::string before = read_text(provenance);

    const fs::path outside = write_file(home.root() / "outside.jar", "x");
    EXPECT_EQ(error_of([&] {
                  // The first record is valid and the second is not, so an entry for a.jar in the
                  // file would mean a half-applied batch.
                  service.write_modrinth_content_batch(
                      *build, {record(file, sha512), record(outside, sha512)});
              }),
              "Modrinth content path is outside the version directory: " + outside.string());
    auto bad = record(file, sha512);
    // The digest itself is right; only the algorithm name is refused.
    bad.install_file.hash_algorithm = "sha256";
    EXPECT_EQ(error_of([&] { service.write_modrinth_content_batch(*build, {bad}); }),
              "Modrinth install file has an invalid content hash");
    EXPECT_THROW(service.write_modrinth_content_batch(*build, {bad}), InvalidArgument);
    EXPECT_EQ(error_of([&] {
                  // 128 hex digits is the length of a SHA-512 digest (64 bytes), so the value is
                  // well formed and fails only when compared with the file.
                  service.write_modrinth_content_batch(*build,
                                                       {record(file, std::string(128, 'a'))});
              }),
              "Installed Modrinth content hash does not match: mods/a.jar");
    EXPECT_EQ(read_text(provenance), before);

    // Leaving out both algorithm and hash is allowed: the record is written without a file_hash.
    auto no_hash = record(file, "");
    no_hash.install_file.hash_algorithm = "";
    // The last argument lists files whose records go. Keys never carry .disabled, so
    // old.jar.disabled removes the entry mods/old.jar.
    service.write_modrinth_content_batch(*build, {no_hash}, {mods / "old.jar.disabled"});
    json written = json::parse(read_text(provenance));
    EXPECT_EQ(written["keep"], json::array({1}));
    EXPECT_FALSE(written["files"].contains("mods/old.jar"));
    EXPECT_FALSE(written["files"]["mods/a.jar"].contains("file_hash"));
    EXPECT_EQ(written["schema_version"], 2);
}

// While files wait in a transaction's stage folder, the record names the final place,
// dir/mods/new.jar, which does not exist yet. The output path inside the stage makes the service
// hash stage/mods/new.jar instead.
TEST_F(VersionContentTest, StagedFilesAreHashedWhereTheyWait) {
    const fs::path stage = dir / ".zaruvavivediz-sync" / "tx1" / "stage";
    const fs::path staged = jar(stage / "mods" / "new.jar", "fresh");
    const std::string sha512 = file_digest_hex(DigestAlgorithm::sha512, staged);
    const fs::path output = stage / ".zaruvavivediz" / "modrinth-content.json";
    auto result = service.write_modrinth_content_batch(
        *build, {record(dir / "mods" / "new.jar", sha512)}, {}, output);
    // The result is the final location of the provenance file, although the bytes went to the
    // staged output.
    EXPECT_EQ(result, dir / ".zaruvavivediz" / "modrinth-content.json");
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(*result));

    // Outside a transaction's stage folder the installed file itself is hashed.
    const fs::path elsewhere = dir / "other" / "stage" / "out.json";
    EXPECT_THROW(service.write_modrinth_content_batch(
                     *build, {record(dir / "mods" / "new.jar", sha512)}, {}, elsewhere),
                 InvalidArgument);
}

// A resource pack is on when options.txt lists it as file/ plus its name. Toggling rewrites only
// the pack arrays and carries the other lines over as raw bytes, because the file need not be
// valid UTF-8.
TEST_F(VersionContentTest, OptionsArraysKeepEveryOtherLine) {
    const fs::path packs = *service.get_resourcepacks_directory(*build);
    write_file(packs / "a.zip", "a");
    write_file(packs / "b.zip.disabled", "b");
    write_file(packs / "Folder" / "pack.mcmeta", "12345");
    write_file(packs / "Folder" / "assets" / "x.png", "123");
    fs::create_directories(packs / ".hidden");

    Items items = service.scan_installed_resourcepacks(packs);
    // The order ignores case, or Folder would come first, and the hidden folder is left out.
    EXPECT_THAT(filenames(items), ElementsAre("a.zip", "b.zip", "Folder"));
    for (const auto& item : items) {
        EXPECT_EQ(item["enabled"], false);
        EXPECT_EQ(item["toggle_supported"], true);
        EXPECT_EQ(item["content_type"], "resourcepack");
    }
    EXPECT_EQ(items[2]["type"], "resourcepack_folder");
    // A folder's size is the sum of the files at any depth in it: 5 bytes of pack.mcmeta and 3 of
    // x.png.
    EXPECT_EQ(items[2]["size"], 8);

    // No options.txt: enabling writes the single compact line.
    EXPECT_TRUE(service.toggle_resourcepack(packs, items[0]));
    EXPECT_EQ(read_text(dir / "options.txt"), "resourcePacks:[\"file/a.zip\"]\n");
    // Disabling adds the second key with an empty array.
    EXPECT_FALSE(service.toggle_resourcepack(packs, items[0]));
    EXPECT_EQ(read_text(dir / "options.txt"), "resourcePacks:[]\nincompatibleResourcePacks:[]\n");

    // A Latin-1 line, CRLF ends and a repeated key: bytes stay, ends become "\n".
    write_file(dir / "options.txt",
               "lang:caf\xe9\r\nresourcePacks:[\"vanilla\",\"file/\xd1\x84.zip\"]\r\n"
               "fov:0.5\r\nresourcePacks:[\"ignored\"]\r\n");
    // This pack is off in two ways, by its .disabled ending and by its absence from the array. The
    // toggle fixes both, and of the repeated key the first line is kept and the second dropped.
    EXPECT_TRUE(service.toggle_resourcepack(packs, items[1]));
    EXPECT_EQ(read_text(dir / "options.txt"),
              "lang:caf\xe9\nresourcePacks:[\"vanilla\",\"file/\xd1\x84.zip\",\"file/b.zip\"]\n"
              "fov:0.5\n");
    // The toggle updates the item it was given, so the caller can go on using it after the rename.
    EXPECT_EQ(items[1]["path"], (packs / "b.zip").string());
    EXPECT_TRUE(fs::exists(packs / "b.zip"));
    items = service.scan_installed_resourcepacks(packs);
    EXPECT_EQ(items[1]["enabled"], true);

    // Deleting a folder pack takes its marker file and its entries with it.
    write_file(packs / "Folder.disabled", "");
    write_file(dir / "options.txt", "resourcePacks:[\"file/Folder\"]\n");
    service.delete_resourcepack(packs, items[2]);
    EXPECT_FALSE(fs::exists(packs / "Folder"));
    EXPECT_FALSE(fs::exists(packs / "Folder.disabled"));
    EXPECT_EQ(read_text(dir / "options.txt"), "resourcePacks:[]\nincompatibleResourcePacks:[]\n");

    EXPECT_EQ(error_of([&] { service.toggle_resourcepack(std::nullopt, items[0]); }),
              "Content directory is not available");

    // A value nested far deeper than the game writes is unreadable, so every pack is disabled.
    const std::size_t depth = 200000;
    write_file(dir / "options.txt", "resourcePacks:[\"file/a.zip\"," + std::string(depth, '[') +
                                        std::string(depth, ']') + "]\n");
    items = service.scan_installed_resourcepacks(packs);
    // The entry file/a.zip stands before the nested part, so this also shows that a line which
    // cannot be read is rejected whole and not used up to the bad spot.
    EXPECT_EQ(items[0]["enabled"], false);
}

// A shader pack is on only if iris.properties names it, enableShaders is true and an enabled Iris
// is among the mods. Without Iris the pack is still listed, but it cannot be toggled.
TEST_F(VersionContentTest, ShaderPacksNeedAnEnabledIris) {
    const fs::path mods = *service.get_mods_directory(*build);
    const fs::path shaders = *service.get_shaderpacks_directory(*build);
    write_file(shaders / "bsl.zip", "s");
    write_file(shaders / "other.zip", "o");
    write_file(
        dir / "config" / "iris.properties",
        "# Iris settings\nenableShaders=true\nshaderPack=bsl.zip\nmaxShadowRenderDistance=32\n");

    jar(mods / "iris.jar.disabled", "iris");  // a disabled Iris does not count
    Items items = service.scan_installed_shaderpacks(shaders);
    ASSERT_EQ(items.size(), 2u);
    // The settings file already selects bsl.zip, so only the missing Iris keeps it off.
    EXPECT_EQ(items[0]["enabled"], false);
    EXPECT_EQ(items[0]["toggle_supported"], false);

    // Neither the file name nor the display name mentions Iris.
    jar(mods / "renderer.jar", "iris", "Renderer");  // known by its descriptor id
    EXPECT_TRUE(service.has_iris_mod(mods));
    items = service.scan_installed_shaderpacks(shaders, mods);
    EXPECT_EQ(items[0]["enabled"], true);
    EXPECT_EQ(items[0]["toggle_supported"], true);
    EXPECT_EQ(items[1]["enabled"], false);

    // Only one shader pack is selected at a time, so turning on other.zip replaces bsl.zip in the
    // same line.
    EXPECT_TRUE(service.toggle_shaderpack(shaders, items[1]));
    EXPECT_EQ(read_text(dir / "config" / "iris.properties"),
              "# Iris settings\nenableShaders=true\nshaderPack=other.zip\n"
              "maxShadowRenderDistance=32\n");
    items = service.scan_installed_shaderpacks(shaders);
    EXPECT_EQ(items[1]["enabled"], true);
    service.delete_shaderpack(shaders, items[1]);
    EXPECT_FALSE(fs::exists(shaders / "other.zip"));
    // Deleting the selected pack turns shaders off but leaves its name in shaderPack; comments and
    // other settings stay as they were.
    EXPECT_EQ(read_text(dir / "config" / "iris.properties"),
              "# Iris settings\nenableShaders=false\nshaderPack=other.zip\n"
              "maxShadowRenderDistance=32\n");
}

TEST_F(VersionContentTest, PackScansNeverFollowALinkAtTheTopOfTheirFolder) {
    // A big folder elsewhere on the disk: a sparse file of 512 MiB and a folder under it.
    const fs::path outside = home.root() / "elsewhere";
    write_file(outside / "deep" / "note.txt", "x");
    {
        std::ofstream big(outside / "big.bin", std::ios::binary);
        // Seeking to the last position and writing one byte gives a length of 536870912 bytes
        // while taking up almost no disk space.
        big.seekp((512ll << 20) - 1);
        big.put('\0');
    }
    write_file(home.root() / "outside.zip", "zip");
    // Pairs a folder name with the scan that reads it, so both scans meet the same layout.
    struct Case {
        const char* folder;
        std::function<Items(const fs::path&)> scan;
    };
    const Case cases[] = {
        {"resourcepacks",
         [&](const fs::path& d) { return service.scan_installed_resourcepacks(d); }},
        {"shaderpacks", [&](const fs::path& d) { return service.scan_installed_shaderpacks(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path packs = dir / c.folder;
        write_file(packs / "real" / "pack.mcmeta", "0123456789");
        write_file(packs / "pack.zip", "zz");
        // One link leads to a folder and one to a file; both must be missing from the list, so
        // neither is sized or offered for deletion.
        fs::create_directory_symlink(outside, packs / "linked");
        fs::create_symlink(home.root() / "outside.zip", packs / "linked.zip");

        const Items items = c.scan(packs);
        EXPECT_THAT(filenames(items), ElementsAre("pack.zip", "real"));
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1]["size"], 10);
    }
}

// A jar elsewhere on the disk, linked into mods, is neither listed, read nor taken for Iris.
TEST_F(VersionContentTest, TheModScanNeverFollowsALinkAtTheTopOfItsFolder) {
    const fs::path mods = *service.get_mods_directory(*build);
    jar(mods / "sodium.jar", "sodium", "Sodium");
    // A genuine Iris jar: followed through either link, it would be listed and would make shader
    // packs toggleable.
    const fs::path outside = jar(home.root() / "elsewhere" / "iris.jar", "iris", "Iris Shaders");
    fs::create_symlink(outside, mods / "iris.jar");
    fs::create_symlink(outside, mods / "shaders.jar.disabled");

    EXPECT_THAT(filenames(service.scan_installed_mods(mods)), ElementsAre("sodium.jar"));
    EXPECT_FALSE(service.has_iris_mod(mods));
    write_file(dir / "shaderpacks" / "bsl.zip", "s");
    const Items packs = service.scan_installed_shaderpacks(dir / "shaderpacks", mods);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0]["toggle_supported"], false);
}

// A content folder that is itself a link to a folder outside the build: nothing behind it is
// listed, read or written.
TEST_F(VersionContentTest, AContentFolderThatIsALinkIsRefused) {
    const fs::path outside = home.root() / "elsewhere";
    const fs::path mod = jar(outside / "iris.jar", "iris", "Iris Shaders");
    write_file(outside / "pack.zip", "zip");
    write_file(outside / "m.jar.backup", "someone else's");
    // Only the build folder is made here. Asking the service for the mods folder would create a
    // real one and leave no room for the link.
    fs::create_directories(dir);
    const auto refusal = [](const fs::path& folder) {
        return "Content folder cannot be a symbolic link: " + folder.string();
    };
    struct Case {
        const char* folder;
        std::function<Items(const fs::path&)> scan;
    };
    const Case cases[] = {
        {"mods", [&](const fs::path& d) { return service.scan_installed_mods(d); }},
        {"resourcepacks",
         [&](const fs::path& d) { return service.scan_installed_resourcepacks(d); }},
        {"shaderpacks", [&](const fs::path& d) { return service.scan_installed_shaderpacks(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir / c.folder;
        fs::create_directory_symlink(outside, folder);
        EXPECT_THROW(c.scan(folder), InvalidArgument);
        EXPECT_EQ(error_of([&] { c.scan(folder); }), refusal(folder));
    }
    // The yes-or-no questions answer false for a linked folder, while the scans above throw.
    EXPECT_FALSE(service.has_iris_mod(dir / "mods"));

    // The backup folder of a real mods folder, linked elsewhere.
    fs::remove(dir / "mods");
    const fs::path mods = *service.get_mods_directory(*build);
    write_file(mods / "m.jar", "mine");
    fs::create_directory_symlink(outside, mods / ".backups");
    const json item{{"filename", "m.jar"}, {"path", (mods / "m.jar").string()}, {"enabled", true}};
    // The linked folder does hold an m.jar.backup, so a check that followed the link would answer
    // true.
    EXPECT_FALSE(service.has_backup(mods, "m.jar"));
    EXPECT_EQ(error_of([&] { service.create_backup(mods, item); }), refusal(mods / ".backups"));
    EXPECT_EQ(error_of([&] { service.restore_backup(mods, item); }), refusal(mods / ".backups"));
    EXPECT_EQ(read_text(mods / "m.jar"), "mine");
    // Shows that create_backup failed before it wrote through the link, and the line above that
    // restore_backup did not copy the foreign bytes over the mod.
    EXPECT_EQ(read_text(outside / "m.jar.backup"), "someone else's");
    EXPECT_TRUE(fs::exists(mod));
}

TEST_F(VersionContentTest, AShaderToggleHoldsWhereTheSettingsFileRepeatsItsKeys) {
    const fs::path mods = *service.get_mods_directory(*build);
    const fs::path shaders = *service.get_shaderpacks_directory(*build);
    write_file(shaders / "bsl.zip", "s");
    jar(mods / "iris.jar", "iris");
    write_file(dir / "config" / "iris.properties",
               "enableShaders=false\nshaderPack=old.zip\nenableShaders=false\nshaderPack=x.zip\n");

    Items items = service.scan_installed_shaderpacks(shaders, mods);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(service.toggle_shaderpack(shaders, items[0]));
    EXPECT_EQ(service.scan_installed_shaderpacks(shaders, mods)[0]["enabled"], true);
    // Every copy of both keys is rewritten, so a reader that takes the first copy and one that
    // takes the last agree. Changing only one pair would leave old.zip or x.zip selected for one
    // of them.
    EXPECT_EQ(read_text(dir / "config" / "iris.properties"),
              "enableShaders=true\nshaderPack=bsl.zip\nenableShaders=true\nshaderPack=bsl.zip\n");
}

}  // namespace
}  // namespace zv
