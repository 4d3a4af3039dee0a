#include "tests/launcher/core/updater/updater_fixture.h"

#include <unistd.h>

#include "launcher/core/updater/pending_update.h"

namespace zv::testing {

namespace fs = std::filesystem;

UpdaterFixture::UpdaterFixture(const std::string& platform) {
    root = make_temp_dir("zv-updater");
    host = host_for(platform);
    write_file(host.executable, "old launcher build");
    fs::permissions(host.executable, fs::perms::owner_all);
    write_file(host.assets_dir / "updater" / "linux_update.sh", "#!/bin/sh\nexit 0\n");
    write_file(host.assets_dir / "updater" / "macos_update.sh", "#!/bin/sh\nexit 0\n");
    write_file(host.assets_dir / "updater" / "windows_update.bat", "@echo off\r\n");
}

UpdaterFixture::~UpdaterFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

UpdateHost UpdaterFixture::host_for(const std::string& platform) const {
    UpdateHost result;
    result.platform = platform;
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
    fs::path target = expected_update_target(host, host.platform).value();
    if (host.platform == "macos") fs::create_directories(target);
    return write_pending_update_marker(host, host.platform, packaged_script(host.platform),
                                       download(), target, "4.4.0");
}

}  // namespace zv::testing
