/*
 * Drives ModrinthContentInstaller::install against a fake Modrinth service and a throwaway game
 * directory, then checks the bytes left on disk and the provenance record. The success tests
 * publish project records, let the real planner turn them into candidates and install those. The
 * refusal tests hand-build candidates so that odd filenames, duplicates and existing destinations
 * reach the installer directly. Refusals are proved by comparing file trees or file contents and,
 * where a download must not have started, by the fake's hit counts.
 */
#include "launcher/application/content/modrinth_content_installer.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/process.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_modrinth.h"
#include "tests/launcher/application/foundation/file_tree.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::dependency_on;
using testing::version_record;

// Both the published records and the hand-built candidates name their file by this digest, so a
// test corrupts a download simply by serving bytes other than the ones hashed here.
std::string sha1_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::sha1, bytes); }

class ModrinthInstallTest : public ::testing::Test {
protected:
    // The content service is resolved from game_dir while the version points at build_dir below
    // it, so the directories and the version path have to agree. The installer shares the
    // fixture's coordinator, which lets a test hold the lease on build_dir itself and watch the
    // installer being refused.
    ModrinthInstallTest() {
        game_dir = fake.home.root() / "game";
        build_dir = game_dir / "builds" / "one";
        mods_dir = build_dir / "mods";
        fs::create_directories(mods_dir);
        fs::create_directories(build_dir / "resourcepacks");
        content = std::make_shared<VersionContentService>(GameDirectory::resolve(game_dir));
        version = Version::create("One");
        version->set_loader("fabric");
        version->set_version("1.20.1");
        version->set_path(build_dir.string());
        coordinator = std::make_shared<InstanceOperationCoordinator>();
        installer =
            std::make_unique<ModrinthContentInstaller>(content, fake.mods, coordinator, fake.http);
    }
    // The registry is not part of the fixture, so a process registered by one test would still
    // make its build look active to the next one.
    ~ModrinthInstallTest() override { Game::reset_registry(); }

    // A project with one version whose file the fake serves (`served` in place of the bytes
    // the digest names, to corrupt it).
    void project(const std::string& id, const std::string& version_id, const std::string& bytes,
                 Json dependencies = Json::array(), std::optional<std::string> served = {}) {
        // The version id is part of the filename, so m1 and m2 of one project land in different
        // files and a replacement has an old file to remove.
        std::string name = id + "-" + version_id + ".jar";
        fake.file(name, served.value_or(bytes));
        // Digest and size describe `bytes`, never `served`. With "main jar v2" promised and "main
        // jar XX" served, both are 11 bytes long, so the size matches and only the digest can
        // expose the difference.
        Json v = version_record(version_id, id, "2024-01-01T00:00:00Z", std::move(dependencies),
                                fake.file_url(name), sha1_of(bytes),
                                static_cast<std::int64_t>(bytes.size()));
        fake.json("/project/" + id, {{"id", id}, {"slug", id}, {"title", id}});
        // The list holds just this version. Calling project() again for the same id therefore
        // publishes the new version as the only choice, while the record of the earlier one stays
        // reachable by its own id.
        fake.json("/project/" + id + "/version", Json::array({v}));
        fake.json("/version/" + version_id, v);
    }

    // The scan finds the jars and the second step adds what is known of their Modrinth origin. The
    // planner needs both to tell a satisfied or replaceable mod from an unknown jar.
    VersionContentService::Items installed_mods() {
        auto items = content->scan_installed_mods(mods_dir);
        return content->apply_modrinth_metadata(*version, items);
    }

    // Rescans the mods folder on each call, so the plan reflects whatever earlier installs or
    // renames left there. The check is an EXPECT because ASSERT macros cannot be used in a
    // function that returns a value.
    std::vector<ModrinthInstallCandidate> planned(const std::string& id) {
        auto plan = fake.mods->build_dependency_plan({{"id", id}}, *version, "mod", std::nullopt,
                                                     installed_mods());
        EXPECT_TRUE(plan.can_install());
        return plan.install_order_with_optional();
    }

