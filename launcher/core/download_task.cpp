/*
 * Downloads one file: the bytes go to a partial file next to the destination, are checked against
 * the expected size and hash, and are renamed into place. run() loops over the attempts and turns
 * exceptions into an error text on the task. Each attempt prepares the partial, sends a request
 * that resumes where a stored validator allows it, and then validates the result. While the reply
 * streams in, the head callback chooses between appending and starting over, and the chunk
 * callback writes, hashes and counts. After a discard, the state has to be prepared again before
 * the next send.
 */
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/core/async_downloader.h"
#include "launcher/core/download_partial.h"
#include "launcher/platform/logger.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds TRANSFER_TIMEOUT{30};

// Has its own handler in run(), which stores the message without the "Error: " prefix and does not
// retry.
class SizeLimitExceeded : public Error {
public:
    using Error::Error;
};

// The reply may not be used; the attempt discards the partial and sends once more.
struct UnsafeReply {};

// With retry and fail the reason already stands in the task's error.
enum class Outcome { success, retry, fail };

// range_end is set only for an accepted resume. total counts the whole partial, with the bytes of
// earlier runs included, and digest stays empty when no hash is expected.
struct SendResult {
    bool resumed = false;
    std::int64_t range_end = 0;
    std::int64_t total = 0;
    std::optional<std::string> digest;
};

// The digit test keeps out signs and blanks, so a negative number cannot get through. from_chars
// then refuses what does not fit in 64 bits, such as 9223372036854775808.
bool parse_number(std::string_view text, std::int64_t& out) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The end is inclusive: 100-199/200 covers 100 bytes, the last of them number 199.
struct ContentRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t total = 0;
};

// "bytes START-END/TOTAL", the unit in any case and one or more blanks after it.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (value.size() < 5) return std::nullopt;
    if (ascii_lower(value.substr(0, 5)) != "bytes") return std::nullopt;
    std::size_t pos = 5;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (pos == 5) return std::nullopt;
    std::string_view rest = value.substr(pos);
    auto dash = rest.find('-');
    auto slash = rest.find('/');
    // In 100-199/200 the dash is at 3 and the slash at 7, so the end is the 3 characters from 4. A
    // slash before the dash is refused here because the length slash - dash - 1 would wrap around.
    // An unknown total, written as *, fails later in parse_number.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    if (!parse_number(rest.substr(0, dash), range.start) ||
        !parse_number(rest.substr(dash + 1, slash - dash - 1), range.end) ||
        !parse_number(rest.substr(slash + 1), range.total))
        return std::nullopt;
    return range;
}

class TaskRun {
public:
    TaskRun(DownloadTask& task, const AsyncDownloader& settings, const net::HttpClient& client)
        : _task(task),
          _settings(settings),
          _client(client),
          _name(task.destination.filename().string()),
          _state(task),
          _limit(task.expected_size ? task.expected_size : settings.max_download_size()) {}

    bool run();

private:
    Outcome _attempt(int attempt);
    Outcome _after_failure(int attempt);
    SendResult _send(const fs::path& partial);
    bool _check_range(const net::ResponseHead& head, std::int64_t resume_point,
                      const std::string& validator, bool is_etag, ContentRange& range) const;
    bool _validate_and_move(const fs::path& partial, const std::optional<std::string>& digest);
    // Once run() has turned away names that cannot be parsed, an empty result means that the task
    // names no algorithm.
    std::optional<DigestAlgorithm> _algorithm() const {
        if (!_task.expected_hash_algorithm) return std::nullopt;
        return parse_digest_algorithm(*_task.expected_hash_algorithm);
    }
    void _pause() const {
        if (_settings.retry_delay().count() > 0)
            std::this_thread::sleep_for(_settings.retry_delay());
    }

    DownloadTask& _task;
    const AsyncDownloader& _settings;
    const net::HttpClient& _client;
    std::string _name;
    detail::PartialState _state;
    // The task's expected size takes the place of the general limit, even when it is the larger
    // one. Empty means no limit.
    std::optional<std::int64_t> _limit;
};

