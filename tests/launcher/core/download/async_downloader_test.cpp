/*
 * Runs AsyncDownloader against a local HTTP server and checks three things: the requests sent, the
 * files left on disk and the results reported. The fixture's server records a request for /f and
 * then lets the current script answer it, so a test sets the script before it starts a batch that
 * will send anything. Tests of resuming first plant a partial through PartialState, using the same
 * task that is run later, because the partial is tied to that task's identity. Checks on the
 * recorded requests come after the batch has returned. The last part covers partial identities and
 * HTTPS with a private certificate authority.
 */
#include "launcher/core/download/async_downloader.h"

#include <httplib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "launcher/application/foundation/download_preflight.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/core/download/download_partial.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "net/verified_download.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_text;
using testing::write_file;

// Each digit equals its own offset, so a slice shows at once which range it is: the bytes from 4
// on are "456789".
const std::string BODY = "0123456789";  // 10 bytes

// One request as the server received it. A header that was not sent is stored as an empty string,
// which is how the tests check that no Range was asked for.
struct Seen {
    std::string method;
    std::string range;
    std::string if_range;
    std::string user_agent;
    std::string accept_encoding;
    std::string body;
};

// A server whose one file answers whatever the test scripts, request by request.
class DownloaderTest : public ::testing::Test {
protected:
    using Script = std::function<void(const httplib::Request&, httplib::Response&, int)>;

    // The routes are registered before the server starts, and GET and POST share one handler, so a
    // test can tell them apart only by the recorded method.
    void SetUp() override {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            testing::answer_verbatim(req);
            int n;
            Script current;
            {
                // The server answers on its own threads and a batch may run two workers, so
                // recording, counting and copying the script happen under one lock. The count is
                // taken after the push, so the first request is number 1.
                std::lock_guard lock(mutex);
                seen.push_back({req.method, req.get_header_value("Range"),
                                req.get_header_value("If-Range"),
                                req.get_header_value("User-Agent"), testing::offered_encodings(req),
                                req.body});
                n = static_cast<int>(seen.size());
                current = script;
            }
            // Runs on the copy, after the lock is released, so a slow reply does not keep another
            // request from being recorded.
            current(req, res, n);
        };
        server.server().Get("/f", handler);
        server.server().Post("/f", handler);
        server.start();
        dir = home.root() / "out";
    }

    // The defaults describe BODY exactly, so an unchanged task passes both the size and the digest
    // check. Passing std::nullopt removes an expectation, and a wrong value makes that check fail.
    DownloadTask task(std::optional<std::int64_t> size = 10,
                      std::optional<std::string> hash = digest_hex(DigestAlgorithm::sha1, BODY),
                      std::optional<std::string> algorithm = std::string("sha1")) {
        return DownloadTask(server.url("/f"), dir / "a.bin", size, hash, algorithm);
    }

    // A partial of `bytes` left by an earlier batch, with the given validators.
    void leave_partial(const DownloadTask& t, const std::string& bytes,
                       std::optional<std::string> etag,
                       std::optional<std::string> last_modified = std::nullopt) {
        fs::create_directories(dir);
        // The order matters: prepare() clears what other tasks left and returns the path to write
        // to, and the validators are recorded once the bytes are there. With both validators empty
        // the partial has nothing to prove which version of the file it came from.
        detail::PartialState state(t);
        write_file(state.prepare(), bytes);
        state.record_validators(etag, last_modified);
    }

    // `retries` counts attempts in total, not extra ones: with 3, a reply of 404 leads to three
    // requests, and with 1 a failure is final. The delay of a millisecond keeps repeated attempts
    // from slowing the tests.
    DownloadBatchResult run(std::vector<DownloadTask>& tasks, int retries = 3) {
        AsyncDownloader downloader(client, download_storage_check(), 2, 262144, retries,
                                   std::chrono::duration<double>(0.001));
        return downloader.download_files(tasks, [this](int done, int total, const std::string& m) {
            // Gathers lines such as "1/2 Failed: a.bin". The list is not cleared between batches,
            // so a test that compares it whole runs one batch.
            progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + m);
        });
    }

    int requests() {
        std::lock_guard lock(mutex);
        return static_cast<int>(seen.size());
    }

    testing::TempHome home;
    testing::TestHttpServer server;
    std::shared_ptr<net::HttpClient> client = std::make_shared<net::HttpClient>();
    // Guards `seen` and `script` while the server is handling a request. The tests touch both
    // directly only between batches, when no request is under way.
    std::mutex mutex;
    std::vector<Seen> seen;
    Script script;
    fs::path dir;
    std::vector<std::string> progress;
};

// The quotes are part of the ETag value. With them and no W/ prefix it is a strong validator,
// which If-Range needs.
void full(httplib::Response& res, const std::string& etag = "\"v1\"") {
    res.set_header("ETag", etag);
    res.set_content(BODY, "application/octet-stream");
}

