/*
 * Runs the check made before a game start against a fake world, and asserts both its verdict and
 * what it leaves on disk. Each call to verify opens a feedback operation, hands the build and
 * perhaps a lease to LaunchVerification, and keeps only the ok flag, so the reasons are read from
 * the log. Some tests break game versions and loader components; others fork a real child that
 * dies inside a FileTransaction, after which the next check has to roll the folder back or finish
 * it. The kill hooks read globals, which are set before the fork because the child works on its
 * own copy of memory.
 */
#include "launcher/application/launch/launch_verification.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/domain/version_profile.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/support/killed_child.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The order of the members matters: services is taken from world, and verification is built from
// services and world.game. C++ initialises members in declaration order, so world has to stay
// first.
struct Verifier {
    testing::LaunchWorld world;
    std::shared_ptr<const LaunchServices> services = world.app.launch_services();
    LaunchVerification verification{services, world.game};

    bool verify(const std::shared_ptr<Version>& build, InstanceLease lease = nullptr) {
        auto op = world.app.feedback->begin_operation("launch", "launch", std::nullopt, 0, 100,
                                                      false, false);
        bool ok = verification.check(build, op, std::move(lease)).verdict.ok;
        op.finish(std::nullopt, false);
        // Tests delete files between two calls, so an answer kept from the previous check must not
        // replace a look at the disk.
        IntegrityChecker::clear_installed_cache();
        return ok;
    }
    // An installed vanilla build playing in `game`, verified.
    bool verify_build_in(const fs::path& game) {
        auto build = world.vanilla("Pack");
        world.install(build);
        build->set_path(game.string());
        return verify(build);
    }
    fs::path jar() const { return world.mc / "versions/1.0-fake/1.0-fake.jar"; }
};

TEST(LaunchVerification, TheClientNamesTheLoaderIdAndABuildNeedsItsLoader) {
    struct Case {
        std::optional<std::string> client;
        const char* id;
    };
    // The id is the client name trimmed and in lower case, so " NeoForge " gives neoforge.
    // OptiFine, an empty client and no client at all become minecraft, while a name such as
    // didezuvivo passes through unchanged.
    const Case cases[] = {{"Fabric", "fabric"},        {" NeoForge ", "neoforge"},
                          {"OptiFine", "minecraft"},   {"", "minecraft"},
                          {std::nullopt, "minecraft"}, {"didezuvivo", "didezuvivo"}};
    for (const auto& c : cases) {
        auto build = Version::create("b");
        build->set_client(c.client);
        EXPECT_EQ(LaunchVerification::loader_id_of(*build), c.id) << c.client.value_or("none");
    }
    Verifier v;
    auto build = Version::create("No Loader");
    // Only the game version is set, not a loader. The check has to refuse such a build before it
    // installs anything, hence the look for the jar after the false verdict.
    build->set_version("1.0-fake");
    EXPECT_FALSE(v.verify(build));
    EXPECT_FALSE(fs::exists(v.jar()));
}

TEST(LaunchVerification, AMissingOrBrokenBaseVersionIsInstalledBeforeTheStart) {
    Verifier v;
    auto build = v.world.vanilla("Plain");
    ASSERT_TRUE(v.verify(build));
    EXPECT_TRUE(fs::is_regular_file(v.jar()));
    auto shown = v.world.statuses();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Installing Minecraft 1.0-fake"), shown.end());
    EXPECT_NE(v.world.log.text().find("Base Minecraft version 1.0-fake is missing, installing"),
              std::string::npos);

    // Listed but broken: the repair is forced, so the jar comes back.
    fs::remove(v.jar());
    // Only the jar was removed, so the version is still listed and the check takes the incomplete
    // path, not the missing one; the different log line shows it.
    ASSERT_TRUE(v.verify(build));
    EXPECT_TRUE(fs::is_regular_file(v.jar()));
    EXPECT_NE(v.world.log.text().find("Base Minecraft version 1.0-fake is incomplete"),
              std::string::npos);

    // All in place: nothing is fetched.
    v.world.files.reset_requests();
    ASSERT_TRUE(v.verify(build));
    EXPECT_EQ(v.world.files.requests(), 0);
}

