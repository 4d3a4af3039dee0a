/*
 * Asks the release feed for a newer version, downloads it with digest verification into the
 * staging folder, and hands it to an external update script. The record from check_for_updates
 * feeds download_update, the resulting path feeds prepare_update, and the marker that one answers
 * feeds execute_update. File names, the partial's identity and the expected digest are derived
 * from the record each time, so the steps share little beyond the options fixed at construction. A
 * failed check throws UpdateCheckError, while the later steps log the reason and answer nothing or
 * false.
 */
#include "launcher/core/updater/auto_updater.h"

#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/text.h"
#include "launcher/core/updater/update_version.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/settings.h"
#include "net/download_partial.h"
#include "net/http_client.h"
#include "net/verified_download.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The feed gets 5 seconds where a download gets 30; each value fills the first two fields of its
// net::Timeouts.
constexpr std::chrono::milliseconds FEED_TIMEOUT{5000};
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

bool is_https(std::string_view url) {
    return ascii_lower(url.substr(0, std::min<std::size_t>(url.size(), 8))) == "https://";
}

// Holds a lower-case digest that has already passed is_hex_digest for its algorithm.
struct VerifiableDigest {
    DigestAlgorithm algorithm;
    std::string value;
};

// The record's digest when the program can check it; a download is never taken without one.
std::optional<VerifiableDigest> verifiable_digest(const UpdateRecord& record) {
    // An absent hash or algorithm becomes empty text, which falls through to the nullopt below
    // instead of needing its own branch.
    const std::string value = ascii_lower(trim_blanks(record.download_hash.value_or("")));
    const std::string name = ascii_lower(trim_blanks(record.download_hash_algorithm.value_or("")));
    std::optional<DigestAlgorithm> algorithm;
    if (name == "sha256") algorithm = DigestAlgorithm::sha256;
    if (name == "sha512") algorithm = DigestAlgorithm::sha512;
    // The value is judged against the algorithm named beside it, so a known name with an unfitting
    // value is refused as well.
    if (!algorithm || !is_hex_digest(value, *algorithm)) return std::nullopt;
    return VerifiableDigest{*algorithm, value};
}

// Names the partial file: another release (another digest) never resumes it.
std::string download_identity(const UpdateRecord& record) {
    // A record without a usable digest still gets an identity, with empty fields, so partial_file
    // can answer for a record that download_update would refuse.
    const auto digest = verifiable_digest(record);
    return net::partial_identity({{"kind", "launcher_update"},
                                  {"version", record.version},
                                  {"algorithm", digest ? digest_name(digest->algorithm) : ""},
                                  {"digest", digest ? digest->value : ""}});
}

void download_notes(net::DownloadNote level, const std::string& text) {
    if (level == net::DownloadNote::warning) {
        Logger::warning(text);
    } else {
        Logger::debug(text);
    }
}

}  // namespace

AutoUpdater::AutoUpdater(AutoUpdaterOptions options) : _options(std::move(options)) {
    // Reads _options, not the parameter, which has been moved from by now.
    _http = _options.http ? _options.http : net::make_client(_options.endpoints);
    // Calling an empty std::function throws, so both callbacks get a default here and
    // execute_update can use them without a test.
    if (!_options.stop) _options.stop = [] {};
    if (!_options.start_script) _options.start_script = start_update_script;
}

net::Headers AutoUpdater::feed_headers() const {
    // GitHub's REST API refuses requests without a User-Agent, so one is sent along with the
    // pinned API version.
    return {{"Accept", "application/vnd.github+json"},
            {"X-GitHub-Api-Version", std::string(GITHUB_API_VERSION)},
            {"User-Agent", fmt::format("ZaruvAvivediz/{}", _options.version)}};
}

AutoUpdater::~AutoUpdater() = default;

// The exchange from false to true is one atomic step, so of two threads only one gets the claim.
// The claim shares ownership of the flag and can therefore outlive the updater; its destructor
// resets the flag. download_update does not look at this flag and relies on its own mutex.
std::optional<AutoUpdater::DownloadClaim> AutoUpdater::claim_download() {
    bool expected = false;
    if (!_download_claimed->compare_exchange_strong(expected, true)) return std::nullopt;
    return DownloadClaim(_download_claimed);
}