// The Content-Range text and the body are chosen separately, so a test can make them contradict
// each other. The default `from` of 4 continues a partial that holds "0123", and an empty
// `content_range` leaves the header out.
void partial_reply(httplib::Response& res, const std::string& content_range,
                   const std::string& etag = "\"v1\"", std::size_t from = 4) {
    res.status = 206;
    res.set_header("ETag", etag);
    if (!content_range.empty()) res.set_header("Content-Range", content_range);
    res.set_content(BODY.substr(from), "application/octet-stream");
}

// Sends the head promising the whole body, then breaks the connection after `sent` bytes.
void cut_after(httplib::Response& res, std::size_t sent, const std::string& etag = "\"v1\"") {
    res.set_header("ETag", etag);
    // The declared length is the full 10 bytes. httplib calls the provider again until that length
    // is reached: the call at offset 0 writes `sent` bytes and returns true, the next one returns
    // false, which drops the connection. With `sent` at 4 the client has been promised 10 bytes
    // and gets 4.
    res.set_content_provider(BODY.size(), "application/octet-stream",
                             [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(BODY.data(), sent);
                                 return offset == 0;
                             });
}

TEST_F(DownloaderTest, FreshDownloadIsVerifiedMovedAndLeavesNothingBeside) {
    script = [](auto&, auto& res, int) { full(res); };
    // The digest is in upper case with blanks around it and the algorithm is padded too, so
    // success shows that both are normalised before they are compared.
    std::vector<DownloadTask> tasks{DownloadTask(
        server.url("/f"), dir / "a.bin", 10,
        "  " +
            [] {
                std::string h = digest_hex(DigestAlgorithm::sha1, BODY);
                for (char& c : h) c = static_cast<char>(std::toupper(c));
                return h;
            }() +
            " ",
        " SHA1 ")};
    // A task built without an id takes its URL as the id.
    EXPECT_EQ(tasks[0].task_id, server.url("/f"));
    auto result = run(tasks);
    EXPECT_EQ(result.success, 1);
    EXPECT_TRUE(tasks[0].downloaded);
    EXPECT_FALSE(tasks[0].error);
    // The digest handed back is the lower-case form, not the text the task was built with.
    EXPECT_EQ(tasks[0].verified_digest, digest_hex(DigestAlgorithm::sha1, BODY));
    EXPECT_EQ(read_text(dir / "a.bin"), BODY);
    // The listing covers the whole folder, so a partial or a metadata file left behind would fail
    // here.
    EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].user_agent, "launcher/2.0");
    // Asking for no compression keeps the received bytes equal to the file's bytes, which sizes
    // and resume offsets depend on.
    EXPECT_EQ(seen[0].accept_encoding, "identity");
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(progress, std::vector<std::string>{"1/1 Downloaded: a.bin"});
}

// Names that were created or renamed into `dir` while the watch stood.
class FolderWatch {
public:
    // Non-blocking, so that names() stops when the queue is empty instead of waiting for another
    // event. The folder is created first because a watch cannot be placed on a path that does not
    // exist.
    explicit FolderWatch(const fs::path& dir) : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(dir);
        if (_fd < 0 || ::inotify_add_watch(_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            ADD_FAILURE() << "inotify is not available";
    }
    ~FolderWatch() {
        if (_fd >= 0) ::close(_fd);
    }
    // Drains the queue, so a second call returns only what happened since the first. Files that
    // were deleted in the meantime are still named, which a listing of the folder could not show.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // The bytes are read in place as inotify_event records, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t got;
        while (_fd >= 0 && (got = ::read(_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0) out.emplace_back(event->name);
                // Records vary in length: a fixed header, then `len` bytes of name padded with
                // zeros. For "a.bin" that is 16 + 16 = 32 bytes to the next record. The string is
                // built up to the first zero, so the padding is not part of it.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

private:
    // Negative when inotify could not be started, which is why both the destructor and names()
    // test it before use.
    int _fd;
};

TEST_F(DownloaderTest, MetadataIsWrittenOnlyForAPartialWorthResuming) {
    script = [](auto&, auto& res, int) { full(res); };
    struct Case {
        std::int64_t chunk_size;
        bool metadata_written;
    };
    // A body within its first chunk is moved into place without ever having metadata; one that
    // outgrows it gets its metadata before the next bytes land, and loses it once moved.
    for (const Case& c : {Case{262144, false}, Case{4, true}}) {
        SCOPED_TRACE(c.chunk_size);
        // Without this the second case would find the finished a.bin of the first and skip the
        // transfer.
        fs::remove_all(dir);
        FolderWatch watch(dir);
        std::vector<DownloadTask> tasks{task()};
        AsyncDownloader downloader(client, download_storage_check(), 1, c.chunk_size);
        EXPECT_EQ(downloader.download_files(tasks).success, 1);
        EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});
        const auto names = watch.names();
        // Looks through every name that appeared during the transfer, because the metadata is gone
        // again by the time the batch returns.
        const bool written = std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.find(".part.json") != std::string::npos;
        });
        EXPECT_EQ(written, c.metadata_written);
    }
}