    // Keys under "files" in this record are paths relative to the build, such as
    // "mods/mainmod-m1.jar".
    fs::path provenance() const { return build_dir / ".zaruvavivediz" / "modrinth-content.json"; }

    // Declared first because the constructor takes the home directory, the mods service and the
    // HTTP client from it, and so that it is destroyed after the installer that uses them.
    testing::FakeModrinth fake;
    fs::path game_dir, build_dir, mods_dir;
    std::shared_ptr<VersionContentService> content;
    std::shared_ptr<Version> version;
    std::shared_ptr<InstanceOperationCoordinator> coordinator;
    std::unique_ptr<ModrinthContentInstaller> installer;
};

TEST_F(ModrinthInstallTest, PlanInstallsAsOneTransactionAndACorruptFileRollsBack) {
    project("mainmod", "m1", "main jar v1", Json::array({dependency_on("P7dR8mSH")}));
    project("P7dR8mSH", "f1", "fabric api jar");
    auto order = planned("mainmod");
    ASSERT_EQ(order.size(), 2u);
    auto result = installer->install(*version, order, "mods", mods_dir);
    EXPECT_EQ(result.at("mainmod"), mods_dir / "mainmod-m1.jar");
    EXPECT_EQ(testing::read_text(mods_dir / "mainmod-m1.jar"), "main jar v1");
    EXPECT_EQ(testing::read_text(mods_dir / "P7dR8mSH-f1.jar"), "fabric api jar");
    // One install writes the entries for both the dependency and the main mod.
    Json record = Json::parse(testing::read_text(provenance()));
    EXPECT_EQ(record["files"]["mods/mainmod-m1.jar"]["version_id"], "m1");
    EXPECT_EQ(record["files"]["mods/P7dR8mSH-f1.jar"]["project_id"], "P7dR8mSH");

    // The newer main version's file arrives corrupted: nothing changes, not even the record.
    auto before = testing::file_tree(build_dir);
    project("mainmod", "m2", "main jar v2", Json::array({dependency_on("P7dR8mSH")}),
            "main jar XX");
    // The plan puts the main project last, so back() is mainmod. With m1 installed and m2
    // published, its action is "replace".
    auto second = planned("mainmod");
    ASSERT_EQ(second.back().action, "replace");
    try {
        installer->install(*version, second, "mods", mods_dir);
        FAIL() << "no error";
    } catch (const Error& error) {
        // The caller must see the underlying cause instead of the general staging message. The
        // exact text is left open.
        EXPECT_NE(std::string(error.what()), "Failed to stage the Modrinth dependency plan");
    }
    auto after = testing::file_tree(build_dir);
    after.erase("mods/.backups/mainmod-m1.jar.backup");  // the backup made before the download
    EXPECT_EQ(after, before);
}

TEST_F(ModrinthInstallTest, ReplacingAnOwnedDisabledModSwapsItInOneStep) {
    project("mainmod", "m1", "old bytes");
    project("P7dR8mSH", "f1", "fabric api jar");
    installer->install(*version, planned("mainmod"), "mods", mods_dir);
    // Imitates a mod switched off by the user. The renamed jar must still be recognised as the
    // installed copy of mainmod, or the next plan would say "install" and leave two versions
    // behind.
    fs::rename(mods_dir / "mainmod-m1.jar", mods_dir / "mainmod-m1.jar.disabled");

    project("mainmod", "m2", "new bytes");
    auto order = planned("mainmod");
    ASSERT_EQ(order.size(), 1u);  // Fabric API is satisfied
    EXPECT_EQ(order[0].action, "replace");
    installer->install(*version, order, "mods", mods_dir);
    EXPECT_FALSE(fs::exists(mods_dir / "mainmod-m1.jar.disabled"));
    EXPECT_EQ(testing::read_text(mods_dir / "mainmod-m2.jar"), "new bytes");
    // The backup is named after the enabled filename, without the ".disabled" suffix.
    EXPECT_EQ(testing::read_text(mods_dir / ".backups" / "mainmod-m1.jar.backup"), "old bytes");
    Json record = Json::parse(testing::read_text(provenance()));
    // The old version must vanish from the record under both spellings, since the file was
    // installed under one name and removed under the other.
    EXPECT_FALSE(record["files"].contains("mods/mainmod-m1.jar"));
    EXPECT_FALSE(record["files"].contains("mods/mainmod-m1.jar.disabled"));
    EXPECT_EQ(record["files"]["mods/mainmod-m2.jar"]["version_id"], "m2");
}

