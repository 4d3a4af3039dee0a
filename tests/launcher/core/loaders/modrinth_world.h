/*
 * Builds small Modrinth packs and puts them behind a fake Modrinth API, so that a test can install
 * them through the registered loader. An index made from served file entries is zipped with the
 * extra members, and the zip and a version answer pointing to it are then put on the same fake
 * server. A test serves a pack first, then builds a Version with the same version string and hands
 * it to the strategy.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/domain/version.h"
#include "net/http_client.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/zip_builder.h"

// The Modrinth pack tests' world and pack builders, shared with the tests that go on to launch
// what a pack installed.
namespace zv::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// One indexed file entry served by `cdn` at /cdn/<name>.
inline json served_file(testing::FakeGameFiles& cdn, const std::string& path,
                        const std::string& body) {
    std::string url = cdn.put("/cdn/" + path, body);
    return {{"path", path},
            {"downloads", {url}},
            {"hashes",
             {{"sha1", digest_hex(DigestAlgorithm::sha1, body)},
              {"sha512", digest_hex(DigestAlgorithm::sha512, body)}}},
            {"fileSize", body.size()}};
}

inline json fabric_index(json files) {
    return {{"formatVersion", 1},
            {"game", "minecraft"},
            {"versionId", "1.0.0"},
            {"name", "Test Pack"},
            {"files", std::move(files)},
            {"dependencies", {{"minecraft", "1.0-fake"}, {"fabric-loader", "0.17.3"}}}};
}

inline fs::path write_pack(const fs::path& path, const json& index,
                           std::vector<RawZipMember> members = {}) {
    // The index goes in front of the caller's members. The vector is a copy, so the caller's own
    // list keeps its contents.
    members.insert(members.begin(), RawZipMember{"modrinth.index.json", index.dump()});
    fs::create_directories(path.parent_path());
    testing::write_raw_zip(path, members);
    return path;
}

// The strategy over the loader services: a fake Modrinth API beside the game and loader files.
struct ModrinthWorld : testing::LoaderWorld {
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<BaseLoader> strategy;

    ModrinthWorld() {
        // The API address has to be in place before the client and the loader are made, as both
        // are given these endpoints.
        endpoints.modrinth_api = secure.url("/modrinth/v2");
        http = net::make_client(endpoints);
        register_modrinth_loader(*launcher, http, endpoints);
        strategy = launcher->get_loader("modrinth");
        serve_family(testing::FABRIC);
    }

    // Serves a pack as version `version` of project "PackProj".
    void serve_pack(const std::string& version, const json& index,
                    std::vector<RawZipMember> members = {}, json file = json()) {
        fs::path path =
            write_pack(home.root() / "packs" / (version + ".mrpack"), index, std::move(members));
        std::string body = read_file(path);
        std::string url = secure.put("/cdn/" + version + ".mrpack", body);
        // A caller may pass its own file entry, say with a wrong hash. The same pack bytes are
        // still served; only their description changes.
        if (file.is_null())
            file = {{"filename", "pack.mrpack"},
                    {"url", url},
                    {"size", body.size()},
                    {"hashes", {{"sha512", digest_hex(DigestAlgorithm::sha512, body)}}}};
        // The pack is second in the list, behind an entry with only a name, so taking the first
        // file would not find it.
        json answer = {{"id", version}, {"files", {{{"filename", "pack.zip"}}, file}}};
        secure.put("/modrinth/v2/project/PackProj/version/" + version, answer.dump());
    }

    std::shared_ptr<Version> build(const std::string& version) {
        auto made = store->prepare(Version::create("PackProj"));
        made->set_id("PackProj");
        made->set_version(version);
        made->set_client("modrinth");
        made->set_name("My Pack");
        return made;
    }

    fs::path game() const {
        return strategy->get_game_path(Version::create("PackProj")->version_id());
    }
};

}  // namespace zv::testing