TEST_F(DownloaderTest, StreamCutPartWayIsKeptAndResumedByTheNextBatch) {
    script = [](auto&, auto& res, int) { cut_after(res, 4); };
    std::vector<DownloadTask> tasks{task()};
    // One attempt only, so the cut is final for this batch and the partial can be inspected before
    // anything resumes it.
    auto result = run(tasks, 1);
    EXPECT_EQ(result.failed, 1);
    ASSERT_TRUE(tasks[0].error);
    // rfind from position 0 is a test for a prefix. The rest of the text depends on how the
    // transport describes the broken connection.
    EXPECT_EQ(tasks[0].error->rfind("Network error: ", 0), 0u) << *tasks[0].error;
    EXPECT_FALSE(fs::exists(dir / "a.bin"));

    detail::PartialState state(tasks[0]);
    EXPECT_EQ(read_text(state.partial_path()), BODY.substr(0, 4));
    auto metadata = nlohmann::json::parse(read_text(state.metadata_path()));
    // Compared as a whole, so an extra key would fail too: there is no entry for Last-Modified,
    // which the server did not send.
    EXPECT_EQ(metadata, (nlohmann::json{{"schema", 1},
                                        {"identity", state.identity()},
                                        {"partial_file", state.partial_path().filename().string()},
                                        {"etag", "\"v1\""}}));
    EXPECT_EQ(read_text(state.metadata_path()), metadata.dump());  // compact, keys sorted

    // Cleared so that index 0 below is the first request of the second batch.
    seen.clear();
    script = [](auto&, auto& res, int) { partial_reply(res, "bytes 4-9/10"); };
    result = run(tasks);
    EXPECT_EQ(result.success, 1) << tasks[0].error.value_or("");
    EXPECT_EQ(read_text(dir / "a.bin"), BODY);
    EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});
    ASSERT_EQ(seen.size(), 1u);
    // Four bytes are held, at offsets 0 to 3, so the first one missing is 4. The stored ETag goes
    // along in If-Range, so that a server with a changed file can send it whole instead of a
    // range.
    EXPECT_EQ(seen[0].range, "bytes=4-");
    EXPECT_EQ(seen[0].if_range, "\"v1\"");
}

struct ResumeCase {
    const char* label;
    std::optional<std::string> etag;  // validators of the partial
    std::optional<std::string> last_modified;
    std::function<void(const httplib::Request&, httplib::Response&, int)> script;
    // Total requests for the case: 1 if the first reply can be used, 2 if it is rejected and the
    // file is asked for again from the start.
    int requests;
    bool first_has_range;
};

// Each case starts from the partial "0123" and must end with the complete file. What differs is
// whether a Range is sent at all and whether the reply to it may be joined to the bytes already
// held.
TEST_F(DownloaderTest, ResumeMatrix) {
    const std::string lm = "Wed, 21 Oct 2026 07:28:00 GMT";
    // The text is captured by value because the returned script outlives this call.
    auto answer_range_then_full = [](std::string content_range) {
        return [content_range](const httplib::Request& req, httplib::Response& res, int) {
            if (req.has_header("Range"))
                partial_reply(res, content_range);
            else
                full(res);
        };
    };
    // Resuming at 4 of 10 bytes accepts just one span, bytes 4-9/10. A start of 3 would overlap
    // the partial, an end of 8 would leave a gap, and a total of 11 contradicts the task's size. A
    // weak ETag or no validator means no Range is sent, since nothing could prove that the old
    // bytes belong to the same file. A 200 carries the whole file and has to replace the partial,
    // not extend it.
    const ResumeCase cases[] = {
        {"valid 206", "\"v1\"", std::nullopt,
         [](auto&, auto& res, int) { partial_reply(res, "bytes 4-9/10"); }, 1, true},
        {"last-modified validator", std::nullopt, lm,
         [lm](auto&, auto& res, int) {
             // The ETag is left blank so that Last-Modified alone has to match the partial.
             partial_reply(res, "bytes 4-9/10", "");
             res.set_header("Last-Modified", lm);
         },
         1, true},
        {"200 to a range request", "\"v1\"", std::nullopt, [](auto&, auto& res, int) { full(res); },
         1, true},
        {"weak etag", "W/\"v1\"", std::nullopt, [](auto&, auto& res, int) { full(res); }, 1, false},
        {"weak etag lower case", "w/\"v1\"", std::nullopt, [](auto&, auto& res, int) { full(res); },
         1, false},
        {"no validator", std::nullopt, std::nullopt, [](auto&, auto& res, int) { full(res); }, 1,
         false},
        {"changed etag", "\"v1\"", std::nullopt,
         [](const httplib::Request& req, httplib::Response& res, int) {
             // The range itself is correct, but the ETag has moved from v1 to v2, so joining the
             // two would mix bytes of different versions.
             if (req.has_header("Range"))
                 partial_reply(res, "bytes 4-9/10", "\"v2\"");
             else
                 full(res, "\"v2\"");
         },
         2, true},
        {"missing content-range", "\"v1\"", std::nullopt, answer_range_then_full(""), 2, true},
        {"content-range without blank", "\"v1\"", std::nullopt,
         answer_range_then_full("bytes4-9/10"), 2, true},
        {"content-range other unit", "\"v1\"", std::nullopt, answer_range_then_full("items 4-9/10"),
         2, true},
        {"content-range unknown total", "\"v1\"", std::nullopt,
         answer_range_then_full("bytes 4-9/*"), 2, true},
        {"content-range wrong start", "\"v1\"", std::nullopt,
         answer_range_then_full("bytes 3-9/10"), 2, true},
        {"content-range short end", "\"v1\"", std::nullopt, answer_range_then_full("bytes 4-8/10"),
         2, true},
        {"content-range other total", "\"v1\"", std::nullopt,
         answer_range_then_full("bytes 4-10/11"), 2, true},
        {"content-length disagrees", "\"v1\"", std::nullopt,
         [](const httplib::Request& req, httplib::Response& res, int) {
             // The body starts at offset 3 and is 7 bytes long, while the header announces 4-9,
             // which is 6 bytes.
             if (req.has_header("Range"))
                 partial_reply(res, "bytes 4-9/10", "\"v1\"", 3);
             else
                 full(res);
         },
         2, true},
        {"unit in upper case, many blanks", "\"v1\"", std::nullopt,
         [](auto&, auto& res, int) { partial_reply(res, "BYTES   4-9/10"); }, 1, true},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        seen.clear();
        std::vector<DownloadTask> tasks{task()};
        // Planted after the folder is emptied and before the batch, with the very task that is
        // run, so that the identity in the metadata matches.
        leave_partial(tasks[0], BODY.substr(0, 4), c.etag, c.last_modified);
        script = c.script;
        auto result = run(tasks);
        EXPECT_EQ(result.success, 1) << tasks[0].error.value_or("");
        EXPECT_EQ(read_text(dir / "a.bin"), BODY);
        EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});
        // An ASSERT because the lines below index into `seen`.
        ASSERT_EQ(static_cast<int>(seen.size()), c.requests);
        EXPECT_EQ(!seen[0].range.empty(), c.first_has_range);
        // A follow-up request must not carry a Range, or it could draw the same rejected reply
        // again.
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].range, "");
    }
}

