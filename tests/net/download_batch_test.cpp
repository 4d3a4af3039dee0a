/*
 * Checks the worker pool and the batch download built for many small jobs. The first test counts
 * how many jobs overlap and where their results are reported. The second runs 30 downloads against
 * a local HTTP server whose answers depend on the file number, then compares the results, the
 * files on disk and the requests counted per path. The server and the expectations build a body by
 * the same formula, so the two must change together.
 */
#include "net/download_batch.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/parallel.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

TEST(RunParallel, ReportsEachJobOnTheCallingThreadAndKeepsGoingAfterAFailure) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::vector<int> seen(40, 0);
    int failures = 0;
    run_parallel(
        40, 4,
        [&](std::size_t i) {
            int now = ++running;
            int old = peak.load();
            // Raises the peak without a lock: a failed exchange loads the current peak into old,
            // and the loop ends once that is no smaller than now. With now 3 and old 2, a thread
            // that stored 4 first ends it.
            while (now > old && !peak.compare_exchange_weak(old, now)) {
            }
            // Keeps the job open long enough for others to overlap it; the lower bound on the peak
            // depends on this.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            if (i == 7) throw std::runtime_error("seven");
        },
        [&](std::size_t i, std::exception_ptr error) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // Needs no lock, since the reports arrive on the calling thread.
            ++seen[i];
            if (error) ++failures;
        });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 40);
    EXPECT_EQ(failures, 1);
    EXPECT_LE(peak.load(), 4);
    EXPECT_GE(peak.load(), 2);

    // An exception from a job is handed to the report, but one thrown by the report itself leaves
    // run_parallel.
    EXPECT_THROW(run_parallel(
                     10, 2, [](std::size_t) {},
                     [](std::size_t, std::exception_ptr) { throw std::logic_error("stop"); }),
                 std::logic_error);
}

TEST(DownloadBatch, FetchesInParallelRetriesSkipsValidFilesAndReportsFailures) {
    testing::TempHome home;
    testing::TestHttpServer server;
    std::mutex mutex;
    std::map<std::string, int> hits;
    server.server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        int count;
        {
            std::lock_guard lock(mutex);
            // Counted before the answer is chosen, so refused requests count too.
            count = ++hits[req.path];
        }
        if (n == 3 && count == 1) {
            res.status = 503;  // a passing failure: the retry gets the file
            return;
        }
        if (n == 5) {
            res.status = 404;
            return;
        }
        res.set_content(std::string(static_cast<std::size_t>(100 + n), char('a' + n % 26)),
                        "application/octet-stream");
    });
    server.start();
    HttpClient client;

    std::vector<FileDownload> files;
    for (int n = 0; n < 30; ++n) {
        FileDownload f;
        f.url = server.url(fmt::format("/f/{}", n));
        f.destination = home.root() / "out" / fmt::format("{}.bin", n);
        std::string body(static_cast<std::size_t>(100 + n), char('a' + n % 26));
        f.expected_size = static_cast<std::int64_t>(body.size());
        f.digest_algorithm = DigestAlgorithm::sha1;
        f.expected_digest = digest_hex(DigestAlgorithm::sha1, body);
        // Size and body are right here, so the digest alone makes this file fail.
        if (n == 9) f.expected_digest = std::string(40, 'f');  // always corrupt
        files.push_back(f);
    }
    // File 1 expects 100 + 1 bytes of 'a' + 1, which is exactly this content; file 2 gets five
    // bytes where 102 are expected and must be fetched again.
    testing::write_file(files[1].destination, std::string(101, 'b'));  // already valid
    testing::write_file(files[2].destination, "stale");

    BatchOptions options;
    options.workers = 6;
    options.retry_delay = std::chrono::milliseconds(1);
    std::size_t last_done = 0;
    options.progress = [&](std::size_t done, std::size_t total, std::size_t) {
        // Progress must rise by one for every file, the skipped and the failed included, or it
        // would not reach 30.
        EXPECT_EQ(done, last_done + 1);
        EXPECT_EQ(total, 30u);
        last_done = done;
    };
    auto items = download_batch(client, files, options);
    EXPECT_EQ(last_done, 30u);
    for (int n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        bool should_fail = n == 5 || n == 9;
        EXPECT_EQ(items[n].ok, !should_fail) << items[n].error;
        EXPECT_EQ(items[n].skipped, n == 1);
        if (!should_fail)
            EXPECT_TRUE(matches_expectations(files[n], files[n].destination));
        else
            EXPECT_FALSE(std::filesystem::exists(files[n].destination));
    }
    EXPECT_EQ(hits["/f/1"], 0);
    EXPECT_EQ(hits["/f/3"], 2);
    // Three requests in all: a 404 is tried as often as the body with the wrong digest.
    EXPECT_EQ(hits["/f/5"], 3);
    EXPECT_EQ(hits["/f/9"], 3);
    EXPECT_NE(items[9].error.find("SHA1 mismatch"), std::string::npos);
    // Files 5 and 9 both failed; the 404 of file 5 comes first in the list, so its error type is
    // the one raised.
    EXPECT_THROW(raise_first_failure(items), HttpStatusError);
}

}  // namespace
}  // namespace zv::net
