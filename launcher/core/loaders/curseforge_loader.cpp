/*
 * Installs a CurseForge pack into a build's game directory: the manifest is read, the game and
 * loader are installed, the listed files are looked up, and the install service then downloads
 * them and lays the pack's overrides. With an API key, lookups go to the core API, first in
 * batches and then one by one; without one they go to the site's own API. Both kinds of lookup
 * fill one metadata cache under a mutex, and the download address is later read from it, so
 * lookups must come before downloads. Per-file failures are gathered with their step and cause and
 * turned into one text for the player at the end. The build's record is written in a commit handed
 * to the install service, after the files were planned without a failure.
 */
#include "launcher/core/loaders/curseforge_loader.h"

#include <set>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_download_error.h"
#include "base/json_text.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/models/explained_error.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Fail = CurseForgeInstallError;

// Higher wins in strongest_hash. Whatever is neither sha512 nor sha256 ranks 1, which in practice
// is sha1, as hash_algorithm_of lets no other name through.
int hash_preference(const std::string& algorithm) {
    return algorithm == "sha512" ? 3 : algorithm == "sha256" ? 2 : 1;
}

// The algorithm may come as a number or as text, and both are brought to the names sha1, sha256
// and sha512. Text is lowercased and stripped of all but letters and digits, so "SHA-256" becomes
// "sha256". What is not recognised gives none, and the caller skips that hash.
std::optional<std::string> hash_algorithm_of(const json& algo) {
    auto by_id = [](long long id) -> std::optional<std::string> {
        if (id == 1) return "sha1";
        return std::nullopt;
    };
    if (algo.is_boolean()) return std::nullopt;
    if (algo.is_number_integer() || algo.is_number_unsigned()) return by_id(algo.get<long long>());
    if (!algo.is_string()) return std::nullopt;
    std::string kept;
    for (char c : ascii_lower(algo.get<std::string>()))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
    if (kept.empty()) return std::nullopt;
    // Text made only of digits is read as a numeric id: "1" gives sha1, "2" gives none. The limit
    // of five digits keeps std::stoll from throwing out_of_range on a very long string.
    if (kept.find_first_not_of("0123456789") == std::string::npos)
        return kept.size() < 6 ? by_id(std::stoll(kept)) : std::nullopt;
    if (kept == "sha1" || kept == "sha256" || kept == "sha512") return kept;
    return std::nullopt;
}

// Answers (digest, algorithm) for the best usable hash. A malformed entry is passed over instead
// of failing the file, so one good hash among broken ones is enough; the throw comes only when
// none is left.
std::pair<std::string, std::string> strongest_hash(const json& data) {
    auto hashes = data.find("hashes");
    if (hashes == data.end() || !hashes->is_array())
        throw Fail("CurseForge metadata is missing file hashes");
    std::optional<std::pair<std::string, std::string>> best;
    for (const auto& item : *hashes) {
        if (!item.is_object()) continue;
        auto algorithm = hash_algorithm_of(item.value("algo", json()));
        if (!algorithm) continue;
        auto value_field = item.value("value", json());
        if (!value_field.is_string()) continue;
        std::string value = ascii_lower(trim_blanks(value_field.get<std::string>()));
        auto parsed = parse_digest_algorithm(*algorithm);
        // The digest has to fit its named algorithm before it is ranked, so a broken sha512 entry
        // cannot push out a valid sha1 one.
        if (!parsed || !is_hex_digest(value, *parsed)) continue;
        // The comparison is strict, so of two hashes with the same rank the earlier one stays.
        // With sha1 (1) followed by sha512 (3), the second replaces the first.
        if (!best || hash_preference(*algorithm) > hash_preference(best->second))
            best = std::make_pair(value, *algorithm);
    }
    if (!best) throw Fail("CurseForge metadata has no supported valid file hash");
    return *best;
}

// Request paths are appended with their own leading slash, so a base that kept its trailing one
// would give a double slash in the address.
std::string without_trailing_slashes(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// Connecting has a fixed 20 seconds, while the read and the total limit share the caller's bound:
// 20 seconds for a single lookup, 60 for a batch.
net::Timeouts lookup_timeouts(std::chrono::seconds bound) {
    net::Timeouts timeouts;
    timeouts.connect = std::chrono::seconds(20);
    timeouts.read = bound;
    timeouts.total = bound;
    return timeouts;
}

// Files named in a text are cut after this many.
constexpr std::size_t NAMED_FILES = 5;

// A pack file's name as the player reads it: an empty one is told as a file without a name
// (with the ids that find it), and characters a font cannot draw are written as escapes.
std::string shown_file_name(const Translate& trans, const std::string& name,
                            std::int64_t project_id, std::int64_t file_id) {
    if (!name.empty()) return escape_control_characters(name);
    return translated_or(
        trans, "curseforge_file_unnamed",
        {{"file", std::to_string(file_id)}, {"project", std::to_string(project_id)}},
        "a file without a name (file {file} of project {project})");
}

// A 404 counts as a refusal when the failure is worded, but wants_key below leaves it out, so a
// missing file does not by itself lead to the advice about an API key.
bool is_refusal(long status) { return status == 401 || status == 403 || status == 404; }
// CurseForge answers these when it wants a key the request did not bring.
bool wants_key(long status) { return status == 401 || status == 403; }

// An exception_ptr can only be inspected by throwing it again. A null cause or an error of another
// type ends as no status, so the caller needs no check of its own.
std::optional<long> lookup_status(const std::exception_ptr& cause) {
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const CurseForgeLookupError& e) {
        return e.status();
    } catch (...) {
    }
    return std::nullopt;
}

