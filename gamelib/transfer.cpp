/*
 * Puts game files in place through the HTTP client a GameSession carries, and fetches short texts
 * the same way. A FileJob is turned into one of two records of the net library: download_of makes
 * the one for a transfer, expected_of the one for a check on disk. The list forms of fetch_files
 * check what is present first and pass only the missing indexes to one download batch. A missing
 * file's job is therefore asked of job_at more than once, and must come out the same each time.
 */
#include "gamelib/transfer.h"

#include <sys/stat.h>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "gamelib/session.h"
#include "net/download_batch.h"
#include "net/file_check.h"

namespace zv::gamelib {
namespace fs = std::filesystem;

// The fields not set here keep the defaults of GameSession. A session filled in by hand can still
// lack a client, which is why the functions that use the network test for it again.
GameSession make_game_session(const net::Endpoints& endpoints,
                              std::shared_ptr<const net::HttpClient> client) {
    if (!client) throw InvalidArgument("Game session has no HTTP client");
    GameSession session;
    session.client = std::move(client);
    session.endpoints = endpoints;
    return session;
}

GameSession make_game_session(const net::Endpoints& endpoints) {
    return make_game_session(endpoints, net::make_client(endpoints));
}

namespace {

// A negative size or an empty SHA-1 leaves its field unset instead of passing on a value nothing
// could match. The executable flag is not carried over; the vector form of fetch_files deals with
// it.
net::FileDownload download_of(const FileJob& job) {
    net::FileDownload file;
    file.url = job.url;
    file.destination = job.dest;
    if (job.size >= 0) file.expected_size = job.size;
    if (!job.sha1.empty()) {
        file.digest_algorithm = DigestAlgorithm::sha1;
        file.expected_digest = job.sha1;
    }
    return file;
}

// Taken by value: a job made for the check alone gives up its path and digest, which cost a
// copy per component otherwise.
net::ExpectedFile expected_of(FileJob job) {
    net::ExpectedFile file;
    file.path = std::move(job.dest);
    if (job.size >= 0) file.size = job.size;
    if (!job.sha1.empty()) {
        file.algorithm = DigestAlgorithm::sha1;
        file.digest = std::move(job.sha1);
    }
    return file;
}

}  // namespace

std::string fetch_text(const std::string& url, const GameSession& session, const std::string& sha1,
                       std::int64_t size, std::chrono::milliseconds bound) {
    if (!session.client) throw InvalidArgument("Game session has no HTTP client");
    net::Request request = net::make_request(url);
    // One value fills all three time-outs; with a zero or negative bound the request gets none of
    // its own.
    if (bound.count() > 0) request.timeouts = net::Timeouts{bound, bound, bound};
    net::Response reply = session.client->send(request);
    reply.raise_for_status();
    // The size costs nothing to compare, so it goes before the hash of the whole body.
    if (size >= 0 && static_cast<std::int64_t>(reply.body.size()) != size)
        throw net::VerificationError("Size mismatch for " + url);
    // The digests are compared as texts, letter case included, so the caller passes sha1 in the
    // form digest_hex writes.
    if (!sha1.empty() && digest_hex(DigestAlgorithm::sha1, reply.body) != sha1)
        throw net::VerificationError("SHA-1 mismatch for " + url);
    // A member of a local is not moved on return by itself; the explicit move spares a copy of the
    // body.
    return std::move(reply.body);
}

bool file_matches(const FileJob& job) { return net::file_matches(expected_of(job)); }

std::vector<char> files_in_place(std::size_t count,
                                 const std::function<FileJob(std::size_t)>& job_at,
                                 const std::vector<std::uint32_t>* check_order) {
    const auto expected = [&](std::size_t i) { return expected_of(job_at(i)); };
    if (check_order) return net::check_files_in_order(count, expected, *check_order);
    return net::check_files(count, expected);
}

void fetch_files(const std::vector<FileJob>& jobs, const GameSession& session,
                 const CallbackSet& callbacks) {
    fetch_files(
        jobs.size(), [&](std::size_t i) { return jobs[i]; }, session, callbacks);
    // Goes over kept files as well as fetched ones, since neither record made from a job says
    // anything about the mode. A failed fetch throws before this loop.
    for (const auto& job : jobs)
        if (job.executable && ::chmod(job.dest.c_str(), 0755) != 0)
            OsError::raise_errno(job.dest, "chmod");
}

void fetch_files(std::size_t count, const std::function<FileJob(std::size_t)>& job_at,
                 const GameSession& session, const CallbackSet& callbacks,
                 const std::vector<std::uint32_t>* check_order,
                 const std::function<void(std::size_t, net::FileToCheck&)>& describe_check) {
    // An empty list returns before the client is looked at and reports no progress.
    if (count == 0) return;
    if (!session.client) throw InvalidArgument("Game session has no HTTP client");
    // Every present file is hashed first, on all cores; only what is missing goes out.
    const std::vector<char> present =
        check_order && describe_check
            ? net::check_files_in_order(count, describe_check, *check_order)
            : files_in_place(count, job_at, check_order);
    // Only indexes are kept; the batch builds each job anew when it reaches it.
    std::vector<std::size_t> missing;
    std::int64_t fetchable = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (present[i]) {
            ++fetchable;
            continue;
        }
        // This loop ends before any transfer starts, so a missing file without an address stops
        // the call with nothing downloaded.
        FileJob job = job_at(i);
        // Nothing to fetch it from: it must already be there (an installer makes it).
        if (job.url.empty())
            throw DownloadError("No address for missing file " + job.dest.string());
        missing.push_back(i);
    }
    // With 10 jobs and 7 files in place, the maximum is 10, progress starts at 7, and the batch's
    // own count of 1 to 3 is shown as 8 to 10.
    const std::int64_t in_place = fetchable;
    fetchable += static_cast<std::int64_t>(missing.size());
    callbacks.max(fetchable);
    if (in_place > 0) callbacks.progress(in_place);
    if (missing.empty()) return;
    net::BatchOptions options;
    // A session set to zero connections still gets one worker.
    options.workers = std::max<std::size_t>(1, session.connections);
    options.skip_valid_existing = false;  // checked above
    options.progress = [&](std::size_t done, std::size_t, std::size_t) {
        callbacks.progress(in_place + static_cast<std::int64_t>(done));
    };
    auto items = net::download_batch(
        *session.client, missing.size(),
        [&](std::size_t k) { return download_of(job_at(missing[k])); }, options);
    net::raise_first_failure(items);
}

// `expected` is tested against the destination alone, so the caller must have verified `source`
// beforehand. The file is read into memory whole.
void copy_verified(const fs::path& source, const FileJob& expected) {
    if (file_matches(expected)) return;
    write_game_file(expected.dest, read_file(source));
}

void download_file(const std::string& url, const fs::path& path, const CallbackSet& callbacks,
                   const GameSession& session, const std::string& sha1, std::int64_t size) {
    if (!session.client) throw InvalidArgument("Game session has no HTTP client");
    callbacks.status(STATUS_DOWNLOAD);
    ensure_directory(path.parent_path());
    // The braces fill FileJob in the order its members are declared, so a change of that order
    // must be followed here.
    session.client->download_file(download_of({url, path, sha1, size, false}));
    callbacks.progress(1, 1);
}

void write_game_file(const fs::path& dest, const std::string& data) {
    // Game files can be fetched again, so they skip the syncs state files take.
    replace_through_temp(
        dest,
        [&](int fd, const fs::path& temp) {
            // Contents and mode both go onto the temporary file, so the game file has them by the
            // time it appears under its own name.
            write_all(fd, data, temp);
            ::fchmod(fd, 0644);
        },
        ReplaceSync::fast);
}

}  // namespace zv::gamelib
