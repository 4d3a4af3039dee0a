#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/feedback_service.h"
#include "launcher/application/installed_components_service.h"
#include "launcher/application/instance_operations.h"
#include "launcher/application/shared_resources.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "tests/gamelib/game_fixture.h"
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

// A loader entry point in the manner of the real ones: it marks itself, then starts the game.
const char* KNOT_JAVA = R"(package fake.loader;
public class Knot {
    public static void main(String[] args) throws Exception {
        System.setProperty("zv.loader", "knot:" + System.getProperty("FabricMcEmu").trim());
        Class.forName("fake.Main").getMethod("main", String[].class).invoke(null, (Object) args);
    }
}
)";

// An installer in the manner of the real ones: Fabric and Quilt write the profile they carry,
// NeoForge's has its version written already. Every run is logged into the game directory.
const char* INSTALLER_JAVA = R"(package fake.installer;
import java.io.InputStream;
import java.nio.file.*;
public class Main {
    public static void main(String[] a) throws Exception {
        String dir = null, game = null, loader = null, family = null;
        for (int i = 0; i < a.length; i++) {
            if (a[i].equals("-dir")) { dir = a[++i]; family = "fabric"; }
            else if (a[i].startsWith("--install-dir=")) { dir = a[i].substring(14); family = "quilt"; }
            else if (a[i].equals("--install-client")) { dir = a[++i]; family = "neoforge"; }
            else if (a[i].equals("-mcversion")) game = a[++i];
            else if (a[i].equals("-loader")) loader = a[++i];
        }
        if ("quilt".equals(family)) { game = a[2]; loader = a[3]; }
        Files.writeString(Paths.get(dir, "installer-runs.log"), String.join(" ", a) + "\n",
            StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        if (Files.exists(Paths.get(dir, "fail-installer"))) {
            System.err.println("installer broke");
            System.exit(1);
        }
        if (family.equals("neoforge")) {
            // Leaves a file in its working folder that even root cannot remove.
            if (Files.exists(Paths.get(dir, "pin-installer-folder"))) {
                Path pinned = Paths.get("").toAbsolutePath().resolve("pinned");
                Files.writeString(pinned, "x");
                Files.writeString(Paths.get(dir, "pinned-folder"), pinned.getParent().toString());
                if (new ProcessBuilder("chattr", "+i", pinned.toString()).inheritIO().start()
                        .waitFor() != 0) System.exit(3);
            }
            return;
        }
        if (loader.contains("pkix")) {
            System.err.println("javax.net.ssl.SSLHandshakeException: PKIX path building failed");
            System.exit(1);
        }
        String id = family + "-loader-" + loader + "-" + game;
        Path target = Paths.get(dir, "versions", id, id + ".json");
        Files.createDirectories(target.getParent());
        try (InputStream in = Main.class.getResourceAsStream("/profile.json")) {
            Files.write(target, in.readAllBytes());
        }
    }
}
)";

const std::string& loader_jar() {
    static const std::string jar = gamelib::testing::compile_jar(
        {{"fake/loader/Knot.java", KNOT_JAVA}}, {"fake/loader/Knot.class"});
    return jar;
}

const std::string& installer_classes() {
    static const std::string jar =
        gamelib::testing::compile_jar({{"fake/installer/Main.java", INSTALLER_JAVA}},
                                      {"fake/installer/Main.class"}, "fake.installer.Main");
    return jar;
}

// The installer program with `extra` members beside its classes.
std::string installer_jar(const fs::path& scratch,
                          const std::vector<std::pair<std::string, std::string>>& extra) {
    fs::path file = testing::write_file(scratch / "classes.jar", installer_classes());
    std::vector<std::pair<std::string, std::string>> members;
    {
        gamelib::ZipArchive archive(file, "installer");
        for (const auto& entry : archive.entries())
            if (!entry.is_directory()) members.emplace_back(entry.name, *archive.read(entry.name));
    }
    members.insert(members.end(), extra.begin(), extra.end());
    return gamelib::testing::zip_bytes(members);
}

struct Family {
    const char* id;
    const char* game;    // the game version it installs for
    const char* loader;  // its loader version
    const char* component;
};

