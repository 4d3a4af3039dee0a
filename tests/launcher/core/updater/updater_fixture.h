#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/updater/update_host.h"
#include "net/endpoints.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A packaged installation in a temporary home: the program file, an assets folder with the
// three update scripts and the private staging folder, described by an UpdateHost; and the
// release feed of the launcher's repository over TLS on 127.0.0.1, started on first use.
struct UpdaterFixture {
    // up: the feed lists only the running version; offering: also a newer release with a
    // verifiable file for Linux; down: nothing answers any more.
    enum class Feed { up, offering, down };
    static constexpr const char* OFFERED_VERSION = "4.4.0";
    static constexpr const char* OFFERED_NOTES = "Faster starts and a calmer window";

    explicit UpdaterFixture(const std::string& platform = "linux");
    ~UpdaterFixture();
    UpdaterFixture(const UpdaterFixture&) = delete;
    UpdaterFixture& operator=(const UpdaterFixture&) = delete;

    // The host for another platform, same folders.
    UpdateHost host_for(const std::string& platform) const;
    std::filesystem::path packaged_script(const std::string& platform) const;
    // A downloaded release file in the home.
    std::filesystem::path download(const std::string& content = "new launcher build") const;
    // Stages `download()` and writes the marker for this host.
    std::filesystem::path write_marker() const;

    // Sets what the feed answers (starting it when needed); down stops it for good.
    void serve_feed(Feed feed);
    // Aims the release check of `endpoints` at the feed (its address and the test CA).
    void aim(net::Endpoints& endpoints);
    // How many times the feed was read.
    int feed_requests() const { return _feed_requests.load(); }

    LogCapture log;
    std::filesystem::path root;
    UpdateHost host;

private:
    void start_feed();

    std::unique_ptr<TestCertificates> _certs;
    std::unique_ptr<TestHttpServer> _feed;
    std::shared_ptr<std::atomic<int>> _state = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> _feed_requests{0};
};

}  // namespace zv::testing
