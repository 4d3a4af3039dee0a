/*
 * Runs the updater against a local TLS server that plays both the release feed and the download
 * host. The fixture's flags script the server: they can cut a body, ignore ranges or swap the
 * file, while the handlers record the headers they receive. A test fills the feed, asks for a
 * record, downloads it and may then stage it and hand over to the update script. Starting the
 * script and stopping the launcher are replaced by recorders in these fixture tests. The last test
 * runs the shipped Linux script against a real child process.
 */
#include "launcher/core/updater/auto_updater.h"

#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/process.h"
#include "net/download_partial.h"
#include "tests/launcher/core/updater/updater_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Larger than one chunk, so a cut lands inside the body.
std::string release_body() {
    // Every line carries its own number, so a download joined at a wrong offset does not give the
    // same text. The loop stops at 600024 bytes.
    std::string body;
    for (int i = 0; body.size() < 600000; ++i)
        body += fmt::format("line {} of the new launcher\n", i);
    return body;
}

// A TLS release service on 127.0.0.1: the feed and one release file, with scripted answers.
class AutoUpdaterTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the certificates need the fixture's root,
    // and the server needs the certificates.
    AutoUpdaterTest()
        : certs(testing::make_test_certificates(fx.root / "tls")),
          server(certs),
          body(release_body()) {
        server.server().Get("/repos/owner/repo/releases",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                // Handlers run on the server's threads, so the feed fields and the
                                // recorded requests are kept under the mutex.
                                std::lock_guard lock(mutex);
                                feed_requests.push_back(req);
                                res.status = feed_status;
                                res.set_content(feed_text, "application/json");
                            });
        server.server().Get("/dl/ZaruvAvivediz-x86_64.AppImage",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                testing::answer_verbatim(req);
                                serve_file(req, res);
                            });
        // No length and no range: the total is unknown.
        server.server().Get("/dl/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                                 // The whole body goes out on the first call, and
                                                 // done() then closes the chunked stream.
                                                 if (offset == 0)
                                                     sink.write(body.data(), body.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        // The routes are all registered before the server starts to listen.
        server.start();
    }

    // Answers with the whole file, with the rest of it from a requested offset, with 416 when
    // nothing is left to send, or with a body that breaks off. The request's headers are recorded
    // first, so a test can see how the updater asked.
    void serve_file(const httplib::Request& req, httplib::Response& res) {
        std::string range;
        std::string if_range;
        bool cut = false;
        {
            std::lock_guard lock(mutex);
            range = req.get_header_value("Range");
            if_range = req.get_header_value("If-Range");
            ranges.push_back(range);
            if_ranges.push_back(if_range);
            user_agents.push_back(req.get_header_value("User-Agent"));
            cut = cut_next;
            // Cleared in the same lock that reads it, so one setting cuts exactly one request and
            // the retry gets through.
            cut_next = false;
        }
        const std::string& served = tampered ? tampered_body : body;
        // Each release file has its own validator; a range for another one gets the whole file.
        const std::string etag = tampered ? "\"tampered\"" : "\"release-440\"";
        res.set_header("ETag", etag);
        std::size_t offset = 0;
        // A range counts only when If-Range names the current validator. Otherwise the offset
        // stays 0 and the whole file is sent with status 200.
        if (!range.empty() && honour_range && if_range == etag) {
            // Six characters skip "bytes=", and the number ends at the dash, so "bytes=200008-"
            // gives 200008.
            offset = std::stoul(range.substr(6));
            // An offset equal to the size already has no byte left, which is what a complete
            // partial file asks for.
            if (offset >= served.size()) {
                res.status = 416;
                res.set_header("Content-Range", fmt::format("bytes */{}", served.size()));
                return;
            }
            res.status = 206;
            // The last position is inclusive: resuming at 200008 of 600024 bytes gives "bytes
            // 200008-600023/600024".
            res.set_header("Content-Range",
                           fmt::format("bytes {}-{}/{}", offset, served.size() - 1, served.size()));
        }
        const std::string part = served.substr(offset);
        if (cut) {
            // The full length is announced but only a third is sent, so the client can tell that
            // the body is incomplete.
            res.set_content_provider(part.size(), "application/octet-stream",
                                     [part](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(part.data(), part.size() / 3);
                                         return false;  // the connection drops mid-body
                                     });
            return;
        }
        res.set_content(part, "application/octet-stream");
    }

    // One release with one asset. The digest is a parameter so that a test can offer the right one
    // or an empty one.
    json feed(const std::string& digest) const {
        return json::array(
            {{{"tag_name", "v4.4.0"},
              {"body", "Faster starts"},
              {"prerelease", false},
              {"assets", json::array({{{"name", "ZaruvAvivediz-x86_64.AppImage"},
                                       {"browser_download_url",
                                        server.url("/dl/ZaruvAvivediz-x86_64.AppImage")},
                                       {"digest", digest}}})}}});
    }

    // Builds an updater that looks for releases on the local server and accepts its test
    // certificate. The callbacks write to the fixture, so the updater must not outlive it.
    AutoUpdater updater(UpdateHost host) {
        AutoUpdaterOptions options;
        options.endpoints.release_api = server.url();
        options.endpoints.release_owner = "owner";
        options.endpoints.release_repo = "repo";
        options.endpoints.ca_file = certs.ca_file;
        options.host = std::move(host);
        // The script is not run here; its arguments are kept for the test to inspect.
        options.start_script = [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
        };
        options.stop = [this] { ++stops; };
        return AutoUpdater(std::move(options));
    }

    // A copy of the fixture's host that runs from an AppImage. Each call writes the "old build"
    // file anew.
    UpdateHost appimage_host() {
        UpdateHost host = fx.host;
        host.appimage =
            testing::write_file(fx.root / "apps" / "ZaruvAvivediz.AppImage", "old build");
        return host;
    }

    // The digest in the feed's form, with the algorithm in front. It is taken from the genuine
    // body even while the tampered one is served.
    std::string sha256() const { return "sha256:" + digest_hex(DigestAlgorithm::sha256, body); }

    testing::UpdaterFixture fx;
    testing::TestCertificates certs;
    testing::TestHttpServer server;
    std::string body;
    std::string tampered_body = "a different program";
    std::mutex mutex;
    std::vector<httplib::Request> feed_requests;
    std::vector<std::string> ranges;
    std::vector<std::string> if_ranges;
    std::vector<std::string> user_agents;
    int feed_status = 200;
    std::string feed_text = "[]";
    // Applies to the next file request only; serve_file resets it.
    bool cut_next = false;
    bool honour_range = true;
    // Switches both the bytes and the ETag, as a replaced file on a server would.
    bool tampered = false;
    std::vector<std::vector<std::string>> started;
    int stops = 0;
};