const Family FABRIC{"fabric", "1.0-fake", "0.17.3", "fabric-loader-0.17.3-1.0-fake"};
const Family QUILT{"quilt", "1.0-fake", "0.26.4-beta.1", "quilt-loader-0.26.4-beta.1-1.0-fake"};
const Family NEOFORGE{"neoforge", "1.21.1", "21.1.77", "neoforge-21.1.77"};
const Family FORGE{"forge", "1.21.1", "52.0.1", "1.21.1-forge-52.0.1"};

// The fake game on plain HTTP, the loader services on HTTPS with a test CA, and an application
// with feedback, both coordinators and the registry's mod-loader strategies.
struct LoaderWorld {
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    GameDirectory game = (fs::create_directories(mc), GameDirectory::resolve(mc));
    testing::FakeGameFiles files;
    testing::TestCertificates certificates = testing::make_test_certificates(home.root() / "tls");
    testing::FakeGameFiles secure{certificates};
    std::shared_ptr<LoaderServices> services = std::make_shared<LoaderServices>();
    std::unique_ptr<Versions> store;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<InstalledComponentsService> components;
    json loader_library;

    LoaderWorld() {
        json version = gamelib::testing::serve_fake_version(files);
        // The same game once more as 1.21.1, the game of NeoForge 21.1.x builds.
        version["id"] = "1.21.1";
        gamelib::testing::Served copy =
            gamelib::testing::serve(files, "/v1/packages/1.21.1.json", version.dump());
        json manifest = {{"latest", {{"release", "1.21.1"}, {"snapshot", "1.21.1"}}},
                         {"versions",
                          {{{"id", "1.0-fake"},
                            {"type", "release"},
                            {"url", files.url("/v1/packages/1.0-fake.json")}},
                           {{"id", "1.21.1"}, {"type", "release"}, {"url", copy.url}}}}};
        files.put("/mc/game/version_manifest_v2.json", manifest.dump());

        net::Endpoints endpoints = files.endpoints();
        endpoints.fabric_meta = secure.url("/fabric-meta");
        endpoints.quilt_meta = secure.url("/quilt-meta");
        endpoints.neoforge_maven = secure.url("/neoforge-maven");
        endpoints.forge_maven = secure.url("/forge-maven");
        endpoints.ca_file = certificates.ca_file;
        services->session = gamelib::make_game_session(endpoints);
        services->paths =
            PathsView(PathPublication::fixed(LauncherPaths::of(home.root() / "data", game)));
        FeedbackOptions options;
        options.render_interval = 0;
        services->feedback = std::make_shared<FeedbackService>(options);
        services->instance_operations = std::make_shared<InstanceOperationCoordinator>();
        services->shared_resources = std::make_shared<SharedResourceCoordinator>();
        services->retry_sleep = [](double) {};
        store = std::make_unique<Versions>(home.root() / "data", game);
        launcher = std::make_unique<Launcher>(services);
        register_mod_loaders(*launcher);
        components = std::make_unique<InstalledComponentsService>(
            game, mc / "games", [this] { return store->all(); },
            [this](const std::string& id) { return launcher->get_loader(id); },
            services->shared_resources,
            std::make_shared<JavaRuntimeService>(game, services->session));

        gamelib::testing::Served jar = gamelib::testing::serve(
            files, "/loader-maven/fake/loader/1.0/loader-1.0.jar", loader_jar());
        loader_library = {{"name", "fake:loader:1.0"},
                          {"url", files.url("/loader-maven/")},
                          {"sha1", jar.sha1},
                          {"size", jar.size}};
    }