TEST(LaunchVerification, OfflineAListedVersionStillStartsAndAMissingOneDoesNot) {
    Verifier v;
    auto build = v.world.vanilla("Plain");
    v.world.install(build);
    fs::remove(v.jar());
    // The service can no longer give the game's files: the jar it serves is not the one the
    // version file names, and the manifest is gone from a fresh service.
    v.world.files.put("/data/client.jar", "tampered");
    // A failed repair of a version that is still listed is logged and does not turn the verdict
    // false. Further down the version's folder is gone, and the same lack of files becomes a
    // refusal.
    EXPECT_TRUE(v.verify(build));
    EXPECT_NE(v.world.log.text().find("Unable to repair Minecraft 1.0-fake before launch"),
              std::string::npos);

    fs::remove_all(v.world.mc / "versions/1.0-fake");
    testing::FakeGameFiles empty;
    // A copy lets the session point at the empty service while the other loader services stay as
    // the world made them. The sleep between retries does nothing, so failing downloads do not
    // slow the test.
    auto offline = std::make_shared<LoaderServices>(*v.world.app.loader_services());
    offline->session = gamelib::make_game_session(empty.endpoints());
    offline->retry_sleep = [](double) {};
    v.world.app.launcher = std::make_shared<Launcher>(offline);
    // The old verification holds services taken before the launcher was replaced, so a new one is
    // built from a fresh launch_services() call.
    v.verification = LaunchVerification(v.world.app.launch_services(), v.world.game);
    EXPECT_FALSE(v.verify(build));
    EXPECT_NE(v.world.log.text().find("Game verify failed: "), std::string::npos);
}

TEST(LaunchVerification, AnUnfinishedLoaderIsRestoredAndTheBuildRewritten) {
    Verifier v;
    auto build = v.world.vanilla("Fabric Build");
    v.world.install(build);
    const std::string old_id = "fabric-loader-0.17.2-1.0-fake";
    const std::string new_id = "fabric-loader-0.17.3-1.0-fake";
    auto put_component = [&](const std::string& id) {
        fs::path dir = v.world.mc / "versions" / id;
        testing::write_file(dir / (id + ".json"), Json{{"id", id},
                                                       {"inheritsFrom", "1.0-fake"},
                                                       {"type", "release"},
                                                       {"mainClass", "fake.Main"},
                                                       {"libraries", Json::array()}}
                                                      .dump());
        return dir;
    };
    fs::path old_dir = put_component(old_id);
    // The marker has no content; its presence makes the component count as unfinished although its
    // json is in place. It stays in the old folder, so going back to old_id later asks for a
    // repair again.
    testing::write_file(old_dir / std::string(BaseLoader::INCOMPLETE_INSTALL_MARKER), "");
    build->set_loader(old_id);
    build->set_client("fabric");
    build->set_loader_version("0.17.2");
    build->save();

    std::vector<std::string> restored;
    // Takes the place of the real repair: it notes the request, writes the new component to disk
    // and describes it in its answer. The returned loader_name, "Fabric", ends up as the build's
    // client, not the lower-case kind.
    v.verification.set_component_restorer([&](const std::string& id, const std::string& game,
                                              const std::optional<std::string>& loader_version,
                                              const InstallOperation& op) {
        restored.push_back(id + " " + game + " " + loader_version.value_or("-"));
        EXPECT_EQ(op.lease, nullptr);
        put_component(new_id);
        InstalledComponent component;
        component.version_id = new_id;
        component.kind = "fabric";
        component.loader_name = "Fabric";
        component.loader_version = "0.17.3";
        return component;
    });
    ASSERT_TRUE(v.verify(build));
    EXPECT_EQ(restored, std::vector<std::string>{"fabric 1.0-fake 0.17.2"});
    EXPECT_NE(v.world.log.text().find("fabric has an incomplete install marker; repairing before "
                                      "launch"),
              std::string::npos);
    // A second store over the same data folder reads the saved record, so the checks below do not
    // rest on the build object in memory.
    Versions reread(v.world.home.root() / "data", v.world.game);
    auto saved = reread.get(build->version_id());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->loader(), new_id);
    EXPECT_EQ(saved->client(), "Fabric");
    EXPECT_EQ(saved->loader_version(), "0.17.3");

    // A restore that fails ends the check.
    build->set_loader(old_id);
    // The build points again at the folder that carries the marker, so the check calls the
    // restorer once more. Its exception has to end as a false verdict and a log line, not reach
    // the caller.
    v.verification.set_component_restorer([](const std::string&, const std::string&,
                                             const std::optional<std::string>&,
                                             const InstallOperation&) -> InstalledComponent {
        throw std::runtime_error("no network");
    });
    EXPECT_FALSE(v.verify(build));
    EXPECT_NE(v.world.log.text().find("Game verify failed: "), std::string::npos);
}