// The status a download was refused with (401 or 403), when it was.
std::optional<long> download_refusal(const std::exception_ptr& cause) {
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const net::HttpStatusError& e) {
        // Other statuses, a 404 among them, fall through to none and are told as an ordinary
        // failed download of that file.
        if (wants_key(e.status())) return e.status();
    } catch (...) {
    }
    return std::nullopt;
}

// The set has already sorted the statuses and dropped repeats: refusals 403, 401, 403 are shown as
// "401, 403".
std::string shown_statuses(const std::set<long>& statuses) {
    std::string text;
    for (long status : statuses) text += (text.empty() ? "" : ", ") + std::to_string(status);
    return text;
}

// The network error a lookup failed on, when it failed on one.
std::exception_ptr network_cause(const std::exception_ptr& cause) {
    // Looks exactly one level down, which matches _resolve_file_metadata: it throws a lookup error
    // with the network error nested inside. A network error found deeper, or not nested at all, is
    // not reported here.
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const std::nested_exception& nested) {
        try {
            if (nested.nested_ptr()) std::rethrow_exception(nested.nested_ptr());
        } catch (const net::NetworkError&) {
            // The pointer keeps the network error alive after the handlers end, so shown_error can
            // still word it later.
            return std::current_exception();
        } catch (...) {
        }
    } catch (...) {
    }
    return nullptr;
}

