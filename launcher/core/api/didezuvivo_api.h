#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

namespace net {
class HttpClient;
struct Endpoints;
}  // namespace net

// What the maker pack service answered, kept in memory for every client of it. Each answer is
// kept under the address it was asked at, so clients of other services (or another pack whose
// files live elsewhere) never read each other's answers. Thread-safe: the screens' workers and
// the pack loader read and refresh the same entries.
class DidezUvivoCaches {
public:
    using Json = nlohmann::ordered_json;
    struct Entry {
        double stored_at = 0;               // wall clock, seconds since the epoch
        std::shared_ptr<const Json> value;  // null: a manifest request that failed
    };

    // The caches of the process, shared by every client made without caches of its own.
    static std::shared_ptr<DidezUvivoCaches> shared();

    std::optional<Entry> pack_list(const std::string& address) const;
    void store_pack_list(const std::string& address, Entry entry);
    std::optional<Entry> files(const std::string& address) const;
    void store_files(const std::string& address, Entry entry);
    std::optional<Entry> manifest(const std::string& address) const;
    void store_manifest(const std::string& address, Entry entry);
    // Forgets every answer.
    void clear();

private:
    using Entries = std::map<std::string, Entry>;
    std::optional<Entry> find(const Entries& entries, const std::string& address) const;
    void store(Entries& entries, const std::string& address, Entry entry);

    mutable std::mutex _mutex;
    Entries _pack_lists;
    Entries _files;
    Entries _manifests;
};

struct DidezUvivoSeams {
    std::shared_ptr<DidezUvivoCaches> caches;   // null: DidezUvivoCaches::shared()
    std::function<double()> clock;              // wall clock in seconds; empty: the system's
    std::function<void(double seconds)> sleep;  // pause between attempts; empty: a real sleep
};

// The digest a file entry names, lower-cased, with its algorithm ("sha256" or "sha1").
struct ExpectedHash {
    std::optional<std::string> digest;
    std::optional<std::string> algorithm;
    bool operator==(const ExpectedHash&) const = default;
};

// The client of the maker pack service: the pack list, a pack's file list and its force-update
// manifest, each read with plain GETs and kept in the shared caches. Every read blocks (call it
// on a worker); answers are shared with the caches and never change. Thread-safe.
class DidezUvivoAPI {
public:
    using Json = nlohmann::ordered_json;
    using Shared = std::shared_ptr<const Json>;

    static constexpr std::chrono::seconds REQUEST_TIMEOUT{20};
    static constexpr int REQUEST_RETRIES = 3;
    static constexpr double RETRY_BACKOFF_SECONDS = 0.5;
    static constexpr double PACK_LIST_LIFETIME = 300;
    static constexpr double FILES_LIFETIME = 60;
    static constexpr double MANIFEST_LIFETIME = 60;
    static constexpr std::string_view API_PATH = "/api/mods";

    // The service's address is `endpoints.didezuvivo_service`; a null client makes its own.
    DidezUvivoAPI(std::shared_ptr<const net::HttpClient> http, const net::Endpoints& endpoints,
                  DidezUvivoSeams seams = {});

    // The address of the pack list (the service's address and "/api/mods"); empty when the
    // service has no address.
    const std::string& base_url() const noexcept { return _base_url; }

    // The pack maps; empty on failure (never null).
    Shared list_versions() const;
    // The ids of all packs, in list order.
    std::vector<std::string> get_versions() const;
    // The pack whose id, slug or name is `key` (any case), or an empty map.
    Json get_versions(std::string_view key) const;
    // The pack's file entries; null when the pack is not listed or the request failed.
    Shared get_version_files(std::string_view key) const;
    // The pack's manifest with "files" and "directories" lists; null when there is none.
    Shared get_force_update_manifest(std::string_view key,
                                     bool include_directory_files = true) const;

    // The pack's id: the first non-blank text of client.id, slug, name, client.name, trimmed.
    static std::string pack_id(const Json& pack);
    // The entry's place in the game directory, "/"-separated and normalised ("" when none).
    static std::string relative_path(const Json& entry);
    // Whether the entry belongs in the mods folder.
    bool is_mod_file(const Json& entry) const;
    static ExpectedHash expected_hash(const Json& entry);

private:
    // One read: up to REQUEST_RETRIES GETs, pausing between them; the parsed JSON answer.
    Json request(const std::string& url) const;
    const Json* find_pack(const Json& packs, std::string_view key) const;
    bool fresh(const std::optional<DidezUvivoCaches::Entry>& entry, double lifetime) const;
    double now() const;

    std::shared_ptr<const net::HttpClient> _http;
    std::string _base_url;
    std::shared_ptr<DidezUvivoCaches> _caches;
    std::function<double()> _clock;
    std::function<void(double)> _sleep;
    // "Service off" is the normal state without an address: told once, not at every visit.
    mutable std::atomic<bool> _told_no_address{false};
};

// `url` with the query parameter `name` set to `value`: the other parameters stay (blank values
// included; of a repeated name the last value, at its first place) and the query is encoded
// again (form encoding).
std::string with_query_parameter(std::string_view url, std::string_view name,
                                 std::string_view value);

}  // namespace zv
