/*
 * Runs a batch of downloads in three stages: test which destinations already hold the wanted file,
 * put the rest before the storage check, then fetch them on worker threads. The skip tests and the
 * transfers run in parallel, each writing just its own slot or task, while the totals are kept by
 * download_files itself. A transfer that fails is recorded in its task and in the result instead
 * of being thrown, so one bad file does not end the batch. When the batch returns a result,
 * skipped, success and failed add up to the number of tasks.
 */
#include "launcher/core/download/async_downloader.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/platform/logger.h"
#include "net/file_check.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Blank text counts as absent, so " ABC1 " becomes "abc1" and "  " becomes nothing. Digests and
// algorithm names can then be compared with a plain !=.
std::optional<std::string> normalized(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out = ascii_lower(trim_blanks(*text));
    if (out.empty()) return std::nullopt;
    return out;
}

std::string name_of(const DownloadTask& task) { return task.destination.filename().string(); }

}  // namespace

// The fallback for task_id reads the member url, not the parameter, which has been moved from by
// then. This works because url is declared before task_id in the class and so is initialised
// first.
DownloadTask::DownloadTask(std::string url_, fs::path destination_,
                           std::optional<std::int64_t> expected_size_,
                           std::optional<std::string> expected_hash_,
                           std::optional<std::string> expected_hash_algorithm_,
                           std::optional<std::string> task_id_,
                           std::optional<std::map<std::string, std::string>> post_data_)
    : url(std::move(url_)),
      destination(std::move(destination_)),
      expected_size(expected_size_),
      expected_hash(normalized(expected_hash_)),
      expected_hash_algorithm(normalized(expected_hash_algorithm_)),
      task_id(task_id_ ? std::move(*task_id_) : url),
      post_data(std::move(post_data_)) {}

// Out-of-range settings are raised to the nearest usable value: 0 workers, 0 retries or a chunk
// size of 0 each become 1, and a negative delay becomes 0. The retry loop relies on there being at
// least one attempt.
AsyncDownloader::AsyncDownloader(std::shared_ptr<const net::HttpClient> client,
                                 DownloadStorageCheck storage_check, int max_workers,
                                 std::int64_t chunk_size, int max_retries,
                                 std::chrono::duration<double> retry_delay,
                                 std::optional<std::int64_t> max_download_size)
    : _max_workers(std::max(1, max_workers)),
      _chunk_size(std::max<std::int64_t>(1, chunk_size)),
      _max_retries(std::max(1, max_retries)),
      _retry_delay(std::max(std::chrono::duration<double>(0), retry_delay)),
      _max_download_size(max_download_size),
      _client(std::move(client)),
      _storage_check(std::move(storage_check)) {
    // Tests the member, since the client parameter is empty after the move.
    if (!_client) throw InvalidArgument("AsyncDownloader needs an HTTP client");
    // Unlike the settings above, a limit of zero or less is refused, not adjusted; leaving the
    // optional empty is how a caller asks for no limit.
    if (max_download_size && *max_download_size <= 0)
        throw InvalidArgument("max_download_size must be positive or nothing");
}

// Leaves _client null. _download_one looks at _transfer first, so the null client is never
// reached, and that is why an empty transfer is refused here.
AsyncDownloader::AsyncDownloader(DownloadTransfer transfer, DownloadStorageCheck storage_check,
                                 int max_workers)
    : _max_workers(std::max(1, max_workers)),
      _chunk_size(262144),
      _max_retries(1),
      _retry_delay(0),
      _max_download_size(DEFAULT_MAX_DOWNLOAD_SIZE),
      _transfer(std::move(transfer)),
      _storage_check(std::move(storage_check)) {
    if (!_transfer) throw InvalidArgument("AsyncDownloader needs a transfer");
}

std::unique_ptr<AsyncDownloader> AsyncDownloader::without_network(
    DownloadTransfer transfer, DownloadStorageCheck storage_check, int max_workers) {
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<AsyncDownloader>(
        new AsyncDownloader(std::move(transfer), std::move(storage_check), max_workers));
}

AsyncDownloader::~AsyncDownloader() = default;

// Goes from cheap to costly: existence, then size, then the digest, which reads the whole file.
// Any doubt answers false, which costs a download but never keeps a file that failed a test.
bool AsyncDownloader::_should_skip(const DownloadTask& task, bool verify_sha1,
                                   std::optional<bool> verify_hash) const {
    // With an error code, a path that cannot be examined gives false instead of throwing, and the
    // file is downloaded.
    std::error_code ec;
    if (!fs::exists(task.destination, ec)) return false;
    const std::string name = name_of(task);
    if (task.expected_size) {
        const std::int64_t actual = file_size_or(task.destination);
        if (actual != *task.expected_size) {
            Logger::debug(fmt::format("Size mismatch for {}: expected {}, got {}", name,
                                      *task.expected_size, actual));
            return false;
        }
    }
    // verify_hash wins whenever it is given: verify_hash false with verify_sha1 true does no
    // hashing. verify_sha1 counts only when verify_hash is empty, and it applies to whichever
    // algorithm the task names.
    const bool verify = verify_hash.value_or(verify_sha1);
    // The constructor normalised these already, but the fields are public and may have been
    // assigned since.
    const auto expected = normalized(task.expected_hash);
    const auto algorithm_name = normalized(task.expected_hash_algorithm);
    if (verify && expected && algorithm_name) {
        const auto algorithm = parse_digest_algorithm(*algorithm_name);
        // An unknown algorithm cannot vouch for the file; the download then refuses the task.
        if (!algorithm) return false;
        std::string actual;
        try {
            actual = net::file_digest(*algorithm, task.destination);
        } catch (const Error& e) {
            // An unreadable file is treated as one to fetch again, so the failure is logged at
            // debug level and not raised.
            Logger::debug(fmt::format("Could not hash {}: {}", name, e.what()));
            return false;
        }
        if (actual != *expected) {
            Logger::debug(fmt::format("{} mismatch for {}: expected {}, got {}",
                                      ascii_upper(*algorithm_name), name, *expected, actual));
            return false;
        }
    }
    return true;
}

