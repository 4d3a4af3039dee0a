/*
 * Wires a scripted TLS service to a real HTTP client, API object and mods service, so that tests
 * drive the production classes against canned answers. A test scripts records and files through
 * json() and file(), then calls `api` or `mods`, whose requests come back to `service`. The free
 * functions at the end build the JSON for those records.
 */
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/core/api/modrinth_api.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A TLS fake of the Modrinth API ("/v2/...") and its file host ("/files/...") on one server,
// with the planning service aimed at it.
struct FakeModrinth {
    FakeModrinth() : FakeModrinth(std::nullopt) {}
    // Served under the certificates of the world it joins, so that one test CA trusts both.
    explicit FakeModrinth(const TestCertificates& shared) : FakeModrinth(std::optional(shared)) {}

    // Give the path without its query: scripts are found by path alone, and the query shows only
    // in service.targets(). Each call replaces the path's script with this single answer, which is
    // then repeated for every request.
    void json(const std::string& path, const nlohmann::json& body,
              std::chrono::milliseconds delay = {}) {
        service.script("/v2" + path, {{200, body.dump(), delay}});
    }
    // The bytes go out labelled application/json, as all of the service's answers do, so a client
    // under test must not rely on the content type here.
    void file(const std::string& name, const std::string& bytes,
              std::chrono::milliseconds delay = {}) {
        service.script("/files/" + name, {{200, bytes, delay}});
    }
    std::string file_url(const std::string& name) const { return service.url("/files/" + name); }

    // The order of these members matters: they are built from top to bottom, the certificates are
    // written under `home` and the service starts with the certificates.
    TempHome home;
    TestCertificates certificates;
    FakeMakerService service;
    net::Endpoints endpoints;
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<ModrinthAPI> api;
    std::shared_ptr<ModrinthModsService> mods;

private:
    // Makes new certificates only when none are shared; otherwise it uses a copy of the given ones
    // and `home` gets no "certs" folder from here.
    explicit FakeModrinth(std::optional<TestCertificates> shared)
        : certificates(shared ? *shared : make_test_certificates(home.root() / "certs")),
          service(certificates) {
        // The endpoints are filled in before the client and the API are built from them. The
        // service is already running by now, so its address is known.
        endpoints.modrinth_api = service.url("/v2");
        // A name under the reserved .test domain, which leads to no real site: it only shapes the
        // links that the mods service makes.
        endpoints.modrinth_site = "https://modrinth.test";
        endpoints.ca_file = certificates.ca_file;
        http = net::make_client(endpoints);
        api = std::make_shared<ModrinthAPI>(http, endpoints);
        mods = std::make_shared<ModrinthModsService>(api, endpoints.modrinth_site);
    }
};

// A version record of `project` fit for Fabric 1.20.1 with one primary file.
inline nlohmann::json version_record(const std::string& id, const std::string& project,
                                     const std::string& published,
                                     nlohmann::json dependencies = nlohmann::json::array(),
                                     std::string url = "https://cdn.test/f.jar",
                                     std::string sha1 = std::string(40, 'a'),
                                     std::int64_t size = 10, std::string filename = {}) {
    // Project "AAA" and id "v1" give the file name "AAA-v1.jar" and the version number "v1.0". The
    // default hash and size are fixed and belong to no particular bytes, so a case that verifies a
    // download has to pass the real ones along with its address.
    if (filename.empty()) filename = project + "-" + id + ".jar";
    return {{"id", id},
            {"project_id", project},
            {"version_number", id + ".0"},
            {"game_versions", {"1.20.1"}},
            {"loaders", {"fabric"}},
            {"date_published", published},
            {"files",
             {{{"url", url},
               {"filename", filename},
               {"size", size},
               {"primary", true},
               {"hashes", {{"sha1", sha1}}}}}},
            {"dependencies", std::move(dependencies)}};
}

inline nlohmann::json dependency_on(const std::string& project, const std::string& version = {},
                                    const std::string& type = "required") {
    nlohmann::json entry = {{"project_id", project}, {"dependency_type", type}};
    // Without a version the key is still there but null, so the entry names the project alone.
    entry["version_id"] = version.empty() ? nlohmann::json() : nlohmann::json(version);
    return entry;
}

}  // namespace zv::testing
