// Fabric and Quilt: both publish their builds through a metadata service that also serves the
// loader's version profile, so an install needs no installer program.
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "gamelib/mod_loader_families.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"
#include "net/http_client.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The differences between the two services. `meta` is a pointer to a member of Endpoints, not an
// address, so the base address is read from the session of each call and these constants hold
// nothing bound to a session.
struct MetaFamily {
    const char* id;
    const char* name;
    const char* api;  // "/v2" or "/v3"
    std::string net::Endpoints::*meta;
};

const MetaFamily FABRIC{"fabric", "Fabric", "/v2", &net::Endpoints::fabric_meta};
const MetaFamily QUILT{"quilt", "Quilt", "/v3", &net::Endpoints::quilt_meta};

// Quilt marks no loader build stable; its pre-releases carry a "-beta" or similar suffix.
bool is_stable(const json& entry, const std::string& version) {
    // A boolean mark from the service wins. Without one a dash decides, so 0.20.0-beta.1 is
    // unstable and 0.20.0 is stable.
    if (auto stable = entry.find("stable"); stable != entry.end() && stable->is_boolean())
        return stable->get<bool>();
    return version.find('-') == std::string::npos;
}

// Returns the reference it was given, so the caller must keep the reply in a variable while it
// loops over the result.
const json& array_reply(const json& reply, const std::string& what) {
    if (!reply.is_array()) throw FormatError(what + " is not a list");
    return reply;
}

// Checks the entry before reading it, so callers get either a non-empty text or a FormatError that
// names the list in `what`.
std::string version_of(const json& entry, const std::string& what) {
    if (!entry.is_object()) throw FormatError(what + " entry is not an object");
    auto version = entry.find("version");
    if (version == entry.end() || !version->is_string() || version->get<std::string>().empty())
        throw FormatError(what + " entry has no version");
    return *version;
}

// Finds the installer program of one family in the service's installer list. MetaLoader owns one
// of these and hands it out through installer_source().
class MetaInstallerSource : public InstallerSource {
public:
    explicit MetaInstallerSource(const MetaFamily& family) : _family(family) {}

    // The two version arguments are ignored because the request names neither a game nor a loader
    // version. The first stable entry is answered, else the first entry of all.
    std::string get_installer_url(const std::string&, const std::string&,
                                  const GameSession& session) const override {
        std::string what = std::string(_family.name) + " installer list";
        json reply = fetch_loader_json(
            service_url(session.endpoints.*_family.meta) + _family.api + "/versions/installer",
            session);
        // Holds the url of the first unstable entry. It is still empty after the loop only when
        // the list had no entries, since an entry without a url throws.
        std::string fallback;
        for (const auto& entry : array_reply(reply, what)) {
            std::string version = version_of(entry, what);
            auto url = entry.find("url");
            if (url == entry.end() || !url->is_string() || url->get<std::string>().empty())
                throw FormatError(what + " entry " + version + " has no url");
            // Returning here means that entries after the first stable one are not checked.
            if (is_stable(entry, version)) return *url;
            if (fallback.empty()) fallback = *url;
        }
        if (fallback.empty()) throw FormatError(what + " is empty");
        return fallback;
    }

private:
    // A reference, so the family must outlive this object; FABRIC and QUILT last as long as the
    // program.
    const MetaFamily& _family;
};

// Implements ModLoader for both services, with the differences coming from the MetaFamily. It
// keeps no state between calls: each listing is fetched anew and passed on in the service's own
// order, which get_latest_loader_version relies on being newest first.
class MetaLoader : public ModLoader {
public:
    explicit MetaLoader(const MetaFamily& family) : _family(family), _base(family) {}

    std::string get_id() const override { return _family.id; }
    std::string get_name() const override { return _family.name; }

    std::vector<std::string> get_minecraft_versions(bool stable_only,
                                                    const GameSession& session) const override {
        std::string what = get_name() + " game version list";
        json reply = fetch_loader_json(url(session, "/versions/game"), session);
        std::vector<std::string> versions;
        for (const auto& entry : array_reply(reply, what)) {
            std::string version = version_of(entry, what);
            // With `stable_only` false the mark is not looked at, but version_of has already
            // refused a malformed entry.
            if (!stable_only || is_stable(entry, version)) versions.push_back(version);
        }
        return versions;
    }

