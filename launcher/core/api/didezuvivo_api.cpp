/*
 * Fetches the service's pack list, a pack's file list and its force-update manifest as JSON, and
 * caches the answers by address. A lookup by key starts from the pack list, finds the pack, works
 * out an address, then returns a fresh cached answer or sends a request and stores the result.
 * Retries happen in one place, and the fetching methods turn failures into an empty list or null.
 * Other helpers read ids, paths and digests out of single entries.
 */
#include "launcher/core/api/didezuvivo_api.h"

#include <cctype>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"
#include "launcher/application/packs/didezuvivo_payload_service.h"
#include "launcher/platform/logger.h"
#include "launcher/service_json.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv {

namespace {

using Json = DidezUvivoAPI::Json;
using service_json::as_text;
using service_json::first_text;
using service_json::member;
using Entry = DidezUvivoCaches::Entry;

// "a//b/./c/" → "a/b/c"; ".." stays for the managed-file planner to refuse.
std::string normalize_slashes(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    // The bound is <= because a trailing slash leaves start at size(), which gives one more empty
    // segment to skip; start then becomes size() + 1 and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out.push_back('/');
            out.append(segment);
        }
        start = end + 1;
    }
    return out;
}

std::string with_forward_slashes(std::string text) {
    for (char& ch : text)
        if (ch == '\\') ch = '/';
    return text;
}

// Drops whatever is not an object and turns a non-array into an empty array, so callers can read
// members of each item without checking: [{"id":1}, 5, null] keeps one item.
Json map_items(const Json& list) {
    Json items = Json::array();
    if (!list.is_array()) return items;
    for (const Json& item : list)
        if (item.is_object()) items.push_back(item);
    return items;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, "%xx" a byte; a broken escape stays as written.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash; the two digits are then skipped.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Form encoding of one name or value: unreserved bytes stay, a blank is "+".
std::string form_escape(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == ' ') {
            out.push_back('+');
        } else {
            out += net::url_escape(std::string_view(&ch, 1));
        }
    }
    return out;
}

// Wall-clock seconds with fractions. Cache entries carry this time, so API objects that share a
// cache need clocks with the same origin.
double system_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void real_sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The address of the pack list under the service's address.
std::string pack_list_address(std::string service) {
    service = trim_blanks(service);
    while (!service.empty() && service.back() == '/') service.pop_back();
    // An empty result stands for no service and must stay empty: with API_PATH appended,
    // list_versions would see an address and send a request.
    if (service.empty()) return {};
    return service + std::string(DidezUvivoAPI::API_PATH);
}

}  // namespace

// Sets one query parameter, replacing any value it had, and re-encodes the others. Repeated names
// collapse to the last value in the place of the first: "/p?a=1&b=2&a=3#x" with n set to "c d"
// gives "/p?a=3&b=2&n=c+d#x".
std::string with_query_parameter(std::string_view url, std::string_view name,
                                 std::string_view value) {
    std::string_view fragment;
    // The fragment is cut off first, so a "?" inside it is not taken for the start of the query.
    if (auto hash = url.find('#'); hash != std::string_view::npos) {
        fragment = url.substr(hash + 1);
        url = url.substr(0, hash);
    }
    std::string_view query;
    if (auto mark = url.find('?'); mark != std::string_view::npos) {
        query = url.substr(mark + 1);
        url = url.substr(0, mark);
    }
    std::vector<std::pair<std::string, std::string>> parameters;
    // A linear search over a vector keeps the parameters in the order they first appeared.
    auto put = [&](std::string key, std::string text) {
        for (auto& [k, v] : parameters) {
            if (k == key) {
                v = std::move(text);
                return;
            }
        }
        parameters.emplace_back(std::move(key), std::move(text));
    };
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            auto equals = piece.find('=');
            put(form_decode(piece.substr(0, equals)), equals == std::string_view::npos
                                                          ? std::string()
                                                          : form_decode(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    put(std::string(name), std::string(value));
    std::string out(url);
    out.push_back('?');
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) out.push_back('&');
        out += form_escape(parameters[i].first);
        out.push_back('=');
        out += form_escape(parameters[i].second);
    }
    if (!fragment.empty()) {
        out.push_back('#');
        out.append(fragment);
    }
    return out;
}

