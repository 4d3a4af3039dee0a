#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// What the updater reads of the running installation, taken once from the platform seam so
// every system's rules can be exercised anywhere.
struct UpdateHost {
    // "windows", "linux", "macos" or "unknown".
    std::string platform;
    // The AppImage the launcher runs as ("APPIMAGE", links resolved); absent otherwise.
    std::optional<std::filesystem::path> appimage;
    std::filesystem::path executable;
    bool packaged = false;
    // The assets folder holding "updater/" with the three update scripts.
    std::filesystem::path assets_dir;
    // The private "pending-update" folder of the per-user cache directory.
    std::filesystem::path staging_dir;
    std::filesystem::path home;
    long pid = 0;

    // The running process as the current platform describes it.
    static UpdateHost detect();
};

// "windows", "linux" or "macos" for the spellings the markers use ("darwin", "osx", "macosx"
// are macOS), after trimming and lower-casing; any other text lower-cased as it is.
std::string normalize_update_platform(std::string_view platform);

// The assets folder in force: in a development run a folder named by the assets override
// variable wins over the tree's own, in a packaged build the one beside the program.
std::filesystem::path updater_assets_dir();

}  // namespace zv