    std::vector<LoaderVersion> list_loader_versions(const std::string& game_version,
                                                    const GameSession& session) const override {
        check_version_part(game_version, "game version");
        std::string what = get_name() + " loader list for " + game_version;
        // The last argument lets a 404 come back as JSON null, which stands for a game version the
        // family does not support and becomes an empty list below.
        json reply = fetch_loader_json(
            url(session, "/versions/loader/" + net::url_escape(game_version)), session, true);
        std::vector<LoaderVersion> versions;
        if (reply.is_null()) return versions;
        for (const auto& entry : array_reply(reply, what)) {
            if (!entry.is_object() || !entry.contains("loader"))
                throw FormatError(what + " entry has no loader");
            // The version and the stable mark sit in the nested "loader" object, not in the entry
            // itself.
            const json& loader = entry["loader"];
            std::string version = version_of(loader, what);
            versions.push_back({version, is_stable(loader, version)});
        }
        return versions;
    }

    // Builds the version id, for example fabric-loader-0.16.0-1.21.1. Both parts are checked first
    // because the id becomes a folder name.
    std::string get_installed_version(const std::string& game_version,
                                      const std::string& loader_version) const override {
        check_version_part(game_version, "game version");
        check_version_part(loader_version, "loader version");
        return get_id() + "-loader-" + loader_version + "-" + game_version;
    }

    // Resolves the loader version, fetches the ready-made profile, checks that it is the one asked
    // for, stores it, and then installs the version it describes. The unnamed path parameter is
    // the Java program, which is not needed here.
    std::string install(const std::string& game_version, const fs::path& dir,
                        const std::string& loader_version, const CallbackSet& callbacks,
                        const std::optional<fs::path>&, const GameSession& session) const override {
        check_version_part(game_version, "game version");
        // An empty loader version costs one more request for the listing, and throws
        // VersionNotFound when that listing is empty.
        std::string loader = loader_version.empty()
                                 ? get_latest_loader_version(game_version, session)
                                 : loader_version;
        // This also checks a loader version that came from the service, before it is used in a
        // request or a path.
        std::string id = get_installed_version(game_version, loader);
        callbacks.status(std::string(STATUS_INSTALLING) + " " + get_name() + " " + loader);

        json profile =
            fetch_loader_json(url(session, "/versions/loader/" + net::url_escape(game_version) +
                                               "/" + net::url_escape(loader) + "/profile/json"),
                              session);
        std::string what = get_name() + " profile " + id;
        if (!profile.is_object()) throw FormatError(what + " is not an object");
        // The profile names the folder it is stored in; it must be the one asked for.
        if (auto own = profile.find("id"); own != profile.end()) {
            if (!own->is_string()) throw FormatError(what + " has an id that is no text");
            // A missing or empty id is accepted, since the id is set below anyway; a different one
            // means the service answered for another build.
            if (!own->get<std::string>().empty() && *own != id)
                throw FormatError(what + " does not match the requested loader version: '" +
                                  own->get<std::string>() + "' != '" + id + "'");
        }
        // A profile that builds on another game version is refused here, not silently rewritten
        // below.
        if (auto parent = profile.find("inheritsFrom"); parent != profile.end()) {
            if (!parent->is_string() || *parent != game_version)
                throw FormatError(what + " does not build on " + game_version);
        }
        // Both members are set even when the profile left them out, so the stored file agrees with
        // its folder name and names its parent.
        profile["id"] = id;
        profile["inheritsFrom"] = game_version;
        // The profile has to be on disk before the next call, which is given the id and the folder
        // but not the JSON.
        write_game_file(version_json_path(dir, id), profile.dump(2));
        install_minecraft_version(id, dir, callbacks, session);
        return id;
    }

    // The pointer is to a member, so it is valid only as long as this loader lives.
    const InstallerSource* installer_source() const override { return &_base; }

private:
    // Joins the session's base address, the API prefix and the path: for Fabric, "/versions/game"
    // becomes the base followed by "/v2/versions/game".
    std::string url(const GameSession& session, const std::string& path) const {
        return service_url(session.endpoints.*_family.meta) + _family.api + path;
    }

    const MetaFamily& _family;
    MetaInstallerSource _base;
};

}  // namespace

// The family is passed to the loader by reference, so it has to be one of the constants above and
// not a temporary.
std::shared_ptr<const ModLoader> make_fabric_loader() {
    return std::make_shared<MetaLoader>(FABRIC);
}
std::shared_ptr<const ModLoader> make_quilt_loader() { return std::make_shared<MetaLoader>(QUILT); }

}  // namespace zv::gamelib