TEST_F(DownloaderTest, TwoUnsafeRepliesFailTheAttemptAndTheNextAttemptStartsOver) {
    // Answers 206 even when no Range was sent. The first reply is rejected for its ETag, v1
    // against "other", and the second because a request for the whole file got a part.
    script = [](auto&, auto& res, int) { partial_reply(res, "bytes 4-9/10"); };
    std::vector<DownloadTask> tasks{task()};
    leave_partial(tasks[0], BODY.substr(0, 4), "\"other\"");
    auto result = run(tasks, 2);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(tasks[0].error, "Server returned an unsafe partial response");
    EXPECT_EQ(result.errors,
              std::vector<std::string>{"a.bin: Server returned an unsafe partial response"});
    // Two attempts of two requests each: an attempt restarts once from zero and then gives up, so
    // a server that keeps answering this way cannot hold it in a loop.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].range, "bytes=4-");
    EXPECT_EQ(seen[1].range, "");
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
}

TEST_F(DownloaderTest, RangeNotSatisfiableRestartsOnceFromZero) {
    // The partial already holds the whole file, but without an expected size nobody knew.
    script = [](const httplib::Request& req, httplib::Response& res, int) {
        if (req.has_header("Range"))
            res.status = 416;
        else
            full(res);
    };
    // With no size there is no way to see that the 10 bytes held are complete, so a range past the
    // end is requested and refused. The digest is still set and checks the restarted download.
    std::vector<DownloadTask> tasks{task(std::nullopt)};
    leave_partial(tasks[0], BODY, "\"v1\"");
    auto result = run(tasks);
    EXPECT_EQ(result.success, 1) << tasks[0].error.value_or("");
    EXPECT_EQ(read_text(dir / "a.bin"), BODY);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "");
}

TEST_F(DownloaderTest, ResumedBodyThatEndsEarlyIsNeverMovedIntoPlace) {
    script = [](const httplib::Request& req, httplib::Response& res, int) {
        if (!req.has_header("Range")) return full(res);
        res.status = 206;
        res.set_header("ETag", "\"v1\"");
        res.set_header("Content-Range", "bytes 4-9/10");
        // Chunked, so there is no Content-Length and the reply ends in good order after two bytes.
        // Only the Content-Range reveals that bytes 6 to 9 are missing.
        res.set_chunked_content_provider("application/octet-stream",
                                         [](size_t, httplib::DataSink& sink) {
                                             sink.write("45", 2);
                                             sink.done();
                                             return true;
                                         });
    };
    // One attempt shows what is left behind after the failure, two show how the next attempt
    // recovers.
    for (int retries : {1, 2}) {
        SCOPED_TRACE(retries);
        fs::remove_all(dir);
        seen.clear();
        std::vector<DownloadTask> tasks{task()};
        leave_partial(tasks[0], BODY.substr(0, 4), "\"v1\"");
        auto result = run(tasks, retries);
        if (retries == 1) {
            EXPECT_EQ(result.failed, 1);
            // The partial held offsets 0 to 3 and "45" filled 4 and 5, so the last byte is 5 where
            // 9 was announced.
            EXPECT_EQ(tasks[0].error, "Incomplete resumed response: expected byte 9, got 5");
            EXPECT_FALSE(fs::exists(dir / "a.bin"));
            // The two new bytes stay in the partial, while the destination is not created.
            EXPECT_EQ(read_text(detail::PartialState(tasks[0]).partial_path()), "012345");
        } else {
            EXPECT_EQ(result.success, 1) << tasks[0].error.value_or("");
            ASSERT_EQ(seen.size(), 2u);
            // The second attempt asks for the whole file instead of continuing at 6.
            EXPECT_EQ(seen[1].range, "");
            EXPECT_EQ(read_text(dir / "a.bin"), BODY);
        }
    }
}