bool TaskRun::run() {
    // A digest that cannot be checked must not let the file through unchecked.
    std::optional<std::string> refusal;
    if (_task.expected_hash && !_task.expected_hash_algorithm)
        refusal = "Expected hash given without a hash algorithm";
    else if (_task.expected_hash_algorithm && !_algorithm())
        refusal = "Unsupported hash algorithm: " + *_task.expected_hash_algorithm;
    if (refusal) {
        _task.error = *refusal;
        Logger::error(fmt::format("Failed to download {}: {}", _name, *refusal));
        return false;
    }
    try {
        if (_task.destination.has_parent_path()) ensure_directory(_task.destination.parent_path());
    } catch (const std::exception& e) {
        _task.error = std::string("Error: ") + e.what();
        Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
        return false;
    }
    const int attempts = _settings.max_retries();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            switch (_attempt(attempt)) {
                case Outcome::success:
                    return true;
                case Outcome::fail:
                    return false;
                case Outcome::retry:
                    continue;
            }
        } catch (const SizeLimitExceeded& e) {
            _task.error = e.what();
            _state.discard(true);
            Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
            return false;
        } catch (const net::NetworkError& e) {
            // The partial and its metadata stay, so the next attempt or batch resumes.
            _task.error = std::string("Network error: ") + e.what();
            if (attempt == attempts) {
                Logger::error(fmt::format("Failed to download {}: {}", _task.url, e.what()));
                return false;
            }
            Logger::warning(fmt::format("Retrying download {} after network error ({}/{}): {}",
                                        _name, attempt, attempts, e.what()));
            _pause();
        } catch (const std::exception& e) {
            // The first matching handler wins, so this general one has to stay last. What lands
            // here is not retried, and the partial is dropped.
            _task.error = std::string("Error: ") + e.what();
            _state.discard(true);
            Logger::error(fmt::format("Failed to download {}: {}", _name, e.what()));
            return false;
        }
    }
    // Reached only when max_retries() is below 1, since the last attempt does not ask for a retry.
    return false;
}

Outcome TaskRun::_attempt(int attempt) {
    fs::path partial = _state.prepare();
    const std::int64_t existing = file_size_or(partial);
    if (existing >= 0) {
        // More bytes than the limit cannot become a valid file, so the attempt starts over instead
        // of asking for a range.
        if (_limit && existing > *_limit) {
            _state.discard(true);
            partial = _state.prepare();
        } else if (_task.expected_size && existing == *_task.expected_size) {
            // Complete already: verify and move without asking the server.
            const bool ok = _validate_and_move(partial, std::nullopt);
            // The record goes in both cases, because the partial has been either moved or deleted.
            // After a failed check the send below starts from zero within this same attempt.
            _state.remove_metadata();
            if (ok) return Outcome::success;
            partial = _state.prepare();
        }
    }

    SendResult sent;
    // Sends at most twice. The first unsafe reply drops the partial, so the second request
    // normally asks for the whole file; a second unsafe reply uses up the attempt.
    for (int restarts = 0;;) {
        try {
            sent = _send(partial);
            break;
        } catch (const UnsafeReply&) {
            _state.discard(true);
            partial = _state.prepare();
            if (++restarts == 2) {
                _task.error = "Server returned an unsafe partial response";
                return _after_failure(attempt);
            }
        }
    }

    // The body may end before the announced range does. Resuming at 100 with 100-199/200, total
    // starts at 100 and must reach 200, which is 199 + 1; if it stops at 150, the error says byte
    // 199 was expected and 149 reached.
    if (sent.resumed && sent.total != sent.range_end + 1) {
        _task.error = fmt::format("Incomplete resumed response: expected byte {}, got {}",
                                  sent.range_end, sent.total - 1);
        if (attempt == _settings.max_retries()) return Outcome::fail;
        Logger::warning(fmt::format("Retrying incomplete resumed download {} ({}/{})", _name,
                                    attempt, _settings.max_retries()));
        _state.discard(true);
        _pause();
        return Outcome::retry;
    }
    const bool ok = _validate_and_move(partial, sent.digest);
    _state.remove_metadata();
    return ok ? Outcome::success : _after_failure(attempt);
}

// Ends the run on the last attempt, otherwise pauses and asks for another. Callers set the task's
// error first, as the warning quotes it.
Outcome TaskRun::_after_failure(int attempt) {
    if (attempt == _settings.max_retries()) return Outcome::fail;
    Logger::warning(fmt::format("Retrying download {} after validation failure ({}/{}): {}", _name,
                                attempt, _settings.max_retries(), _task.error.value_or("")));
    _pause();
    return Outcome::retry;
}

