#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "launcher/application/packs/didezuvivo_content.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A maker pack service with one pack on 127.0.0.1, its files on a file server, and a client
// with caches of its own and no pauses between attempts.
struct MakerPackWorld {
    using Json = nlohmann::ordered_json;

    TempHome home;
    std::filesystem::path root = home.root() / "game";
    FakeMakerService service;
    FakeGameFiles files;
    std::shared_ptr<DidezUvivoCaches> caches = std::make_shared<DidezUvivoCaches>();
    std::atomic<double> now{1'000'000};
    net::Endpoints endpoints = [this] {
        net::Endpoints e;
        e.didezuvivo_service = service.address();
        return e;
    }();
    std::shared_ptr<const net::HttpClient> http = net::make_client(endpoints);

    std::shared_ptr<DidezUvivoAPI> make_api() {
        DidezUvivoSeams seams;
        seams.caches = caches;
        seams.clock = [this] { return now.load(); };
        seams.sleep = [](double) {};
        return std::make_shared<DidezUvivoAPI>(http, endpoints, seams);
    }
    std::shared_ptr<DidezUvivoAPI> api = make_api();
    DidezUvivoContentInstall content{make_content_api(api),
                                     DidezUvivoContentInstall::default_downloader_factory(http)};

    // The pack list with one pack "pack-id" (slug "pack") and its client data.
    void serve_pack(Json client = Json::object()) {
        client["id"] = "pack-id";
        Json pack = {{"slug", "pack"}, {"name", "Pack"}, {"client", client}};
        service.answer("/api/mods", Json::array({pack}).dump());
    }
    void serve_files(const Json& list) { service.answer("/api/mods/pack-id", list.dump()); }
    void serve_manifest(const Json& manifest) {
        service.answer("/api/mods/pack-id/force-update", manifest.dump());
    }
    // Forgets what the client cached, as a later start would after the lifetimes passed.
    void later() { now = now + 1000; }

    // A file entry for `place` whose bytes are served; `extra` members are merged in.
    Json file(const std::string& place, const std::string& body, Json extra = Json::object()) {
        Json entry = {{"relative_path", place},
                      {"download_url", files.put("/files/" + place, body)},
                      {"sha256", digest_hex(DigestAlgorithm::sha256, body)},
                      {"size", body.size()}};
        for (auto& [key, value] : extra.items()) entry[key] = value;
        return entry;
    }
};

}  // namespace zv::testing