// A pack strategy that records the lease its install borrowed and puts the component back.
class RecordingPack final : public BaseLoader {
public:
    // The object is made by a factory, out of the test's reach, so it reports through pointers to
    // variables the test owns. They have to outlive each install.
    RecordingPack(std::shared_ptr<const LoaderServices> services, GameDirectory mc, int* installs,
                  InstanceLease* lease)
        : BaseLoader(std::move(services), mc), _installs(installs), _lease(lease) {}
    std::string get_id() const override { return "modrinth"; }
    std::string get_name() const override { return "Modrinth"; }
    std::vector<std::string> versions() override { return {}; }

protected:
    void run_install(const std::shared_ptr<Version>&, const InstallRequest&,
                     const InstallOperation& op) override {
        ++*_installs;
        *_lease = op.lease;
        _install_minecraft_if_needed("1.0-fake", false, op);
    }

private:
    int* _installs;
    InstanceLease* _lease;
};

TEST(LaunchVerification, APackWhoseComponentIsGoneIsInstalledAgainUnderTheLaunchLease) {
    Verifier v;
    int installs = 0;
    InstanceLease borrowed;
    v.world.app.launcher->register_loader(
        "modrinth", [&](std::shared_ptr<const LoaderServices> services) {
            return std::make_shared<RecordingPack>(std::move(services), v.world.game, &installs,
                                                   &borrowed);
        });
    auto build = Version::create("Pack");
    build->set_name("Pack");
    build->set_client("modrinth");
    // The pack names 1.0-fake as its component and nothing has installed it yet. The check must
    // bring it back through the pack's own loader, which the install count of 1 proves.
    build->set_loader("1.0-fake");
    build->set_path((v.world.mc / "games/pack").string());
    v.world.app.versions->add(build);

    // The launch holds the folder's operation while it verifies, so the pack install has to work
    // under that lease. The test compares the lease the install received with this one.
    auto scope = v.world.app.instance_operations->operation(v.world.mc / "games/pack", "launch");
    ASSERT_TRUE(v.verify(build, scope.lease()));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(borrowed, scope.lease());
    EXPECT_TRUE(fs::is_regular_file(v.jar()));
}

// The file whose move into the transaction's backup marks the kill point.
fs::path killed_when_gone;

// Ends the process at the first journal write where the watched file has left its place. _exit
// runs no destructors, so the transaction cannot clean up after itself, and code 42 tells the
// parent that the kill point was reached.
void exit_once_moved_away(const fs::path&) {
    if (!fs::exists(killed_when_gone)) ::_exit(42);
}

void exit_once_complete(const fs::path& journal) {
    auto record = nlohmann::json::parse(testing::read_text(journal), nullptr, false);
    if (record.is_object() && record.value("status", "") == "complete") ::_exit(42);
}

// Runs one transaction over `game` in a real child process that `kill` ends with exit code 42:
// the new files are "new <name>" and `stale` goes.
void run_killed_transaction(const fs::path& game, const std::string& operation,
                            const std::vector<std::string>& replaced,
                            const std::vector<std::string>& stale, detail::JournalWriteHook kill) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        detail::set_journal_write_hook(kill);
        // An exception that unwound further would carry on with the test inside the child. Caught
        // here, it leads to exit code 43, as does a transaction that ran to its end, and the
        // parent accepts only 42.
        try {
            FileTransaction tx(game, FileTransactionPlan(operation, replaced, stale));
            tx.execute([&](FileTransaction& t) {
                for (const auto& path : replaced) {
                    testing::write_file(t.stage_path(path),
                                        "new " + fs::path(path).stem().string());
                }
            });
        } catch (...) {
        }
        ::_exit(43);
    }
    int status = 0;
    // A failed ASSERT leaves this helper but not the test that called it, so the callers check the
    // journal or the file tree again before they go on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);
}