// A failed download as the download lists' error for `file`, its cause nested inside.
std::exception_ptr as_file_failure(const std::string& file, const std::exception_ptr& cause) {
    // The inner try decides which error it shall be, and the outer one turns whatever was thrown
    // into a pointer. A cause that already is a FileDownloadError passes unchanged, so it is not
    // wrapped twice and keeps its own file name.
    try {
        try {
            if (cause) std::rethrow_exception(cause);
            // Without a cause there is nothing to nest: this error is caught by the handler just
            // below, thrown on and returned as it is.
            throw FileDownloadError(file, "");
        } catch (const FileDownloadError&) {
            throw;
        } catch (...) {
            // Must stay inside the handler, since throw_with_nested takes the exception being
            // handled as the nested one.
            std::throw_with_nested(FileDownloadError(file, ""));
        }
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

CurseForgeLoader::CurseForgeLoader(std::shared_ptr<const LoaderServices> app,
                                   std::shared_ptr<const net::HttpClient> http,
                                   const net::Endpoints& endpoints,
                                   std::optional<GameDirectory> minecraft_dir,
                                   std::optional<std::filesystem::path> games_dir)
    : BaseLoader(std::move(app), std::move(minecraft_dir), std::move(games_dir)),
      _http(std::move(http)),
      _api_base(without_trailing_slashes(endpoints.curseforge_api)),
      _core_base(without_trailing_slashes(endpoints.curseforge_core_api)) {
    // Surrounding blanks are dropped first, so a key of only blanks counts as no key. On both
    // early returns _key keeps neither headers nor hosts, and the loader works by the road without
    // a key.
    const std::string key = trim_blanks(endpoints.curseforge_api_key);
    if (key.empty()) return;
    // A key that cannot be a header value would break the request's headers open.
    if (std::any_of(key.begin(), key.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        Logger::warning("The CurseForge API key holds control characters; it is not used");
        return;
    }
    _key.headers = {{std::string(API_KEY_HEADER), key}};
    // The key is tied to a list of hosts: those of the two API addresses, when a host can be read
    // from them, and the configured file hosts, trimmed and lowercased. A new host that needs the
    // key has to get into this list.
    for (const auto& address : {endpoints.curseforge_api, endpoints.curseforge_core_api})
        if (auto host = net::host_of(address); !host.empty()) _key.hosts.push_back(host);
    for (const auto& host : endpoints.curseforge_file_hosts)
        _key.hosts.push_back(ascii_lower(trim_blanks(host)));
}

// One const service is shared by all callers. The function-local static is built once on first
// use, and the language makes that safe when several threads arrive together.
const CurseForgeManifestService& CurseForgeLoader::manifest_service() {
    static const CurseForgeManifestService service;
    return service;
}

// Hands out only the raw manifest and the kind of its source. The game version and loader that the
// service also read from it are dropped here; run_install loads the manifest itself to get them.
std::pair<json, std::string> CurseForgeLoader::load_manifest(const fs::path& source_path) {
    CurseForgeManifest manifest = manifest_service().load(source_path);
    return {std::move(manifest.data), manifest.source_kind};
}

std::string CurseForgeLoader::suggest_version_name(const json& manifest) {
    return CurseForgeManifestService::suggest_version_name(manifest);
}

// With a key, the address comes from the metadata cached by an earlier lookup. Asked before that
// lookup, or for a file whose description gave no address, it falls back to the site's download
// path built from the two ids.
std::string CurseForgeLoader::_download_url(std::int64_t project_id, std::int64_t file_id) const {
    if (has_api_key()) {
        std::lock_guard lock(_cache_mutex);
        if (auto found = _metadata_cache.find({project_id, file_id});
            found != _metadata_cache.end() && !found->second.download_url.empty())
            return found->second.download_url;
    }
    return fmt::format("{}/api/v1/mods/{}/files/{}/download", _api_base, project_id, file_id);
}

// Without a key the plain factory is returned. With one, each downloader it makes is given the key
// headers and their hosts before use. The lambda holds its own copy of the key, so it does not
// depend on this loader staying alive.
CurseForgeInstallService::DownloaderFactory CurseForgeLoader::downloader_factory() const {
    auto make = verified_downloader_factory(_http);
    if (!has_api_key()) return make;
    return [make = std::move(make), key = _key](int max_workers) {
        auto downloader = make(max_workers);
        downloader->set_host_bound_headers(key);
        return downloader;
    };
}

// Answers from the cache or asks CurseForge and remembers the result. The mutex is not held during
// the request, so parallel lookups do not wait for one another; two threads may then ask for the
// same file, and the first result stored stays. Failures are not cached, so a later call asks
// again.
CurseForgeLoader::FileMetadata CurseForgeLoader::_resolve_file_metadata(std::int64_t project_id,
                                                                        std::int64_t file_id) {
    const auto key = std::make_pair(project_id, file_id);
    {
        std::lock_guard lock(_cache_mutex);
        if (auto found = _metadata_cache.find(key); found != _metadata_cache.end())
            return found->second;
    }
    FileMetadata metadata;
    try {
        metadata = fetch_file_metadata(project_id, file_id);
    } catch (const CurseForgeInstallError&) {
        // Install errors, such as a missing fileLength or hash from metadata_of, already carry
        // their reason and leave as they are.
        throw;
    } catch (const net::NetworkError& error) {
        // The network error is nested because network_cause looks for it there. Put only into the
        // message, it would reach the player as an unusable description instead of a connection
        // problem.
        std::throw_with_nested(
            CurseForgeLookupError(fmt::format("Could not read CurseForge metadata for {}/{}: {}",
                                              project_id, file_id, error.what())));
    } catch (const std::exception& error) {
        throw CurseForgeLookupError(fmt::format("Could not read CurseForge metadata for {}/{}: {}",
                                                project_id, file_id, error.what()));
    }
    std::lock_guard lock(_cache_mutex);
    _metadata_cache.emplace(key, metadata);
    return metadata;
}

// Both APIs are read the same way, with the file's description under "data"; only the address
// depends on the key.
CurseForgeLoader::FileMetadata CurseForgeLoader::fetch_file_metadata(std::int64_t project_id,
                                                                     std::int64_t file_id) const {
    json answer =
        ask(net::make_request(
                has_api_key()
                    ? fmt::format("{}/v1/mods/{}/files/{}", _core_base, project_id, file_id)
                    : fmt::format("{}/api/v1/mods/{}/files/{}", _api_base, project_id, file_id)),
            std::chrono::seconds(20), MAX_LOOKUP_ANSWER);
    json data = answer.value("data", json());
    // A null or absent description becomes an empty object, so metadata_of refuses it with its
    // message about fileLength. Data of another type, such as a list, is refused on the next line
    // instead.
    if (data.is_null() || (data.is_object() && data.empty())) data = json::object();
    if (!data.is_object()) throw Error("the answer's data is not a JSON object");
    return metadata_of(data);
}

// Answers the raw descriptions by file id. Ids that CurseForge left out are simply absent from the
// map, so the caller has to check for each one; an answer without a list raises.
std::map<std::int64_t, json> CurseForgeLoader::fetch_file_batch(
    const std::vector<std::int64_t>& ids) const {
    // The headers are assigned here before ask appends its own. Assigning them after that would
    // lose the User-Agent.
    net::Request request = net::make_request(_core_base + "/v1/mods/files", "POST");
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = json{{"fileIds", ids}}.dump();
    // One answer describes many files: more time than a single lookup gets.
    json answer = ask(std::move(request), std::chrono::seconds(60),
                      MAX_LOOKUP_ANSWER + ids.size() * MAX_ANSWER_PER_BATCH_FILE);
    if (!answer.value("data", json()).is_array()) throw Error("the answer holds no list of files");
    std::map<std::int64_t, json> files;
    for (auto& item : answer["data"]) {
        if (!item.is_object()) continue;
        auto id = item.value("id", json());
        // An item without an integer id cannot be matched to a request and is skipped. If an id
        // appears twice, emplace keeps the first.
        if (!id.is_number_integer() && !id.is_number_unsigned()) continue;
        files.emplace(id.get<std::int64_t>(), std::move(item));
    }
    return files;
}

// Single and batch lookups both pass through here, so the key, the time limit and the cap on the
// answer's size are set in one place.
json CurseForgeLoader::ask(net::Request request, std::chrono::seconds bound,
                           std::size_t max_answer) const {
    request.headers.push_back({"User-Agent", std::string(USER_AGENT)});
    request.host_bound = _key;
    request.timeouts = lookup_timeouts(bound);
    request.max_body = max_answer;
    net::Response response = _http->send(request);
    // Anything but 200 is a failure, other success codes included. The status travels in the error
    // because the callers decide by it: 401 and 403 stop further asking for a batch, and
    // explain_failures words refusals by it.
    if (response.status != 200)
        throw CurseForgeLookupError(
            fmt::format("CurseForge metadata request failed with HTTP {}", response.status),
            response.status);
    json answer = parse_json_text(response.body);
    if (!answer.is_object()) throw Error("the answer is not a JSON object");
    return answer;
}

// Fills the cache with many files per request and answers the files whose batch got a 401 or 403,
// with that status. Files missing from both the cache and this map are left to single lookups, so
// a failed batch does not fail the install by itself.
std::map<std::pair<std::int64_t, std::int64_t>, long> CurseForgeLoader::_prefetch_file_metadata(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& keys) {
    std::map<std::pair<std::int64_t, std::int64_t>, long> refused;
    if (!has_api_key()) return refused;
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> batches;
    {
        std::lock_guard lock(_cache_mutex);
        for (const auto& key : keys) {
            // Files already described by an earlier lookup take no place in a batch; when this
            // leaves nothing to ask, no request is made.
            if (_metadata_cache.count(key)) continue;
            // A new batch is opened only when the last one is full, so no batch is empty. If a
            // batch held 50 files, 101 keys would give batches of 50, 50 and 1.
            if (batches.empty() || batches.back().size() == FILES_PER_BATCH) batches.emplace_back();
            batches.back().push_back(key);
        }
    }
    if (batches.empty()) return refused;
    // One slot per batch: each task writes only the slot of its own index, so the slots need no
    // lock.
    std::vector<std::optional<long>> batch_refusal(batches.size());
    std::size_t found = 0;
    std::size_t wanted = 0;
    for (const auto& batch : batches) wanted += batch.size();
    net::run_parallel(
        batches.size(), CurseForgeInstallService::LOOKUP_WORKERS,
        [&](std::size_t b) {
            const auto& batch = batches[b];
            std::vector<std::int64_t> ids;
            for (const auto& key : batch) ids.push_back(key.second);
            std::map<std::int64_t, json> files;
            try {
                files = fetch_file_batch(ids);
            } catch (const std::exception& e) {
                // Only a refusal for want of a key is recorded, since asking file by file would
                // meet the same answer. After another failure the files stay unmarked and are
                // looked up alone.
                if (auto status = lookup_status(std::current_exception());
                    status && wants_key(*status)) {
                    batch_refusal[b] = *status;
                    return;
                }
                Logger::warning(fmt::format(
                    "CurseForge batch lookup of {} files failed: {}; asking for each alone",
                    ids.size(), e.what()));
                return;
            }
            for (const auto& key : batch) {
                auto file = files.find(key.second);
                if (file == files.end()) continue;
                // Another project's file is not the one the manifest names.
                auto mod = file->second.value("modId", json());
                // A description without a numeric modId is accepted, as there is nothing to
                // compare; only a different project's id rejects it. The rejected file is then
                // looked up by both ids.
                if ((mod.is_number_integer() || mod.is_number_unsigned()) &&
                    mod.get<std::int64_t>() != key.first)
                    continue;
                try {
                    FileMetadata metadata = metadata_of(file->second);
                    std::lock_guard lock(_cache_mutex);
                    _metadata_cache.emplace(key, std::move(metadata));
                    // Still under the lock taken above, which the counter needs because several
                    // batches may be handled at once.
                    ++found;
                } catch (const std::exception&) {
                    // Asked alone, it fails with its own reason.
                }
            }
        },
        [](std::size_t, std::exception_ptr) {});
    // A refusal belongs to the whole request, so it is spread over each file of that batch for the
    // caller to look up by key.
    for (std::size_t b = 0; b < batches.size(); ++b) {
        if (!batch_refusal[b]) continue;
        for (const auto& key : batches[b]) refused.emplace(key, *batch_refusal[b]);
    }
    Logger::info(fmt::format("CurseForge described {} of {} files in {} batch request(s)", found,
                             wanted, batches.size()));
    return refused;
}

// Turns one description into what the download is checked against. Size and hash are required and
// raise when unusable, while a name may be missing and stays empty. The batch and the single
// lookup share this code, so a file is judged alike by both.
CurseForgeLoader::FileMetadata CurseForgeLoader::metadata_of(const json& data) const {
    FileMetadata metadata;
    auto name = data.value("fileName", json());
    metadata.name = trim_blanks(name.is_string() ? name.get<std::string>() : "");
    // The length has to be a positive integer: an absent field, 0, -1 and the text "12" are all
    // refused.
    auto length = data.value("fileLength", json());
    if (!(length.is_number_integer() || length.is_number_unsigned()) ||
        length.get<std::int64_t>() <= 0)
        throw Fail("CurseForge metadata is missing a valid fileLength");
    metadata.size = length.get<std::int64_t>();
    // Raises when no usable hash is found, so metadata without a digest does not reach the cache.
    std::tie(metadata.hash_value, metadata.hash_algorithm) = strongest_hash(data);
    // Null, not absent: the site says the file is not handed to other apps.
    if (auto url = data.find("downloadUrl"); url != data.end() && url->is_null())
        metadata.by_hand = true;
    // The site's own download path serves the road without a key; the core API's answer
    // names the file's place on the file hosts.
    if (auto url = data.find("downloadUrl"); has_api_key() && url != data.end() &&
                                             url->is_string() &&
                                             !trim_blanks(url->get<std::string>()).empty())
        metadata.download_url = trim_blanks(url->get<std::string>());
    return metadata;
}

// Adds sentences in the order of the steps: bad entries, lookups, placements, downloads, and last
// the missing key. Steps without failures add nothing. `downloads_tried` serves only as the total
// in the sentence about several failed downloads.
std::string CurseForgeLoader::explain_failures(const CurseForgeInstallService::Result& result,
                                               std::size_t downloads_tried) const {
    using Step = CurseForgeInstallService::Failure::Step;
    const Translate& trans = translation();
    auto say = [&](std::string_view key, const Placeholders& values, std::string_view english) {
        return translated_or(trans, key, values, english);
    };
    // Seven names give the first five joined by commas and then "and 2 more"; five or fewer are
    // listed in full.
    auto listed = [&](const std::vector<std::string>& names) {
        std::string joined;
        for (std::size_t i = 0; i < std::min(names.size(), NAMED_FILES); ++i)
            joined += (i ? ", " : "") + names[i];
        if (names.size() <= NAMED_FILES) return joined;
        return say("curseforge_files_and_more",
                   {{"files", joined}, {"count", std::to_string(names.size() - NAMED_FILES)}},
                   "{files} and {count} more");
    };
    // The pointers lead into result.failures, so they hold only as long as the result is neither
    // changed nor destroyed.
    auto of_step = [&](Step step) {
        std::vector<const CurseForgeInstallService::Failure*> found;
        for (const auto& failure : result.failures)
            if (failure.step == step) found.push_back(&failure);
        return found;
    };
    // The same choice of API as in fetch_file_metadata, so the address shown is the one the
    // lookups went to.
    const std::string address = shown_address(has_api_key() ? _core_base : _api_base);
    std::vector<std::string> sentences;
    // A 401 or 403 anywhere: CurseForge wants a key this build does not have.
    bool refused_for_key = false;

    if (auto entries = of_step(Step::entry); !entries.empty())
        sentences.push_back(say("curseforge_invalid_entries",
                                {{"count", std::to_string(entries.size())}},
                                "Entries of the pack's manifest without a valid project and "
                                "file: {count}"));

    if (auto lookups = of_step(Step::lookup); !lookups.empty()) {
        std::set<long> refusals;
        // One general refusal is told only if each lookup made has failed and each was refused.
        // With 3 refused of 10 this starts as false, and the three files are named instead.
        bool all_refused = static_cast<int>(lookups.size()) == result.looked_up;
        for (const auto* failure : lookups) {
            auto status = lookup_status(failure->cause);
            if (status && is_refusal(*status)) {
                refusals.insert(*status);
            } else {
                all_refused = false;
            }
            // Noted even when the failures are mixed, so the advice about the key can follow a
            // list of single files too.
            if (status && wants_key(*status)) refused_for_key = true;
        }
        if (all_refused) {
            sentences.push_back(say("curseforge_lookups_refused",
                                    {{"address", address}, {"status", shown_statuses(refusals)}},
                                    "The CurseForge service at {address} refused to look up the "
                                    "pack's files (status {status})"));
        } else {
            std::vector<std::string> names;
            for (const auto* failure : lookups)
                names.push_back(say("curseforge_file_ref",
                                    {{"file", std::to_string(failure->file_id)},
                                     {"project", std::to_string(failure->project_id)}},
                                    "file {file} of project {project}"));
            if (lookups.size() == 1) {
                sentences.push_back(say("curseforge_lookup_failed_one", {{"file", names.front()}},
                                        "The {file} could not be looked up on CurseForge"));
            } else {
                sentences.push_back(
                    say("curseforge_lookups_failed",
                        {{"count", std::to_string(lookups.size())},
                         {"total", std::to_string(result.looked_up)},
                         {"files", listed(names)}},
                        "{count} of the pack's {total} files could not be looked up on "
                        "CurseForge: {files}"));
            }
            // Why, for the first of them.
            const auto& first = *lookups.front();
            // A status says most and is tried first, then a nested network error. With neither, an
            // answer came but could not be used, for example because it held no valid hash.
            if (auto status = lookup_status(first.cause)) {
                sentences.push_back(say("network_error_status",
                                        {{"address", address}, {"status", std::to_string(*status)}},
                                        "{address} answered with status {status}"));
            } else if (auto network = network_cause(first.cause)) {
                sentences.push_back(shown_error(trans, network));
            } else {
                sentences.push_back(say("curseforge_lookup_answer_unusable", {},
                                        "CurseForge's description of the file could not be used"));
            }
        }
    }

    if (auto placements = of_step(Step::placement); !placements.empty()) {
        std::vector<std::string> names;
        for (const auto* failure : placements)
            names.push_back(
                shown_file_name(trans, failure->file_name, failure->project_id, failure->file_id));
        sentences.push_back(say("curseforge_files_unplaceable", {{"files", listed(names)}},
                                "The pack names files that cannot be placed in the build "
                                "safely: {files}"));
    }

    auto downloads = of_step(Step::download);
    std::set<long> download_refusals;
    // Starts as false for an empty list; otherwise a pack without failed downloads would be told
    // as refused.
    bool all_downloads_refused = !downloads.empty();
    for (const auto* failure : downloads) {
        if (auto status = download_refusal(failure->cause)) {
            download_refusals.insert(*status);
        } else {
            all_downloads_refused = false;
        }
    }
    if (!download_refusals.empty()) refused_for_key = true;
    if (all_downloads_refused) {
        // One refusal for the pack, however many files it hit.
        std::string host = address;
        // Downloads may come from another host than the API, so the address is taken from the
        // first failure itself; the API's address stands in when that gives none.
        try {
            if (downloads.front()->cause) std::rethrow_exception(downloads.front()->cause);
        } catch (const net::HttpStatusError& e) {
            host = shown_address(e.url());
        } catch (...) {
        }
        sentences.push_back(say("curseforge_downloads_refused",
                                {{"address", host}, {"status", shown_statuses(download_refusals)}},
                                "CurseForge at {address} refused to hand out the pack's files "
                                "(status {status})"));
    } else if (!downloads.empty()) {
        // The list of names is only for several failures. With a single one, the sentence added
        // below already carries the file's name.
        if (downloads.size() > 1) {
            std::vector<std::string> names;
            for (const auto* failure : downloads)
                names.push_back(shown_file_name(trans, failure->file_name, failure->project_id,
                                                failure->file_id));
            sentences.push_back(say("curseforge_downloads_failed",
                                    {{"count", std::to_string(downloads.size())},
                                     {"total", std::to_string(downloads_tried)},
                                     {"files", listed(names)}},
                                    "{count} of the pack's {total} files could not be "
                                    "downloaded: {files}"));
        }
        // Only the first failure's reason is told. It is wrapped as a file error, so shown_error
        // gets the file's name along with the cause.
        const auto& first = *downloads.front();
        sentences.push_back(shown_error(
            trans, as_file_failure(
                       shown_file_name(trans, first.file_name, first.project_id, first.file_id),
                       first.cause)));
    }

    // The advice appears only when this loader has no key; a refusal despite a key is told just by
    // its status.
    if (refused_for_key && !has_api_key())
        sentences.push_back(say("curseforge_no_api_key", {},
                                "This build of the launcher has no CurseForge API key, and "
                                "CurseForge asks for one to hand out its files"));

    std::string explanation;
    for (const auto& sentence : sentences)
        explanation += (explanation.empty() ? "" : ". ") + sentence;
    return explanation;
}

// Unlike the failure lists, this one is not cut after five names, because the player has to fetch
// each of these files.
std::string CurseForgeLoader::explain_by_hand(
    const std::vector<CurseForgeInstallService::ByHandFile>& files,
    const fs::path& mods_dir) const {
    const Translate& trans = translation();
    std::string named;
    for (const auto& file : files)
        named +=
            (named.empty() ? "" : ", ") +
            translated_or(
                trans, "curseforge_file_of_project",
                {{"file", shown_file_name(trans, file.file_name, file.project_id, file.file_id)},
                 {"project", std::to_string(file.project_id)}},
                "{file} (project {project})");
    return translated_or(trans, "curseforge_files_by_hand",
                         {{"files", named}, {"folder", mods_dir.string()}},
                         "The authors of these mods allow downloading them only on the "
                         "CurseForge website: {files}. Download them there by hand and put them "
                         "in the build's mods folder: {folder}");
}

void CurseForgeLoader::run_install(const std::shared_ptr<Version>& version,
                                   const InstallRequest& request, const InstallOperation& caller) {
    _run_pack_install(
        version, request, caller, LEASE_KIND,
        [&](const fs::path& game_path, const InstallOperation& op, bool& committed) {
            // The source path is taken from the build's options, and a value that is not text
            // counts as missing. The commit below erases it, so another install of the saved build
            // needs the option set again.
            json source_option = version->option("curseforge_source_path");
            const std::string source =
                trim_blanks(source_option.is_string() ? source_option.get<std::string>() : "");
            if (source.empty()) throw Fail("CurseForge source file is missing");
            const CurseForgeManifest manifest = manifest_service().load(source);
            const std::string& game_version = manifest.minecraft_version;
            Logger::info(
                fmt::format("Installing CurseForge modpack '{}' (MC {}, loader={}) from {}",
                            version->name(), game_version, manifest.loader_name, source));
            const Translate& trans = translation();
            _update_feedback_operation(
                translated_or(trans, "curseforge_status_base_loader", {{"version", game_version}},
                              "Installing base loader for Minecraft {version}"),
                0, 100, op.feedback);

            // The game and loader stay installed even when a later step fails.
            std::string installed_loader = game_version;
            // Stays empty for a pack without a mod loader and is then stored as null.
            std::optional<std::string> actual_loader_version;
            std::string client_name = "Minecraft";
            if (manifest.loader_name == "minecraft") {
                _install_minecraft_if_needed(game_version, false, op);
            } else {
                // The id and version reported by the install are recorded, not the ones from the
                // manifest, because the build must launch what is really there.
                auto [installed, reported] =
                    _install_mod_loader(game_version, manifest.loader_name, manifest.loader_version,
                                        std::nullopt, false, op);
                installed_loader = installed;
                actual_loader_version = reported;
                client_name = _get_mod_loader_instance(manifest.loader_name)->get_name();
            }

            // Caps on the number of override members, the size of one entry and the size of them
            // together, in that order.
            CurseForgeInstallLimits limits{MAX_OVERRIDE_MEMBERS, MAX_OVERRIDE_ENTRY_SIZE,
                                           MAX_OVERRIDE_TOTAL_SIZE};
            // Each step says what it does and how far it is, in the player's language.
            auto step = [&](std::string_view key, std::string_view english) {
                // `key` and `english` are copied because they are parameters of the outer lambda
                // and gone once it returns. The rest is captured by reference and lives until the
                // install body ends.
                return [&, key, english](int completed, int total) {
                    _update_feedback_operation(
                        translated_or(trans, key,
                                      {{"completed", std::to_string(completed)},
                                       {"total", std::to_string(total)}},
                                      english),
                        completed, total, op.feedback);
                };
            };
            auto downloads_step = step("curseforge_status_downloads",
                                       "Downloading the pack's files: {completed} of {total}");
            CurseForgeInstallService service(limits, downloader_factory(),
                                             [&](int completed, int total, const std::string&) {
                                                 downloads_step(completed, total);
                                             });
            // With a key the files are asked for many at a time first; the batch answers
            // that were refused are not asked again file by file.
            std::map<std::pair<std::int64_t, std::int64_t>, long> refused;
            // Looks up and places the manifest's files before anything is downloaded. The
            // callbacks passed are, in order: the lookup, the download address, the progress step
            // and the batch prefetch. A manifest without "files" counts as an empty list.
            auto [remote_files, planned] = service.plan_manifest_files(
                manifest.data.value("files", json::array()), game_path,
                [&](std::int64_t project, std::int64_t file) {
                    // Raises the same error with the same status as a lone lookup would, so
                    // explain_failures treats both alike. The map is read without a lock and
                    // therefore has to be filled before the first lookup runs.
                    if (auto found = refused.find({project, file}); found != refused.end())
                        throw CurseForgeLookupError(
                            fmt::format("CurseForge metadata request failed with HTTP {}",
                                        found->second),
                            found->second);
                    return _resolve_file_metadata(project, file);
                },
                [this](std::int64_t project, std::int64_t file) {
                    return _download_url(project, file);
                },
                step("curseforge_status_lookups",
                     "Looking up the pack's files on CurseForge: {completed} of {total}"),
                [&](const std::vector<std::pair<std::int64_t, std::int64_t>>& keys) {
                    refused = _prefetch_file_metadata(keys);
                });

            CurseForgeInstallService::Result result = planned;
            // One failed entry is enough to stop here: no override is planned and no file
            // downloaded, and the plan's own failures become the result.
            if (planned.failed == 0) {
                auto overrides =
                    service.plan_overrides(source, manifest.source_kind, manifest.data, game_path);
                // What the build launches as once the commit landed; the journal keeps it first.
                auto launch_fields = [&] {
                    // For a pack on plain Minecraft 1.20.1 this gives version and loader "1.20.1",
                    // a null loader_version and the client "Minecraft". With a mod loader, the
                    // loader field holds the installed version id.
                    return json{{"path", game_path.string()},
                                {"version", game_version},
                                {"loader", installed_loader},
                                {"loader_version",
                                 actual_loader_version ? json(*actual_loader_version) : json()},
                                {"client", client_name}};
                };
                // Handed to the service to run, not called here. The order matters: the record is
                // filled in completely, then saved, and only then is the install marked as
                // committed.
                auto commit = [&] {
                    // Uses the same function that is passed to the service, so the saved record
                    // and the fields kept for the commit cannot differ.
                    restore_version_profile(*version, launch_fields());
                    json options = version->options();
                    if (!options.is_object()) options = json::object();
                    options.erase("curseforge_source_path");
                    options.erase("curseforge_source_type");
                    // A missing or null field becomes empty text, a string is taken as it is, and
                    // another type is stored as its JSON text, so a version given as the number 3
                    // becomes "3".
                    auto text = [&](const char* key) {
                        auto found = manifest.data.find(key);
                        if (found == manifest.data.end() || found->is_null()) return std::string();
                        return found->is_string() ? found->get<std::string>() : found->dump();
                    };
                    options["curseforge_manifest_name"] = text("name");
                    options["curseforge_manifest_version"] = text("version");
                    version->set_options(options);
                    version->save();
                    // Set only after the save has returned. If save throws, the flag is still
                    // false and _run_pack_install puts the record back.
                    committed = true;
                };
                result = service.install_content(
                    game_path, remote_files, overrides, fs::path(source), manifest.source_kind,
                    std::string(OPERATION), planned, commit,
                    build_commit_key(COMMIT_NAMESPACE, manifest.data), launch_fields);
            } else {
                Logger::warning("CurseForge file preflight failed before override staging");
            }
            // Covers failures of the plan and of the install alike, since both end up in `result`.
            if (result.failed > 0) {
                for (const auto& error : result.errors)
                    Logger::warning("CurseForge pack file failed: " + error);
                // The log text names at most three errors: with five failures it reads "Failed to
                // download 5 files." followed by the first three, separated by semicolons.
                std::string message = fmt::format("Failed to download {} files.", result.failed);
                if (!result.errors.empty()) {
                    message += " ";
                    for (std::size_t i = 0; i < std::min<std::size_t>(3, result.errors.size()); ++i)
                        message += (i ? "; " : "") + result.errors[i];
                }
                // The message stays for the log; the player reads what failed.
                throw ExplainedError(
                    message,
                    explain_failures(result, planned.failed == 0 ? remote_files.size() : 0));
            }
            // Reached only when nothing failed, so files to fetch by hand do not fail the install;
            // the player is warned about them instead.
            if (!result.by_hand.empty()) {
                // The warning sends the player to the mods folder, so it is there even when
                // every file of the pack is one they fetch.
                std::error_code made;
                // The error_code form does not throw when the folder cannot be made. The build is
                // already installed at this point, and an exception would report it as failed.
                fs::create_directories(game_path / "mods", made);
                if (made)
                    Logger::warning(fmt::format("Could not make the mods folder {}: {}",
                                                (game_path / "mods").string(), made.message()));
                for (const auto& file : result.by_hand)
                    Logger::warning(fmt::format(
                        "CurseForge gives no download address for {} (project {}, file {}); "
                        "left for the player to fetch",
                        file.file_name, file.project_id, file.file_id));
                // Without an application or a feedback service the player gets no message, and the
                // log lines above are the only trace.
                if (app() && app()->feedback)
                    app()->feedback->warning(explain_by_hand(result.by_hand, game_path / "mods"));
            }
        });
}

// Makes the loader known to the launcher under the id "curseforge", handing on the HTTP client and
// the endpoints its constructor reads the addresses and the key from.
void register_curseforge_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                                const net::Endpoints& endpoints) {
    launcher.register_loader_of<CurseForgeLoader>("curseforge", std::move(http), endpoints);
}

}  // namespace zv
