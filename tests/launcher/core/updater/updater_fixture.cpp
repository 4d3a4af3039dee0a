/*
 * Builds a throwaway launcher installation in a temporary folder, and on request a local HTTPS
 * release feed for it. Paths all hang below `root`, so host_for, download and write_marker agree
 * on where things are and the destructor can remove everything at once. The feed starts on first
 * use through serve_feed or aim, and its handler reads `_state` on each request, so a test can
 * change the answer while the server runs.
 */
#include "tests/launcher/core/updater/updater_fixture.h"

#include <httplib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "launcher/core/updater/pending_update.h"
#include "launcher/product.h"

namespace zv::testing {

namespace fs = std::filesystem;

UpdaterFixture::UpdaterFixture(const std::string& platform) {
    // Must come first: host_for and the files below all build their paths from `root`.
    root = make_temp_dir("zv-updater");
    host = host_for(platform);
    write_file(host.executable, "old launcher build");
    fs::permissions(host.executable, fs::perms::owner_all);
    // Scripts for all three systems are written whatever the platform, so a test can ask
    // packaged_script for another one.
    write_file(host.assets_dir / "updater" / "linux_update.sh", "#!/bin/sh\nexit 0\n");
    write_file(host.assets_dir / "updater" / "macos_update.sh", "#!/bin/sh\nexit 0\n");
    write_file(host.assets_dir / "updater" / "windows_update.bat", "@echo off\r\n");
}

UpdaterFixture::~UpdaterFixture() {
    // The server goes first, because its handlers use this object and its certificates lie below
    // `root`. The error code overload then keeps a failed removal from throwing out of the
    // destructor.
    _feed.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
}

UpdateHost UpdaterFixture::host_for(const std::string& platform) const {
    UpdateHost result;
    result.platform = platform;
    // On macOS the executable sits inside a bundle, which is what lets expected_update_target find
    // the enclosing .app folder.
    result.executable = platform == "macos" ? root / "Applications" / "ZaruvAvivediz.app" /
                                                  "Contents" / "MacOS" / "ZaruvAvivediz"
                                            : root / "install" / "zaruvavivediz";
    result.packaged = true;
    result.assets_dir = root / "install" / "assets";
    result.staging_dir = root / "cache" / "pending-update";
    result.home = root / "home";
    result.pid = static_cast<long>(::getpid());
    return result;
}

fs::path UpdaterFixture::packaged_script(const std::string& platform) const {
    return host.assets_dir / "updater" / packaged_update_script_name(platform);
}

fs::path UpdaterFixture::download(const std::string& content) const {
    return write_file(root / "downloads" / "ZaruvAvivediz-4.4.0.AppImage", content);
}

fs::path UpdaterFixture::write_marker() const {
    // value() throws if no target is known for the host, so a wrong setup stops the test here.
    fs::path target = expected_update_target(host, host.platform).value();
    if (host.platform == "macos") fs::create_directories(target);
    return write_pending_update_marker(host, host.platform, packaged_script(host.platform),
                                       download(), target, "4.4.0");
}

void UpdaterFixture::start_feed() {
    // Makes repeated calls harmless: the certificates and the routes are set up once per fixture.
    if (_feed) return;
    _certs = std::make_unique<TestCertificates>(make_test_certificates(root / "tls"));
    _feed = std::make_unique<TestHttpServer>(*_certs);
    const std::string file = "new launcher build";
    // The downloaded text is captured by value, since the handler runs long after this function's
    // local has gone.
    _feed->server().Get("/repos/owner/repo/releases", [this, file](const httplib::Request&,
                                                                   httplib::Response& res) {
        ++_feed_requests;
        // The running version is always listed: a feed with nothing newer is not empty.
        nlohmann::json releases =
            nlohmann::json::array({{{"tag_name", "v" + std::string(LAUNCHER_VERSION)},
                                    {"body", "The version you run"},
                                    {"prerelease", false},
                                    {"assets", nlohmann::json::array()}}});
        // Decided per request. Without an offer the list still holds the running version, with no
        // assets.
        if (_state->load() == static_cast<int>(Feed::offering)) {
            nlohmann::json assets = nlohmann::json::array();
            for (const char* name : {"ZaruvAvivediz", "ZaruvAvivediz-x86_64.AppImage"}) {
                assets.push_back(
                    {{"name", name},
                     {"browser_download_url", _feed->url(std::string("/dl/") + name)},
                     {"digest", "sha256:" + digest_hex(DigestAlgorithm::sha256, file)}});
            }
            nlohmann::json offer = {{"tag_name", std::string("v") + OFFERED_VERSION},
                                    {"body", OFFERED_NOTES},
                                    {"prerelease", false},
                                    {"assets", assets}};
            // The offer goes to the front, so the newest release is listed first.
            releases.insert(releases.begin(), offer);
        }
        // No kept connection: once the feed is down, nothing answers.
        res.set_header("Connection", "close");
        res.set_content(releases.dump(), "application/json");
    });
    _feed->server().Get("/dl/.*", [file](const httplib::Request&, httplib::Response& res) {
        res.set_content(file, "application/octet-stream");
    });
    // Started only after both routes are registered, so no request can arrive before they exist.
    _feed->start();
}

void UpdaterFixture::serve_feed(Feed feed) {
    // Taking the feed down does not start a server first; if none has run, only the state is
    // stored.
    if (feed == Feed::down) {
        if (_feed) _feed->stop();
        _state->store(static_cast<int>(feed));
        return;
    }
    start_feed();
    _state->store(static_cast<int>(feed));
}

void UpdaterFixture::aim(net::Endpoints& endpoints) {
    // The address and the certificate file read below exist only once the feed has been started.
    start_feed();
    endpoints.release_api = _feed->url();
    endpoints.release_owner = "owner";
    endpoints.release_repo = "repo";
    endpoints.ca_file = _certs->ca_file;
}

}  // namespace zv::testing