TEST_F(DownloaderTest, SizeLimitFailsAtOnceAndDiscardsThePartial) {
    script = [](auto&, auto& res, int) { full(res); };
    struct Case {
        std::optional<std::int64_t> expected;
        std::optional<std::int64_t> ceiling;
        const char* error;
    };
    // The lower of the expected size and the ceiling applies: 9 against the large default in the
    // first case, 8 alone in the second. The 10 bytes of the body exceed both.
    const Case cases[] = {
        {9, DEFAULT_MAX_DOWNLOAD_SIZE, "Download size limit exceeded: limit 9 bytes for a.bin"},
        {std::nullopt, 8, "Download size limit exceeded: limit 8 bytes for a.bin"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        seen.clear();
        // No digest is given, so the size limit alone can cause the failure.
        std::vector<DownloadTask> tasks{task(c.expected, std::nullopt, std::nullopt)};
        AsyncDownloader downloader(client, download_storage_check(), 1, 262144, 3,
                                   std::chrono::duration<double>(0), c.ceiling);
        auto result = downloader.download_files(tasks);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(tasks[0].error, c.error);
        // One request although three attempts are allowed: a file that is too large is not asked
        // for again, and its partial is removed.
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(list_names(dir), std::vector<std::string>{});
    }
    // A ceiling of zero and a missing client are rejected by the constructor, before there is a
    // task to report them on.
    EXPECT_THROW(AsyncDownloader(client, download_storage_check(), 1, 262144, 3,
                                 std::chrono::duration<double>(0), 0),
                 InvalidArgument);
    EXPECT_THROW(AsyncDownloader(nullptr, download_storage_check()), InvalidArgument);
}

TEST_F(DownloaderTest, NetworkErrorsAreRetriedAndKeepThePartial) {
    script = [](auto&, auto& res, int) { res.status = 404; };
    std::vector<DownloadTask> tasks{task()};
    leave_partial(tasks[0], BODY.substr(0, 4), "\"v1\"");
    auto result = run(tasks);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(tasks[0].error, "Network error: HTTP status 404 for " + server.url("/f"));
    // A 404 is tried again until the attempts run out. The partial and its metadata survive, so a
    // later batch can still resume.
    EXPECT_EQ(seen.size(), 3u);
    detail::PartialState state(tasks[0]);
    EXPECT_EQ(read_text(state.partial_path()), BODY.substr(0, 4));
    EXPECT_TRUE(fs::exists(state.metadata_path()));
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
}

// A host that will not hand the file to this client says so again on every try.
TEST_F(DownloaderTest, ARefusalIsAnAnswerAndIsAskedOnce) {
    // Unlike the 404 above, these two statuses end the task after one request, with three attempts
    // allowed.
    for (int status : {401, 403}) {
        seen.clear();
        script = [status](auto&, auto& res, int) { res.status = status; };
        std::vector<DownloadTask> tasks{task()};
        auto result = run(tasks);
        EXPECT_EQ(result.failed, 1) << status;
        EXPECT_EQ(tasks[0].error,
                  fmt::format("Network error: HTTP status {} for {}", status, server.url("/f")));
        EXPECT_EQ(seen.size(), 1u) << status;
        EXPECT_FALSE(fs::exists(dir / "a.bin")) << status;
    }
}

TEST_F(DownloaderTest, RedirectEndingInAnErrorWritesNoBody) {
    // The first hop is a proper redirect to /f, where the script answers with another 302 that has
    // no Location, so the client is left with a redirect as its final reply.
    server.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/f"));
    });
    script = [](auto&, auto& res, int) {
        res.status = 302;  // a redirect with nowhere to go
        res.set_content("not the file", "text/plain");
    };
    // The task has neither size nor digest, so no later check would reject the error body. Only
    // the status keeps it off the disk.
    std::vector<DownloadTask> tasks{DownloadTask(server.url("/moved"), dir / "a.bin")};
    auto result = run(tasks, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(tasks[0].error->rfind("Network error: HTTP status 302", 0), 0u) << *tasks[0].error;
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
    EXPECT_FALSE(fs::exists(detail::PartialState(tasks[0]).partial_path()));
}

