#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/endpoints.h"
#include "tests/support/http_server.h"

namespace zv::testing {

// A TLS fake of CurseForge on one server, as the services answer a launcher today:
// - the site's own API under "/site": a file's description at "/api/v1/mods/{p}/files/{f}",
//   open to all, and its "/download" path, which sends the client on to the file host;
// - the core API under "/core": "/v1/mods/{p}/files/{f}" and "POST /v1/mods/files" with
//   {"fileIds": [...]}, answering {"data": [...]}; 403 without the API key;
// - the file host under "/files/{id / 1000}/{id % 1000}/{name}": 401 without the API key.
// Every request is recorded with the host it named and the key it carried.
class FakeCurseForge {
public:
    // Where a file's description says its bytes are.
    enum class Place {
        file_host,   // on the file host
        elsewhere,   // "/moved/…" on the file host, which redirects to a mirror on "localhost"
        none,        // no downloadUrl at all: the site's download path
        withheld,    // downloadUrl null: its author keeps it off other apps
        broken_off,  // the site's download path sends half the bytes, then closes
    };
    struct Seen {
        std::string method;
        std::string host;  // the Host header without its port
        std::string path;
        std::string key;  // the x-api-key header; empty when it came without one
    };

    FakeCurseForge(const TestCertificates& certificates, std::string key);
    ~FakeCurseForge();
    FakeCurseForge(const FakeCurseForge&) = delete;
    FakeCurseForge& operator=(const FakeCurseForge&) = delete;

    // Serves file `id` of `project`, named `name`, holding `bytes`.
    void add(std::int64_t project, std::int64_t id, const std::string& name,
             const std::string& bytes, Place place = Place::file_host);
    // The batch answers leave this file out (asked alone, it is answered).
    void leave_out_of_batches(std::int64_t id);
    // File `id`'s description carries `bytes` more of text the launcher does not read, in
    // every answer that holds it.
    void pad_description(std::int64_t id, std::size_t bytes);
    // Whether the file host refuses a download without the key (it does by default, as
    // CurseForge's does since the summer of 2026; before, it served anyone).
    void require_key_for_files(bool required);
    // Every answer waits this long before it goes out; others are served meanwhile.
    void delay(std::chrono::milliseconds pause);

    // The site, the core API, the file host and the key aimed at this fake.
    void aim(net::Endpoints& endpoints, bool with_key) const;

    std::vector<Seen> requests() const;
    void reset_requests();
    // Requests whose path begins with `prefix`.
    std::vector<Seen> requests(const std::string& prefix) const;

    std::string file_host_path(std::int64_t id, const std::string& name) const;
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return _server.url(path, host);
    }
    const std::string& key() const { return _key; }

private:
    struct File {
        std::int64_t project = 0;
        std::string name;
        std::string bytes;
        Place place = Place::file_host;
        std::size_t padding = 0;
    };
    nlohmann::json describe(std::int64_t id, const File& file) const;

    TestHttpServer _server;
    std::string _key;
    mutable std::mutex _mutex;
    std::map<std::int64_t, File> _files;
    std::set<std::int64_t> _left_out;
    std::chrono::milliseconds _delay{0};
    bool _files_need_key = true;
    std::vector<Seen> _seen;
};

}  // namespace zv::testing
