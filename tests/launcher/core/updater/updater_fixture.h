#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/core/updater/update_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A packaged installation in a temporary home: the program file, an assets folder with the
// three update scripts and the private staging folder, described by an UpdateHost.
struct UpdaterFixture {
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

    LogCapture log;
    std::filesystem::path root;
    UpdateHost host;
};

}  // namespace zv::testing
