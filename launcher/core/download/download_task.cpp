/*
 * Carries one download task through its attempts. AsyncDownloader::_download_one builds a TaskRun,
 * whose run() refuses tasks that could not be verified, prepares the folder and loops over
 * _attempt. An attempt first tries a partial file already on disk, then receives, verifies and
 * moves the file into place. Failures of the content are settled in _attempt, while network
 * errors, the size limit and anything unexpected travel up to run(), which decides whether to try
 * again. The task's error and failure are filled along the way for the batch to read.
 */
#include <thread>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/core/download/async_downloader.h"
#include "launcher/core/download/download_partial.h"
#include "launcher/platform/logger.h"
#include "net/verified_download.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds TRANSFER_TIMEOUT{30};

// success and fail end the task; retry sends run() into its next attempt, so it may be returned
// only while attempts are left.
enum class Outcome { success, retry, fail };

// The host answered that this client may not have the file: asking again cannot change that.
bool is_refusal(const net::NetworkError& error) {
    // Another status, such as 404, or an error without a status is no refusal and stays open to
    // retries.
    const auto* status = dynamic_cast<const net::HttpStatusError*>(&error);
    return status != nullptr && (status->status() == 401 || status->status() == 403);
}

// Gives nothing both for a missing name and for an unknown one; run() tells them apart by looking
// at the field first.
std::optional<DigestAlgorithm> algorithm_of(const DownloadTask& task) {
    if (!task.expected_hash_algorithm) return std::nullopt;
    return parse_digest_algorithm(*task.expected_hash_algorithm);
}

// What the engine is asked to fetch for one task.
net::FileDownload file_of(const DownloadTask& task, const AsyncDownloader& settings,
                          std::function<void(std::int64_t, std::int64_t)> on_bytes) {
    net::FileDownload file;
    file.progress = std::move(on_bytes);
    file.url = task.url;
    file.destination = task.destination;
    file.expected_size = task.expected_size;
    file.max_size = settings.max_download_size();
    // A digest without a known algorithm never gets here: the task is refused first.
    if (auto algorithm = algorithm_of(task); algorithm && task.expected_hash) {
        file.digest_algorithm = algorithm;
        file.expected_digest = *task.expected_hash;
    }
    file.headers = {{"User-Agent", std::string(DOWNLOAD_USER_AGENT)}};
    file.host_bound = settings.host_bound_headers();
    // Form fields turn the request into a POST with an encoded body; without them the method is
    // left at the engine's default.
    if (task.post_data) {
        file.method = "POST";
        file.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        file.body =
            net::form_encode(net::FormFields(task.post_data->begin(), task.post_data->end()));
    }
    file.timeouts = net::Timeouts{TRANSFER_TIMEOUT, TRANSFER_TIMEOUT, std::chrono::milliseconds(0)};
    file.read_size = static_cast<std::size_t>(settings.chunk_size());
    return file;
}

// One task's run, alive for a single _download_one call. It keeps references to the task and the
// downloader, so both must outlive it.
class TaskRun {
public:
    TaskRun(DownloadTask& task, const AsyncDownloader& settings, const net::HttpClient& client,
            std::function<void(std::int64_t, std::int64_t)> on_bytes)
        : _task(task),
          _settings(settings),
          _name(task.destination.filename().string()),
          _state(task),
          _transfer(client, file_of(task, settings, std::move(on_bytes)), &_state,
                    detail::download_notes()) {}

    bool run();

private:
    Outcome _attempt(int attempt);
    Outcome _after_failure(int attempt);
    // Inside a handler: the task's error text and the error itself.
    void _failed(std::string text) {
        // Outside a handler std::current_exception() is null, which would leave the text without
        // its typed error.
        _task.error = std::move(text);
        _task.failure = std::current_exception();
    }
    // The task's error text for a failed check or move.
    std::string _validation_error(const std::exception& e) const {
        // Yields texts such as "Size mismatch: expected 10, got 8" or, for a digest, one that
        // starts with the algorithm's name in capitals. Other errors, a failed move for instance,
        // get the general prefix.
        if (const auto* mismatch = dynamic_cast<const net::MismatchError*>(&e)) {
            if (mismatch->is_size())
                return fmt::format("Size mismatch: expected {}, got {}", mismatch->expected(),
                                   mismatch->actual());
            return fmt::format("{} mismatch: expected {}, got {}",
                               ascii_upper(_task.expected_hash_algorithm.value_or("")),
                               mismatch->expected(), mismatch->actual());
        }
        return std::string("Validation error: ") + e.what();
    }
    // The digest the checks matched, handed back with the task.
    void _keep_digest(const net::DownloadResult& result) {
        if (_task.expected_hash && !result.digest.empty()) _task.verified_digest = result.digest;
    }
    void _pause() const {
        // The delay is the same before each retry and holds up the worker thread; zero means no
        // sleep.
        if (_settings.retry_delay().count() > 0)
            std::this_thread::sleep_for(_settings.retry_delay());
    }

    DownloadTask& _task;
    const AsyncDownloader& _settings;
    std::string _name;
    // Must stay declared before _transfer, which is given its address: members are built in this
    // order and destroyed in reverse.
    detail::PartialState _state;
    net::VerifiedDownload _transfer;
};