    json profile(const Family& family) const {
        json profile = {{"id", family.component},
                        {"inheritsFrom", family.game},
                        {"type", "release"},
                        {"mainClass", "fake.loader.Knot"},
                        {"arguments",
                         {{"game", json::array()},
                          {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                        {"libraries", {loader_library}}};
        if (std::string(family.id) == "neoforge")
            profile["arguments"]["game"] = {"--fml.mcVersion", family.game};
        return profile;
    }

    // Serves a family's metadata and installer (with its SHA-512 sidecar); answers the
    // installer's address.
    std::string serve_family(const Family& family, const std::string& installer_body = {}) {
        std::string id = family.id;
        std::string body = installer_body;
        std::string url;
        if (id == "forge") {
            // The legacy installer form: the profile and the loader jar in the archive.
            std::string maven_version = std::string(family.game) + "-" + family.loader;
            json version_info = profile(family);
            version_info["libraries"] = {{{"name", "net.minecraftforge:forge:" + maven_version}}};
            json install_profile = {{"install",
                                     {{"profileName", "Forge"},
                                      {"target", family.component},
                                      {"path", "net.minecraftforge:forge:" + maven_version},
                                      {"filePath", "forge-" + maven_version + "-universal.jar"},
                                      {"minecraft", family.game}}},
                                    {"versionInfo", version_info}};
            if (body.empty())
                body = gamelib::testing::zip_bytes(
                    {{"install_profile.json", install_profile.dump()},
                     {"forge-" + maven_version + "-universal.jar", loader_jar()}});
            url = secure.put("/forge-maven/net/minecraftforge/forge/" + maven_version + "/forge-" +
                                 maven_version + "-installer.jar",
                             body);
            secure.put("/forge-maven/net/minecraftforge/forge/maven-metadata.xml",
                       "<metadata><versioning><versions><version>" + maven_version +
                           "</version></versions></versioning></metadata>");
        } else if (id == "neoforge") {
            if (body.empty()) {
                json install_profile = {{"json", "/version.json"},
                                        {"libraries", {loader_library, loader_library}}};
                body = installer_jar(home.root(), {{"install_profile.json", install_profile.dump()},
                                                   {"version.json", profile(family).dump()}});
            }
            std::string path = "/neoforge-maven/net/neoforged/neoforge/" +
                               std::string(family.loader) + "/neoforge-" + family.loader +
                               "-installer.jar";
            url = secure.put(path, body);
            secure.put("/neoforge-maven/net/neoforged/neoforge/maven-metadata.xml",
                       "<metadata><versioning><versions><version>" + std::string(family.loader) +
                           "</version></versions></versioning></metadata>");
        } else {
            if (body.empty())
                body = installer_jar(home.root(), {{"profile.json", profile(family).dump()}});
            std::string api = id == "quilt" ? "/v3" : "/v2";
            std::string meta = "/" + id + "-meta" + api;
            url = secure.put("/" + id + "-maven/installer-1.0.jar", body);
            secure.put(meta + "/versions/installer",
                       json::array({{{"url", url}, {"version", "1.0"}, {"stable", true}}}).dump());
            secure.put(
                meta + "/versions/loader/" + family.game,
                json::array({{{"loader", {{"version", family.loader}, {"stable", true}}}}}).dump());
            secure.put(
                meta + "/versions/loader/" + family.game + "/" + family.loader + "/profile/json",
                profile(family).dump());
        }
        secure.put(url.substr(url.find("/", 8)) + ".sha512",
                   digest_hex(DigestAlgorithm::sha512, body));
        return url;
    }

    std::vector<std::string> installer_runs() const {
        std::vector<std::string> runs;
        std::error_code ec;
        if (!fs::exists(mc / "installer-runs.log", ec)) return runs;
        std::string text = read_file(mc / "installer-runs.log");
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            runs.push_back(text.substr(at, end - at));
        return runs;
    }
};

class ModLoaderFamilies : public ::testing::TestWithParam<Family> {};

TEST_P(ModLoaderFamilies, InstallReuseListVerifyReinstallDeleteAndPlay) {
    const Family& family = GetParam();
    LoaderWorld world;
    world.serve_family(family);

    auto build = world.store->prepare(Version::create("Loader Build"));
    build->set_name("Loader Build");
    build->set_version(family.game);
    build->set_client(family.id);
    build->set_loader_version(family.loader);
    world.components->install_game_build(build);
    EXPECT_EQ(build->loader(), family.component);
    EXPECT_EQ(build->version(), family.game);
    EXPECT_EQ(build->loader_version(), family.loader);
    // Forge has no installer program of its own: the library installs it.
    const std::size_t runs = std::string(family.id) == "forge" ? 0 : 1;
    EXPECT_EQ(world.installer_runs().size(), runs);
    fs::path profile =
        world.mc / "versions" / family.component / (std::string(family.component) + ".json");
    EXPECT_EQ(json::parse(read_file(profile))["id"], family.component);
    EXPECT_FALSE(fs::exists(profile.parent_path() / ".zaruvavivediz-installing"));

    // A complete install is reused without a request or an installer run.
    world.files.reset_requests();
    world.secure.reset_requests();
    auto strategy = world.launcher->get_loader(family.id);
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
    EXPECT_EQ(component->used_by, std::vector<std::string>{"Loader Build"});
    auto game_component = world.components->get_component(family.game);
    ASSERT_TRUE(game_component);
    EXPECT_EQ(game_component->dependent_components, std::vector<std::string>{family.component});
    EXPECT_TRUE(world.components->verify_component(*component).valid);

    auto log = gamelib::testing::play_installed(world.mc, family.component, "Alex");
    EXPECT_EQ(log["loader"], "knot:net.minecraft.client.main.Main");

    world.components->reinstall_component(*component);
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
    EXPECT_EQ(second->options().value("executablePath", ""),
              strategy->_get_required_loader_java_path(family.game).string());
    world.components->delete_component(family.component);
    EXPECT_FALSE(fs::exists(profile.parent_path()));
    EXPECT_FALSE(world.components->get_component(family.component));
}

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
    EXPECT_EQ(id, pkix.component);
    EXPECT_EQ(world.installer_runs().size(), 1u);  // no second attempt
    EXPECT_TRUE(fs::is_regular_file(world.mc / "versions" / id / (id + ".json")));
    EXPECT_EQ(gamelib::testing::play_installed(world.mc, id, "Alex")["loader"],
              "knot:net.minecraft.client.main.Main");
}

TEST(FabricInstaller, ATamperedInstallerIsRefusedBeforeItRuns) {
    LoaderWorld world;
    std::string url = world.serve_family(FABRIC);
    world.secure.put(url.substr(url.find("/", 8)) + ".sha512", std::string(128, 'e'));
    std::string error = failure([&] {
        world.launcher->get_loader("fabric")->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    });
    EXPECT_NE(error.find("Installer artifact sha512 checksum mismatch"), std::string::npos)
        << error;
    EXPECT_TRUE(world.installer_runs().empty());
    EXPECT_FALSE(fs::exists(world.mc / "versions" / FABRIC.component));
}

TEST(NeoForgeInstaller, AFailedInstallerLeavesTheMarkerAndTheNextInstallRedoesIt) {
    LoaderWorld world;
    world.serve_family(NEOFORGE);
    testing::write_file(world.mc / "fail-installer", "");
    auto strategy = world.launcher->get_loader("neoforge");
    std::string error =
        failure([&] { strategy->_install_mod_loader("1.21.1", "neoforge", "21.1.77"); });
    EXPECT_NE(error.find("installer broke"), std::string::npos) << error;
    EXPECT_EQ(world.installer_runs().size(), 3u);  // every attempt ran
    fs::path dir = world.mc / "versions" / NEOFORGE.component;
    EXPECT_TRUE(fs::exists(dir / ".zaruvavivediz-installing"));

    fs::remove(world.mc / "fail-installer");
    strategy->_install_mod_loader("1.21.1", "neoforge", "21.1.77");
    EXPECT_EQ(world.installer_runs().size(), 4u);
    EXPECT_FALSE(fs::exists(dir / ".zaruvavivediz-installing"));
    EXPECT_EQ(read_file(dir / ".zaruvavivediz-installed"), "1");
}

// True when an immutable file can be made in the temporary folder (root on ext4 or tmpfs).
bool can_pin_files() {
    fs::path probe = testing::make_temp_dir("zv-pin-probe");
    testing::write_file(probe / "f", "x");
    const std::string path = (probe / "f").string();
    bool pinned = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    if (pinned) std::system(("chattr -i '" + path + "'").c_str());
    fs::remove_all(probe);
    return pinned;
}

TEST(NeoForgeInstaller, AnInstallerFolderThatCannotBeRemovedIsLoggedAndTheInstallCompletes) {
    if (!can_pin_files()) GTEST_SKIP() << "chattr +i is not available in the temporary folder";
    LoaderWorld world;
    world.serve_family(NEOFORGE);
    testing::write_file(world.mc / "pin-installer-folder", "");
    testing::LogCapture log;
    world.launcher->get_loader("neoforge")->_install_mod_loader("1.21.1", "neoforge", "21.1.77");

    ASSERT_EQ(world.installer_runs().size(), 1u);
    fs::path folder = read_file(world.mc / "pinned-folder");
    EXPECT_TRUE(fs::exists(folder / "pinned"));
    std::system(("chattr -i '" + (folder / "pinned").string() + "'").c_str());
    fs::remove_all(folder);

    EXPECT_NE(log.text().find("Unable to remove installer folder " + folder.string()),
              std::string::npos)
        << log.text();
    fs::path dir = world.mc / "versions" / NEOFORGE.component;
    EXPECT_EQ(read_file(dir / ".zaruvavivediz-installed"), "1");
    EXPECT_FALSE(fs::exists(dir / ".zaruvavivediz-installing"));
}

TEST(ModLoaderAttempts, AJavaThatCannotStartIsRepairedAndTheNextAttemptRunsOnIt) {
    LoaderWorld world;
    world.serve_family(FABRIC);
    auto strategy = world.launcher->get_loader("fabric");
    fs::path java = strategy->_get_required_loader_java_path("1.0-fake");
    // A broken executable the runtime's own record vouches for, so only its start fails.
    std::string good = read_file(java);
    std::string broken = "#!/bin/sh\necho 'Error: jli.dll was not found' >&2\nexit 1\n";
    fs::path record;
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
    ASSERT_NE(text.find(good_sha), std::string::npos);
    text.replace(text.find(good_sha), good_sha.size(), digest_hex(DigestAlgorithm::sha1, broken));
    testing::write_file(record, text);
    testing::write_file(java, broken);

    testing::LogCapture log;
    strategy->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    EXPECT_EQ(world.installer_runs().size(), 1u);  // attempt 1 never reached the installer
    EXPECT_EQ(read_file(java), good);
    EXPECT_TRUE(
        (log.text().find("installer failed because Java could not start; repairing Java runtime") !=
         std::string::npos));
    EXPECT_TRUE((log.text().find("install attempt 1/3 failed; retrying.") != std::string::npos));
}

TEST(ModLoaderAttempts, ALastingFailureRaisesAtOnceWithoutARepair) {
    LoaderWorld world;
    std::string url = world.serve_family(FABRIC);
    world.secure.put(url.substr(url.find("/", 8)), "not an archive");
    world.secure.put(url.substr(url.find("/", 8)) + ".sha512",
                     digest_hex(DigestAlgorithm::sha512, "not an archive"));
    testing::LogCapture log;
    std::string error = failure([&] {
        world.launcher->get_loader("fabric")->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    });
    EXPECT_NE(error.find("Downloaded installer artifact is not a valid JAR file"),
              std::string::npos);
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

    testing::write_file(dir / ".zaruvavivediz-installed", "1");
    testing::write_file(dir / ".zaruvavivediz-installing", "1");
    testing::LogCapture log;
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));
    EXPECT_NE(log.text().find(id + " has an incomplete fabric install marker; refreshing"),
              std::string::npos);
    strategy->_install_mod_loader("1.0-fake", "fabric", "0.17.3");
    EXPECT_EQ(world.installer_runs().size(), 2u);