SendResult TaskRun::_send(const fs::path& partial) {
    std::int64_t resume_point = std::max<std::int64_t>(0, file_size_or(partial, 0));
    bool is_etag = false;
    const std::optional<std::string> validator =
        _state.resume_validator(_state.read_metadata(), &is_etag);
    // A POST is not resumed, and neither are bytes without a validator: nothing would show that
    // they belong to the file the server has now.
    const bool resuming = resume_point > 0 && !_task.post_data && validator;
    if (resume_point > 0 && !resuming) {
        Logger::warning(fmt::format(
            "Partial download for {} has no safe validator; restarting from zero", _name));
        _state.discard(true);
        // The path depends only on the task, so prepare() gives the same one again and its result
        // can be ignored.
        _state.prepare();
        resume_point = 0;
    }

    net::Request request = net::make_request(_task.url, _task.post_data ? "POST" : "GET");
    // Range offsets, the expected size and the hash all refer to the plain bytes of the file,
    // which a compressed reply would upset.
    request.headers = {{"User-Agent", std::string(DOWNLOAD_USER_AGENT)},
                       {"Accept-Encoding", "identity"}};
    if (resuming) {
        request.headers.push_back({"Range", fmt::format("bytes={}-", resume_point)});
        // If the file has changed, this condition makes the server send all of it with status 200
        // instead of a range that does not fit the bytes on disk.
        request.headers.push_back({"If-Range", *validator});
    }
    if (_task.post_data) {
        request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        request.body =
            net::form_encode(net::FormFields(_task.post_data->begin(), _task.post_data->end()));
    }
    request.timeouts =
        net::Timeouts{TRANSFER_TIMEOUT, TRANSFER_TIMEOUT, std::chrono::milliseconds(0)};
    request.read_size = static_cast<std::size_t>(_settings.chunk_size());

    SendResult result;
    UniqueFd out;
    std::optional<Hasher> hasher;
    if (auto algorithm = _algorithm(); algorithm && _task.expected_hash) hasher.emplace(*algorithm);

    // Has to run before the first chunk, as it opens the file that on_chunk writes to. A 206 is
    // accepted only when a range was asked for and _check_range agrees.
    auto on_head = [&](const net::ResponseHead& head) {
        bool append = false;
        if (resuming && head.status == 206) {
            ContentRange range;
            if (!_check_range(head, resume_point, *validator, is_etag, range)) throw UnsafeReply{};
            append = true;
            result.resumed = true;
            result.range_end = range.end;
        } else if (resuming) {
            Logger::warning(fmt::format(
                "Download server did not safely resume {}; restarting from zero", _name));
            // This reply is still used: it carries the whole file, so the old bytes go and writing
            // starts at zero without a second request.
            _state.discard(true);
            _state.prepare();
        } else if (head.status == 206) {
            Logger::warning(fmt::format(
                "Download server returned an unsolicited partial response for {}", _name));
            throw UnsafeReply{};
        }
        // Recorded before any byte of the body is written, so a transfer cut off at any later
        // point leaves its bytes with the validators they came with.
        _state.record_validators(head.header("ETag"), head.header("Last-Modified"));
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        out.reset(::open(partial.c_str(), flags, 0644));
        if (!out) OsError::raise_errno(partial, "open");
        if (append) {
            // Hash the bytes already on disk, so the whole file is never read twice.
            if (hasher) hash_file_into(*hasher, partial);
            // Counting starts from the bytes on disk, so the limit holds for the whole file and
            // not just for this reply.
            result.total = resume_point;
        }
    };
    auto on_chunk = [&](std::string_view chunk) {
        const auto size = static_cast<std::int64_t>(chunk.size());
        // Checked before the write, so the partial does not grow past the limit. With a limit of
        // 1000 and 900 bytes counted, a chunk of 100 still fits and one of 101 throws.
        if (_limit && result.total + size > *_limit)
            throw SizeLimitExceeded(
                fmt::format("Download size limit exceeded: limit {} bytes for {}", *_limit, _name));
        write_all(out.get(), chunk, partial);
        if (hasher) hasher->update(chunk.data(), chunk.size());
        result.total += size;
    };
    try {
        _client.stream(request, on_head, on_chunk);
    } catch (const net::HttpStatusError& e) {
        // 416: the server cannot serve that range (the partial may hold the whole file);
        // starting over once is the only way forward.
        if (resuming && e.status() == 416) {
            Logger::warning(fmt::format(
                "Download server did not safely resume {}; restarting from zero", _name));
            throw UnsafeReply{};
        }
        throw;
    }
    out.close();
    // After a resume this covers the old bytes as well as the new ones, so it can be compared with
    // the hash of the complete file.
    if (hasher) result.digest = hasher->hex_digest();
    return result;
}

