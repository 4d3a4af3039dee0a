/*
 * Streams a file to disk, checks its size and digest, and renames it to its destination. run()
 * first tries a partial that may already be complete; otherwise receive() fetches the bytes and
 * verify_and_move() judges them. _send() makes one request: its head callback chooses between
 * appending and starting over, and its chunk callback enforces the limit, writes, hashes and
 * counts. An UnsafeReply thrown there makes receive() drop the partial and send again, once.
 * _unrecorded carries a reply's validators from the head callback to the step that writes them to
 * the metadata.
 */
#include "net/verified_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"

namespace zv::net {

namespace fs = std::filesystem;

SizeLimitExceeded::SizeLimitExceeded(std::int64_t limit, const std::string& name)
    : VerificationError(
          fmt::format("Download size limit exceeded: limit {} bytes for {}", limit, name)) {}

// The base class is built before the members, so the message is formatted while the three strings
// are still intact; only then are they moved from.
MismatchError::MismatchError(std::string check, const std::string& name, std::string expected,
                             std::string actual)
    : VerificationError(
          fmt::format("{} mismatch for {}: expected {}, got {}", check, name, expected, actual)),
      _check(std::move(check)),
      _expected(std::move(expected)),
      _actual(std::move(actual)) {}

UnsafeReplyError::UnsafeReplyError()
    : VerificationError("Server returned an unsafe partial response") {}

IncompleteResumeError::IncompleteResumeError(std::int64_t expected_end, std::int64_t last_byte)
    : VerificationError(fmt::format("Incomplete resumed response: expected byte {}, got {}",
                                    expected_end, last_byte)) {}

namespace {

// The reply may not be used; the receive discards the partial and sends once more.
struct UnsafeReply {};

// Accepts plain digits only: from_chars alone would also take a leading minus sign. An empty text,
// "12a" and a value too large for 64 bits all give false.
bool parse_number(std::string_view text, std::int64_t& out) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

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
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    if (!parse_number(rest.substr(0, dash), range.start) ||
        !parse_number(rest.substr(dash + 1, slash - dash - 1), range.end) ||
        !parse_number(rest.substr(slash + 1), range.total))
        return std::nullopt;
    return range;
}

}  // namespace

// What one request left behind. total counts every byte of the file, including those already on
// disk before a resume, while range_end is the zero-based last byte the server announced; a
// complete resume therefore has total == range_end + 1.
struct VerifiedDownload::Sent {
    bool resumed = false;
    std::int64_t range_end = 0;
    std::int64_t total = 0;
    std::optional<std::string> digest;
};

// The later initialisers read _file, not the parameter, which has been moved from by then. They
// also rely on _file being declared before _name, _limit and _record_after.
VerifiedDownload::VerifiedDownload(const HttpClient& client, FileDownload file,
                                   const PartialState* partial, DownloadNotes notes)
    : _client(client),
      _file(std::move(file)),
      _partial(partial),
      _notes(std::move(notes)),
      _name(_file.destination.filename().string()),
      _limit(_file.expected_size ? _file.expected_size : _file.max_size),
      _record_after(static_cast<std::int64_t>(_file.read_size.value_or(DEFAULT_RECORD_AFTER))) {
    if (!_file.expected_digest.empty() && !_file.digest_algorithm)
        throw InvalidArgument("An expected digest needs its algorithm: " + _file.url);
}

std::optional<DownloadResult> VerifiedDownload::reuse_partial(
    const std::function<void(const std::exception&)>& rejected) {
    if (_partial == nullptr) return std::nullopt;
    const fs::path partial = _partial->prepare();
    const std::int64_t existing = file_size_or(partial);
    if (existing < 0) return std::nullopt;
    // With an expected size of 1000, a partial of 1200 bytes is dropped, one of 1000 is verified
    // at once, and one of 600 stays for _send to resume.
    if (_limit && existing > *_limit) {
        _partial->discard(true);
        _partial->prepare();
    } else if (_file.expected_size && existing == *_file.expected_size) {
        try {
            // No digest is known for bytes from an earlier run, so verify_and_move reads the file
            // again when there is an expected one.
            DownloadResult result = verify_and_move({partial, existing, std::nullopt});
            _partial->remove_metadata();
            return result;
        } catch (const std::exception& e) {
            // verify_and_move has already dealt with the file itself on failure; the metadata must
            // go too, or it would describe bytes that are gone.
            _partial->remove_metadata();
            if (rejected) rejected(e);
        }
        _partial->prepare();
    }
    return std::nullopt;
}