    fs::remove(dir / ".zaruvavivediz-installing");
    json profile = json::parse(read_file(dir / (id + ".json")));
    profile["id"] = "Fabric-Loader-0.17.3-1.0-fake";
    testing::write_file(dir / (id + ".json"), profile.dump());
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));
    testing::write_file(dir / (id + ".json"), "{broken");
    EXPECT_FALSE(strategy->_existing_mod_loader_install_is_reusable(id, "fabric"));

    // Paths here tell case apart, so a profile id must match exactly.
    EXPECT_EQ(failure([&] {
                  strategy->_validated_profile_id("Fabric-Loader-1", "fabric-loader-1",
                                                  "fabric profile id");
              }),
              "Fabric profile id does not match requested loader version: 'Fabric-Loader-1' != "
              "'fabric-loader-1'");
}

TEST(ModLoaderFamily, AnUnknownFamilyIsLoggedShownAndRaised) {
    LoaderWorld world;
    testing::LogCapture log;
    EXPECT_THROW(ModLoader("optifine", world.services), InvalidArgument);
    EXPECT_NE(log.text().find("Failed to get mod_loader 'optifine': "), std::string::npos);
    EXPECT_EQ(failure([&] {
                  world.launcher->get_loader("fabric")->_install_mod_loader("", "fabric", "0.17.3");
              }),
              "Invalid Minecraft version id");
}

}  // namespace
}  // namespace zv