std::shared_ptr<DidezUvivoCaches> DidezUvivoCaches::shared() {
    // Never destroyed: detached workers may still use it while the process ends.
    static auto* const caches =
        new std::shared_ptr<DidezUvivoCaches>(std::make_shared<DidezUvivoCaches>());
    return *caches;
}

// Returns a copy, so the lock is gone before the caller looks at it. Age is not checked here;
// callers pass the entry to fresh().
std::optional<Entry> DidezUvivoCaches::find(const Entries& entries,
                                            const std::string& address) const {
    std::lock_guard lock(_mutex);
    auto it = entries.find(address);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void DidezUvivoCaches::store(Entries& entries, const std::string& address, Entry entry) {
    std::lock_guard lock(_mutex);
    entries[address] = std::move(entry);
}

std::optional<Entry> DidezUvivoCaches::pack_list(const std::string& address) const {
    return find(_pack_lists, address);
}

void DidezUvivoCaches::store_pack_list(const std::string& address, Entry entry) {
    store(_pack_lists, address, std::move(entry));
}

std::optional<Entry> DidezUvivoCaches::files(const std::string& address) const {
    return find(_files, address);
}

void DidezUvivoCaches::store_files(const std::string& address, Entry entry) {
    store(_files, address, std::move(entry));
}

std::optional<Entry> DidezUvivoCaches::manifest(const std::string& address) const {
    return find(_manifests, address);
}

void DidezUvivoCaches::store_manifest(const std::string& address, Entry entry) {
    store(_manifests, address, std::move(entry));
}

void DidezUvivoCaches::clear() {
    std::lock_guard lock(_mutex);
    _pack_lists.clear();
    _files.clear();
    _manifests.clear();
}

DidezUvivoAPI::DidezUvivoAPI(std::shared_ptr<const net::HttpClient> http,
                             const net::Endpoints& endpoints, DidezUvivoSeams seams)
    : _http(http ? std::move(http) : net::make_client(endpoints)),
      _base_url(pack_list_address(endpoints.didezuvivo_service)),
      _caches(seams.caches ? std::move(seams.caches) : DidezUvivoCaches::shared()),
      _clock(seams.clock ? std::move(seams.clock) : system_seconds),
      _sleep(seams.sleep ? std::move(seams.sleep) : real_sleep) {}

double DidezUvivoAPI::now() const { return _clock(); }

bool DidezUvivoAPI::fresh(const std::optional<Entry>& entry, double lifetime) const {
    if (!entry) return false;
    // A clock set back makes an entry stale rather than fresh for as long as it went back.
    const double age = now() - entry->stored_at;
    return age >= 0 && age < lifetime;
}

// Sends the request up to REQUEST_RETRIES times and parses the body. Error statuses are retried
// like connection failures, since raise_for_status throws inside the try. The last failure goes to
// the caller, and a body that is not JSON becomes a NetworkError of kind invalid_reply.
Json DidezUvivoAPI::request(const std::string& url) const {
    net::Request request = net::make_request(url);
    request.timeouts =
        net::Timeouts{REQUEST_TIMEOUT, REQUEST_TIMEOUT, std::chrono::milliseconds(0)};
    std::string body;
    for (int attempt = 1;; ++attempt) {
        try {
            net::Response reply = _http->send(request);
            reply.raise_for_status();
            body = std::move(reply.body);
            break;
        } catch (const net::UnsupportedSchemeError&) {
            throw;  // refused for good: asking again cannot help
        } catch (const std::exception& e) {
            if (attempt >= REQUEST_RETRIES) throw;
            Logger::warning(fmt::format("DidezUvivo API request failed, retrying ({}/{}) {}: {}",
                                        attempt, REQUEST_RETRIES, url, e.what()));
            // The wait grows with the attempt: one RETRY_BACKOFF_SECONDS after the first failure,
            // two after the second.
            _sleep(RETRY_BACKOFF_SECONDS * attempt);
        }
    }
    try {
        return parse_ordered_json_text(body);
    } catch (const JsonTextError& e) {
        // The service answered; asking again would get the same body.
        throw net::NetworkError(net::NetworkError::Kind::invalid_reply, url,
                                fmt::format("Invalid JSON from {}: {}", url, e.what()));
    }
}

// Without an address or after a failed request this gives an empty array rather than null. That
// array is not cached, so the next call tries again, and callers cannot tell a failure from a
// service with no packs.
DidezUvivoAPI::Shared DidezUvivoAPI::list_versions() const {
    auto cached = _caches->pack_list(_base_url);
    if (fresh(cached, PACK_LIST_LIFETIME)) return cached->value;
    if (_base_url.empty()) {
        if (!_told_no_address.exchange(true))
            Logger::info("The DidezUvivo service has no address: no maker packs are listed");
        return std::make_shared<const Json>(Json::array());
    }
    try {
        Json answer = request(_base_url);
        auto packs = std::make_shared<const Json>(map_items(answer));
        // Stamped after the answer arrived, so time spent on the request and its retries does not
        // count towards the age.
        _caches->store_pack_list(_base_url, Entry{now(), packs});
        return packs;
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Error fetching DidezUvivo packs: {}", e.what()));
        return std::make_shared<const Json>(Json::array());
    }
}

std::vector<std::string> DidezUvivoAPI::get_versions() const {
    std::vector<std::string> ids;
    auto packs = list_versions();
    for (const Json& pack : *packs) {
        std::string id = pack_id(pack);
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

// Looks for the key among five names of each pack, ignoring ASCII case and outer blanks; the first
// match in list order wins. The pointer leads into `packs`, so the caller must keep that list
// alive while using it.
const Json* DidezUvivoAPI::find_pack(const Json& packs, std::string_view key) const {
    const std::string needle = ascii_lower(trim_blanks(key));
    if (needle.empty()) return nullptr;
    for (const Json& pack : packs) {
        const Json& client = member(pack, "client");
        const std::string names[] = {
            pack_id(pack),
            as_text(member(pack, "slug")),
            as_text(member(pack, "name")),
            as_text(member(client, "id")),
            as_text(member(client, "name")),
        };
        for (const std::string& name : names)
            if (ascii_lower(trim_blanks(name)) == needle) return &pack;
    }
    return nullptr;
}

// Gives a copy of the pack, since the list may go away once this returns; an unknown key gives an
// empty object.
Json DidezUvivoAPI::get_versions(std::string_view key) const {
    auto packs = list_versions();
    const Json* pack = find_pack(*packs, key);
    return pack ? *pack : Json::object();
}

// Null means an unknown pack, a pack without an id or a failed request, while an empty array means
// no files were listed. Failures are not cached here, unlike in get_force_update_manifest, so the
// next call asks again.
DidezUvivoAPI::Shared DidezUvivoAPI::get_version_files(std::string_view key) const {
    auto packs = list_versions();
    const Json* pack = find_pack(*packs, key);
    if (pack == nullptr) return nullptr;
    const std::string id = pack_id(*pack);
    if (id.empty()) return nullptr;

    const Json& client = member(*pack, "client");
    std::string url;
    // files_endpoint wins over endpoint; blank or non-text values are passed over, and the address
    // is built from the pack id when neither is usable.
    for (const char* name : {"files_endpoint", "endpoint"}) {
        const Json& value = member(client, name);
        if (value.is_string() && !trim_blanks(value.get_ref<const std::string&>()).empty()) {
            url = value.get<std::string>();
            break;
        }
    }
    if (url.empty()) url = _base_url + "/" + net::url_escape(id);
    auto cached = _caches->files(url);
    if (fresh(cached, FILES_LIFETIME)) return cached->value;
    try {
        Json answer = request(url);
        auto files = std::make_shared<const Json>(
            map_items(answer.is_object() ? member(answer, "files") : answer));
        _caches->store_files(url, Entry{now(), files});
        return files;
    } catch (const std::exception& e) {
        Logger::warning(
            fmt::format("Error fetching DidezUvivo files for pack {}: {}", id, e.what()));
        return nullptr;
    }
}

DidezUvivoAPI::Shared DidezUvivoAPI::get_force_update_manifest(std::string_view key,
                                                               bool include_directory_files) const {
    auto packs = list_versions();
    const Json* pack = find_pack(*packs, key);
    if (pack == nullptr) return nullptr;
    const std::string id = pack_id(*pack);
    if (id.empty()) return nullptr;

    const Json& client = member(*pack, "client");
    std::string url;
    // Tries the client object's keys before the pack's own, in the order of MANIFEST_ADDRESS_KEYS.
    // A blank value leaves url empty, so the search goes on.
    for (const Json* source : {&client, pack}) {
        for (std::string_view name : DidezUvivoPayloadService::MANIFEST_ADDRESS_KEYS) {
            const Json& value = member(*source, name);
            if (!value.is_string()) continue;
            url = trim_blanks(value.get_ref<const std::string&>());
            if (!url.empty()) break;
        }
        if (!url.empty()) break;
    }
    if (url.empty()) url = _base_url + "/" + net::url_escape(id) + "/force-update";
    if (include_directory_files) url = with_query_parameter(url, "include_directory_files", "1");
    // The address names the pack, its service and whether directory files were asked for.
    auto cached = _caches->manifest(url);
    // A fresh entry may hold null from an earlier failure, and that null is returned without a
    // request.
    if (fresh(cached, MANIFEST_LIFETIME)) return cached->value;
    try {
        Json answer = request(url);
        Json manifest;
        // An object keeps its other members, while files and directories become arrays even when
        // the answer lacks them. A bare list becomes the files of a manifest with no directories,
        // so callers see one shape.
        if (answer.is_object()) {
            manifest = answer;
            manifest["files"] = map_items(member(answer, "files"));
            manifest["directories"] = map_items(member(answer, "directories"));
        } else {
            manifest = Json::object();
            manifest["files"] = map_items(answer);
            manifest["directories"] = Json::array();
        }
        auto shared = std::make_shared<const Json>(std::move(manifest));
        _caches->store_manifest(url, Entry{now(), shared});
        return shared;
    } catch (const std::exception& e) {
        Logger::warning(fmt::format(
            "Error fetching DidezUvivo force-update manifest for pack {}: {}", id, e.what()));
        // Remembered as none, so a failing address is not asked again for a minute.
        _caches->store_manifest(url, Entry{now(), nullptr});
        return nullptr;
    }
}

// Used both for the ids get_versions hands out and for the default addresses, so changing the
// order of these fields changes which address is asked.
std::string DidezUvivoAPI::pack_id(const Json& pack) {
    const Json& client = member(pack, "client");
    return first_text({{&client, "id"}, {&pack, "slug"}, {&pack, "name"}, {&client, "name"}});
}

// Builds the entry's path with forward slashes. A non-blank relative_path is used alone; otherwise
// path and name are joined, so path "\mods\" with name "a.jar" gives "mods/a.jar". In that second
// case an empty name gives an empty result, even with a folder.
std::string DidezUvivoAPI::relative_path(const Json& entry) {
    std::string relative =
        with_forward_slashes(trim_blanks(as_text(member(entry, "relative_path"))));
    if (!relative.empty()) return normalize_slashes(relative);
    std::string folder = with_forward_slashes(trim_blanks(as_text(member(entry, "path"))));
    std::size_t first = folder.find_first_not_of('/');
    folder = first == std::string::npos ? std::string() : folder.substr(first);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::string name = trim_blanks(as_text(member(entry, "name")));
    if (!folder.empty() && !name.empty()) return normalize_slashes(folder + "/" + name);
    return name;
}

bool DidezUvivoAPI::is_mod_file(const Json& entry) const {
    // rfind at position 0 tests only the start: a relative_path of "Mods\a.jar" matches after the
    // slash change and lower-casing, "config/mods/a.jar" does not.
    return ascii_lower(relative_path(entry)).rfind("mods/", 0) == 0;
}

// Prefers sha256 and falls back to sha1 when the first is missing, not text or blank. The digest
// comes out trimmed and in lower case; with neither present a default ExpectedHash is returned.
ExpectedHash DidezUvivoAPI::expected_hash(const Json& entry) {
    for (const char* algorithm : {"sha256", "sha1"}) {
        const Json& value = member(entry, algorithm);
        if (!value.is_string()) continue;
        std::string digest = ascii_lower(trim_blanks(value.get_ref<const std::string&>()));
        if (!digest.empty()) return {std::move(digest), std::string(algorithm)};
    }
    return {};
}

}  // namespace zv