TEST_F(AutoUpdaterTest, FindsDownloadsAfterACutResumesVerifiesStagesAndHandsOver) {
    feed_text = feed(sha256()).dump();
    AutoUpdater up = updater(appimage_host());
    auto record = up.check_for_updates();
    ASSERT_TRUE(record);
    // The tag in the feed is "v4.4.0"; the record carries the version without the leading letter.
    EXPECT_EQ(record->version, "4.4.0");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(feed_requests.size(), 1u);
        const auto& req = feed_requests[0];
        EXPECT_EQ(req.get_param_value("per_page"), "100");
        EXPECT_EQ(req.get_header_value("Accept"), "application/vnd.github+json");
        EXPECT_EQ(req.get_header_value("X-GitHub-Api-Version"), "2022-11-28");
        EXPECT_EQ(req.get_header_value("User-Agent"), "ZaruvAvivediz/4.3.0");
    }

    // The first address is cut mid-body; the second resumes the partial file.
    record->download_urls = {record->download_url, record->download_url};
    // Must be set after the feed check and before the download, whose first request uses it up.
    cut_next = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto file = up.download_update(*record, [&](std::int64_t held, std::int64_t total) {
        progress.emplace_back(held, total);
    });
    ASSERT_TRUE(file) << fx.log.text();
    EXPECT_EQ(file->filename(), "ZaruvAvivediz-x86_64-4.4.0.AppImage");
    EXPECT_EQ(testing::read_text(*file), body);
    // The partial file must be gone once the finished file is in place.
    EXPECT_FALSE(fs::exists(up.partial_file(*record)));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    // The cut left a third of the body on disk, 200008 bytes, and the second request asks for
    // everything after it.
    EXPECT_EQ(ranges[1], fmt::format("bytes={}-", body.size() / 3));
    EXPECT_EQ(if_ranges[1], "\"release-440\"");
    EXPECT_EQ(user_agents[1], "ZaruvAvivediz/4.3.0");
    ASSERT_FALSE(progress.empty());
    const auto size = static_cast<std::int64_t>(body.size());
    // The last report has the held bytes equal to the total, counting those kept from the first
    // attempt.
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    EXPECT_NE(fx.log.text().find("Failed to download from "), std::string::npos);

    // Staging returns the marker that execute_update needs, so the two calls have to come in this
    // order.
    auto marker = up.prepare_update(*file, record->version);
    ASSERT_TRUE(marker) << fx.log.text();
    EXPECT_TRUE(up.execute_update(*marker));
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(started.size(), 1u);
    // The third argument is the AppImage to replace. It is compared in canonical form, since the
    // temporary root may lie behind a symbolic link.
    EXPECT_EQ(started[0][2], fs::canonical(fx.root / "apps" / "ZaruvAvivediz.AppImage").string());
}

