/*
 * Runs a TLS server whose routes act as a mod site, a core API, a file host and a mirror, all fed
 * from one table of files. Handlers are registered in the constructor, and each passes its request
 * through a shared step that records it, waits the set delay and checks the key. Descriptions lead
 * a client from one route to the next: the record's downloadUrl, or its absence, decides whether
 * the bytes come from the file host, by a redirect or through the site's download path. Worker
 * threads and the test thread share the table, the settings and the request log under one mutex,
 * which is not recursive, so helpers that lock must be called without it held.
 */
#include "tests/support/fake_curseforge.h"

#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "base/digest.h"

namespace zv::testing {

using nlohmann::json;

namespace {

// The routes capture these texts with \d+, so a sign or a letter never gets here; std::stoll still
// throws when the digits do not fit 64 bits.
std::int64_t number(const std::string& text) { return std::stoll(text); }

}  // namespace

// The handlers run on server threads long after this constructor returns, so they capture the
// helper lambdas by copy and reach the object's state through `this`.
FakeCurseForge::FakeCurseForge(const TestCertificates& certificates, std::string key)
    : _server(certificates), _key(std::move(key)) {
    // Everything is set up on the server before start() at the end, so no request can meet a
    // half-registered set of routes.
    httplib::Server& server = _server.server();
    server.new_task_queue = [] { return new httplib::ThreadPool(40); };
    // A worker stays with an idle kept-alive connection until this time-out, in seconds, so a
    // short one keeps the server's stop quick.
    server.set_keep_alive_timeout(1);
    // Records the request and waits the delay; answers whether it carried the key.
    auto arrive = [this](const httplib::Request& request) {
        Seen seen{request.method, request.get_header_value("Host"), request.path,
                  request.get_header_value("x-api-key")};
        seen.host = seen.host.substr(0, seen.host.rfind(':'));
        std::chrono::milliseconds pause;
        {
            // The lock covers only the log and the read of the delay. Sleeping under it would make
            // every other request wait too.
            std::lock_guard lock(_mutex);
            _seen.push_back(seen);
            pause = _delay;
        }
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        // A request without the header yields an empty key, so the first test keeps it from
        // matching a fake that was made with an empty key.
        return !_key.empty() && seen.key == _key;
    };
    // Answers a copy taken under the lock, so a handler can go on using the file while add()
    // replaces the entry.
    auto file_of = [this](std::int64_t id) -> std::optional<File> {
        std::lock_guard lock(_mutex);
        auto found = _files.find(id);
        if (found == _files.end()) return std::nullopt;
        return found->second;
    };
    auto describe_one = [this, file_of](std::int64_t project, std::int64_t id,
                                        httplib::Response& response) {
        auto file = file_of(id);
        // A known id asked under the wrong project is a 404, just like an unknown id.
        if (!file || file->project != project) {
            response.status = 404;
            return;
        }
        response.set_content(json{{"data", describe(id, *file)}}.dump(), "application/json");
    };

    server.Get(R"(/site/api/v1/mods/(\d+)/files/(\d+))",
               [=](const httplib::Request& request, httplib::Response& response) {
                   // The answer is dropped on purpose: this route is open without a key, but the
                   // request must still be logged and delayed.
                   arrive(request);
                   describe_one(number(request.matches[1]), number(request.matches[2]), response);
               });
    server.Get(R"(/site/api/v1/mods/(\d+)/files/(\d+)/download)",
               [=, this](const httplib::Request& request, httplib::Response& response) {
                   arrive(request);
                   auto file = file_of(number(request.matches[2]));
                   if (!file || file->project != number(request.matches[1])) {
                       response.status = 404;
                       return;
                   }
                   if (file->place == Place::broken_off) {
                       // The whole length announced, half of it sent.
                       const std::string bytes = file->bytes;
                       response.set_content_provider(
                           bytes.size(), "application/java-archive",
                           [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first call comes at offset 0 and sends half; the next comes
                               // with a greater offset, and false ends the transfer. For 10 bytes
                               // the client is told 10, receives 5 and sees the connection break.
                               if (offset > 0) return false;
                               sink.write(bytes.data(), bytes.size() / 2);
                               return true;
                           });
                       return;
                   }
                   // Every file that is not broken_off is sent on to the file host, even one whose
                   // description gives no address or a null one.
                   response.set_redirect(
                       url(file_host_path(number(request.matches[2]), file->name)), 302);
               });
    server.Get(R"(/core/v1/mods/(\d+)/files/(\d+))",
               [=](const httplib::Request& request, httplib::Response& response) {
                   if (!arrive(request)) {
                       response.status = 403;
                       return;
                   }
                   describe_one(number(request.matches[1]), number(request.matches[2]), response);
               });
    server.Post("/core/v1/mods/files",
                [=, this](const httplib::Request& request, httplib::Response& response) {
                    if (!arrive(request)) {
                        response.status = 403;
                        return;
                    }
                    // With exceptions turned off, bad JSON becomes a discarded value. That is no
                    // object, so it ends in the 400 below, and the object test has to come first
                    // because value() throws on other types.
                    json asked = json::parse(request.body, nullptr, false);
                    if (!asked.is_object() || !asked.value("fileIds", json()).is_array()) {
                        response.status = 400;
                        return;
                    }
                    json data = json::array();
                    for (const auto& id : asked["fileIds"]) {
                        if (!id.is_number_integer()) continue;
                        // file_of() locks the mutex itself and lets go before the next line locks
                        // it again; swapping the two lines would deadlock.
                        auto file = file_of(id.get<std::int64_t>());
                        std::lock_guard lock(_mutex);
                        // Unknown and left-out ids are skipped without an error, so the answer can
                        // hold fewer records than were asked for. An id asked twice is described
                        // twice.
                        if (file && !_left_out.count(id.get<std::int64_t>()))
                            data.push_back(describe(id.get<std::int64_t>(), *file));
                    }
                    response.set_content(json{{"data", data}}.dump(), "application/json");
                });
    server.Get(R"(/files/(\d+)/(\d+)/([^/]+))", [=, this](const httplib::Request& request,
                                                          httplib::Response& response) {
        // Runs before the block below because it takes the same mutex.
        const bool keyed = arrive(request);
        bool needed = true;
        {
            std::lock_guard lock(_mutex);
            needed = _files_need_key;
        }
        if (needed && !keyed) {
            response.status = 401;
            return;
        }
        // Puts the id together again from its two path parts: "/files/4567/89/" gives 4567 * 1000
        // + 89 = 4567089.
        auto file = file_of(number(request.matches[1]) * 1000 + number(request.matches[2]));
        if (!file || file->name != request.matches[3].str()) {
            response.status = 404;
            return;
        }
        response.set_content(file->bytes, "application/java-archive");
    });
    server.Get(R"(/moved/(\d+)/([^/]+))",
               [=, this](const httplib::Request& request, httplib::Response& response) {
                   arrive(request);
                   // "/moved/7/a.jar" loses its first part and becomes "/mirror/7/a.jar". The same
                   // server answers it under the name "localhost", so the log tells the two hops
                   // apart by host.
                   response.set_redirect(
                       url(request.path.substr(std::string("/moved").size()).insert(0, "/mirror"),
                           "localhost"),
                       302);
               });
    // A mirror on another host: it wants no key.
    server.Get(R"(/mirror/(\d+)/([^/]+))",
               [=](const httplib::Request& request, httplib::Response& response) {
                   // The key is not checked but is still logged, so a test can see whether a
                   // client carried it to the other host. The file is found by id alone; the name
                   // in the path is ignored.
                   arrive(request);
                   auto file = file_of(number(request.matches[1]));
                   if (!file) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(file->bytes, "application/java-archive");
               });
    _server.start();
}

// Stops the server before the members go: the handlers use the mutex and the maps, which are
// destroyed before _server because they are declared after it.
FakeCurseForge::~FakeCurseForge() { _server.stop(); }

// Adding an id again replaces the whole entry and sets its padding back to 0, but an earlier
// leave_out_of_batches() for that id still holds.
void FakeCurseForge::add(std::int64_t project, std::int64_t id, const std::string& name,
                         const std::string& bytes, Place place) {
    std::lock_guard lock(_mutex);
    _files[id] = File{project, name, bytes, place, 0};
}

void FakeCurseForge::leave_out_of_batches(std::int64_t id) {
    std::lock_guard lock(_mutex);
    _left_out.insert(id);
}

// The file must have been added first: at() throws std::out_of_range for an unknown id.
void FakeCurseForge::pad_description(std::int64_t id, std::size_t bytes) {
    std::lock_guard lock(_mutex);
    _files.at(id).padding = bytes;
}

void FakeCurseForge::require_key_for_files(bool required) {
    std::lock_guard lock(_mutex);
    _files_need_key = required;
}

void FakeCurseForge::delay(std::chrono::milliseconds pause) {
    std::lock_guard lock(_mutex);
    _delay = pause;
}

// Sets these four fields and no others, so the caller still has to name the CA file that makes the
// client trust this server. No lock is needed, since the key does not change after construction.
void FakeCurseForge::aim(net::Endpoints& endpoints, bool with_key) const {
    endpoints.curseforge_api = url("/site");
    endpoints.curseforge_core_api = url("/core");
    endpoints.curseforge_file_hosts = {"127.0.0.1"};
    endpoints.curseforge_api_key = with_key ? _key : "";
}

std::vector<FakeCurseForge::Seen> FakeCurseForge::requests() const {
    std::lock_guard lock(_mutex);
    return _seen;
}

// Takes no lock of its own: requests() locks and hands back a copy, from which the matches are
// moved out in their order of arrival.
std::vector<FakeCurseForge::Seen> FakeCurseForge::requests(const std::string& prefix) const {
    std::vector<Seen> found;
    for (auto& seen : requests())
        if (seen.path.starts_with(prefix)) found.push_back(std::move(seen));
    return found;
}

void FakeCurseForge::reset_requests() {
    std::lock_guard lock(_mutex);
    _seen.clear();
}

// Id 4567089 gives "/files/4567/89/name". The remainder is not padded with zeros, and the file
// host's route reverses the split by arithmetic.
std::string FakeCurseForge::file_host_path(std::int64_t id, const std::string& name) const {
    return fmt::format("/files/{}/{}/{}", id / 1000, id % 1000, name);
}

// In the shape of the core API's file record (hash algo 1 is SHA-1, 2 is MD5).
json FakeCurseForge::describe(std::int64_t id, const File& file) const {
    // Only the id, project, name, hashes and length come from the file; the rest is the same for
    // every record. Hashes and length are computed from the served bytes, so a client that
    // verifies its download finds them in agreement. This takes no lock, because the batch route
    // calls it with the mutex held.
    json record = {{"id", id},
                   {"gameId", 432},
                   {"modId", file.project},
                   {"isAvailable", true},
                   {"displayName", file.name},
                   {"fileName", file.name},
                   {"releaseType", 1},
                   {"fileStatus", 4},
                   {"hashes",
                    {{{"value", digest_hex(DigestAlgorithm::sha1, file.bytes)}, {"algo", 1}},
                     {{"value", digest_hex(DigestAlgorithm::md5, file.bytes)}, {"algo", 2}}}},
                   {"fileDate", "2023-06-25T05:50:54.253Z"},
                   {"fileLength", file.bytes.size()},
                   {"downloadCount", 5},
                   {"gameVersions", {"1.20.1", "Forge"}},
                   {"sortableGameVersions",
                    {{{"gameVersionName", "1.20.1"},
                      {"gameVersionPadded", "0000000001.0000000020.0000000001"},
                      {"gameVersion", "1.20.1"},
                      {"gameVersionReleaseDate", "2023-06-12T00:00:00Z"},
                      {"gameVersionTypeId", 75125}}}},
                   {"dependencies", json::array()},
                   {"alternateFileId", 0},
                   {"isServerPack", false},
                   {"fileFingerprint", 1234567},
                   {"modules", {{{"name", "META-INF"}, {"fingerprint", 7654321}}}}};
    if (file.padding > 0) record["changelog"] = std::string(file.padding, 'c');
    switch (file.place) {
        case Place::file_host:
            record["downloadUrl"] = url(file_host_path(id, file.name));
            break;
        case Place::elsewhere:
            record["downloadUrl"] = url(fmt::format("/moved/{}/{}", id, file.name));
            break;
        // The key is left out altogether, unlike the null below, so a client can tell a missing
        // address from a withheld one.
        case Place::none:
        case Place::broken_off:
            break;
        case Place::withheld:
            record["downloadUrl"] = nullptr;
            break;
    }
    return record;
}

}  // namespace zv::testing