TEST_F(ModrinthInstallTest, OnlySatisfiedCandidatesTouchNothingButTakeTheLease) {
    project("mainmod", "m1", "main");
    project("P7dR8mSH", "f1", "api");
    installer->install(*version, planned("mainmod"), "mods", mods_dir);
    auto order = fake.mods->build_dependency_plan({{"id", "mainmod"}}, *version, "mod",
                                                  std::nullopt, installed_mods());
    ASSERT_EQ(order.main->action, "satisfied");
    // The list is built by hand because install_order_with_optional() leaves satisfied candidates
    // out, and the installer would otherwise get an empty list.
    std::vector<ModrinthInstallCandidate> all = {*order.main};
    auto before = testing::file_tree(build_dir);
    EXPECT_TRUE(installer->install(*version, all, "mods", mods_dir).empty());
    EXPECT_EQ(testing::file_tree(build_dir), before);

    // The lease is per build directory, so an unrelated operation on the same build makes the
    // install fail as busy even though it has nothing to write.
    auto held = coordinator->try_acquire(build_dir, "mod_toggle");
    EXPECT_THROW(installer->install(*version, all, "mods", mods_dir), ModrinthContentInstallBusy);
    // Releases the lease so that it can be taken again for the installer without a coordinator.
    held.reset();

    // Without a coordinator it runs without a lease.
    auto other = coordinator->try_acquire(build_dir, "mod_toggle");
    ModrinthContentInstaller unleased(content, fake.mods, nullptr, fake.http);
    EXPECT_TRUE(unleased.install(*version, all, "mods", mods_dir).empty());
}

// Builds a candidate without the planner, so the filename and action reach install() exactly as
// given. Size and digest are derived from `bytes`, which keeps the download itself valid and
// leaves the filename or action as the thing under test.
ModrinthInstallCandidate candidate(const std::string& id, const std::string& url,
                                   const std::string& filename, const std::string& bytes,
                                   std::string action = "install") {
    ModrinthInstallCandidate c;
    c.project = {{"project_id", id}, {"id", id}, {"title", id}};
    c.version_data = {{"id", id + "-v"}, {"project_id", id}};
    c.install_file.url = url;
    c.install_file.filename = filename;
    c.install_file.size = static_cast<std::int64_t>(bytes.size());
    c.install_file.file_hash = sha1_of(bytes);
    c.install_file.hash_algorithm = "sha1";
    c.action = std::move(action);
    return c;
}

