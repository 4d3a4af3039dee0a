/*
 * Runs a single verified download step by step against a local server, with a partial file on disk
 * and a list that collects the notes. One test resumes from a partial whose validator was
 * recorded; the other has no validator, restarts from zero and then fails on the digest. Each
 * first builds a PartialState and writes bytes to the path that prepare() returns, and only then
 * lets the transfer run.
 */
#include "net/verified_download.h"

#include <httplib.h>

#include <mutex>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

namespace fs = std::filesystem;

// The expected size of 10, the resume offset of 4 and the range 4-9 in this file all depend on
// this length.
const std::string BODY = "0123456789";

// The engine on its own, with a partial state and a note sink: what the launcher's downloader
// builds on, without its retry rules.
class VerifiedDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/f", [this](const httplib::Request& req, httplib::Response& res) {
            testing::answer_verbatim(req);
            {
                std::lock_guard lock(mutex);
                ranges.push_back(req.get_header_value("Range"));
            }
            res.set_header("ETag", "\"v1\"");
            // Any Range gets the same answer, bytes 4 to 9, so a test that resumes must have
            // exactly four bytes on disk.
            if (req.has_header("Range")) {
                res.status = 206;
                res.set_header("Content-Range", "bytes 4-9/10");
                res.set_content(BODY.substr(4), "application/octet-stream");
            } else {
                res.set_content(BODY, "application/octet-stream");
            }
        });
        server.start();
        file.url = server.url("/f");
        file.destination = home.root() / "out" / "a.bin";
        file.expected_size = 10;
        file.digest_algorithm = DigestAlgorithm::sha256;
        file.expected_digest = digest_hex(DigestAlgorithm::sha256, BODY);
        fs::create_directories(file.destination.parent_path());
    }

    DownloadNotes sink() {
        return [this](DownloadNote level, const std::string& text) {
            std::lock_guard lock(mutex);
            // Warnings are marked "W " and notes of any other level "D ", so one comparison covers
            // level, text and order.
            notes.push_back((level == DownloadNote::warning ? "W " : "D ") + text);
        };
    }

    testing::TempHome home;
    testing::TestHttpServer server;
    HttpClient client;
    FileDownload file;
    std::mutex mutex;
    std::vector<std::string> ranges;
    std::vector<std::string> notes;
};

TEST_F(VerifiedDownloadTest, ResumesAGuardedPartialAndHashesTheBytesAlreadyOnDisk) {
    PartialState partial(file.destination, "id", sink());
    testing::write_file(partial.prepare(), BODY.substr(0, 4));
    // This is the same tag the server sends, and it is what allows the partial to be resumed; the
    // next test leaves this call out.
    partial.record_validators("\"v1\"", std::nullopt);

    DownloadResult result = VerifiedDownload(client, file, &partial, sink()).run();
    EXPECT_EQ(result.size, 10);
    // Only six bytes travel, yet the digest covers all ten, so the four on disk must have been
    // hashed as well.
    EXPECT_EQ(result.digest, file.expected_digest);
    EXPECT_EQ(testing::read_text(file.destination), BODY);
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=4-"});
    EXPECT_FALSE(fs::exists(partial.partial_path()));
    EXPECT_EQ(notes, std::vector<std::string>{"D Downloaded: a.bin"});
}

TEST_F(VerifiedDownloadTest, UnguardedPartialRestartsWithAWarningAndABadDigestMovesNothing) {
    PartialState partial(file.destination, "id", sink());
    testing::write_file(partial.prepare(), BODY.substr(0, 4));  // no validator recorded
    file.expected_digest = std::string(64, '0');
    VerifiedDownload transfer(client, file, &partial, sink());
    // Receiving and verifying are called separately here, so the test can look at the request and
    // the size before the digest is judged.
    ReceivedFile received = transfer.receive();
    // An empty entry means the request had no Range header: the four bytes on disk were not built
    // upon.
    EXPECT_EQ(ranges, std::vector<std::string>{""});
    EXPECT_EQ(received.size, 10);
    try {
        transfer.verify_and_move(received);
        ADD_FAILURE() << "no error";
    } catch (const MismatchError& e) {
        EXPECT_FALSE(e.is_size());
        EXPECT_EQ(e.expected(), std::string(64, '0'));
        EXPECT_EQ(e.actual(), digest_hex(DigestAlgorithm::sha256, BODY));
        EXPECT_EQ(std::string(e.what()), "SHA256 mismatch for a.bin: expected " +
                                             std::string(64, '0') + ", got " + e.actual());
    }
    EXPECT_FALSE(fs::exists(file.destination));
    // The partial is removed along with the failure, so the rejected bytes cannot be resumed
    // later.
    EXPECT_FALSE(fs::exists(partial.partial_path()));
    EXPECT_EQ(notes,
              std::vector<std::string>{
                  "W Partial download for a.bin has no safe validator; restarting from zero"});
}

}  // namespace
}  // namespace zv::net
