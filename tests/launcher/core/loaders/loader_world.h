/*
 * Sets up a small world in which mod-loader installs can run against local servers: a fake game,
 * loader metadata, installers and the launcher services that use them. Constructing LoaderWorld
 * serves the game and wires the services; a test then calls serve_family to publish one loader
 * before installing it. The profile for a family feeds both the metadata and the default
 * installer, so the two agree. Installer runs leave a log in the game directory, which
 * installer_runs reads back.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/storage/versions.h"
#include "net/endpoints.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A jar whose loader entry point marks itself, then starts the fake game.
const std::string& loader_jar();
// The fake installer program (Fabric, Quilt and NeoForge forms) with `extra` members.
std::string installer_jar(const std::filesystem::path& scratch,
                          const std::vector<std::pair<std::string, std::string>>& extra);

// One loader build to serve. The members are bare pointers, so the strings must outlive the
// Family; the constants below use literals.
struct Family {
    const char* id;
    const char* game;    // the game version it installs for
    const char* loader;  // its loader version
    // The version id that profile() writes. For Fabric and Quilt it has to equal the id the fake
    // installer puts together from its arguments, as that names the folder and file it writes.
    const char* component;
};

// The installer joins "fabric", "-loader-", "0.17.3", "-" and "1.0-fake" into this component id.
inline const Family FABRIC{"fabric", "1.0-fake", "0.17.3", "fabric-loader-0.17.3-1.0-fake"};
inline const Family QUILT{"quilt", "1.0-fake", "0.26.4-beta.1",
                          "quilt-loader-0.26.4-beta.1-1.0-fake"};
inline const Family NEOFORGE{"neoforge", "1.21.1", "21.1.77", "neoforge-21.1.77"};
inline const Family FORGE{"forge", "1.21.1", "52.0.1", "1.21.1-forge-52.0.1"};

// The journal's "commit_record" as the journal said "committing" while `install` ran: what
// the commit step said it was about to save.
nlohmann::json commit_record_during(const std::function<void()>& install);

// What the install strategies use, over `endpoints`: feedback drawn at once, both
// coordinators, and retries without their pauses.
inline void fill_test_loader_services(LoaderServices& services, const net::Endpoints& endpoints,
                                      const std::filesystem::path& data_dir,
                                      const GameDirectory& game) {
    services.session = gamelib::make_game_session(endpoints);
    // The same data directory and game must be given to Versions, as LoaderWorld does, for both to
    // look at the same files.
    services.paths = PathsView(PathPublication::fixed(LauncherPaths::of(data_dir, game)));
    FeedbackOptions options;
    options.render_interval = 0;
    services.feedback = std::make_shared<FeedbackService>(options);
    services.instance_operations = std::make_shared<InstanceOperationCoordinator>();
    services.shared_resources = std::make_shared<SharedResourceCoordinator>();
    services.retry_sleep = [](double) {};
}

// The fake game on plain HTTP, the loader services on HTTPS with a test CA, and an application
// with feedback, both coordinators and the registry's mod-loader strategies.
struct LoaderWorld {
    using json = nlohmann::json;

    // Members are initialised in this order, and the paths, the certificates and the game
    // directory below are all made from home.root(), so it has to stay first.
    testing::TempHome home;
    std::filesystem::path mc = home.root() / "mc";
    // The comma operator creates the folder before resolve() is given it.
    GameDirectory game = (std::filesystem::create_directories(mc), GameDirectory::resolve(mc));
    testing::FakeGameFiles files;
    testing::TestCertificates certificates = testing::make_test_certificates(home.root() / "tls");
    // Takes the certificates by name, so it must be declared after them.
    testing::FakeGameFiles secure{certificates};
    std::shared_ptr<LoaderServices> services = std::make_shared<LoaderServices>();
    // These three stay null until the constructor body has completed the endpoints and filled the
    // services.
    std::unique_ptr<Versions> store;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<InstalledComponentsService> components;
    // The library entry shared by the profiles. It is set at the end of the constructor, as it
    // needs the hash and size of the served jar.
    json loader_library;
    // The fake services' addresses, the HTTPS ones trusted through the test CA.
    net::Endpoints endpoints;

    LoaderWorld() {
        // The returned version document is reused below: with its id changed it is served again,
        // so both games have the same content otherwise.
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

        // Starts from the plain HTTP addresses and moves just the four loader services to the
        // HTTPS server.
        endpoints = files.endpoints();
        endpoints.fabric_meta = secure.url("/fabric-meta");
        endpoints.quilt_meta = secure.url("/quilt-meta");
        endpoints.neoforge_maven = secure.url("/neoforge-maven");
        endpoints.forge_maven = secure.url("/forge-maven");
        endpoints.ca_file = certificates.ca_file;
        // Has to follow the endpoint changes above, because the session is made from them here.
        fill_test_loader_services(*services, endpoints, home.root() / "data", game);
        store = std::make_unique<Versions>(home.root() / "data", game);
        launcher = std::make_unique<Launcher>(services);
        register_mod_loaders(*launcher);
        // The callbacks hold `this` and look up the store and launcher when called, so the world
        // must stay at the address where it was built. Sharing the services' resource coordinator
        // puts both sides under the same one.
        components = std::make_unique<InstalledComponentsService>(
            game, mc / "games", [this] { return store->all(); },
            [this](const std::string& id) { return launcher->get_loader(id); },
            services->shared_resources,
            std::make_shared<JavaRuntimeService>(game, services->session));

        // The path follows the Maven layout: "fake:loader:1.0" becomes
        // fake/loader/1.0/loader-1.0.jar below the library's base address.
        gamelib::testing::Served jar = gamelib::testing::serve(
            files, "/loader-maven/fake/loader/1.0/loader-1.0.jar", loader_jar());
        loader_library = {{"name", "fake:loader:1.0"},
                          {"url", files.url("/loader-maven/")},
                          {"sha1", jar.sha1},
                          {"size", jar.size}};
    }

    // The version document of a family: it inherits from the game and replaces the main class with
    // Knot, which reads the FabricMcEmu property set here.
    json profile(const Family& family) const {
        json profile = {{"id", family.component},
                        {"inheritsFrom", family.game},
                        {"type", "release"},
                        {"mainClass", "fake.loader.Knot"},
                        {"arguments",
                         {{"game", json::array()},
                          {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                        {"libraries", {loader_library}}};
        // family.id is a C string, so without the std::string the comparison would be between
        // addresses.
        if (std::string(family.id) == "neoforge")
            profile["arguments"]["game"] = {"--fml.mcVersion", family.game};
        return profile;
    }

    // Serves a family's metadata and installer (with its SHA-512 sidecar); answers the
    // installer's address.
    std::string serve_family(const Family& family, const std::string& installer_body = {}) {
        // An empty `installer_body` asks for the default installer, so an empty file cannot be
        // served this way. A given body replaces just the installer; the metadata around it stays
        // the same.
        std::string id = family.id;
        std::string body = installer_body;
        std::string url;
        if (id == "forge") {
            // The legacy installer form: the profile and the loader jar in the archive.
            std::string maven_version = std::string(family.game) + "-" + family.loader;
            json version_info = profile(family);
            // Replaces the downloadable library with one that has no address or hash, since the
            // jar travels inside the archive. For FORGE the coordinate ends in 1.21.1-52.0.1, and
            // "filePath" below must match the archive member's name.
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
                // "json" points at the version.json member packed below. The same library is
                // listed twice, so an install meets a duplicate entry.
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
            // The fake installer copies this profile.json into the versions folder as it is, so
            // its id must match the folder name built there.
            if (body.empty())
                body = installer_jar(home.root(), {{"profile.json", profile(family).dump()}});
            // For FABRIC the loader list ends up at /fabric-meta/v2/versions/loader/1.0-fake,
            // while Quilt's is under /quilt-meta/v3.
            std::string api = id == "quilt" ? "/v3" : "/v2";
            std::string meta = "/" + id + "-meta" + api;
            url = secure.put("/" + id + "-maven/installer-1.0.jar", body);
            secure.put(meta + "/versions/installer",
                       json::array({{{"url", url}, {"version", "1.0"}, {"stable", true}}}).dump());
            secure.put(
                meta + "/versions/loader/" + family.game,
                json::array({{{"loader", {{"version", family.loader}, {"stable", true}}}}}).dump());
            // The profile is also served directly, with the same content as the one in the default
            // installer.
            secure.put(
                meta + "/versions/loader/" + family.game + "/" + family.loader + "/profile/json",
                profile(family).dump());
        }
        // The scheme and its slashes take eight characters, so the first slash from index 8 on
        // begins the path. The digest is taken from the body really served, so a custom installer
        // matches its sidecar too.
        secure.put(url.substr(url.find("/", 8)) + ".sha512",
                   digest_hex(DigestAlgorithm::sha512, body));
        return url;
    }

    // The arguments of each logged run, joined by spaces, oldest first.
    std::vector<std::string> installer_runs() const {
        std::vector<std::string> runs;
        std::error_code ec;
        // No log means that no run has been recorded, which gives an empty list.
        if (!std::filesystem::exists(mc / "installer-runs.log", ec)) return runs;
        std::string text = read_file(mc / "installer-runs.log");
        // Each line counts once its newline is found: "a\nb\n" gives "a" and "b", while text after
        // the last newline is left out.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            runs.push_back(text.substr(at, end - at));
        return runs;
    }
};

}  // namespace zv::testing