// Returns true only once the file is in place. On false, the task's error and failure say why.
bool TaskRun::run() {
    // A digest that cannot be checked must not let the file through unchecked.
    std::optional<std::string> refusal;
    if (_task.expected_hash && !_task.expected_hash_algorithm)
        refusal = "Expected hash given without a hash algorithm";
    else if (_task.expected_hash_algorithm && !algorithm_of(_task))
        refusal = "Unsupported hash algorithm: " + *_task.expected_hash_algorithm;
    if (refusal) {
        _task.error = *refusal;
        // Nothing has been thrown at this point, so the typed error is made directly and _failed
        // cannot be used.
        _task.failure = std::make_exception_ptr(InvalidArgument(*refusal));
        Logger::error(fmt::format("Failed to download {}: {}", _name, *refusal));
        return false;
    }
    try {
        // A bare file name has no parent path, and then there is no folder to create.
        if (_task.destination.has_parent_path()) ensure_directory(_task.destination.parent_path());
    } catch (const std::exception& e) {
        _failed(std::string("Error: ") + e.what());
        Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
        return false;
    }
    // Counts tries in all, not repeats: 3 means one first attempt and at most two retries.
    const int attempts = _settings.max_retries();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            switch (_attempt(attempt)) {
                case Outcome::success:
                    return true;
                case Outcome::fail:
                    return false;
                case Outcome::retry:
                    // Inside the switch, continue still applies to the for loop and starts the
                    // next attempt.
                    continue;
            }
        } catch (const net::SizeLimitExceeded& e) {
            // Another attempt would meet the same limit, so the partial is dropped and the task
            // ends. Handlers are tried from top to bottom, so the one for std::exception has to
            // stay last.
            _failed(e.what());
            _state.discard(true);
            Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
            return false;
        } catch (const net::NetworkError& e) {
            // The partial and its metadata stay, so the next attempt or batch resumes.
            _failed(std::string("Network error: ") + e.what());
            // With 3 attempts, a network error on the first or second pauses and goes round again,
            // and one on the third ends the task. A 401 or 403 ends it at once.
            if (attempt == attempts || is_refusal(e)) {
                Logger::error(fmt::format("Failed to download {}: {}", _task.url, e.what()));
                return false;
            }
            Logger::warning(fmt::format("Retrying download {} after network error ({}/{}): {}",
                                        _name, attempt, attempts, e.what()));
            _pause();
        } catch (const std::exception& e) {
            // An error of no known kind is not retried, and its partial is not kept for a later
            // run.
            _failed(std::string("Error: ") + e.what());
            _state.discard(true);
            Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
            return false;
        }
    }
    // The last attempt returns from inside the loop whatever its outcome, since no path asks for a
    // retry once attempts are used up.
    return false;
}

// Makes one try at the file. Exceptions not caught here, network errors among them, are meant for
// the handlers in run().
Outcome TaskRun::_attempt(int attempt) {
    // A complete partial that fails its checks leaves its reason, and the transfer starts over.
    if (auto reused = _transfer.reuse_partial(
            [this](const std::exception& e) { _failed(_validation_error(e)); })) {
        // The partial was already complete and passed its checks, so nothing is requested from the
        // server.
        _keep_digest(*reused);
        return Outcome::success;
    }

    net::ReceivedFile received;
    try {
        received = _transfer.receive();
    } catch (const net::UnsafeReplyError& e) {
        _failed(e.what());
        return _after_failure(attempt);
    } catch (const net::IncompleteResumeError& e) {
        _failed(e.what());
        // Checked before the discard, so on the last attempt the partial is left as it is.
        if (attempt == _settings.max_retries()) return Outcome::fail;
        Logger::warning(fmt::format("Retrying incomplete resumed download {} ({}/{})", _name,
                                    attempt, _settings.max_retries()));
        // Without this the next attempt would find the same partial that could not be completed.
        _state.discard(true);
        _pause();
        return Outcome::retry;
    }
    bool ok = false;
    try {
        // Checking and moving are one step, and the digest is kept only after both went through. A
        // throw skips the assignment to ok.
        _keep_digest(_transfer.verify_and_move(received));
        ok = true;
    } catch (const std::exception& e) {
        _failed(_validation_error(e));
    }
    // Done after success and failure alike: the metadata describes a partial that has now been
    // either moved into place or rejected.
    _state.remove_metadata();
    return ok ? Outcome::success : _after_failure(attempt);
}

// Expects _failed to have run already, because the warning quotes the task's error. With 3
// attempts it allows a retry after the first and second and answers fail on the third.
Outcome TaskRun::_after_failure(int attempt) {
    if (attempt == _settings.max_retries()) return Outcome::fail;
    Logger::warning(fmt::format("Retrying download {} after validation failure ({}/{}): {}", _name,
                                attempt, _settings.max_retries(), _task.error.value_or("")));
    _pause();
    return Outcome::retry;
}

}  // namespace

bool AsyncDownloader::_download_one(
    DownloadTask& task, std::function<void(std::int64_t, std::int64_t)> on_bytes) const {
    // A supplied transfer replaces HTTP and the retry loop entirely. It is not handed on_bytes, so
    // the batch's bytes callback stays silent for it.
    if (_transfer) return _transfer(task);
    return TaskRun(task, *this, *_client, std::move(on_bytes)).run();
}

}  // namespace zv