VerifiedDownload::Sent VerifiedDownload::_send(const fs::path& partial, int fd) {
    // With a partial state the file is opened once the reply's head tells how; without one the
    // caller's temporary file is written from the start.
    const bool with_partial = _partial != nullptr;
    std::int64_t resume_point = 0;
    bool is_etag = false;
    std::optional<std::string> validator;
    bool resuming = false;
    if (with_partial) {
        resume_point = std::max<std::int64_t>(0, file_size_or(partial, 0));
        // Without bytes to resume there is no validator to look for.
        if (resume_point > 0)
            validator = _partial->resume_validator(_partial->read_metadata(), &is_etag);
        // Resuming needs all three: bytes on disk, a GET, and a validator to prove that the server
        // still has the same file. Otherwise the partial is dropped and resume_point returns to 0,
        // so no Range is sent.
        resuming = resume_point > 0 && ascii_lower(_file.method) == "get" && validator;
        if (resume_point > 0 && !resuming) {
            _note(DownloadNote::warning,
                  fmt::format("Partial download for {} has no safe validator; restarting from zero",
                              _name));
            _partial->discard(true);
            _partial->prepare();
            resume_point = 0;
        }
    }

    Request request = make_request(_file.url, _file.method);
    // Identity keeps byte counts, ranges and sizes exact, unless the caller asked otherwise.
    if (!find_header(_file.headers, "Accept-Encoding"))
        request.headers.push_back({"Accept-Encoding", "identity"});
    request.headers.insert(request.headers.end(), _file.headers.begin(), _file.headers.end());
    if (resuming) {
        // Byte positions start at zero, so with 100 bytes on disk "bytes=100-" asks for the first
        // missing one. If-Range makes a server whose file has changed send the whole new file
        // instead of a part that would not fit.
        request.headers.push_back({"Range", fmt::format("bytes={}-", resume_point)});
        request.headers.push_back({"If-Range", *validator});
    }
    request.body = _file.body;
    request.host_bound = _file.host_bound;
    request.timeouts = _file.timeouts;
    request.read_size = _file.read_size;

    Sent sent;
    UniqueFd opened;
    int out = fd;
    // With a partial state the digest is worked out only when there is one to compare with;
    // without one, naming an algorithm is enough, and the result reports the digest.
    std::optional<Hasher> hasher;
    if (_file.digest_algorithm && (!with_partial || !_file.expected_digest.empty()))
        hasher.emplace(*_file.digest_algorithm);

    // Decides whether a 206 reply continues exactly the bytes on disk. False makes the head
    // callback throw UnsafeReply before the partial is opened, so nothing is appended to it.
    auto check_range = [&](const ResponseHead& head, ContentRange& range) {
        // The reply must repeat the same validator that was sent in If-Range, from the header it
        // was taken from; a missing header counts as changed.
        const auto current = head.header(is_etag ? "ETag" : "Last-Modified");
        if (!current || trim_blanks(*current) != *validator) {
            _note(DownloadNote::warning,
                  fmt::format("Download validator changed for {}; discarding partial file", _name));
            return false;
        }
        const auto value = head.header("Content-Range");
        if (!value) {
            _note(DownloadNote::warning,
                  fmt::format("Missing Content-Range for resumed download {}", _name));
            return false;
        }
        const auto parsed = parse_content_range(*value);
        if (!parsed) {
            _note(DownloadNote::warning,
                  fmt::format("Invalid Content-Range for resumed download {}: {}", _name, *value));
            return false;
        }
        range = *parsed;
        // The range must start at the first missing byte and run to the end of the file. With 100
        // bytes on disk, "100-999/1000" passes; "100-499/1000" fails because it stops short, and
        // "0-999/1000" because it starts too early.
        const bool consistent = range.start == resume_point && range.end >= range.start &&
                                range.total > range.end && range.end == range.total - 1 &&
                                (!_file.expected_size || range.total == *_file.expected_size) &&
                                (!_limit || range.total <= *_limit);
        if (!consistent) {
            _note(DownloadNote::warning,
                  fmt::format("Inconsistent Content-Range for resumed download {}: {}", _name,
                              *value));
            return false;
        }
        // Both ends of the range count, so 100-999 needs a Content-Length of 999 - 100 + 1 = 900.
        // The header may be absent.
        if (const auto length = head.header("Content-Length")) {
            std::int64_t n = 0;
            if (!parse_number(trim_blanks(*length), n) || n != range.end - range.start + 1)
                return false;
        }
        return true;
    };

    HeadHandler on_head;
    if (with_partial) {
        on_head = [&](const ResponseHead& head) {
            bool append = false;
            // A 206 to a resume is appended after the checks. Another status to a resume means the
            // whole body is coming, so the old bytes go first. A 206 nobody asked for is refused,
            // since its bytes may not begin at zero.
            if (resuming && head.status == 206) {
                ContentRange range;
                if (!check_range(head, range)) throw UnsafeReply{};
                append = true;
                sent.resumed = true;
                sent.range_end = range.end;
            } else if (resuming) {
                _note(DownloadNote::warning,
                      fmt::format("Download server did not safely resume {}; restarting from zero",
                                  _name));
                _partial->discard(true);
                _partial->prepare();
            } else if (head.status == 206) {
                _note(DownloadNote::warning,
                      fmt::format("Download server returned an unsolicited partial response for {}",
                                  _name));
                throw UnsafeReply{};
            }
            // Kept back until the partial is worth resuming; see _record_validators.
            _unrecorded = Validators{head.header("ETag"), head.header("Last-Modified")};
            // O_TRUNC on a fresh start keeps old bytes from surviving behind a shorter new body;
            // O_APPEND puts resumed bytes after the existing ones.
            const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
            opened.reset(::open(partial.c_str(), flags, 0644));
            if (!opened) OsError::raise_errno(partial, "open");
            out = opened.get();
            if (append) {
                // Hash the bytes already on disk, so the whole file is never read twice.
                if (hasher) hash_file_into(*hasher, partial);
                // Counting goes on from the bytes on disk, so the size limit and the progress
                // reports cover the whole file and not just this reply.
                sent.total = resume_point;
            }
        };
    }
    // The total for progress reports, read from the reply that is used.
    std::int64_t announced = 0;
    auto read_total = [&](const ResponseHead& head) {
        announced = _file.expected_size.value_or(0);
        // A 206 has a Content-Length for its part only, so the total comes from the range: 1000
        // for "bytes 100-999/1000", not 900.
        if (const auto range = head.header("Content-Range"); range && head.status == 206) {
            if (const auto parsed = parse_content_range(*range)) {
                announced = parsed->total;
                return;
            }
        }
        std::int64_t length = 0;
        if (const auto value = head.header("Content-Length");
            value && parse_number(trim_blanks(*value), length))
            announced = length + sent.total;
    };
    HeadHandler head_handler = on_head;
    if (_file.progress) {
        head_handler = [&](const ResponseHead& head) {
            // Goes first because it may refuse the reply, and because it sets the sent.total that
            // read_total adds to a Content-Length.
            if (on_head) on_head(head);
            read_total(head);
        };
    }
    auto on_chunk = [&](std::string_view chunk) {
        const auto size = static_cast<std::int64_t>(chunk.size());
        // With a limit of 1000 and 900 bytes written, a chunk of 100 still fits, while one of 101
        // throws and leaves the 900 on disk.
        if (_limit && sent.total + size > *_limit) throw SizeLimitExceeded(*_limit, _name);
        // Past the first chunk the partial could be resumed: its metadata goes to disk first.
        if (_unrecorded && sent.total + size > _record_after) _record_validators();
        write_all(out, chunk, partial);
        if (hasher) hasher->update(chunk.data(), chunk.size());
        sent.total += size;
        if (_file.progress && size > 0) _file.progress(sent.total, announced);
    };
    try {
        _client.stream(request, head_handler, on_chunk);
    } catch (const HttpStatusError& e) {
        // 416: the server cannot serve that range (the partial may hold the whole file);
        // starting over once is the only way forward.
        if (resuming && e.status() == 416) {
            _note(DownloadNote::warning,
                  fmt::format("Download server did not safely resume {}; restarting from zero",
                              _name));
            throw UnsafeReply{};
        }
        throw;
    }
    if (opened) opened.close();
    if (hasher) sent.digest = hasher->hex_digest();
    return sent;
}

