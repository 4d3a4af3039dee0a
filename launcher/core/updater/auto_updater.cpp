#include "launcher/core/updater/auto_updater.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/text.h"
#include "launcher/core/updater/update_version.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/settings.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds FEED_TIMEOUT{5000};
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

bool is_https(std::string_view url) {
    return ascii_lower(url.substr(0, std::min<std::size_t>(url.size(), 8))) == "https://";
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Closes on every path out of the stream.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

AutoUpdater::AutoUpdater(AutoUpdaterOptions options) : _options(std::move(options)) {
    net::ClientOptions client;
    client.user_agent = fmt::format("ZaruvAvivediz/{}", _options.version);
    client.default_headers = {{"Accept", "application/vnd.github+json"},
                              {"X-GitHub-Api-Version", std::string(GITHUB_API_VERSION)}};
    client.ca_file = _options.endpoints.ca_file;
    client.max_connections = 2;
    _http = std::make_shared<net::HttpClient>(client);
    if (!_options.stop) _options.stop = [] {};
    if (!_options.start_script) _options.start_script = start_update_script;
}

AutoUpdater::~AutoUpdater() = default;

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
        return std::nullopt;
    }
    const auto& endpoints = _options.endpoints;
    const std::string url = fmt::format(
        "{}/repos/{}/{}/releases?per_page=100", endpoints.release_api,
        net::url_escape(endpoints.release_owner), net::url_escape(endpoints.release_repo));
    json releases = json::array();
    try {
        if (!is_https(url)) {
            throw net::NetworkError(net::NetworkError::Kind::scheme, url,
                                    fmt::format("the release feed must use https: {}", url));
        }
        net::Request request = net::make_request(url);
        request.timeouts = net::Timeouts{FEED_TIMEOUT, FEED_TIMEOUT, {}};
        net::Response reply = _http->send(request);
        reply.raise_for_status();
        json body = reply.json();
        if (body.is_array()) {
            releases = std::move(body);
        } else {
            Logger::warning("GitHub releases endpoint returned unexpected payload");
        }
    } catch (const net::NetworkError& e) {
        Logger::warning(fmt::format("Failed to check for updates: {}", e.what()));
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Unexpected error checking updates: {}", e.what()));
    }
    ReleaseFilter filter;
    filter.current_version = _options.version;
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

fs::path AutoUpdater::final_file(const UpdateRecord& record) const {
    return _options.host.staging_dir /
           update_file_name(record, _options.host.platform, _options.host.appimage.has_value());
}

fs::path AutoUpdater::partial_file(const UpdateRecord& record) const {
    fs::path path = final_file(record);
    path += ".part";
    return path;
}

void AutoUpdater::stream_into_partial(const std::string& url, const fs::path& partial,
                                      const Progress& progress) {
    fs::create_directories(partial.parent_path());
    std::error_code ec;
    const std::int64_t offset =
        fs::exists(partial, ec) ? static_cast<std::int64_t>(fs::file_size(partial, ec)) : 0;
    net::Request request = net::make_request(url);
    request.timeouts = net::Timeouts{DOWNLOAD_TIMEOUT, DOWNLOAD_TIMEOUT, {}};
    request.read_size = DOWNLOAD_CHUNK_SIZE;
    if (offset > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});

    std::unique_ptr<std::FILE, FileCloser> file;
    std::int64_t held = 0;
    std::int64_t total = 0;
    auto on_head = [&](const net::ResponseHead& head) {
        const bool append = offset > 0 && head.status == 206;
        // A server that ignores the range sends the whole file: start it afresh.
        file.reset(std::fopen(partial.c_str(), append ? "ab" : "wb"));
        if (!file) OsError::raise_errno(partial, "open");
        held = append ? offset : 0;
        total = 0;
        if (auto range = head.header("Content-Range")) {
            const std::string size = range->substr(range->rfind('/') + 1);
            if (all_digits(size)) total = std::stoll(size);
        }
        if (total == 0) {
            if (auto length = head.header("Content-Length"); length && all_digits(*length)) {
                total = std::stoll(*length) + held;
            }
        }
    };
    auto on_chunk = [&](std::string_view piece) {
        if (piece.empty()) return;
        if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
            OsError::raise_errno(partial, "write");
        }
        held += static_cast<std::int64_t>(piece.size());
        if (progress && total > 0) progress(held, total);
    };
    try {
        _http->stream(request, on_head, on_chunk);
    } catch (const net::HttpStatusError& e) {
        // The partial file already holds the whole release; its digest decides.
        if (offset > 0 && e.status() == 416) {
            Logger::info(
                fmt::format("Partial update file is already complete: {}", partial.string()));
            return;
        }
        throw;
    }
    if (file && std::fflush(file.get()) != 0) OsError::raise_errno(partial, "write");
}

