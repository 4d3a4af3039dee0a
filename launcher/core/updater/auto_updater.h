#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "launcher/core/updater/pending_update.h"
#include "launcher/core/updater/release_feed.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv {

class Config;

inline constexpr std::string_view GITHUB_API_VERSION = "2022-11-28";
inline constexpr std::size_t DOWNLOAD_CHUNK_SIZE = 262144;

struct AutoUpdaterOptions {
    net::Endpoints endpoints;
    // The program's one client; absent: one made from the endpoints.
    std::shared_ptr<const net::HttpClient> http;
    // Read for "include_beta_updates"; absent: stable releases only.
    std::shared_ptr<Config> config;
    UpdateHost host = UpdateHost::detect();
    std::string version = std::string(LAUNCHER_VERSION);
    // Starts the update script; empty: detached, as the real hand-over does.
    UpdateScriptStarter start_script;
    // Ends the launcher after the hand-over.
    std::function<void()> stop;
};

// The release feed could not be read (transport, status, body) or no offer could be installed
// (the staging folder is unusable); the text says which, for the user.
class UpdateCheckError : public Error {
public:
    using Error::Error;
};

// The launcher's self-updater: the release check, the verified download into the private
// staging folder, staging and the hand-over. Thread-safe: checks and downloads run on
// workers; one download runs at a time.
class AutoUpdater {
public:
    using Progress = std::function<void(std::int64_t held, std::int64_t total)>;

    explicit AutoUpdater(AutoUpdaterOptions options);
    ~AutoUpdater();
    AutoUpdater(const AutoUpdater&) = delete;
    AutoUpdater& operator=(const AutoUpdater&) = delete;

    const UpdateHost& host() const noexcept { return _options.host; }
    const std::string& version() const noexcept { return _options.version; }

    // Blocking: the best newer release, or nothing when the feed lists none. A feed that
    // failed raises UpdateCheckError after its log line: it is not "no newer release".
    std::optional<UpdateRecord> check_for_updates();
    // Blocking: the verified final file, or nothing. `progress` runs on this thread.
    std::optional<std::filesystem::path> download_update(const UpdateRecord& record,
                                                         const Progress& progress = {});
    // Blocking: stages the downloaded file of `version` and answers the marker, or nothing.
    std::optional<std::filesystem::path> prepare_update(const std::filesystem::path& downloaded,
                                                        const std::string& version);
    // Hands over to the update script of `marker` and stops the launcher; false when it could
    // not (the launcher keeps running).
    bool execute_update(const std::filesystem::path& marker);
    void clear_pending_update_marker();

    // The final and partial file names of a record's download. The partial's name carries
    // the release's digest, so the bytes of one release are never completed with another's.
    std::filesystem::path final_file(const UpdateRecord& record) const;
    std::filesystem::path partial_file(const UpdateRecord& record) const;

    // One download at a time: the window's task holds a claim while its download runs.
    class DownloadClaim {
    public:
        explicit DownloadClaim(std::shared_ptr<std::atomic<bool>> flag) : _flag(std::move(flag)) {}
        DownloadClaim(DownloadClaim&& other) noexcept : _flag(std::move(other._flag)) {}
        DownloadClaim& operator=(DownloadClaim&&) = delete;
        ~DownloadClaim() {
            if (_flag) _flag->store(false);
        }

    private:
        std::shared_ptr<std::atomic<bool>> _flag;
    };
    // A claim, or nothing while another download holds one.
    std::optional<DownloadClaim> claim_download();

private:
    // Sent with every request of the updater, the downloads included.
    net::Headers feed_headers() const;
    void download_from(const std::string& url, const UpdateRecord& record,
                       const Progress& progress);

    AutoUpdaterOptions _options;
    std::shared_ptr<const net::HttpClient> _http;
    std::shared_ptr<std::atomic<bool>> _download_claimed =
        std::make_shared<std::atomic<bool>>(false);
    std::mutex _download_mutex;
};

}  // namespace zv