TEST(LaunchVerification, APackUpdateKilledMidActivationIsRolledBackBeforeTheStart) {
    testing::TempHome pack_home;
    const fs::path game = pack_home.root() / "pack";
    const std::map<std::string, std::string> before = {{"config/b.toml", "old b"},
                                                       {"mods/a.jar", "old a"},
                                                       {"mods/old.jar", "old jar"},
                                                       {"saves/W/level.dat", "world"}};
    for (const auto& [path, bytes] : before) testing::write_file(game / path, bytes);

    // A real process dies after the originals went to the backup and before the new files
    // took their places: the update's files are missing from the build.
    killed_when_gone = game / "mods/a.jar";
    run_killed_transaction(game, "modrinth-pack-install",
                           {"mods/a.jar", "config/b.toml", "mods/c.jar"}, {"mods/old.jar"},
                           &exit_once_moved_away);
    ASSERT_TRUE(FileSyncJournal(game).needs_repair());
    ASSERT_NE(testing::file_tree(game), before);

    ASSERT_TRUE(Verifier().verify_build_in(game));
    // The originals are back with their old contents, and mods/c.jar, which had none, must not be
    // left behind. The save took no part in the update and has to be unchanged.
    EXPECT_EQ(testing::file_tree(game), before);
    EXPECT_FALSE(FileSyncJournal(game).needs_repair());
    EXPECT_FALSE(fs::exists(game / ".zaruvavivediz-sync"));
}

TEST(LaunchVerification, AFinishedMakerSyncKilledBeforeItsCleanupLosesItsBackupsAtTheStart) {
    testing::TempHome pack_home;
    const fs::path game = pack_home.root() / "pack";
    for (const auto& [path, bytes] :
         std::map<std::string, std::string>{{"mods/a.jar", "old a"},
                                            {"mods/old.jar", "old jar"},
                                            {"saves/W/level.dat", "world"}}) {
        testing::write_file(game / path, bytes);
    }
    const std::map<std::string, std::string> after = {
        {"mods/a.jar", "new a"}, {"mods/c.jar", "new c"}, {"saves/W/level.dat", "world"}};

    // The process dies right after the journal said "complete", before its folder went: the
    // originals of every replaced file are still kept under it.
    run_killed_transaction(game, "didezuvivo_sync", {"mods/a.jar", "mods/c.jar"}, {"mods/old.jar"},
                           &exit_once_complete);
    // This holds while the sync folder still exists, so file_tree leaves that folder out and the
    // backups are collected separately below.
    ASSERT_EQ(testing::file_tree(game), after);
    std::vector<std::string> kept;
    for (const auto& entry : fs::recursive_directory_iterator(game / ".zaruvavivediz-sync")) {
        if (entry.is_regular_file()) kept.push_back(testing::read_text(entry.path()));
    }
    // Directory iteration has no fixed order, hence the sort. Two backups are expected: mods/a.jar
    // was replaced and mods/old.jar removed, while mods/c.jar had no original to keep.
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept, (std::vector<std::string>{"old a", "old jar"}));

    ASSERT_TRUE(Verifier().verify_build_in(game));
    // The finished sync stays applied; only its backups go.
    EXPECT_EQ(testing::file_tree(game), after);
    EXPECT_FALSE(fs::exists(game / ".zaruvavivediz-sync"));
    EXPECT_FALSE(FileSyncJournal(game).needs_repair());
}

// Where a pack update's child dies inside its commit step: right after the journal said
// "committing", inside the build record's write (its temporary file synced, not renamed), and
// once the record landed but before the journal said "complete".
enum class CommitKill { after_committing, inside_record_write, after_record_write };
CommitKill commit_kill;

// Arms the sync kill only once the journal reads "committing". A sync during the earlier staging
// or activation could otherwise end the child before the commit step the test is about.
void note_committing(const fs::path& journal) {
    auto record = nlohmann::json::parse(testing::read_text(journal), nullptr, false);
    if (!record.is_object() || record.value("status", "") != "committing") return;
    testing::sync_kill.armed = true;  // the record's write comes next
    if (commit_kill == CommitKill::after_committing) testing::die_here();
}