TEST_F(ModrinthInstallTest, UnsafeOrDuplicateDestinationsChangeNothing) {
    fake.file("x.jar", "x");
    auto before = testing::file_tree(build_dir);
    // A filename must be one plain path component: separators of either kind, "..", a drive prefix
    // and an embedded NUL are all refused. The explicit length 6 keeps the NUL and the ".jar"
    // after it; without it the string would end at "x". For that name find() gives 1 and the
    // expected text ends in "x", while for the others it gives npos and the whole name is
    // compared.
    for (const std::string& name : std::vector<std::string>{
             "sub/x.jar", "../x.jar", "..", "a\\b.jar", "C:x.jar", std::string("x\0.jar", 6)}) {
        std::vector<ModrinthInstallCandidate> order = {
            candidate("p", fake.file_url("x.jar"), name, "x")};
        try {
            installer->install(*version, order, "mods", mods_dir);
            ADD_FAILURE() << name << ": no error";
        } catch (const InvalidArgument& error) {
            // what() ends at a NUL, so compare the text up to it.
            EXPECT_EQ(std::string(error.what()),
                      "Unsafe Modrinth filename: " + name.substr(0, name.find('\0')));
        }
    }
    // The names differ only in case, which would be one file on a case-insensitive file system.
    // The message quotes the second candidate, in its own spelling.
    std::vector<ModrinthInstallCandidate> twins = {
        candidate("p", fake.file_url("x.jar"), "Twin.jar", "x"),
        candidate("q", fake.file_url("x.jar"), "twin.JAR", "x")};
    try {
        installer->install(*version, twins, "mods", mods_dir);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Duplicate Modrinth destination: mods/twin.JAR");
    }
    // The target folder is checked as well: neither the build root itself nor a directory above it
    // is accepted.
    EXPECT_THROW(installer->install(*version, twins, "mods", build_dir), InvalidArgument);
    EXPECT_THROW(installer->install(*version, twins, "mods", fake.home.root()), InvalidArgument);
    EXPECT_EQ(testing::file_tree(build_dir), before);
    // All the refusals above happen before the first request for the file.
    EXPECT_EQ(fake.service.hits("/files/x.jar"), 0);
}

// Reports 1024 free bytes for any path. The mods in the test below are 7 bytes each, so the space
// check must ask for more than the size of the files.
class FullDisk : public StorageSystem {
public:
    std::int64_t free_bytes(const fs::path&) const override { return 1024; }
};

TEST_F(ModrinthInstallTest, RefusedBackupsAndShortSpaceStopBeforeAnyDownload) {
    fake.file("new.jar", "new mod");
    testing::write_file(mods_dir / "old.jar", "old mod");
    auto replace = candidate("m", fake.file_url("new.jar"), "new.jar", "new mod", "replace");
    replace.installed_item =
        Json{{"path", (mods_dir / "old.jar").string()}, {"filename", "old.jar"}};

    // The storage system is shared by the whole process, so the previous one is put back straight
    // after the call. EXPECT_THROW swallows the exception, which means the restoring line is
    // reached.
    auto previous = set_storage_system(std::make_shared<FullDisk>());
    EXPECT_THROW(installer->install(*version, {replace}, "mods", mods_dir), StoragePreflightError);
    set_storage_system(previous);
    // The space check comes before the backup, so a refusal leaves no backup behind.
    EXPECT_FALSE(fs::exists(mods_dir / ".backups" / "old.jar.backup"));

    // A folder where the backup file belongs.
    fs::create_directories(mods_dir / ".backups" / "old.jar.backup" / "x");
    try {
        installer->install(*version, {replace}, "mods", mods_dir);
        ADD_FAILURE() << "no error";
    } catch (const ModrinthContentBackupError& error) {
        // The error names the file being installed, not the old one whose backup failed.
        EXPECT_EQ(std::string(error.what()), "new.jar");
    }
    EXPECT_EQ(fake.service.hits("/files/new.jar"), 0);
    EXPECT_FALSE(fs::exists(mods_dir / "new.jar"));
    EXPECT_EQ(testing::read_text(mods_dir / "old.jar"), "old mod");
}

// Polls until the path in its first argument exists, so the test decides how long the JVM lives.
// The class is public, so its source has to be called Waiter.java.
const char* WAITER = R"(public class Waiter {
    public static void main(String[] args) throws Exception {
        java.nio.file.Path go = java.nio.file.Paths.get(args[0]);
        while (!java.nio.file.Files.exists(go)) Thread.sleep(10);
    }
}
)";