ReceivedFile VerifiedDownload::_receive_into_temp() {
    TempFile temp = create_temp_beside(_file.destination);
    try {
        Sent sent = _send(temp.path, temp.fd.get());
        // Sets the mode through the open descriptor, so it must come before the close. Unlike the
        // mode given to open, it is not narrowed by the umask.
        if (::fchmod(temp.fd.get(), 0644) != 0) OsError::raise_errno(temp.path, "chmod");
        // The lock goes with the TempFile on return, so no duplicate is kept to hold it.
        temp.fd.close();
        return {temp.path, sent.total, std::move(sent.digest)};
    } catch (...) {
        remove_quietly(temp.path);
        throw;
    }
}

ReceivedFile VerifiedDownload::receive() {
    if (_partial == nullptr) return _receive_into_temp();
    const fs::path partial = _partial->partial_path();
    Sent sent;
    for (int restarts = 0;;) {
        try {
            // Validators left by a refused attempt must not be recorded for the bytes of the next
            // one.
            _unrecorded.reset();
            sent = _send(partial, -1);
            // After a full body, validators still held here belong to a small file and are dropped
            // unwritten.
            _unrecorded.reset();
            break;
        } catch (const UnsafeReply&) {
            _partial->discard(true);
            _partial->prepare();
            // The first refusal makes restarts 1 and sends again; the second makes it 2 and gives
            // up, so the loop sends at most twice.
            if (++restarts == 2) throw UnsafeReplyError();
        } catch (const NetworkError&) {
            // A broken transfer leaves its bytes for the next try, which needs their validators.
            if (_unrecorded && file_size_or(partial, 0) > 0) {
                try {
                    _record_validators();
                } catch (const Error& e) {
                    // Failing to save the metadata is only noted, so that the caller still gets
                    // the network error that ended the transfer.
                    _note(DownloadNote::debug,
                          fmt::format("Could not keep the validators of {}: {}", _name, e.what()));
                }
            }
            throw;
        }
    }
    // For a range ending at byte 999 the file must hold 1000 bytes; with 800 the error names 999
    // as expected and 799 as the last byte received.
    if (sent.resumed && sent.total != sent.range_end + 1)
        throw IncompleteResumeError(sent.range_end, sent.total - 1);
    return {partial, sent.total, std::move(sent.digest)};
}