TEST_F(DownloaderTest, ValidationFailureRetriesThenFailsWithoutTouchingTheDestination) {
    script = [](auto&, auto& res, int) { full(res); };
    fs::create_directories(dir);
    // The old file is 3 bytes long and the task expects 10, so it is not skipped. It must survive
    // the failed replacement.
    write_file(dir / "a.bin", "old");
    std::vector<DownloadTask> tasks{task(10, std::string(40, '0'))};
    auto result = run(tasks, 2);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(tasks[0].error, "SHA1 mismatch: expected " + std::string(40, '0') + ", got " +
                                  digest_hex(DigestAlgorithm::sha1, BODY));
    EXPECT_FALSE(tasks[0].verified_digest);  // only a digest that matched is handed back
    // Each failed check costs a full new transfer, and the rejected bytes are not kept as a
    // partial.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(read_text(dir / "a.bin"), "old");
    EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});

    seen.clear();
    // 10 bytes stay under the limit of 12, so the transfer finishes and the shortfall shows in the
    // final size check. The old file of 3 bytes does not match 12 either, so it is not skipped.
    std::vector<DownloadTask> sized{task(12, std::nullopt, std::nullopt)};
    result = run(sized, 1);
    EXPECT_EQ(sized[0].error, "Size mismatch: expected 12, got 10");
}

TEST_F(DownloaderTest, CompletePartialIsMovedWithoutARequest) {
    script = [](auto&, auto& res, int) { full(res); };
    std::vector<DownloadTask> tasks{task()};
    // The partial is as long as the expected size, so there is nothing left to request and the
    // missing validators do not matter. The digest is still checked before the move.
    leave_partial(tasks[0], BODY, std::nullopt);
    auto result = run(tasks);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(tasks[0].verified_digest, tasks[0].expected_hash);
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_EQ(list_names(dir), std::vector<std::string>{"a.bin"});
}

TEST_F(DownloaderTest, UncheckableDigestFailsBeforeAnyTransfer) {
    script = [](auto&, auto& res, int) { full(res); };
    std::vector<DownloadTask> tasks{
        DownloadTask(server.url("/f"), dir / "a.bin", 10, "abc", std::nullopt),
        DownloadTask(server.url("/f"), dir / "b.bin", 10, "abc", "crc32"),
        DownloadTask(server.url("/f"), dir / "c.bin", 10, "  ", "  "),  // blanks: no digest
    };
    EXPECT_FALSE(tasks[2].expected_hash);
    auto result = run(tasks);
    // The tasks fail one by one: the two digests that cannot be checked stop their own tasks
    // before a request, while c.bin, whose blanks count as no digest, is downloaded. That is the
    // single request seen.
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(tasks[0].error, "Expected hash given without a hash algorithm");
    EXPECT_EQ(tasks[1].error, "Unsupported hash algorithm: crc32");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DownloaderTest, PostTaskIsNeverResumed) {
    script = [](auto&, auto& res, int) { full(res); };
    // The sixth argument is the task id and the last one holds the form fields, whose presence
    // turns the request into a POST.
    std::vector<DownloadTask> tasks{DownloadTask(server.url("/f"), dir / "a.bin", 10, std::nullopt,
                                                 std::nullopt, "pack",
                                                 std::map<std::string, std::string>{{"k", "v w"}})};
    // This partial has a strong ETag and would be resumed for a GET. Here no Range is sent and the
    // whole body is fetched.
    leave_partial(tasks[0], BODY.substr(0, 4), "\"v1\"");
    auto result = run(tasks);
    EXPECT_EQ(result.success, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].range, "");
    // The blank is encoded as %20, not as a plus sign.
    EXPECT_EQ(seen[0].body, "k=v%20w");
    EXPECT_EQ(read_text(dir / "a.bin"), BODY);
}

TEST_F(DownloaderTest, SkipTable) {
    AsyncDownloader downloader(client, download_storage_check());
    fs::create_directories(dir);
    const std::string sha = digest_hex(DigestAlgorithm::sha1, BODY);
    struct Case {
        const char* label;
        std::optional<std::string> content;  // nothing: no file
        std::optional<std::int64_t> size;
        std::optional<std::string> hash;
        // The general switch for checking digests. `verify_hash` overrides it in both directions
        // when set, and when empty leaves the decision to this one.
        bool verify_sha1;
        std::optional<bool> verify_hash;
        bool skip;
    };
    // The wrong content "9876543210" has the right length on purpose: it passes the size check, so
    // only the digest can tell it apart and the switches alone decide the result.
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false},
        {"exists, no expectations", "x", std::nullopt, std::nullopt, false, std::nullopt, true},
        {"size differs", BODY + "!", 10, std::nullopt, false, std::nullopt, false},
        {"size matches", BODY, 10, std::nullopt, false, std::nullopt, true},
        {"bad digest, unchecked", "9876543210", 10, sha, false, std::nullopt, true},
        {"bad digest, checked", "9876543210", 10, sha, true, std::nullopt, false},
        {"bad digest, hash switch off wins", "9876543210", 10, sha, true, false, true},
        {"bad digest, hash switch on wins", "9876543210", 10, sha, false, true, false},
        {"upper-case digest matches", BODY, 10,
         [&] {
             std::string u = sha;
             for (char& c : u) c = static_cast<char>(std::toupper(c));
             return u;
         }(),
         true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Removed for each row, so that a row without content really finds no file.
        fs::remove(dir / "a.bin");
        if (c.content) write_file(dir / "a.bin", *c.content);
        DownloadTask t(server.url("/f"), dir / "a.bin", c.size, c.hash, "sha1");
        EXPECT_EQ(downloader._should_skip(t, c.verify_sha1, c.verify_hash), c.skip) << c.label;
    }

    // The rows above ask _should_skip directly. This runs a batch, where a skipped task is counted
    // and reported but sends nothing.
    write_file(dir / "a.bin", BODY);
    std::vector<DownloadTask> tasks{task()};
    auto result = run(tasks);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_EQ(progress, std::vector<std::string>{"1/1 Skipped: a.bin"});
}