std::optional<fs::path> AutoUpdater::download_update(const UpdateRecord& record,
                                                     const Progress& progress) {
    std::lock_guard lock(_download_mutex);
    std::vector<std::string> urls = record.download_urls;
    if (urls.empty()) urls = {record.download_url};
    const std::string expected = ascii_lower(trim_blanks(record.download_hash.value_or("")));
    const std::string algorithm_name =
        ascii_lower(trim_blanks(record.download_hash_algorithm.value_or("")));
    std::optional<DigestAlgorithm> algorithm;
    if (algorithm_name == "sha256") algorithm = DigestAlgorithm::sha256;
    if (algorithm_name == "sha512") algorithm = DigestAlgorithm::sha512;
    if (!algorithm || !is_hex_digest(expected, *algorithm)) {
        Logger::error(fmt::format("Failed to download update: release {} has no verifiable digest",
                                  record.version));
        return std::nullopt;
    }
    const fs::path final_path = final_file(record);
    const fs::path partial = partial_file(record);
    std::string last_error = "no download address";
    try {
        prepare_private_directory(_options.host.staging_dir);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Failed to download update: {}", e.what()));
        return std::nullopt;
    }
    for (const auto& raw_url : urls) {
        const std::string url = trim_blanks(raw_url);
        try {
            if (!is_https(url)) {
                throw net::NetworkError(net::NetworkError::Kind::scheme, url,
                                        fmt::format("update downloads must use https: {}", url));
            }
            Logger::info(fmt::format("Downloading update from {}", url));
            stream_into_partial(url, partial, progress);
            const std::string actual = file_digest_hex(*algorithm, partial);
            if (actual != expected) {
                std::error_code ec;
                fs::remove(partial, ec);
                throw net::VerificationError(fmt::format(
                    "Downloaded update hash mismatch: expected {}, got {}", expected, actual));
            }
            std::error_code ec;
            fs::remove(final_path, ec);
            fs::rename(partial, final_path);
            Logger::info(fmt::format("Update downloaded to {}", final_path.string()));
            return final_path;
        } catch (const std::exception& e) {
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
        target = host.appimage ? *host.appimage : host.executable;
    } else if (platform == "macos") {
        for (fs::path path = host.executable; !path.empty(); path = path.parent_path()) {
            if (path.extension() == ".app") {
                target = path;
                break;
            }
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
    const fs::path script = host.assets_dir / "updater" / packaged_update_script_name(platform);
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) {
        Logger::error(fmt::format("Update script not found: {}", script.string()));
        return std::nullopt;
    }
    try {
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
        expected = pending_update_marker_path(_options.host.staging_dir);
    } catch (const std::exception&) {
    }
    std::error_code a, b;
    const fs::path given = fs::weakly_canonical(marker, a);
    if (expected.empty() || a || given != fs::weakly_canonical(expected, b) || b) {
        Logger::error(
            fmt::format("Refusing unexpected pending update marker: {}", marker.string()));
        return false;
    }
    if (!resume_pending_update_if_needed(_options.host, _options.start_script,
                                         _options.host.platform, _options.version)) {
        Logger::error("Prepared launcher update could not be resumed");
        return false;
    }
    _options.stop();
    return true;
}

void AutoUpdater::clear_pending_update_marker() {
    try {
        zv::clear_pending_update_marker(_options.host.staging_dir);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Could not clear the pending update marker: {}", e.what()));
    }
}

}  // namespace zv
