// Forge and NeoForge: their builds are read from the maven metadata of the loader artifact.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/loader_installer.h"
#include "gamelib/maven_versions.h"
#include "gamelib/mod_loader_families.h"
#include "gamelib/session.h"
#include "net/http_client.h"

namespace zv::gamelib {
namespace {

namespace fs = std::filesystem;

// Raises on a failed reply before the body is read, so an error page is not handed to the metadata
// parser.
std::vector<std::string> fetch_maven_versions(const std::string& url, const GameSession& session) {
    net::Response reply = session.client->get(url);
    reply.raise_for_status();
    return parse_maven_metadata(reply.body, url);
}

// The flow the loaders here share. A subclass supplies builds() for the two listings and
// installer_url() for the install. The class keeps no state, so each listing calls builds() again,
// which requests the maven metadata through the session's client.
class MavenLoader : public ModLoader {
public:
    // A game version is listed once, however many builds it has. With stable_only, a game whose
    // builds are all unstable is left out altogether.
    std::vector<std::string> get_minecraft_versions(bool stable_only,
                                                    const GameSession& session) const override {
        std::vector<std::string> games;
        for (const auto& build : builds(session)) {
            if (stable_only && !build.stable) continue;
            if (std::find(games.begin(), games.end(), build.game_version) == games.end())
                games.push_back(build.game_version);
        }
        // Newest first. The comparison must stay a strict "> 0": std::sort requires that equal
        // elements compare false both ways.
        std::sort(games.begin(), games.end(), [](const std::string& a, const std::string& b) {
            return compare_versions(a, b) > 0;
        });
        return games;
    }

    // Builds match on the exact text of the game version. A game without builds gives an empty
    // list, not an error.
    std::vector<LoaderVersion> list_loader_versions(const std::string& game_version,
                                                    const GameSession& session) const override {
        check_version_part(game_version, "game version");
        std::vector<LoaderVersion> versions;
        for (const auto& build : builds(session))
            if (build.game_version == game_version)
                versions.push_back({build.loader_version, build.stable});
        std::sort(versions.begin(), versions.end(),
                  [](const LoaderVersion& a, const LoaderVersion& b) {
                      return compare_versions(a.version, b.version) > 0;
                  });
        return versions;
    }

    // Settles the loader version, the version id and the installer address first, then hands them
    // to install_with_installer as one InstallerRun. The id returned is the one the installer run
    // was told to create.
    std::string install(const std::string& game_version, const fs::path& dir,
                        const std::string& loader_version, const CallbackSet& callbacks,
                        const std::optional<fs::path>& java,
                        const GameSession& session) const override {
        check_version_part(game_version, "game version");
        // An empty loader version asks for the latest one. The id, the address and the status
        // below must all use this resolved value, not the parameter, which may still be empty.
        std::string loader = loader_version.empty()
                                 ? get_latest_loader_version(game_version, session)
                                 : loader_version;
        InstallerRun run;
        run.loader_name = get_name();
        run.game_version = game_version;
        run.loader_version = loader;
        // This also checks the loader version. It has to come before installer_url, because the
        // Forge address is built without a check of its own.
        run.version_id = get_installed_version(game_version, loader);
        // For NeoForge this throws when the loader version belongs to another game version, so
        // such a request ends before the installing status is reported.
        run.installer_url = installer_url(game_version, loader, session);
        callbacks.status(std::string(STATUS_INSTALLING) + " " + get_name() + " " + loader);
        install_with_installer(run, dir, callbacks, java, session);
        return run.version_id;
    }

protected:
    virtual std::vector<LoaderBuild> builds(const GameSession& session) const = 0;
    virtual std::string installer_url(const std::string& game_version,
                                      const std::string& loader_version,
                                      const GameSession& session) const = 0;
};

class ForgeLoader : public MavenLoader {
public:
    std::string get_id() const override { return "forge"; }
    std::string get_name() const override { return "Forge"; }

