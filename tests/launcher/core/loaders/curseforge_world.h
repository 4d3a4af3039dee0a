/*
 * Gives CurseForge pack tests a world whose site API is answered by a local HTTPS server. The
 * constructor points the loader at that server and registers it. A test then serves a mod's
 * metadata and bytes, assembles a pack manifest with the two builder functions, and prepares a
 * build that names the pack as its source. The build is only prepared here; installing it is left
 * to the test, which can then look for the result under the path that game() gives.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/domain/version.h"
#include "net/http_client.h"
#include "tests/launcher/core/loaders/loader_world.h"

// The CurseForge pack tests' world and manifest builders, shared with the tests that go on to
// launch what a pack installed.
namespace zv::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// The game version has to stay equal to the one build() sets, "1.0-fake", so that pack and build
// agree.
inline json fabric_manifest(json files) {
    return {
        {"minecraft",
         {{"version", "1.0-fake"}, {"modLoaders", {{{"id", "fabric-0.17.3"}, {"primary", true}}}}}},
        {"manifestType", "minecraftModpack"},
        {"name", "Test Pack"},
        {"version", "2.0"},
        {"files", std::move(files)},
        {"overrides", "overrides"}};
}

inline json entry(std::int64_t project, std::int64_t file) {
    return {{"projectID", project}, {"fileID", file}, {"required", true}};
}

// The loader services with a fake CurseForge site API on the HTTPS server.
struct CurseForgeWorld : testing::LoaderWorld {
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<CurseForgeLoader> strategy;

    CurseForgeWorld() {
        // The address has to be set before the client and the loader are made from these
        // endpoints.
        endpoints.curseforge_api = secure.url("/cf");
        http = net::make_client(endpoints);
        register_curseforge_loader(*launcher, http, endpoints);
        // The cast yields null if another type is registered under this name, and game() would
        // then dereference null.
        strategy = std::dynamic_pointer_cast<CurseForgeLoader>(launcher->get_loader("curseforge"));
        serve_family(testing::FABRIC);
    }

    // Project 10 and file 20 give "/cf/api/v1/mods/10/files/20". The "/cf" prefix has to match the
    // endpoint set in the constructor.
    std::string file_path(std::int64_t project, std::int64_t file) const {
        return "/cf/api/v1/mods/" + std::to_string(project) + "/files/" + std::to_string(file);
    }

    // Serves a mod's metadata (its SHA-1 by algorithm id, an MD5 beside it) and its bytes.
    void serve_mod(std::int64_t project, std::int64_t file, const std::string& name,
                   const std::string& body) {
        json hashes = {{{"value", digest_hex(DigestAlgorithm::sha1, body)}, {"algo", 1}},
                       {{"value", digest_hex(DigestAlgorithm::md5, body)}, {"algo", 2}}};
        // The length and both digests come from the same body that is served below, so metadata
        // and download agree.
        serve_metadata(project, file,
                       {{"fileName", name}, {"fileLength", body.size()}, {"hashes", hashes}});
        secure.put(file_path(project, file) + "/download", body);
    }

    // Wraps the data in the "data" envelope. Called alone, it describes a file without serving its
    // bytes.
    void serve_metadata(std::int64_t project, std::int64_t file, const json& data) {
        secure.put(file_path(project, file), json{{"data", data}}.dump());
    }

    std::shared_ptr<Version> build(const std::string& name, const fs::path& source,
                                   const std::string& kind) {
        auto made = store->prepare(Version::create(name));
        made->set_name(name);
        made->set_version("1.0-fake");
        made->set_client("curseforge");
        made->set_option("curseforge_source_path", source.string());
        made->set_option("curseforge_source_type", kind);
        return made;
    }

    // Works from the name alone, so it relies on the same name giving the same version id as in
    // build().
    fs::path game(const std::string& name) const {
        return strategy->get_game_path(Version::create(name)->version_id());
    }
};

}  // namespace zv::testing