std::optional<UpdateRecord> AutoUpdater::check_for_updates() {
    Logger::info(fmt::format("Checking for updates (current version: {})", _options.version));
    // Without a usable staging folder an offer could never be installed.
    try {
        prepare_private_directory(_options.host.staging_dir);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format(
            "Pending update storage is unavailable; no update is offered: {}", e.what()));
        throw UpdateCheckError(fmt::format("pending update storage is unavailable: {}", e.what()));
    }
    const auto& endpoints = _options.endpoints;
    // One page of up to 100 releases is requested. Owner and repository are escaped so that each
    // stays a single path segment.
    const std::string url = fmt::format(
        "{}/repos/{}/{}/releases?per_page=100", endpoints.release_api,
        net::url_escape(endpoints.release_owner), net::url_escape(endpoints.release_repo));
    json releases;
    try {
        // Tested before anything is sent, and thrown inside the try so that a wrong scheme is
        // logged and wrapped like a transport failure.
        if (!is_https(url)) {
            throw net::NetworkError(net::NetworkError::Kind::scheme, url,
                                    fmt::format("the release feed must use https: {}", url));
        }
        net::Request request = net::make_request(url);
        request.headers = feed_headers();
        request.timeouts = net::Timeouts{FEED_TIMEOUT, FEED_TIMEOUT, {}};
        net::Response reply = _http->send(request);
        // An error status must throw before the body is read as a release list.
        reply.raise_for_status();
        releases = reply.json();
    } catch (const net::NetworkError& e) {
        Logger::warning(fmt::format("Failed to check for updates: {}", e.what()));
        // The network failure stays attached: the player is told its reason, not its wording.
        std::throw_with_nested(UpdateCheckError(e.what()));
    } catch (const std::exception& e) {
        // Takes what is not a NetworkError, such as a body that is not JSON. Only the text is
        // carried over here; no cause is nested.
        Logger::error(fmt::format("Unexpected error checking updates: {}", e.what()));
        throw UpdateCheckError(e.what());
    }
    // Valid JSON can still be an object, such as an API error message. Passing that on would risk
    // reporting a failed check as "no updates".
    if (!releases.is_array()) {
        Logger::warning("GitHub releases endpoint returned unexpected payload");
        throw UpdateCheckError("the release feed answered something other than a release list");
    }
    ReleaseFilter filter;
    filter.current_version = _options.version;
    // Betas need both a config and the exact text "yes"; "Yes" or "true" leaves them out. The
    // pointer is tested first because the config is optional.
    filter.include_beta =
        _options.config &&
        _options.config->get_string(std::string(settings::INCLUDE_BETA_UPDATES), "no") == "yes";
    filter.platform = _options.host.platform;
    filter.appimage = _options.host.appimage.has_value();
    auto record =
        pick_update(releases, filter, [](const std::string& line) { Logger::warning(line); });
    if (!record) {
        Logger::info("No updates available");
        return std::nullopt;
    }
    Logger::info(fmt::format("Update available: {}", record->version));
    return record;
}

// download_from and download_update each call this for the same record, so the name must depend on
// nothing that changes between the calls.
fs::path AutoUpdater::final_file(const UpdateRecord& record) const {
    return _options.host.staging_dir /
           update_file_name(record, _options.host.platform, _options.host.appimage.has_value());
}

fs::path AutoUpdater::partial_file(const UpdateRecord& record) const {
    // Uses the same destination and identity as download_from, so the path answered is that of the
    // partial the transfer works with.
    return net::PartialState(final_file(record), download_identity(record)).partial_path();
}

void AutoUpdater::download_from(const std::string& url, const UpdateRecord& record,
                                const Progress& progress) {
    // Dereferenced unchecked: download_update must have refused a record without a verifiable
    // digest before calling this.
    const VerifiableDigest digest = *verifiable_digest(record);
    net::FileDownload file;
    file.url = url;
    file.destination = final_file(record);
    file.digest_algorithm = digest.algorithm;
    file.expected_digest = digest.value;
    file.headers = feed_headers();
    file.timeouts = net::Timeouts{DOWNLOAD_TIMEOUT, DOWNLOAD_TIMEOUT, {}};
    file.read_size = DOWNLOAD_CHUNK_SIZE;
    // Capturing `progress` by reference is enough because the transfer runs to its end within this
    // call. Updates with an unknown total (zero or less) are dropped, so a callback may divide by
    // the total.
    if (progress) {
        file.progress = [&progress](std::int64_t held, std::int64_t total) {
            if (total > 0) progress(held, total);
        };
    }
    // A partial resumes only from the same release and only with the server's validator
    // (If-Range), and a resumed reply must prove the same bytes (Content-Range).
    const net::PartialState partial(file.destination, download_identity(record), download_notes);
    // The transfer holds a pointer to `partial`, which is declared first and so destroyed last.
    net::VerifiedDownload transfer(*_http, file, &partial, download_notes);
    try {
        // Prepares the partial: another release's bytes beside it are dropped first.
        if (!transfer.reuse_partial({})) transfer.verify_and_move(transfer.receive());
        // Reached whether the partial was already sufficient or bytes had to be received and
        // verified.
        partial.remove_metadata();
    } catch (const net::MismatchError& e) {
        // Bytes with the wrong digest are of no use to a later attempt, so they go before the
        // error is passed on. For other exceptions this function leaves the partial in place, and
        // the next address may resume it.
        partial.discard(true);
        throw net::VerificationError(fmt::format(
            "Downloaded update hash mismatch: expected {}, got {}", e.expected(), e.actual()));
    }
}