// Decides whether a 206 may be appended to the partial. range is meaningful only when the answer
// is true; each false makes on_head throw UnsafeReply.
bool TaskRun::_check_range(const net::ResponseHead& head, std::int64_t resume_point,
                           const std::string& validator, bool is_etag, ContentRange& range) const {
    const auto current = head.header(is_etag ? "ETag" : "Last-Modified");
    // The stored validator was trimmed when recorded, so the header is trimmed too. A reply
    // without the header counts as changed.
    if (!current || trim_blanks(*current) != validator) {
        Logger::warning(
            fmt::format("Download validator changed for {}; discarding partial file", _name));
        return false;
    }
    const auto value = head.header("Content-Range");
    if (!value) {
        Logger::warning(fmt::format("Missing Content-Range for resumed download {}", _name));
        return false;
    }
    const auto parsed = parse_content_range(*value);
    if (!parsed) {
        Logger::warning(
            fmt::format("Invalid Content-Range for resumed download {}: {}", _name, *value));
        return false;
    }
    range = *parsed;
    // The range must start where the partial ends and run to the end of the file. With 100 bytes
    // on disk and 200 expected, 100-199/200 passes; 0-199/200 would repeat the first 100 bytes,
    // and 100-149/200 would leave a gap at the end.
    const bool consistent = range.start == resume_point && range.end >= range.start &&
                            range.total > range.end && range.end == range.total - 1 &&
                            (!_task.expected_size || range.total == *_task.expected_size) &&
                            (!_limit || range.total <= *_limit);
    if (!consistent) {
        Logger::warning(
            fmt::format("Inconsistent Content-Range for resumed download {}: {}", _name, *value));
        return false;
    }
    // The header may be absent, but if present it must agree with the range: 100-199 needs a
    // length of 100.
    if (const auto length = head.header("Content-Length")) {
        std::int64_t n = 0;
        if (!parse_number(trim_blanks(*length), n) || n != range.end - range.start + 1)
            return false;
    }
    return true;
}

bool TaskRun::_validate_and_move(const fs::path& partial,
                                 const std::optional<std::string>& digest) {
    std::string failure;
    try {
        const auto size = static_cast<std::int64_t>(fs::file_size(partial));
        const auto algorithm = _algorithm();
        // The size goes first because it is cheap; a wrong one spares reading the file for its
        // hash. The file is read here only when no digest came from the transfer.
        if (_task.expected_size && size != *_task.expected_size) {
            failure = fmt::format("Size mismatch: expected {}, got {}", *_task.expected_size, size);
        } else if (_task.expected_hash && algorithm) {
            const std::string actual = digest ? *digest : file_digest_hex(*algorithm, partial);
            if (actual != *_task.expected_hash)
                failure = fmt::format("{} mismatch: expected {}, got {}",
                                      ascii_upper(*_task.expected_hash_algorithm),
                                      *_task.expected_hash, actual);
        }
        if (failure.empty()) {
            // Partial and destination share a folder, so the rename replaces an existing file in
            // one step and no half-written destination can be seen.
            if (::rename(partial.c_str(), _task.destination.c_str()) != 0)
                OsError::raise_errno(_task.destination, "rename");
            Logger::debug("Downloaded: " + _name);
            return true;
        }
    } catch (const std::exception& e) {
        failure = std::string("Validation error: ") + e.what();
    }
    // Any failure, a failed rename included, deletes the partial, so the next send cannot resume
    // from bytes that did not pass.
    _task.error = failure;
    detail::remove_download_file(partial);
    return false;
}

}  // namespace

// Each call has its own TaskRun, which keeps references to the task, the settings and the client;
// all three outlive it, as it is gone when the call returns.
bool AsyncDownloader::_download_one(DownloadTask& task) const {
    return TaskRun(task, *this, *_client).run();
}

}  // namespace zv