TEST_F(AutoUpdaterTest, PartialEdgeCasesOfTheStream) {
    feed_text = feed(sha256()).dump();
    AutoUpdater up = updater(appimage_host());
    auto record = up.check_for_updates();
    ASSERT_TRUE(record);
    const auto held = fmt::format("bytes={}-", body.size() / 3);
    // The offset here is the full size, one past the last byte, which serve_file answers with 416.
    const std::string whole = fmt::format("bytes={}-", body.size());
    struct Case {
        const char* name;
        bool complete_partial;
        bool honour;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        // A server ignoring the range sends everything again from the first byte.
        {"range ignored", false, false, {"", held}},
        // A whole file left as partial: the server's 416 starts it over once.
        {"complete partial", true, true, {whole, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is compared as a whole below, so requests from the previous case must not
        // remain in it.
        ranges.clear();
        honour_range = c.honour;
        if (c.complete_partial) {
            // The partial of this release with its validator, as a failed final move leaves it.
            const fs::path partial = up.partial_file(*record);
            testing::write_file(partial, body);
            // The partial's name is the final name, ".part.", a key and a four-character ending.
            // Cutting off both ends leaves the key that PartialState needs.
            const std::string name = partial.filename().string();
            const std::string prefix = up.final_file(*record).filename().string() + ".part.";
            net::PartialState(up.final_file(*record),
                              name.substr(prefix.size(), name.size() - prefix.size() - 4))
                .record_validators("\"release-440\"", std::nullopt);
        } else {
            // Two addresses give the cut download a second attempt within the same call.
            record->download_urls = {record->download_url, record->download_url};
            cut_next = true;
        }
        auto file = up.download_update(*record);
        ASSERT_TRUE(file) << fx.log.text();
        EXPECT_EQ(testing::read_text(*file), body);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_FALSE(fs::exists(up.partial_file(*record)));
    }
}

TEST_F(AutoUpdaterTest, APartialOfAnotherReleaseIsNeverCompleted) {
    // A release re-published under the same version: its partial is not this one's start.
    feed_text = feed(sha256()).dump();
    AutoUpdater up = updater(appimage_host());
    auto record = up.check_for_updates();
    ASSERT_TRUE(record);
    UpdateRecord other = *record;
    // Only the hash differs, while version and file name stay the same. That is enough to give
    // this record a partial file of its own.
    other.download_hash = digest_hex(DigestAlgorithm::sha256, "another build");
    cut_next = true;
    EXPECT_FALSE(up.download_update(other));
    // Makes sure there really is something left over that the next download could wrongly
    // continue.
    ASSERT_GT(testing::read_text(up.partial_file(other)).size(), 0u);

    ranges.clear();
    auto file = up.download_update(*record);
    ASSERT_TRUE(file) << fx.log.text();
    EXPECT_EQ(testing::read_text(*file), body);
    // A single request without a range shows that the download began at the first byte.
    EXPECT_EQ(ranges, std::vector<std::string>{""});
    // The successful download also clears away the partial file of the other build.
    EXPECT_FALSE(fs::exists(up.partial_file(other)));
}

TEST_F(AutoUpdaterTest, WithoutLengthOrRangeNoProgressIsReported) {
    feed_text = feed(sha256()).dump();
    AutoUpdater up = updater(appimage_host());
    auto record = up.check_for_updates();
    ASSERT_TRUE(record);
    // The chunked route sends no total, so there is nothing to measure progress against; the file
    // must still arrive whole.
    record->download_urls = {server.url("/dl/chunked")};
    int calls = 0;
    auto file = up.download_update(*record, [&](std::int64_t, std::int64_t) { ++calls; });
    ASSERT_TRUE(file) << fx.log.text();
    EXPECT_EQ(testing::read_text(*file), body);
    EXPECT_EQ(calls, 0);
}

TEST_F(AutoUpdaterTest, TamperedDigestLessAndPlainAddressesAreRefused) {
    feed_text = feed(sha256()).dump();
    AutoUpdater up = updater(appimage_host());
    auto record = up.check_for_updates();
    ASSERT_TRUE(record);

    tampered = true;
    // The served bytes differ from those behind the feed's digest, so the download is complete but
    // fails the hash comparison.
    EXPECT_FALSE(up.download_update(*record));
    // Neither a partial nor a final file may stay behind, or a later attempt could pick up the
    // wrong bytes.
    EXPECT_FALSE(fs::exists(up.partial_file(*record)));
    EXPECT_FALSE(fs::exists(up.final_file(*record)));
    EXPECT_NE(fx.log.text().find("Downloaded update hash mismatch: expected "), std::string::npos);
    tampered = false;

    UpdateRecord no_digest = *record;
    no_digest.download_hash.reset();
    ranges.clear();
    EXPECT_FALSE(up.download_update(no_digest));
    // No request reached the server: the missing digest is noticed before anything is fetched.
    EXPECT_TRUE(ranges.empty());
    EXPECT_NE(fx.log.text().find("release 4.4.0 has no verifiable digest"), std::string::npos);

    UpdateRecord plain = *record;
    plain.download_urls = {"http://127.0.0.1:9/ZaruvAvivediz-x86_64.AppImage"};
    EXPECT_FALSE(up.download_update(plain));
    // The message shows that the address was turned down for its scheme, and not because nothing
    // answered there.
    EXPECT_NE(fx.log.text().find("update downloads must use https"), std::string::npos);

    // A digest-less release is not even offered.
    feed_text = feed("").dump();
    EXPECT_FALSE(up.check_for_updates());
    EXPECT_NE(fx.log.text().find("provides no verifiable digest for its linux launcher asset"),
              std::string::npos);
}

TEST_F(AutoUpdaterTest, AFailedFeedIsAnErrorAndAnEmptyOneIsNoUpdate) {
    AutoUpdater up = updater(appimage_host());
    struct Case {
        int status;
        std::string text;
        std::string line;
        bool failed;
    };
    // The rows are a server error, a body that is not JSON, JSON of the wrong shape, and a valid
    // empty list. Only the last means that there is no update.
    const Case cases[] = {
        {500, "[]", "Failed to check for updates: ", true},
        {200, "not json", "Failed to check for updates: ", true},
        {200, "{\"message\": \"rate limited\"}",
         "GitHub releases endpoint returned unexpected payload", true},
        {200, "[]", "No updates available", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        feed_status = c.status;
        feed_text = c.text;
        if (c.failed) {
            // A failure is thrown, so a caller can tell it from the empty result that means
            // nothing newer.
            EXPECT_THROW(up.check_for_updates(), UpdateCheckError);
        } else {
            EXPECT_FALSE(up.check_for_updates());
        }
        EXPECT_NE(fx.log.text().find(c.line), std::string::npos) << c.line;
    }
    // A feed nobody answers is a failure too, not "you have the latest version".
    server.stop();
    EXPECT_THROW(up.check_for_updates(), UpdateCheckError);
}

// The three answers a user can meet: nothing newer, an offer, and no feed at all.
TEST(UpdaterFixtureFeed, NothingNewerAnOfferAndAFeedThatIsGoneAreToldApart) {
    testing::UpdaterFixture fx;
    AutoUpdaterOptions options;
    // The endpoints must be aimed at the fixture's feed before the options are moved into the
    // updater.
    fx.aim(options.endpoints);
    options.host = fx.host;
    AutoUpdater up(std::move(options));

    fx.serve_feed(testing::UpdaterFixture::Feed::up);
    EXPECT_FALSE(up.check_for_updates());
    fx.serve_feed(testing::UpdaterFixture::Feed::offering);
    auto record = up.check_for_updates();
    ASSERT_TRUE(record) << fx.log.text();
    EXPECT_EQ(record->version, testing::UpdaterFixture::OFFERED_VERSION);
    EXPECT_EQ(record->changelog, testing::UpdaterFixture::OFFERED_NOTES);
    EXPECT_EQ(record->download_file_name, "ZaruvAvivediz");
    fx.serve_feed(testing::UpdaterFixture::Feed::down);
    EXPECT_THROW(up.check_for_updates(), UpdateCheckError);
    // Only the first two checks reached the feed; the third found it gone and is not counted.
    EXPECT_EQ(fx.feed_requests(), 2);
}

TEST_F(AutoUpdaterTest, UnusableStagingDevelopmentRunsAndForeignMarkersOfferNothing) {
    feed_text = feed(sha256()).dump();
    UpdateHost dev = appimage_host();
    // An unpackaged run has no installed build to replace, so staging is refused and no marker is
    // written.
    dev.packaged = false;
    AutoUpdater dev_updater = updater(dev);
    EXPECT_FALSE(dev_updater.prepare_update(fx.download(), "4.4.0"));
    EXPECT_NE(fx.log.text().find("Cannot apply update: running in development mode"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(fx.host.staging_dir / "zaruvavivediz_pending_update.json"));

    AutoUpdater up = updater(appimage_host());
    // The name is that of a real marker but the folder is not the staging folder, so the path
    // alone gets it refused.
    EXPECT_FALSE(up.execute_update(fx.root / "zaruvavivediz_pending_update.json"));
    EXPECT_NE(fx.log.text().find("Refusing unexpected pending update marker: "), std::string::npos);
    // The launcher must keep running when the hand-over is refused.
    EXPECT_EQ(stops, 0);

    UpdateHost blocked = appimage_host();
    // A regular file stands where the staging folder should be, so no marker can be stored there.
    blocked.staging_dir = testing::write_file(fx.root / "not-a-folder", "x");
    AutoUpdater blocked_updater = updater(blocked);
    EXPECT_THROW(blocked_updater.check_for_updates(), UpdateCheckError);
    EXPECT_NE(fx.log.text().find("Pending update storage is unavailable; no update is offered"),
              std::string::npos);

    auto claim = up.claim_download();
    EXPECT_TRUE(claim);
    // While the first claim is held a second one comes back empty; resetting the first frees the
    // download again.
    EXPECT_FALSE(up.claim_download());
    claim.reset();
    EXPECT_TRUE(up.claim_download());
}

// The shipped script itself: it waits for the launcher's process, puts the payload over the
// AppImage, removes the marker and starts the new build.
TEST_F(AutoUpdaterTest, LinuxScriptReplacesTheAppImageOnceTheLauncherEnded) {
    UpdateHost host = appimage_host();
    fs::copy_file(fs::path(ZV_SOURCE_DIR) / "launcher/assets/updater/linux_update.sh",
                  fx.packaged_script("linux"), fs::copy_options::overwrite_existing);
    const fs::path started_file = fx.root / "new-build-started";
    // The payload is itself a shell script that writes a file when run, so that file proves the
    // new build was started.
    const std::string payload = "#!/bin/sh\necho started > '" + started_file.string() + "'\n";
    const fs::path download = testing::write_file(fx.root / "downloads" / "new.AppImage", payload);

    ProcessCommand sleeper;
    sleeper.argv = {"/bin/sleep", "600"};
    sleeper.output = OutputMode::discard;
    ChildProcess launcher = ChildProcess::start(sleeper);
    // A sleeping child stands in for the launcher. Its process id must be in the host before the
    // marker is written from it.
    host.pid = launcher.pid();
    const fs::path marker = write_pending_update_marker(host, "linux", fx.packaged_script("linux"),
                                                        download, *host.appimage, "4.4.0");
    ASSERT_TRUE(resume_pending_update_if_needed(host));

    // While the launcher runs, nothing is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The old content must still be there, as the script has to wait for the process to end.
    EXPECT_EQ(testing::read_text(*host.appimage), "old build");
    launcher.kill(15);
    // An ended child keeps its process id until it is waited for, so without this the script could
    // still see it as running.
    launcher.wait();

    // A hang guard, not a timing check.
    for (int i = 0; i < 600 && (fs::exists(marker) || !fs::exists(started_file)); ++i) {
        // Both signs are needed, the marker gone and the new build's file present. The loop gives
        // up after 600 steps of 50 ms, or 30 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(testing::read_text(*host.appimage), payload);
    // The replaced file must be executable by its owner, or the new build could not be started
    // from it.
    EXPECT_TRUE(testing::file_mode(*host.appimage) & S_IXUSR);
    EXPECT_TRUE(fs::exists(started_file));
    // No temporary copy or backup may be left beside the AppImage.
    EXPECT_EQ(testing::list_names(fx.root / "apps"),
              std::vector<std::string>{"ZaruvAvivediz.AppImage"});
}

}  // namespace
}  // namespace zv