    // Game version "1.20.1" with loader version "47.2.0" gives "1.20.1-forge-47.2.0".
    std::string get_installed_version(const std::string& game_version,
                                      const std::string& loader_version) const override {
        check_version_part(game_version, "game version");
        check_version_part(loader_version, "loader version");
        return game_version + "-forge-" + loader_version;
    }

protected:
    // The maven version of a build is "G-L".
    std::string installer_url(const std::string& game_version, const std::string& loader_version,
                              const GameSession& session) const override {
        // A maven path repeats the version, once as the folder and once in the file name, so the
        // joined text is escaped once and used twice: "1.20.1" and "47.2.0" end in
        // "/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar".
        std::string escaped = net::url_escape(game_version + "-" + loader_version);
        return service_url(session.endpoints.forge_maven) + "/net/minecraftforge/forge/" + escaped +
               "/forge-" + escaped + "-installer.jar";
    }

    // Versions that forge_build returns no build for are skipped, so one odd entry does not fail
    // the whole listing.
    std::vector<LoaderBuild> builds(const GameSession& session) const override {
        std::vector<LoaderBuild> result;
        for (const auto& version :
             fetch_maven_versions(service_url(session.endpoints.forge_maven) +
                                      "/net/minecraftforge/forge/maven-metadata.xml",
                                  session))
            if (auto build = forge_build(version)) result.push_back(*build);
        return result;
    }
};

// Offers its installer address publicly through InstallerSource as well; install() reaches the
// same code through installer_url, so both paths apply the same checks.
class NeoForgeLoader : public MavenLoader, public InstallerSource {
public:
    std::string get_id() const override { return "neoforge"; }
    std::string get_name() const override { return "NeoForge"; }

    // The game version is checked but is not part of the id. Whether the two versions belong
    // together is not tested here; get_installer_url does that.
    std::string get_installed_version(const std::string& game_version,
                                      const std::string& loader_version) const override {
        check_version_part(game_version, "game version");
        check_version_part(loader_version, "loader version");
        return "neoforge-" + loader_version;
    }

    std::string get_installer_url(const std::string& game_version,
                                  const std::string& loader_version,
                                  const GameSession& session) const override {
        // Called only for its two version checks; the id it returns is dropped.
        get_installed_version(game_version, loader_version);
        // The game version is worked out from the loader version alone and compared with the one
        // asked for. If it comes out as "1.20.4" and the caller passed "1.21", this throws, as it
        // does for a loader version that yields no build.
        auto build = neoforge_build(loader_version);
        if (!build || build->game_version != game_version)
            throw InvalidArgument("NeoForge " + loader_version + " is not a build for " +
                                  game_version);
        std::string escaped = net::url_escape(loader_version);
        return service_url(session.endpoints.neoforge_maven) + "/net/neoforged/neoforge/" +
               escaped + "/neoforge-" + escaped + "-installer.jar";
    }

    // The pointer refers to this same object and carries no ownership, so it is valid only while
    // the loader is alive.
    const InstallerSource* installer_source() const override { return this; }

protected:
    std::string installer_url(const std::string& game_version, const std::string& loader_version,
                              const GameSession& session) const override {
        return get_installer_url(game_version, loader_version, session);
    }

    // As with Forge, versions that yield no build are left out.
    std::vector<LoaderBuild> builds(const GameSession& session) const override {
        std::vector<LoaderBuild> result;
        for (const auto& version :
             fetch_maven_versions(service_url(session.endpoints.neoforge_maven) +
                                      "/net/neoforged/neoforge/maven-metadata.xml",
                                  session))
            if (auto build = neoforge_build(version)) result.push_back(*build);
        return result;
    }
};

}  // namespace

// The loader classes sit in an unnamed namespace, so other source files can create them only
// through these two functions and use them through the ModLoader interface.
std::shared_ptr<const ModLoader> make_forge_loader() { return std::make_shared<ForgeLoader>(); }
std::shared_ptr<const ModLoader> make_neoforge_loader() {
    return std::make_shared<NeoForgeLoader>();
}

}  // namespace zv::gamelib