TEST_F(ModrinthInstallTest, ARunningGameRefusesModReplacementsButNotPacks) {
    fs::path classes = fake.home.root() / "classes";
    testing::write_file(classes / "Waiter.java", WAITER);
    ProcessCommand javac;
    // The compiled class goes into the same folder that the JVM gets as its class path below.
    javac.argv = {"javac", "-d", classes.string(), (classes / "Waiter.java").string()};
    javac.env = {{"PATH", "/usr/bin:/bin"}};
    ASSERT_EQ(run_process(javac).exit_code, 0);
    ProcessCommand jvm;
    fs::path go = fake.home.root() / "go";
    jvm.argv = {gamelib::testing::real_java().string(), "-cp", classes.string(), "Waiter",
                go.string()};
    jvm.env = {{"PATH", "/usr/bin:/bin"}};
    jvm.output = OutputMode::discard;
    auto process = std::make_shared<GameProcess>(ChildProcess::start(jvm));
    // Registering the process under the key of build_dir is what makes this build count as
    // running. The assertion after it confirms that precondition, as the refusals below would mean
    // nothing without it.
    Game::register_process(Game::launch_key(build_dir), process);
    ASSERT_TRUE(Game::is_game_dir_active(build_dir, GameDirectory{}));

    fake.file("pack.zip", "new pack");
    fake.file("new.jar", "new mod");
    testing::write_file(build_dir / "resourcepacks" / "pack.zip", "old pack");
    testing::write_file(mods_dir / "old.jar", "old mod");
    Json old_item = {{"path", (mods_dir / "old.jar").string()}, {"filename", "old.jar"}};

    auto replace = candidate("m", fake.file_url("new.jar"), "new.jar", "new mod", "replace");
    replace.installed_item = old_item;
    try {
        installer->install(*version, {replace}, "mods", mods_dir);
        ADD_FAILURE() << "no error";
    } catch (const ModrinthContentGameRunning& error) {
        // The error carries a path, compared in canonical form because the temporary directory may
        // be reached through a symlink. A replacement reports the build directory.
        EXPECT_EQ(fs::path(error.what()), fs::weakly_canonical(build_dir));
    }
    // The action says "install", but old.jar already exists at the destination. Overwriting it
    // counts as a replacement too, and here the error names the file itself.
    auto onto_existing = candidate("m", fake.file_url("new.jar"), "old.jar", "new mod");
    try {
        installer->install(*version, {onto_existing}, "mods", mods_dir);
        ADD_FAILURE() << "no error";
    } catch (const ModrinthContentGameRunning& error) {
        EXPECT_EQ(fs::path(error.what()), fs::weakly_canonical(mods_dir / "old.jar"));
    }
    EXPECT_EQ(testing::read_text(mods_dir / "old.jar"), "old mod");

    // A jar with a new name overwrites nothing, so it may be added while the game runs.
    auto fresh = candidate("m", fake.file_url("new.jar"), "new.jar", "new mod");
    installer->install(*version, {fresh}, "mods", mods_dir);
    EXPECT_EQ(testing::read_text(mods_dir / "new.jar"), "new mod");

    // The same kind of replacement, even onto the same filename, goes through for resource packs
    // while the game is still running.
    auto pack = candidate("rp", fake.file_url("pack.zip"), "pack.zip", "new pack", "replace");
    pack.installed_item = Json{{"path", (build_dir / "resourcepacks" / "pack.zip").string()},
                               {"filename", "pack.zip"}};
    installer->install(*version, {pack}, "resourcepacks", build_dir / "resourcepacks");
    EXPECT_EQ(testing::read_text(build_dir / "resourcepacks" / "pack.zip"), "new pack");

    // Creating the file ends the polling loop. Waiting afterwards makes sure the process is gone
    // before the fixture is torn down.
    testing::write_file(go, "");
    process->wait();
}

}  // namespace
}  // namespace zv