void VerifiedDownload::_record_validators() {
    // Requires _unrecorded to be set, which both callers check. It is emptied before the write, so
    // a write that throws is not tried again by receive().
    const Validators validators = std::move(*_unrecorded);
    _unrecorded.reset();
    _partial->record_validators(validators.etag, validators.last_modified);
}

DownloadResult VerifiedDownload::verify_and_move(const ReceivedFile& received) {
    try {
        DownloadResult result;
        result.size = received.size;
        if (_file.expected_size && received.size != *_file.expected_size)
            throw MismatchError("Size", _name, std::to_string(*_file.expected_size),
                                std::to_string(received.size));
        const std::string expected = ascii_lower(trim_blanks(_file.expected_digest));
        // A digest computed during the transfer is used as it is; the file is read again only when
        // there is none and an expected one must be checked.
        if (_file.digest_algorithm && (received.digest || !expected.empty())) {
            result.digest = received.digest
                                ? *received.digest
                                : file_digest_hex(*_file.digest_algorithm, received.path);
            if (!expected.empty() && result.digest != expected)
                throw MismatchError(ascii_upper(digest_name(*_file.digest_algorithm)), _name,
                                    expected, result.digest);
        }
        // Comes after both checks, because the rename replaces whatever stands at the destination.
        if (::rename(received.path.c_str(), _file.destination.c_str()) != 0)
            OsError::raise_errno(_file.destination, "rename");
        if (_partial != nullptr) _note(DownloadNote::debug, "Downloaded: " + _name);
        return result;
    } catch (...) {
        // Reached by a failed check and a failed rename alike, so a file that was not put in place
        // is not kept.
        remove_download_file(received.path, _notes);
        throw;
    }
}

DownloadResult VerifiedDownload::run() {
    if (_file.destination.has_parent_path()) ensure_directory(_file.destination.parent_path());
    // An empty callback means a rejected partial is passed over silently and the download starts
    // afresh.
    if (auto done = reuse_partial({})) return *done;
    return verify_and_move(receive());
}

DownloadResult HttpClient::download_file(const FileDownload& file) const {
    return VerifiedDownload(*this, file).run();
}

}  // namespace zv::net
