/*
 * Runs the mod-loader strategies for Fabric, Quilt, NeoForge and Forge against a test world with
 * served files and fake installer programs. One parameterized test takes each family through its
 * whole life, from install to deletion, and the others break a single step and check how the
 * install reacts. A family has to be served before it can be installed. Counts of installer runs
 * and requests tell whether a call did real work or reused what was there, and marker files in the
 * version folder carry the state of an install from one call to the next.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/failure_text.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::failure;

using testing::FABRIC;
using testing::Family;
using testing::FORGE;
using testing::LoaderWorld;
using testing::NEOFORGE;
using testing::QUILT;

// The parameter holds the loader id, the game version, the loader version and the name of the
// version folder that the install produces.
class ModLoaderFamilies : public ::testing::TestWithParam<Family> {};

// The steps build on each other: reuse, listing, play and reinstall all need the component from
// the first install, so deletion has to come last.
TEST_P(ModLoaderFamilies, InstallReuseListVerifyReinstallDeleteAndPlay) {
    const Family& family = GetParam();
    LoaderWorld world;
    world.serve_family(family);

    auto build = world.store->prepare(Version::create("Loader Build"));
    build->set_name("Loader Build");
    build->set_version(family.game);
    build->set_client(family.id);
    build->set_loader_version(family.loader);
    // Installing through the service fills in the build's loader with the component id and leaves
    // the requested game and loader versions as they were.
    world.components->install_game_build(build);
    EXPECT_EQ(build->loader(), family.component);
    EXPECT_EQ(build->version(), family.game);
    EXPECT_EQ(build->loader_version(), family.loader);
    // Forge has no installer program of its own: the library installs it.
    const std::size_t runs = std::string(family.id) == "forge" ? 0 : 1;
    EXPECT_EQ(world.installer_runs().size(), runs);
    // The profile has the same name as its folder, and the id inside it must match as well.
    fs::path profile =
        world.mc / "versions" / family.component / (std::string(family.component) + ".json");
    EXPECT_EQ(json::parse(read_file(profile))["id"], family.component);
    EXPECT_FALSE(fs::exists(profile.parent_path() / ".zaruvavivediz-installing"));

    // A complete install is reused without a request or an installer run.
    world.files.reset_requests();
    world.secure.reset_requests();
    auto strategy = world.launcher->get_loader(family.id);
    // Goes to the strategy directly, past the service, to show that the reuse decision is made
    // there.
    auto [id, loader_version] =
        strategy->_install_mod_loader(family.game, family.id, family.loader);
    EXPECT_EQ(id, family.component);
    EXPECT_EQ(world.secure.requests(), 0);
    EXPECT_EQ(world.installer_runs().size(), runs);

    auto component = world.components->get_component(family.component);
    ASSERT_TRUE(component);
    EXPECT_EQ(component->kind, family.id);
    EXPECT_EQ(component->minecraft_version, family.game);
    EXPECT_EQ(component->loader_version, family.loader);
    // Users are listed by the build's display name, so only the first build appears at this point.
    EXPECT_EQ(component->used_by, std::vector<std::string>{"Loader Build"});
    auto game_component = world.components->get_component(family.game);
    ASSERT_TRUE(game_component);
    // The game version is a component of its own and points back to the loader built on it.
    EXPECT_EQ(game_component->dependent_components, std::vector<std::string>{family.component});
    EXPECT_TRUE(world.components->verify_component(*component).valid);

    auto log = gamelib::testing::play_installed(world.mc, family.component, "Alex");
    EXPECT_EQ(log["loader"], "knot:net.minecraft.client.main.Main");

    world.components->reinstall_component(*component);
    // A reinstall must not take the reuse path, so the number of runs doubles. For Forge that is
    // still 2 * 0 = 0, and there the request count on the next line is what shows that work was
    // done.
    EXPECT_EQ(world.installer_runs().size(), 2 * runs);
    EXPECT_GT(world.secure.requests(), 0);

    // The strategy's own install reuses the component and fills in the build.
    auto second = world.store->prepare(Version::create("Second"));
    second->set_version(family.game);
    InstallRequest request;
    request.loader_version = family.loader;
    request.java_path = "/nonexistent/java";  // ignored: the managed runtime runs installers
    strategy->install(second, request);
    EXPECT_EQ(second->loader(), family.component);
    EXPECT_EQ(second->client(), strategy->get_name());
    EXPECT_EQ(second->loader_version(), family.loader);
    // The build gets the managed runtime's path and not the one from the request. A missing option
    // reads as an empty string, so it fails the comparison without throwing.
    EXPECT_EQ(second->options().value("executablePath", ""),
              strategy->_get_required_loader_java_path(family.game).string());
    // Deletion takes the folder and the list entry together, and goes ahead although builds still
    // name the component.
    world.components->delete_component(family.component);
    EXPECT_FALSE(fs::exists(profile.parent_path()));
    EXPECT_FALSE(world.components->get_component(family.component));
}

// The last argument names each case after its loader id, so a failure shows the family and not an
// index.
INSTANTIATE_TEST_SUITE_P(Installers, ModLoaderFamilies,
                         ::testing::Values(FABRIC, QUILT, NEOFORGE, FORGE),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(FabricInstaller, ACertificateFailureInstallsTheProfileFromTheMetadataService) {
    LoaderWorld world;
    Family pkix{"fabric", "1.0-fake", "0.1.0-pkix", "fabric-loader-0.1.0-pkix-1.0-fake"};
    world.serve_family(pkix);
    testing::LogCapture log;
    auto [id, version] = world.launcher->get_loader("fabric")->_install_mod_loader(
        "1.0-fake", "fabric", "0.1.0-pkix");
    // The install still succeeds under the expected id. A certificate failure leads to the other
    // source at once, and the resulting profile must be complete enough to start the game.
    EXPECT_EQ(id, pkix.component);
    EXPECT_EQ(world.installer_runs().size(), 1u);  // no second attempt
    EXPECT_TRUE(fs::is_regular_file(world.mc / "versions" / id / (id + ".json")));
    EXPECT_EQ(gamelib::testing::play_installed(world.mc, id, "Alex")["loader"],
              "knot:net.minecraft.client.main.Main");
}

TEST(FabricInstaller, ATamperedInstallerIsRefusedBeforeItRuns) {
    LoaderWorld world;
    std::string url = world.serve_family(FABRIC);
    // Searching from index 8 skips the slashes of the scheme, so the substring is the path on the
    // server. The false checksum has the 128 hex digits of a real sha512, which makes this a
    // mismatch and not a malformed value.
    world.secure.put(url.substr(url.find("/", 8)) + ".sha512", std::string(128, 'e'));
    std::string error = failure([&] {
        world.launcher->get_loader("fabric")->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    });
    EXPECT_NE(error.find("Installer artifact sha512 checksum mismatch"), std::string::npos)
        << error;
    // The checksum has to be compared before the program starts, and the refusal leaves no version
    // folder behind.
    EXPECT_TRUE(world.installer_runs().empty());
    EXPECT_FALSE(fs::exists(world.mc / "versions" / FABRIC.component));
}

TEST(NeoForgeInstaller, AFailedInstallerLeavesTheMarkerAndTheNextInstallRedoesIt) {
    LoaderWorld world;
    world.serve_family(NEOFORGE);
    // The presence of this file makes the fake installer fail; removing it further down makes it
    // work again.
    testing::write_file(world.mc / "fail-installer", "");
    auto strategy = world.launcher->get_loader("neoforge");
    std::string error =
        failure([&] { strategy->_install_mod_loader("1.21.1", "neoforge", "21.1.77"); });
    EXPECT_NE(error.find("installer broke"), std::string::npos) << error;
    EXPECT_EQ(world.installer_runs().size(), 3u);  // every attempt ran
    fs::path dir = world.mc / "versions" / NEOFORGE.component;
    // The marker has to outlive the failure, because it tells the next install not to reuse a
    // half-written folder.
    EXPECT_TRUE(fs::exists(dir / ".zaruvavivediz-installing"));

    fs::remove(world.mc / "fail-installer");
    strategy->_install_mod_loader("1.21.1", "neoforge", "21.1.77");
    // Three failed attempts and one good one give four. Success then swaps the installing marker
    // for the installed one.
    EXPECT_EQ(world.installer_runs().size(), 4u);
    EXPECT_FALSE(fs::exists(dir / ".zaruvavivediz-installing"));
    EXPECT_EQ(read_file(dir / ".zaruvavivediz-installed"), "1");
}

// True when an immutable file can be made in the temporary folder (root on ext4 or tmpfs).
bool can_pin_files() {
    fs::path probe = testing::make_temp_dir("zv-pin-probe");
    testing::write_file(probe / "f", "x");
    const std::string path = (probe / "f").string();
    // Setting the immutable flag needs both the privilege and a file system that supports it.
    // Either lack gives a nonzero status, which counts as not available.
    bool pinned = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    // The flag has to be cleared first, or remove_all would throw on the immutable file.
    if (pinned) std::system(("chattr -i '" + path + "'").c_str());
    fs::remove_all(probe);
    return pinned;
}

TEST(NeoForgeInstaller, AnInstallerFolderThatCannotBeRemovedIsLoggedAndTheInstallCompletes) {
    if (!can_pin_files()) GTEST_SKIP() << "chattr +i is not available in the temporary folder";
    LoaderWorld world;
    world.serve_family(NEOFORGE);
    // Tells the fake installer to pin a file in its own folder and to write that folder's path to
    // pinned-folder, which is read back below.
    testing::write_file(world.mc / "pin-installer-folder", "");
    testing::LogCapture log;
    world.launcher->get_loader("neoforge")->_install_mod_loader("1.21.1", "neoforge", "21.1.77");

    // Stops here if the installer did not run, since the recorded folder would then not exist.
    ASSERT_EQ(world.installer_runs().size(), 1u);
    fs::path folder = read_file(world.mc / "pinned-folder");
    EXPECT_TRUE(fs::exists(folder / "pinned"));
    // The launcher could not remove the folder, so the test does it; the flag must go before the
    // folder can.
    std::system(("chattr -i '" + (folder / "pinned").string() + "'").c_str());
    fs::remove_all(folder);

    EXPECT_NE(log.text().find("Unable to remove installer folder " + folder.string()),
              std::string::npos)
        << log.text();
    fs::path dir = world.mc / "versions" / NEOFORGE.component;
    // Cleaning up is not part of the result: the install still counts as finished and has no
    // installing marker.
    EXPECT_EQ(read_file(dir / ".zaruvavivediz-installed"), "1");
    EXPECT_FALSE(fs::exists(dir / ".zaruvavivediz-installing"));
}

TEST(ModLoaderAttempts, AJavaThatCannotStartIsRepairedAndTheNextAttemptRunsOnIt) {
    LoaderWorld world;
    world.serve_family(FABRIC);
    auto strategy = world.launcher->get_loader("fabric");
    // Installs the managed runtime first, so that there is a working executable to damage.
    fs::path java = strategy->_get_required_loader_java_path("1.0-fake");
    // A broken executable the runtime's own record vouches for, so only its start fails.
    std::string good = read_file(java);
    // The script fails with the error of a Java that cannot load its own library, which the
    // strategy treats as a broken runtime and not as a failed installer.
    std::string broken = "#!/bin/sh\necho 'Error: jli.dll was not found' >&2\nexit 1\n";
    fs::path record;
    // Climbs from the executable's folder and looks beside each directory for a file with its name
    // plus ".sha1". For R/bin/java it tries R/bin.sha1 and then R.sha1. The root is its own
    // parent, which ends the loop if nothing is found.
    for (fs::path dir = java.parent_path(); !dir.empty() && dir != dir.parent_path();
         dir = dir.parent_path()) {
        fs::path candidate = dir.parent_path() / (dir.filename().string() + ".sha1");
        if (fs::is_regular_file(candidate)) {
            record = candidate;
            break;
        }
    }
    ASSERT_FALSE(record.empty());
    std::string text = read_file(record);
    std::string good_sha = digest_hex(DigestAlgorithm::sha1, good);
    // Guards the replacement below, which would throw if the digest were not in the record.
    ASSERT_NE(text.find(good_sha), std::string::npos);
    // With the digest swapped, a check of the file against the record passes, so the damage shows
    // only when Java is started.
    text.replace(text.find(good_sha), good_sha.size(), digest_hex(DigestAlgorithm::sha1, broken));
    testing::write_file(record, text);
    testing::write_file(java, broken);

    testing::LogCapture log;
    strategy->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    EXPECT_EQ(world.installer_runs().size(), 1u);  // attempt 1 never reached the installer
    // The original bytes are back. A repair that relied on the record would have kept the script,
    // because the record vouches for it.
    EXPECT_EQ(read_file(java), good);
    EXPECT_TRUE(
        (log.text().find("installer failed because Java could not start; repairing Java runtime") !=
         std::string::npos));
    // The failed start uses up one of the three attempts, although no installer ran in it.
    EXPECT_TRUE((log.text().find("install attempt 1/3 failed; retrying.") != std::string::npos));
}

TEST(ModLoaderAttempts, ALastingFailureRaisesAtOnceWithoutARepair) {
    LoaderWorld world;
    std::string url = world.serve_family(FABRIC);
    // The content is wrong but its checksum is right, so the download passes the digest check and
    // fails at the archive check after it.
    world.secure.put(url.substr(url.find("/", 8)), "not an archive");
    world.secure.put(url.substr(url.find("/", 8)) + ".sha512",
                     digest_hex(DigestAlgorithm::sha512, "not an archive"));
    testing::LogCapture log;
    std::string error = failure([&] {
        world.launcher->get_loader("fabric")->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    });
    EXPECT_NE(error.find("Downloaded installer artifact is not a valid JAR file"),
              std::string::npos);
    // Fetching the same bytes again would not help, so neither a retry nor a repair before one may
    // appear in the log.
    EXPECT_FALSE((log.text().find("retrying") != std::string::npos));
    EXPECT_FALSE((log.text().find("Pre-retry") != std::string::npos));
}

TEST(ModLoaderReuse, AMarkerOrAMismatchedIdMakesAnInstallUnfinished) {
    LoaderWorld world;
    world.serve_family(FABRIC);
    auto strategy = world.launcher->get_loader("fabric");
    strategy->_install_mod_loader("1.0-fake", "fabric", "");  // the newest: 0.17.3
    const std::string id = FABRIC.component;
    fs::path dir = world.mc / "versions" / id;
    EXPECT_TRUE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));

    // Both markers are present on purpose: the installing one has to win over the installed one.
    testing::write_file(dir / ".zaruvavivediz-installed", "1");
    testing::write_file(dir / ".zaruvavivediz-installing", "1");
    testing::LogCapture log;
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));
    EXPECT_NE(log.text().find(id + " has an incomplete fabric install marker; refreshing"),
              std::string::npos);
    strategy->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    // The marker prevented reuse, so the installer ran a second time for the same version.
    EXPECT_EQ(world.installer_runs().size(), 2u);

    // Leaves the profile as the only thing wrong; remove accepts a file that is already gone.
    fs::remove(dir / ".zaruvavivediz-installing");
    json profile = json::parse(read_file(dir / (id + ".json")));
    // Differs from the folder's name only in the case of two letters.
    profile["id"] = "Fabric-Loader-0.17.3-1.0-fake";
    testing::write_file(dir / (id + ".json"), profile.dump());
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));
    // A profile that cannot be parsed has to answer "not reusable" and must not throw, or a
    // damaged install could not be refreshed.
    testing::write_file(dir / (id + ".json"), "{broken");
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));

    // Paths here tell case apart, so a profile id must match exactly.
    EXPECT_EQ(failure([&] {
                  // The label passed in opens the message with a capital letter, and both ids are
                  // quoted.
                  strategy->_validated_profile_id("Fabric-Loader-1", "fabric-loader-1",
                                                  "fabric profile id");
              }),
              "Fabric profile id does not match requested loader version: 'Fabric-Loader-1' != "
              "'fabric-loader-1'");
}

TEST(ModLoaderFamily, AnUnknownFamilyIsLoggedShownAndRaised) {
    LoaderWorld world;
    testing::LogCapture log;
    // The refusal comes from the constructor, so no strategy object exists for an unknown family.
    EXPECT_THROW(ModLoader("optifine", world.services), InvalidArgument);
    EXPECT_NE(log.text().find("Failed to get mod_loader 'optifine': "), std::string::npos);
    // Here the family is valid and the game version is empty, so the message concerns the version
    // and not the loader.
    EXPECT_EQ(failure([&] {
                  world.launcher->get_loader("fabric")->_install_mod_loader("", "fabric", "0.17.3");
              }),
              "Invalid Minecraft version id");
}

}  // namespace
}  // namespace zv