TEST(LaunchVerification, APackUpdateKilledInItsCommitStartsWhollyOldOrWhollyNew) {
    // landed says whether the record with loader version 2 reached the store before the death. It
    // decides the expected outcome: true keeps the new files, false brings the old ones back.
    const struct {
        CommitKill kill;
        const char* name;
        bool landed;
    } cases[] = {{CommitKill::after_committing, "after committing", false},
                 {CommitKill::inside_record_write, "inside the record write", false},
                 {CommitKill::after_record_write, "after the record write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verifier v;
        auto build = v.world.vanilla("Pack");
        build->set_loader_version("1");
        build->save();
        v.world.install(build);
        const fs::path game = *build->path();
        for (const auto& [path, bytes] :
             std::map<std::string, std::string>{{"mods/a.jar", "old a"},
                                                {"mods/old.jar", "old jar"},
                                                {"saves/W/level.dat", "world"}}) {
            testing::write_file(game / path, bytes);
        }
        const auto before = testing::file_tree(game);
        auto after = before;
        after.erase("mods/old.jar");
        after["mods/a.jar"] = "new a";
        after["mods/c.jar"] = "new c";

        // The update's commit as the pack installs make it: the launch fields go to the
        // journal, then onto the record, which is saved.
        commit_kill = c.kill;
        const fs::path store_dir = v.world.app.versions->storage_dir();
        // sync_kill is a global shared by the rounds, so it is reset to drop the prefix or folder
        // of the round before.
        testing::sync_kill = {};
        testing::sync_kill.armed = false;
        if (c.kill == CommitKill::inside_record_write)
            testing::sync_kill.file_prefix = ".versions.json.";
        // The store's folder is synced after the temporary file was renamed over the record, so a
        // death at that sync leaves the new record in place and the journal still at "committing".
        if (c.kill == CommitKill::after_record_write) testing::sync_kill.folder = store_dir;
        const int code = testing::run_in_killed_child([&] {
            // Both hooks are set inside the child, so the parent's own writes during the later
            // check run without them.
            detail::set_journal_write_hook(&note_committing);
            detail::set_sync_observer(&testing::die_at_sync_kill);
            nlohmann::json fields = launch_profile(*build);
            fields["loader_version"] = "2";
            FileTransaction tx(
                game, FileTransactionPlan("modrinth-pack-install", {"mods/a.jar", "mods/c.jar"},
                                          {"mods/old.jar"}));
            tx.execute(
                [](FileTransaction& t) {
                    testing::write_file(t.stage_path("mods/a.jar"), "new a");
                    testing::write_file(t.stage_path("mods/c.jar"), "new c");
                },
                {}, {},
                [&] {
                    // Runs in the commit step, when the new files are already in place. The last
                    // argument gives the same fields to the journal, so they outlive the child
                    // even if the record is not saved.
                    restore_version_profile(*build, fields);
                    build->save();
                },
                "modrinth-pack-profile:0123", [&] { return fields; });
        });
        ASSERT_EQ(code, testing::CHILD_KILLED);
        ASSERT_EQ(testing::file_tree(game), after);
        ASSERT_EQ(FileSyncJournal(game).read()->at("status"), "committing");

        // The next run of the program reads the record back and starts the build.
        Versions store(store_dir, v.world.game);
        // The child changed only its own copy of build. A new store over the same folder shows
        // what was really saved.
        auto stored = store.get(build->version_id());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->loader_version(), c.landed ? "2" : "1");
        ASSERT_TRUE(v.verify(stored));
        EXPECT_EQ(testing::file_tree(game), c.landed ? after : before);
        // The journal can be read although the sync folder is gone, so the final status is kept
        // outside that folder.
        EXPECT_EQ(FileSyncJournal(game).read()->at("status"),
                  c.landed ? "complete" : "rolled_back");
        EXPECT_FALSE(fs::exists(game / ".zaruvavivediz-sync"));
    }
}

}  // namespace
}  // namespace zv