// Reports no free space at all, so the storage check fails for a file of any size above zero.
class FullDisk : public StorageSystem {
public:
    std::int64_t free_bytes(const fs::path&) const override { return 0; }
};

TEST_F(DownloaderTest, FailedPreflightTransfersNothing) {
    script = [](auto&, auto& res, int) { full(res); };
    // The storage system is shared by the whole process. The call returns the one it replaces,
    // which is put back before the first ASSERT, since an ASSERT that fails leaves the test at
    // once.
    auto previous = set_storage_system(std::make_shared<FullDisk>());
    std::vector<DownloadTask> tasks{task(), DownloadTask(server.url("/f"), dir / "b.bin", 10)};
    auto result = run(tasks);
    set_storage_system(previous);
    EXPECT_EQ(result.failed, 2);
    ASSERT_TRUE(tasks[0].error);
    // The check is made for the batch, so both tasks carry the same text, and both are still
    // reported as failed with progress running to 2/2.
    EXPECT_EQ(tasks[0].error, tasks[1].error);
    EXPECT_EQ(result.errors,
              (std::vector<std::string>{"a.bin: " + *tasks[0].error, "b.bin: " + *tasks[1].error}));
    EXPECT_EQ(progress, (std::vector<std::string>{"1/2 Failed: a.bin", "2/2 Failed: b.bin"}));
    EXPECT_EQ(seen.size(), 0u);
}

// A failed task keeps the typed error behind its text, so a caller can tell the player why: a
// file that is not there, a service that cannot be reached, a disk that refuses, bytes that are
// not the listed ones.
TEST_F(DownloaderTest, AFailedTaskKeepsTheKindOfItsFailure) {
    testing::TestHttpServer closed;
    // Started only to obtain a port and stopped again, so that a connection to its URL is refused.
    closed.start();
    const std::string refused = closed.url("/f");
    closed.stop();
    // The type behind an exception_ptr can only be learned by throwing it again. Handlers are
    // tried from top to bottom, so where types share a base the order decides the answer.
    auto kind_of = [](const std::exception_ptr& failure) -> std::string {
        try {
            // Rethrowing an empty pointer is undefined, so a task without a failure is answered
            // here.
            if (failure) std::rethrow_exception(failure);
            return "none";
        } catch (const net::HttpStatusError& e) {
            return "status " + std::to_string(e.status());
        } catch (const net::NetworkError& e) {
            return e.kind() == net::NetworkError::Kind::transport ? "no connection" : "network";
        } catch (const net::MismatchError&) {
            return "mismatch";
        } catch (const OsError&) {
            return "disk";
        } catch (...) {
            return "other";
        }
    };
    const std::string good = digest_hex(DigestAlgorithm::sha1, BODY);
    struct Case {
        std::string url;
        std::string sha1;
        bool folder_blocked;
        bool disk_full;
        std::string kind;
    };
    // /missing has no route and gets the server's own 404. The two disk rows reach the same kind
    // in different ways: a regular file stands where the folder has to be created, or the storage
    // check finds no space.
    const Case cases[] = {
        {server.url("/missing"), good, false, false, "status 404"},
        {refused, good, false, false, "no connection"},
        {server.url("/f"), std::string(40, '0'), false, false, "mismatch"},
        {server.url("/f"), good, true, false, "disk"},
        {server.url("/f"), good, false, true, "disk"},
    };
    script = [](auto&, auto& res, int) { full(res); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.url);
        // Also removes the regular file that a blocked row puts at this path.
        fs::remove_all(dir);
        if (c.folder_blocked) write_file(dir, "a file where the folder goes");
        auto previous = c.disk_full ? set_storage_system(std::make_shared<FullDisk>()) : nullptr;
        std::vector<DownloadTask> tasks{DownloadTask(c.url, dir / "a.bin", 10, c.sha1, "sha1")};
        auto result = run(tasks, 1);
        // Restored right after the batch, so the later rows and tests see the real disk again.
        if (c.disk_full) set_storage_system(previous);
        EXPECT_EQ(result.failed, 1);
        EXPECT_TRUE(tasks[0].error);
        EXPECT_EQ(kind_of(tasks[0].failure), c.kind);
    }
    fs::remove_all(dir);
    // A batch starts its tasks afresh.
    std::vector<DownloadTask> again{task()};
    // Planted to show that a successful batch clears the old failure and does not merely leave it
    // unset.
    again[0].failure = std::make_exception_ptr(Error("left from before"));
    EXPECT_EQ(run(again).success, 1);
    EXPECT_EQ(kind_of(again[0].failure), "none");
}

