/*
 * Runs the update download task from the request to the restart question, against a local TLS
 * server whose answer can be held back. Tests start the task on the UI loop, wait for the app to
 * fall idle, then read the recorded alerts and answer them by index. The script start and the
 * launcher stop are replaced by counters, so accepting an update replaces nothing. The mutex and
 * condition variable are shared with the server's handler and let a test act while a download is
 * in flight.
 */
#include "launcher/app_updater.h"

#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "launcher/application/foundation/feedback_service.h"
#include "tests/support/headless_app.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;

// The window's update tasks over a headless loop, a recording alert renderer and a TLS
// release file on 127.0.0.1 that can be held mid-way.
class UpdateTasksTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: the certificates are written below
    // `root` and the server needs the certificates, so these three declarations must keep their
    // order.
    UpdateTasksTest()
        : root(fs::canonical(testing::make_temp_dir("zv-update-tasks"))),
          certs(testing::make_test_certificates(root / "tls")),
          server(certs) {
        server.server().Get("/release", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // Counted and announced before the wait, so a test can see that a request has arrived
            // while its answer is still held. The wait gives up the mutex, which lets release()
            // take it.
            ++requests;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            res.set_content(body, "application/octet-stream");
        });
        server.start();
        app.feedback = std::make_shared<FeedbackService>();
        app.feedback->attach(nullptr, alerts);

        UpdateHost host;
        host.platform = "linux";
        host.executable = testing::write_file(root / "install" / "zaruvavivediz", "old");
        host.packaged = true;
        host.assets_dir = root / "install" / "assets";
        testing::write_file(host.assets_dir / "updater" / "linux_update.sh", "#!/bin/sh\n");
        host.staging_dir = root / "cache" / "pending-update";
        host.home = root;
        host.pid = ::getpid();
        AutoUpdaterOptions options;
        options.endpoints.ca_file = certs.ca_file;
        options.host = host;
        options.start_script = [this](const std::vector<std::string>&) { ++scripts; };
        options.stop = [this] { ++stops; };
        updater = std::make_shared<AutoUpdater>(std::move(options));

        record.version = "4.4.0";
        record.download_url = server.url("/release");
        record.download_urls = {record.download_url};
        // Computed from the very bytes the server sends, so an unchanged record passes
        // verification.
        record.download_hash = digest_hex(DigestAlgorithm::sha256, body);
        record.download_hash_algorithm = "sha256";
        record.download_file_name = "ZaruvAvivediz";
    }
    ~UpdateTasksTest() override {
        // Comes first because a handler still held would leave the download unfinished and the app
        // never idle. The directory goes last, once neither the task nor the server uses it.
        release();
        app.wait_idle();
        server.stop();
        fs::remove_all(root);
    }

    void start_download(UpdateRecord which) {
        app.run_on_ui([&] {
            start_task(app.ui_loop(),
                       [this, which] { return start_update_download(app, updater, which); });
        });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    fs::path marker() const {
        return root / "cache" / "pending-update" / "zaruvavivediz_pending_update.json";
    }

    testing::LogCapture log;
    fs::path root;
    testing::TestCertificates certs;
    testing::TestHttpServer server;
    testing::HeadlessApp app;
    std::shared_ptr<testing::RecordingAlertRenderer> alerts =
        std::make_shared<testing::RecordingAlertRenderer>();
    std::shared_ptr<AutoUpdater> updater;
    UpdateRecord record;
    std::string body = "the new launcher";
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    int requests = 0;
    int scripts = 0;
    int stops = 0;
};

TEST_F(UpdateTasksTest, NoToTheRestartQuestionClearsTheMarkerAndKeepsRunning) {
    start_download(record);
    ASSERT_TRUE(app.wait_idle());
    const std::string question =
        "confirm:" + app.trans("update_ready_title") + "|" + app.trans("update_ready_message");
    ASSERT_EQ(alerts->trace(), std::vector<std::string>{question});
    // The marker is already on disk while the question is open; the answer decides whether it
    // stays.
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_FALSE(app.feedback->is_busy());
    alerts->answer(0, false);
    EXPECT_FALSE(fs::exists(marker()));
    // "No" removes the marker but leaves the payload, so the downloaded file alone does not stand
    // for a pending update.
    EXPECT_TRUE(
        fs::exists(root / "cache" / "pending-update" / "zaruvavivediz_update_payload.AppImage"));
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(scripts, 0);

    // "Yes" hands over and stops the launcher.
    start_download(record);
    ASSERT_TRUE(app.wait_idle());
    // Alerts stay in the recorded list after being answered, so the second download's question has
    // index 1.
    alerts->answer(1, true);
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(stops, 1);
}

TEST_F(UpdateTasksTest, ASecondOfferDuringADownloadIsRefusedAndFailuresWarn) {
    {
        std::lock_guard lock(mutex);
        // Set before the download starts, so that the first request is certain to be caught in the
        // handler.
        hold = true;
    }
    start_download(record);
    {
        std::unique_lock lock(mutex);
        // Proves that the first download is under way before the second is offered; the 30 seconds
        // merely keep a failure from hanging the run.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [this] { return requests == 1; }));
    }
    start_download(record);
    release();
    ASSERT_TRUE(app.wait_idle());
    const auto trace = alerts->trace();
    ASSERT_EQ(trace.size(), 2u);
    // The refusal is recorded first because it comes while the first download is held; the restart
    // question can follow only after release().
    EXPECT_EQ(trace[0], "warning:" + app.trans("installation_already_running"));
    EXPECT_EQ(trace[1].rfind("confirm:", 0), 0u);
    // The second offer was turned down before it reached the server.
    EXPECT_EQ(requests, 1);

    UpdateRecord tampered = record;
    // Has the 64 digits of a SHA-256 in hex, so the record is refused for the digest's value and
    // not for its length.
    tampered.download_hash = std::string(64, '0');
    start_download(tampered);
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(alerts->trace().back(), "warning:" + app.trans("update_download_failed"));
    // The busy state has to end after a failed download too, or later offers would be refused as
    // already running.
    EXPECT_FALSE(app.feedback->is_busy());
}

}  // namespace
}  // namespace zv::ui
