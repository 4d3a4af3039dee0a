/*
 * Checks the service that lists, inspects, deletes and installs the components under the game
 * directory's "versions" folder. Each test builds a small world on disk, writes version folders
 * with manifests, and compares what the service reports with what is left in the files. Listing
 * does more than read: it also clears what an interrupted delete left behind. Requests with a bad
 * id, path or loader are expected to fail with an exact message before anything on disk changes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/domain/version.h"
#include "tests/support/failure_text.h"
#include "tests/support/killed_child.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::failure;

// A game directory with its service, rebuilt for each test. The order of the members matters: the
// service is built last from the game directory, the shared coordinator and a callback that reads
// builds through this, so builds added later are seen by the next listing.
struct ComponentsWorld {
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    // The comma expression creates the folder before it is resolved.
    GameDirectory game = (fs::create_directories(mc), GameDirectory::resolve(mc));
    std::vector<std::shared_ptr<Version>> builds;
    std::shared_ptr<SharedResourceCoordinator> shared =
        std::make_shared<SharedResourceCoordinator>();
    InstalledComponentsService service{
        game,
        mc / "games",
        [this] { return builds; },
        {},
        shared,
        std::make_shared<JavaRuntimeService>(game, gamelib::make_game_session(net::Endpoints{}))};

    // The file name follows the folder while the id comes from the manifest, so a test can make
    // the two disagree.
    fs::path put(const std::string& folder, json manifest) {
        fs::path dir = mc / "versions" / folder;
        testing::write_file(dir / (folder + ".json"), manifest.dump());
        return dir;
    }
    // The loader argument holds a component id, which is how a build comes to count as a user of
    // that component.
    void add_build(const std::string& name, const std::string& loader, const std::string& version) {
        auto build = Version::create(name);
        build->set_name(name);
        build->set_loader(loader);
        build->set_version(version);
        builds.push_back(build);
    }
};

TEST(InstalledComponents, EachIdIsClassifiedByItsPattern) {
    ComponentsWorld world;
    struct Case {
        std::string id;
        json manifest;
        std::string kind;
        std::optional<std::string> game;
        std::optional<std::string> loader;
    };
    // The game version comes from the manifest where it can: for neoforge-21.1.77 the
    // --fml.mcVersion argument gives 1.21.1 and wins over the inherited 1.21, while
    // neoforge-21.0.1 has no such argument and falls back to inheritsFrom. Blanks around either
    // value are dropped. An id that matches no family is still listed, as "unknown" and without a
    // loader version.
    const std::vector<Case> cases = {
        {"fabric-loader-0.17.3-1.21.10",
         {{"inheritsFrom", "1.21.10"}},
         "fabric",
         "1.21.10",
         "0.17.3"},
        {"quilt-loader-0.26.4-beta.1-1.20.1",
         {{"inheritsFrom", "1.20.1"}},
         "quilt",
         "1.20.1",
         "0.26.4-beta.1"},
        {"1.20.1-forge-47.2.0", {{"inheritsFrom", "1.20.1"}}, "forge", "1.20.1", "47.2.0"},
        {"neoforge-21.1.77",
         {{"inheritsFrom", "1.21"}, {"arguments", {{"game", {"--fml.mcVersion", " 1.21.1 "}}}}},
         "neoforge",
         "1.21.1",
         "21.1.77"},
        {"neoforge-21.0.1", {{"inheritsFrom", "1.21"}}, "neoforge", "1.21", "21.0.1"},
        {"1.21.10", json::object(), "minecraft", "1.21.10", std::nullopt},
        {"optifine-special", {{"inheritsFrom", " 1.8.9 "}}, "unknown", "1.8.9", std::nullopt},
    };
    // All folders are written before the first listing, so the count and the order are checked
    // over the whole set.
    for (const auto& c : cases) {
        json manifest = c.manifest;
        manifest["id"] = c.id;
        world.put(c.id, manifest);
    }
    auto listed = world.service.list_installed();
    ASSERT_EQ(listed.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto component = world.service.get_component(c.id);
        ASSERT_TRUE(component);
        EXPECT_EQ(component->kind, c.kind);
        EXPECT_EQ(component->minecraft_version, c.game);
        EXPECT_EQ(component->loader_version, c.loader);
    }
    // Kinds in their order, then ids ignoring case.
    std::vector<std::string> order;
    for (const auto& component : listed) order.push_back(component.version_id);
    // The kinds come as minecraft, neoforge, forge, fabric, quilt and then unknown, which is not
    // alphabetical. Within neoforge, 21.0.1 stands before 21.1.77.
    EXPECT_EQ(order,
              (std::vector<std::string>{"1.21.10", "neoforge-21.0.1", "neoforge-21.1.77",
                                        "1.20.1-forge-47.2.0", "fabric-loader-0.17.3-1.21.10",
                                        "quilt-loader-0.26.4-beta.1-1.20.1", "optifine-special"}));
    EXPECT_EQ(listed.back().loader_name, "Unknown");
}

TEST(InstalledComponents, UsersDependentsSizesAndUnsafeFolders) {
    ComponentsWorld world;
    world.put("1.21.10", {{"id", "1.21.10"}});
    testing::write_file(world.mc / "versions/1.21.10/1.21.10.jar", "12345");
    world.put("fabric-loader-0.17.3-1.21.10",
              {{"id", "fabric-loader-0.17.3-1.21.10"}, {"inheritsFrom", "1.21.10"}});
    // Three entries that must not be listed: a folder whose manifest carries another id, a folder
    // without a manifest, and a plain file. The two folders are each named in the log.
    world.put("renamed", {{"id", "other"}});
    fs::create_directories(world.mc / "versions/empty");
    testing::write_file(world.mc / "versions/stray.txt", "x");
    // The blanks around the loader id must not keep this build from being matched.
    world.add_build("Fabric Build", " fabric-loader-0.17.3-1.21.10 ", "1.21.10");
    world.add_build("Plain", "1.21.10", "1.21.10");
    // A build with a blank name is left out of used_by, although its loader matches.
    world.add_build("  ", "1.21.10", "1.21.10");

    testing::LogCapture log;
    auto listed = world.service.list_installed();
    // Only the two genuine components remain out of the five entries in "versions".
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].version_id, "1.21.10");
    // "Fabric Build" counts here too, though its loader is the Fabric component: that one inherits
    // from 1.21.10, which is also the build's own game version.
    EXPECT_EQ(listed[0].used_by, (std::vector<std::string>{"Fabric Build", "Plain"}));
    EXPECT_EQ(listed[0].dependent_components,
              std::vector<std::string>{"fabric-loader-0.17.3-1.21.10"});
    // The size covers the whole folder: 5 bytes of jar plus the manifest, whose length is read
    // from disk because it depends on how the JSON was written.
    EXPECT_EQ(
        listed[0].size_bytes,
        5 + static_cast<std::int64_t>(fs::file_size(world.mc / "versions/1.21.10/1.21.10.json")));
    EXPECT_TRUE(listed[0].modified_at);
    EXPECT_EQ(listed[1].used_by, std::vector<std::string>{"Fabric Build"});
    EXPECT_TRUE(listed[1].is_loader());
    EXPECT_TRUE(listed[1].is_used());
    std::string text = log.text();
    EXPECT_NE(text.find("Skipping unsafe Minecraft version directory"), std::string::npos);
    EXPECT_NE(text.find("Component manifest id does not match requested id: 'other' != 'renamed'"),
              std::string::npos);
    EXPECT_NE(text.find("Component manifest not found: "), std::string::npos);

    // A provider that fails counts no users.
    InstalledComponentsService failing(
        world.game, std::nullopt,
        []() -> std::vector<std::shared_ptr<Version>> { throw Error("store unreadable"); });
    // The listing still succeeds, so an empty used_by can also mean that the users could not be
    // read. The log line checked below is what tells the two apart.
    EXPECT_TRUE(failing.list_installed()[0].used_by.empty());
    EXPECT_NE(
        log.text().find("Unable to read launcher versions for component usage: store unreadable"),
        std::string::npos);
}

TEST(InstalledComponents, DeleteRemovesOnlyAGenuineComponentAndWaitsForNoInstall) {
    ComponentsWorld world;
    // Deleting a component that is not there counts as done.
    EXPECT_NO_THROW(world.service.delete_component("1.0-none"));
    fs::create_directories(world.mc / "versions/bare");
    testing::write_file(world.mc / "versions/bare/keep.txt", "x");
    // A folder without its manifest is not taken for a component, so the delete is refused and the
    // file in it survives. The expected path starts from the canonical root because the message
    // names the resolved location.
    EXPECT_EQ(failure([&] { world.service.delete_component("bare"); }),
              "Component manifest not found: " +
                  (fs::canonical(world.mc) / "versions/bare/bare.json").string());
    EXPECT_TRUE(fs::exists(world.mc / "versions/bare/keep.txt"));
    EXPECT_EQ(failure([&] { world.service.delete_component("../x"); }),
              "Invalid component id: '../x'");

    world.put("1.21.1", {{"id", "1.21.1"}});
    {
        // An install of another thread or process holds the shared directory.
        auto installing = world.shared->operation(world.game, "fabric_install");
        // The delete must fail rather than wait: the operation is held until the end of this
        // block, so a waiting thread would never let join return.
        std::thread other(
            [&] { EXPECT_THROW(world.service.delete_component("1.21.1"), SharedResourceBusy); });
        other.join();
        EXPECT_TRUE(fs::exists(world.mc / "versions/1.21.1"));
    }
    // The same delete goes through once the operation has ended, which shows that the refusal left
    // nothing behind.
    EXPECT_FALSE(world.service.delete_component("1.21.1").files_remain);
    EXPECT_FALSE(fs::exists(world.mc / "versions/1.21.1"));
}

TEST(InstalledComponents, ADeleteCutShortLeavesTheComponentGoneAndItsRestClearedByTheListing) {
    // The manifest is the first file a removal takes; the process dies right after it, or
    // the rest cannot go at all (a file held open).
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "a file that cannot go");
        ComponentsWorld world;
        fs::path dir = world.put("1.21.1", {{"id", "1.21.1"}});
        testing::write_file(dir / "1.21.1.jar", "jar");
        world.put("1.20", {{"id", "1.20"}});
        // Stands in for the removal of the folder tree: it takes the manifest, leaves the jar, and
        // then either kills the process or throws as if a file were busy.
        world.service.set_tree_remover([killed](const fs::path& folder) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() == ".json") fs::remove(entry.path());
            }
            if (killed) testing::die_here();
            throw fs::filesystem_error("remove_all", folder,
                                       std::make_error_code(std::errc::device_or_resource_busy));
        });
        if (killed) {
            // The delete runs and dies in a child process, so this one can go on and look at the
            // directory as a crash would leave it.
            ASSERT_EQ(
                testing::run_in_killed_child([&] { world.service.delete_component("1.21.1"); }),
                testing::CHILD_KILLED);
        } else {
            ComponentDeleteResult result;
            EXPECT_NO_THROW(result = world.service.delete_component("1.21.1"));
            // Told, not reported as a clean delete: the files stay until the next listing.
            EXPECT_TRUE(result.files_remain);
            // The result names the folder where the leftovers lie, and the jar is still in it.
            EXPECT_TRUE(fs::exists(result.remains / "1.21.1.jar"));
        }
        world.service.set_tree_remover({});

        auto listed = world.service.list_installed();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].version_id, "1.20");
        // Neither the component's folder nor any leftover stays beside 1.20.
        EXPECT_EQ(testing::list_names(world.mc / "versions"), std::vector<std::string>{"1.20"});
        // After the clean-up the component is simply absent, so a second delete has nothing to do.
        EXPECT_NO_THROW(world.service.delete_component("1.21.1"));
    }
}

TEST(InstalledComponents, ReferencesAreCheckedBeforeAnythingChanges) {
    ComponentsWorld world;
    world.put("1.21.1", {{"id", "1.21.1"}});
    world.put("1.20", {{"id", "1.20"}});
    auto component = *world.service.get_component("1.21.1");
    // Keeps the id 1.21.1 but points at the folder of 1.20, so acting on the path alone would hit
    // the wrong component.
    InstalledComponent moved = component;
    moved.path = world.mc / "versions/1.20";
    // rfind with position 0 tests for a prefix, as the message goes on with more text.
    EXPECT_EQ(failure([&] {
                  world.service.verify_component(moved);
              }).rfind("Stored component path does not match component id: ", 0),
              0u);
    // The link leads to the right folder and is refused all the same, so being a link is enough.
    fs::create_directory_symlink(world.mc / "versions/1.21.1", world.mc / "alias");
    moved.path = world.mc / "alias";
    EXPECT_EQ(failure([&] { world.service.reinstall_component(moved); }),
              "Stored component path cannot be a symbolic link");
    fs::create_directory_symlink(world.mc / "versions/1.21.1", world.mc / "versions/linked");
    // Here the link sits inside "versions" and is reached by its name instead of a stored path.
    EXPECT_EQ(failure([&] { world.service.delete_component("linked"); }),
              "Component path uses an unsupported symbolic link: linked");
}

TEST(InstalledComponents, InstallRequestsAreCheckedFirst) {
    ComponentsWorld world;
    // The checks run in order: the loader's family, then the game version, then the provider.
    // "Vanilla" passes the first whatever its case, and with a valid version the request gets as
    // far as the missing provider.
    EXPECT_EQ(failure([&] { world.service.install_component("optifine", "1.21.1"); }),
              "Unsupported component loader: optifine");
    EXPECT_EQ(failure([&] { world.service.install_component("fabric", "  "); }),
              "Minecraft version is required");
    EXPECT_EQ(failure([&] { world.service.install_component("Vanilla", "1.21.1"); }),
              "A launcher loader provider is required for component installation");
    EXPECT_EQ(failure([&] { world.service.game_path(" "); }), "Game version id is required");
    // The id is trimmed, and asking for the path also creates the folder.
    EXPECT_EQ(world.service.game_path(" my_build "), world.mc / "games/my_build");
    EXPECT_TRUE(fs::is_directory(world.mc / "games/my_build"));
}

TEST(InstalledComponents, AGamePathThatIsNoFolderNameIsRefusedAndNothingIsMade) {
    ComponentsWorld world;
    const auto before = testing::list_names(world.home.root());
    // The ids cover climbing out with "..", both kinds of separator, the device name "con" that
    // Windows reserves, and a trailing dot, which Windows drops from names. "../games_x" shares
    // its first letters with the "games" folder, so a plain comparison of path text would let it
    // through.
    for (const std::string id : {"../../escaped", "../games_x", "a/b", "a\\b", "..", "con", "x."}) {
        EXPECT_EQ(failure([&] { world.service.game_path(id); }).rfind("Invalid version id", 0), 0u)
            << id;
    }
    // Even the parent folder is not made, so the id is checked before any directory is created.
    EXPECT_FALSE(fs::exists(world.mc / "games"));
    EXPECT_FALSE(fs::exists(world.home.root() / "escaped"));
    EXPECT_EQ(testing::list_names(world.home.root()), before);
}

TEST(InstalledComponents, ExpectedIdsFollowEachFamilysNaming) {
    struct Case {
        std::string loader;
        std::string game;
        std::optional<std::string> version;
        std::optional<std::string> expected;
    };
    // Loader names are compared without regard to case or inner blanks, and versions are trimmed.
    // A NeoForge id leaves out the game version, a Forge id starts with it, and Fabric and Quilt
    // ids end with it. Vanilla or an empty loader gives the game version alone and ignores the
    // loader version, so "x" has no effect there. A missing game version, an empty Fabric version
    // or an unknown loader gives no id.
    for (const auto& c : std::vector<Case>{
             {"Neo Forge", "1.21.1", "21.1.77", "neoforge-21.1.77"},
             {"NEOFORGE", " 1.21.1 ", " 21.1.77 ", "neoforge-21.1.77"},
             {"fabric", "1.21.10", "", std::nullopt},
             {"vanilla", "1.21.10", std::nullopt, "1.21.10"},
             {"", "1.21.10", "x", "1.21.10"},
             {"forge", "1.20.1", "47.2.0", "1.20.1-forge-47.2.0"},
             {"quilt", "1.20.1", "0.26.4", "quilt-loader-0.26.4-1.20.1"},
             {"fabric", "", "0.17.3", std::nullopt},
             {"optifine", "1.20.1", "x", std::nullopt},
         }) {
        EXPECT_EQ(InstalledComponentsService::expected_component_id(c.loader, c.game, c.version),
                  c.expected)
            << c.loader << " " << c.game;
    }
}

}  // namespace
}  // namespace zv