TEST_F(DownloaderTest, PreparingClearsLeftoversOfOtherTasksButOnlyTheirOwnFiles) {
    fs::create_directories(dir);
    auto t = task();
    detail::PartialState state(t);
    write_file(dir / "a.bin.part.tmp", "legacy");
    write_file(dir / "a.bin.part.old.tmp", "other task");
    write_file(dir / "keep.tmp", "not ours");
    // The identity "x" is not that of this task, so the metadata counts as another task's. The
    // partial it names goes, as does the metadata itself and the older a.bin.part.tmp.
    write_file(state.metadata_path(),
               R"({"schema":1,"identity":"x","partial_file":"a.bin.part.old.tmp"})");
    state.prepare();
    EXPECT_EQ(list_names(dir), (std::vector<std::string>{"keep.tmp"}));

    // A name taken from metadata is deleted only if it looks like a partial of this destination.
    // Neither a path through the parent folder nor a bare name without the a.bin prefix may cost
    // keep.tmp.
    write_file(state.metadata_path(),
               R"({"schema":1,"identity":"x","partial_file":"../keep.tmp"})");
    state.prepare();
    write_file(state.metadata_path(), R"({"schema":1,"identity":"x","partial_file":"keep.tmp"})");
    state.prepare();
    EXPECT_EQ(list_names(dir), (std::vector<std::string>{"keep.tmp"}));

    // This task's own metadata is kept, with what else it held.
    state.record_validators("\"e\"", std::nullopt);
    state.prepare();
    EXPECT_EQ(state.read_metadata()->at("etag"), "\"e\"");
    EXPECT_EQ(state.read_metadata()->at("partial_file"), state.partial_path().filename().string());

    // Valid JSON that is not an object, an object with another schema number, and text that does
    // not parse: each reads as no metadata, and the file is deleted so it is not met again.
    for (const char* bad : {"[1]", "{\"schema\":2}", "not json"}) {
        write_file(state.metadata_path(), bad);
        EXPECT_FALSE(state.read_metadata()) << bad;
        EXPECT_FALSE(fs::exists(state.metadata_path())) << bad;
    }
}

// The digests are fixed on purpose. They tie partials on disk to their tasks, so a change in how
// the JSON is built would make existing partials look like those of other tasks, and they would be
// cleared instead of resumed.
TEST(PartialIdentity, HashesTheCompactSortedAsciiJsonOfTheTask) {
    DownloadTask plain("http://x/a", "/tmp/a.bin");
    EXPECT_EQ(detail::partial_identity(plain),
              "4a1ac8d679aed642a90f1028066476959199aeffdc7233b64773cf7b10d53afd");
    // Adds what the plain task lacks: a non-ASCII letter in the URL as two UTF-8 bytes, a size, a
    // digest and form fields given out of order.
    DownloadTask full_task("http://x/\xc3\xbc", "/tmp/a.bin", 10, "AB", "SHA1", std::nullopt,
                           std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(detail::partial_identity(full_task),
              "cf4fdcad266cae630723dc70f168fe1384a66a835c43abce3eb83ca565719531");
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

TEST(DownloaderTls, DownloadsOverHttpsTrustingOnlyTheGivenCa) {
    testing::TempHome home;
    auto certs = testing::make_test_certificates(home.root() / "certs");
    testing::TestHttpServer server(certs);
    server.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(BODY, "application/octet-stream");
    });
    server.start();
    const auto destination = home.root() / "out" / "a.bin";
    std::vector<DownloadTask> tasks{DownloadTask(
        server.url("/f"), destination, 10, digest_hex(DigestAlgorithm::sha256, BODY), "sha256")};
    // A client with default options does not know the test authority, so the handshake fails and
    // nothing is written. One attempt is enough, as a repeat would fail the same way.
    AsyncDownloader untrusting(std::make_shared<net::HttpClient>(), download_storage_check(), 1,
                               262144, 1);
    EXPECT_EQ(untrusting.download_files(tasks).failed, 1);
    EXPECT_FALSE(fs::exists(destination));

    net::ClientOptions options;
    // The only difference between the two clients, so the success below is due to this authority.
    // The same task is run again, which also shows that its earlier error does not stand in the
    // way.
    options.ca_file = certs.ca_file;
    AsyncDownloader trusting(std::make_shared<net::HttpClient>(options), download_storage_check(),
                             1, 262144, 1);
    EXPECT_EQ(trusting.download_files(tasks).success, 1) << tasks[0].error.value_or("");
    EXPECT_EQ(read_text(destination), BODY);
}

}  // namespace
}  // namespace zv