std::optional<fs::path> AutoUpdater::download_update(const UpdateRecord& record,
                                                     const Progress& progress) {
    // Held across all addresses, since two downloads of one record would write the same files. A
    // second caller waits here, whereas claim_download turns it away at once.
    std::lock_guard lock(_download_mutex);
    std::vector<std::string> urls = record.download_urls;
    // The single address is the fallback for a record without a list.
    if (urls.empty()) urls = {record.download_url};
    if (!verifiable_digest(record)) {
        Logger::error(fmt::format("Failed to download update: release {} has no verifiable digest",
                                  record.version));
        return std::nullopt;
    }
    const fs::path final_path = final_file(record);
    std::string last_error = "no download address";
    try {
        // Repeated although the check did it too: the folder may have changed since, and a caller
        // can arrive with a record of its own.
        prepare_private_directory(_options.host.staging_dir);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Failed to download update: {}", e.what()));
        return std::nullopt;
    }
    // Addresses are tried in order and the first verified file ends the loop. The try stands
    // inside the loop so that one bad address, a non-https one included, costs only its own turn.
    for (const auto& raw_url : urls) {
        const std::string url = trim_blanks(raw_url);
        try {
            if (!is_https(url)) {
                throw net::NetworkError(net::NetworkError::Kind::scheme, url,
                                        fmt::format("update downloads must use https: {}", url));
            }
            Logger::info(fmt::format("Downloading update from {}", url));
            download_from(url, record, progress);
            Logger::info(fmt::format("Update downloaded to {}", final_path.string()));
            return final_path;
        } catch (const std::exception& e) {
            // Only the last failure reaches the final error line; the earlier ones are in the
            // warnings.
            last_error = e.what();
            Logger::warning(fmt::format("Failed to download from {}: {}", url, e.what()));
        }
    }
    Logger::error(fmt::format("Failed to download update: {}", last_error));
    return std::nullopt;
}

std::optional<fs::path> AutoUpdater::prepare_update(const fs::path& downloaded,
                                                    const std::string& version) {
    const UpdateHost& host = _options.host;
    if (!host.packaged) {
        Logger::warning("Cannot apply update: running in development mode");
        return std::nullopt;
    }
    const std::string& platform = host.platform;
    fs::path target;
    if (platform == "windows") {
        target = host.executable;
    } else if (platform == "linux") {
        // Inside an AppImage the running executable lies in a mounted image, so the image file
        // itself is what has to be replaced.
        target = host.appimage ? *host.appimage : host.executable;
    } else if (platform == "macos") {
        // Climbs to the enclosing bundle: /Applications/X.app/Contents/MacOS/x takes three steps
        // up to /Applications/X.app.
        for (fs::path path = host.executable; !path.empty(); path = path.parent_path()) {
            if (path.extension() == ".app") {
                target = path;
                break;
            }
            // The root is its own parent, so without this stop the climb would never end.
            if (path == path.parent_path()) break;
        }
        if (target.empty()) {
            Logger::error("Could not find .app bundle");
            return std::nullopt;
        }
    } else {
        Logger::warning(fmt::format("Unsupported platform '{}'; cannot prepare update", platform));
        return std::nullopt;
    }
    // parse_pending_update later compares the staged script with this same packaged file.
    const fs::path script = host.assets_dir / "updater" / packaged_update_script_name(platform);
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) {
        Logger::error(fmt::format("Update script not found: {}", script.string()));
        return std::nullopt;
    }
    try {
        // Copies payload and script into the staging folder and checks the target again; any
        // exception from it ends as an empty answer below.
        fs::path marker =
            write_pending_update_marker(host, platform, script, downloaded, target, version);
        Logger::info(fmt::format("Update ready. Marker: {}", marker.string()));
        return marker;
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Failed to prepare {} update: {}", platform, e.what()));
        return std::nullopt;
    }
}

bool AutoUpdater::execute_update(const fs::path& marker) {
    fs::path expected;
    try {
        // A throw leaves `expected` empty, which the condition below turns into a refusal.
        expected = pending_update_marker_path(_options.host.staging_dir);
    } catch (const std::exception&) {
    }
    std::error_code a, b;
    const fs::path given = fs::weakly_canonical(marker, a);
    // Evaluated left to right: `b` is filled by the comparison and means something only after it.
    // Both sides are resolved, so another spelling of the same path is accepted.
    if (expected.empty() || a || given != fs::weakly_canonical(expected, b) || b) {
        Logger::error(
            fmt::format("Refusing unexpected pending update marker: {}", marker.string()));
        return false;
    }
    // Finds and validates the marker in the staging folder anew; `marker` itself served only for
    // the comparison above. This is also where the hand-over is counted.
    if (!resume_pending_update_if_needed(_options.host, _options.start_script,
                                         _options.host.platform, _options.version)) {
        Logger::error("Prepared launcher update could not be resumed");
        return false;
    }
    // Runs only once the script has started, so a failed hand-over leaves the launcher running.
    _options.stop();
    return true;
}

void AutoUpdater::clear_pending_update_marker() {
    try {
        // The qualifier is needed because the member of the same name hides the free function.
        zv::clear_pending_update_marker(_options.host.staging_dir);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Could not clear the pending update marker: {}", e.what()));
    }
}

}  // namespace zv
