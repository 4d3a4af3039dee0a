#pragma once

// VerifiedDownload: the one download engine. A file is streamed to disk while it is hashed and
// measured against its size limit, then checked and renamed into place; the destination never
// holds bytes that failed a check.
//
//   net::VerifiedDownload(client, file).run();                 // temporary file, as download_file
//
//   net::PartialState partial(file.destination, identity, notes);
//   net::VerifiedDownload transfer(client, file, &partial, notes);
//   if (auto done = transfer.reuse_partial(on_rejected)) ...;  // complete already: no request
//   net::ReceivedFile bytes = transfer.receive();              // resumes with Range + If-Range
//   net::DownloadResult result = transfer.verify_and_move(bytes);
//
// Without a partial state the bytes go to a fresh temporary file beside the destination, and
// every failure removes it. With one they go to its partial file: a GET resumes it when its
// metadata holds a safe validator and the server's 206 reply proves the same bytes; a network
// error leaves it for the next try; the caller decides about every other failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/download_partial.h"
#include "net/http_client.h"
#include "net/http_error.h"

namespace zv::net {

// More bytes arrived than the size limit allows; raised before the chunk is written.
class SizeLimitExceeded : public VerificationError {
public:
    SizeLimitExceeded(std::int64_t limit, const std::string& name);
};

// The received file has another size or digest than expected.
class MismatchError : public VerificationError {
public:
    // `check`: "Size", or the digest's name upper-cased ("SHA1").
    MismatchError(std::string check, const std::string& name, std::string expected,
                  std::string actual);
    bool is_size() const noexcept { return _check == "Size"; }
    const std::string& expected() const noexcept { return _expected; }
    const std::string& actual() const noexcept { return _actual; }

private:
    std::string _check;
    std::string _expected;
    std::string _actual;
};

// Twice in one receive the server answered a resume in a way that cannot be trusted.
class UnsafeReplyError : public VerificationError {
public:
    UnsafeReplyError();
};

// A resumed body ended before the range it announced; the partial file is kept.
class IncompleteResumeError : public VerificationError {
public:
    IncompleteResumeError(std::int64_t expected_end, std::int64_t last_byte);
};

// Bytes on disk that still need their checks.
struct ReceivedFile {
    std::filesystem::path path;
    std::int64_t size = 0;
    // Computed while the bytes arrived, when an expected digest was given.
    std::optional<std::string> digest;
};

class VerifiedDownload {
public:
    // `partial` (may be null) and `client` must outlive the transfer.
    VerifiedDownload(const HttpClient& client, FileDownload file,
                     const PartialState* partial = nullptr, DownloadNotes notes = {});

    // The expected size when known, else the file's ceiling.
    std::optional<std::int64_t> size_limit() const noexcept { return _limit; }

    // With a partial state: prepares it, drops a partial above the size limit, and checks and
    // moves one that already has the expected size without a request. A partial that fails
    // its checks is passed to `rejected` and dropped. Nothing when a transfer is needed.
    std::optional<DownloadResult> reuse_partial(
        const std::function<void(const std::exception&)>& rejected);
    // Streams the body to disk. Raises NetworkError, SizeLimitExceeded, and with a partial
    // state UnsafeReplyError and IncompleteResumeError.
    ReceivedFile receive();
    // Checks size and digest and renames the file into place; on any failure the file is
    // deleted and the error raised (MismatchError for a check).
    DownloadResult verify_and_move(const ReceivedFile& received);
    // Receive, then verify and move, creating the destination's folder first; with a partial
    // state the complete partial is used first.
    DownloadResult run();

private:
    struct Sent;
    Sent _send(const std::filesystem::path& partial, int fd);
    ReceivedFile _receive_into_temp();
    void _record_validators();
    void _note(DownloadNote level, const std::string& text) const {
        if (_notes) _notes(level, text);
    }

    const HttpClient& _client;
    FileDownload _file;
    const PartialState* _partial;
    DownloadNotes _notes;
    std::string _name;
    std::optional<std::int64_t> _limit;

    // The validators of the reply being written, not yet in the partial's metadata. A body
    // that ends within its first chunk never writes them: it is moved into place at once, and
    // a partial that small costs less to fetch again than its metadata costs to keep.
    struct Validators {
        std::optional<std::string> etag;
        std::optional<std::string> last_modified;
    };
    static constexpr std::size_t DEFAULT_RECORD_AFTER = std::size_t{256} << 10;
    std::optional<Validators> _unrecorded;
    std::int64_t _record_after;
};

}  // namespace zv::net