// Blocks until each task has been skipped, fetched or failed. The tasks are changed in place, so
// the vector must not be resized while this runs: workers hold references into it.
DownloadBatchResult AsyncDownloader::download_files(
    std::vector<DownloadTask>& tasks, const DownloadProgressCallback& progress_callback,
    bool skip_existing, bool verify_existing_sha1, std::optional<bool> verify_existing_hash,
    const DownloadBytesCallback& bytes_callback) {
    DownloadBatchResult result;
    const int total = static_cast<int>(tasks.size());
    int completed = 0;
    auto report = [&](const std::string& message) {
        if (progress_callback) progress_callback(completed, total, message);
    };

    // The skip tests hash what is present, so they run on every core; the counting and the
    // progress stay in task order on this thread.
    std::vector<char> skip(tasks.size(), 0);
    if (skip_existing) {
        net::run_parallel(
            tasks.size(), net::hash_workers(),
            [&](std::size_t i) {
                // One char per task lets workers write neighbouring slots at once;
                // std::vector<bool> packs its elements into shared bits, and those writes would
                // race.
                skip[i] =
                    _should_skip(tasks[i], verify_existing_sha1, verify_existing_hash) ? 1 : 0;
            },
            [](std::size_t, std::exception_ptr error) {
                // An exception that got past the skip test is raised again, so it is not mistaken
                // for a plain "not skipped".
                if (error) std::rethrow_exception(error);
            });
    }
    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        DownloadTask& task = tasks[i];
        // Clears what an earlier batch left, so the same tasks can be passed again. A skipped task
        // keeps this state: not downloaded, and no error.
        task.downloaded = false;
        task.error.reset();
        task.failure = nullptr;
        task.verified_digest.reset();
        if (skip[i]) {
            ++result.skipped;
            // Counted before the report, so the first of three tasks reports 1 of 3, not 0.
            ++completed;
            report("Skipped: " + name_of(task));
        } else {
            remaining.push_back(i);
        }
    }
    // Also the way out for an empty batch. The storage check does not run when there is nothing to
    // write.
    if (remaining.empty()) {
        Logger::info(fmt::format("All {} files already exist, skipping download", total));
        return result;
    }

    std::vector<DownloadSpaceRequest> requests;
    for (std::size_t i : remaining)
        requests.push_back({tasks[i].destination, tasks[i].expected_size.value_or(0)});
    // The check judges the files together, so its refusal fails each remaining task before a byte
    // is fetched. Only an Error is turned into task failures; another exception leaves
    // download_files.
    try {
        if (_storage_check) _storage_check(requests);
    } catch (const Error& e) {
        const std::string message = e.what();
        Logger::error("Download preflight failed: " + message);
        for (std::size_t i : remaining) {
            tasks[i].error = message;
            // Must be taken inside the handler. The tasks all get the same check's error.
            tasks[i].failure = std::current_exception();
            ++result.failed;
            result.errors.push_back(name_of(tasks[i]) + ": " + message);
            ++completed;
            report("Failed: " + name_of(tasks[i]));
        }
        return result;
    }

    Logger::info(
        fmt::format("Downloading {} files ({} skipped)", remaining.size(), result.skipped));
    Logger::info(fmt::format("Using {} parallel workers", _max_workers));
    // Indexed by position in remaining, not by task. With tasks 0 and 2 skipped out of four,
    // remaining is {1, 3}, so slot 1 belongs to task 3.
    std::vector<char> succeeded(remaining.size(), 0);
    net::run_parallel(
        remaining.size(), static_cast<std::size_t>(_max_workers),
        [&](std::size_t k) {
            std::function<void(std::int64_t, std::int64_t)> on_bytes;
            // Without a caller's callback on_bytes stays empty. The index is the task's place in
            // the caller's vector, because positions in remaining mean nothing outside this
            // function.
            if (bytes_callback)
                on_bytes = [&bytes_callback, index = remaining[k]](std::int64_t held,
                                                                   std::int64_t announced) {
                    bytes_callback(index, held, announced);
                };
            succeeded[k] = _download_one(tasks[remaining[k]], std::move(on_bytes)) ? 1 : 0;
        },
        [&](std::size_t k, std::exception_ptr escaped) {
            // The totals and progress change here without a lock, so this callback has to run one
            // call at a time, on the thread that called download_files.
            DownloadTask& task = tasks[remaining[k]];
            const std::string name = name_of(task);
            ++completed;
            // Whatever escaped the worker becomes an ordinary failure of this one task, with the
            // original exception kept for the caller.
            if (escaped) {
                std::string message = exception_message(escaped);
                Logger::error(fmt::format("Unexpected error downloading {}: {}", name, message));
                task.error = message;
                task.failure = escaped;
                succeeded[k] = 0;
            }
            if (succeeded[k]) {
                ++result.success;
                task.downloaded = true;
                report("Downloaded: " + name);
            } else {
                ++result.failed;
                // A transfer may answer false without setting an error; it still counts as failed,
                // so errors can hold fewer entries than failed says.
                if (task.error) result.errors.push_back(name + ": " + *task.error);
                report("Failed: " + name);
            }
        });
    Logger::info(fmt::format("Download complete: {} success, {} failed, {} skipped", result.success,
                             result.failed, result.skipped));
    return result;
}

}  // namespace zv
