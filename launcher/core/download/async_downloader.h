#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace zv {

inline constexpr std::int64_t DEFAULT_MAX_DOWNLOAD_SIZE = 8589934592;  // 8 GiB
inline constexpr std::string_view DOWNLOAD_USER_AGENT = "launcher/2.0";

// One download. The batch sets `downloaded` and `error`; each task of a batch has its own
// destination (its partial files live beside it).
struct DownloadTask {
    DownloadTask(std::string url, std::filesystem::path destination,
                 std::optional<std::int64_t> expected_size = std::nullopt,
                 std::optional<std::string> expected_hash = std::nullopt,
                 std::optional<std::string> expected_hash_algorithm = std::nullopt,
                 std::optional<std::string> task_id = std::nullopt,
                 std::optional<std::map<std::string, std::string>> post_data = std::nullopt);

    std::string url;
    std::filesystem::path destination;
    std::optional<std::int64_t> expected_size;
    // Trimmed and lower-cased; blank becomes nothing.
    std::optional<std::string> expected_hash;
    std::optional<std::string> expected_hash_algorithm;
    std::string task_id;
    // Form fields: fetched with a form POST and never resumed.
    std::optional<std::map<std::string, std::string>> post_data;
    bool downloaded = false;
    std::optional<std::string> error;
    // The typed error behind `error` (a net::NetworkError, an OsError, a net::VerificationError
    // and so on), so a caller tells the player the reason that applies; empty when none.
    std::exception_ptr failure;
    // Set by the batch for a downloaded file with an expected digest: the digest of the bytes
    // now at the destination, taken as they arrived (lower-case hex, the expected algorithm),
    // so a caller that keeps the file where it is need not read it again.
    std::optional<std::string> verified_digest;
};

struct DownloadBatchResult {
    int success = 0;
    int failed = 0;
    int skipped = 0;
    // "{destination name}: {message}", in the order the failures were seen.
    std::vector<std::string> errors;
};

// (completed, total, message), on the calling thread after each task ended.
using DownloadProgressCallback = std::function<void(int, int, const std::string&)>;
// (task index, bytes held, total the reply announced or 0) as a task's bytes arrive, on the
// worker thread that fetches it; a retry starts its count again.
using DownloadBytesCallback =
    std::function<void(std::size_t task, std::int64_t held, std::int64_t total)>;

// One file a batch is about to write and the bytes it will take (0: not known).
struct DownloadSpaceRequest {
    std::filesystem::path destination;
    std::int64_t required_bytes = 0;
};
// The free-space and writability check a batch runs before its first transfer; raises an Error
// with a readable text when the files cannot be written. The storage preflight provides it
// (launcher/application/foundation/download_preflight.h); empty: no check.
using DownloadStorageCheck = std::function<void(const std::vector<DownloadSpaceRequest>&)>;

// Fetches one task's bytes into its destination in place of HTTP; answers whether the task
// succeeded (its `error` set when not). Runs on the batch's worker threads.
using DownloadTransfer = std::function<bool(DownloadTask&)>;

// Downloads batches of files in parallel and puts each in place only once its size and digest
// are verified; broken transfers resume from a partial file guarded by the server's validator.
// The transfers are net's VerifiedDownload; this layer keeps the tasks, the retry rules and the
// messages. One batch at a time per downloader; download_files blocks its caller.
class AsyncDownloader {
public:
    // `client`: the program's one HTTP client (AppContext::http), required.
    AsyncDownloader(std::shared_ptr<const net::HttpClient> client,
                    DownloadStorageCheck storage_check, int max_workers = 4,
                    std::int64_t chunk_size = 262144, int max_retries = 3,
                    std::chrono::duration<double> retry_delay = std::chrono::duration<double>(0.25),
                    std::optional<std::int64_t> max_download_size = DEFAULT_MAX_DOWNLOAD_SIZE);
    // A downloader that reaches no address: `transfer` fetches each task. The batch around it
    // (skip tests, storage check, counts, messages) is the real one. For the fuzz targets.
    static std::unique_ptr<AsyncDownloader> without_network(DownloadTransfer transfer,
                                                            DownloadStorageCheck storage_check,
                                                            int max_workers = 4);
    ~AsyncDownloader();
    AsyncDownloader(const AsyncDownloader&) = delete;
    AsyncDownloader& operator=(const AsyncDownloader&) = delete;

    DownloadBatchResult download_files(std::vector<DownloadTask>& tasks,
                                       const DownloadProgressCallback& progress_callback = {},
                                       bool skip_existing = true, bool verify_existing_sha1 = false,
                                       std::optional<bool> verify_existing_hash = std::nullopt,
                                       const DownloadBytesCallback& bytes_callback = {});

    // The skip test; public because the maker pack planner uses it to leave out files that
    // are already in place.
    bool _should_skip(const DownloadTask& task, bool verify_sha1 = false,
                      std::optional<bool> verify_hash = std::nullopt) const;

    // A credential sent with every task of this downloader to the hosts it names, and to no
    // other host a task's address or its redirects lead to.
    void set_host_bound_headers(net::HostBoundHeaders headers) { _host_bound = std::move(headers); }
    const net::HostBoundHeaders& host_bound_headers() const noexcept { return _host_bound; }

    int max_workers() const noexcept { return _max_workers; }
    std::int64_t chunk_size() const noexcept { return _chunk_size; }
    int max_retries() const noexcept { return _max_retries; }
    std::chrono::duration<double> retry_delay() const noexcept { return _retry_delay; }
    std::optional<std::int64_t> max_download_size() const noexcept { return _max_download_size; }

private:
    AsyncDownloader(DownloadTransfer transfer, DownloadStorageCheck storage_check, int max_workers);
    bool _download_one(DownloadTask& task,
                       std::function<void(std::int64_t, std::int64_t)> on_bytes) const;

    int _max_workers;
    std::int64_t _chunk_size;
    int _max_retries;
    std::chrono::duration<double> _retry_delay;
    std::optional<std::int64_t> _max_download_size;
    std::shared_ptr<const net::HttpClient> _client;
    net::HostBoundHeaders _host_bound;
    DownloadTransfer _transfer;  // in place of _client when set
    DownloadStorageCheck _storage_check;
};

}  // namespace zv
