#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zv::gamelib {

// The progress callbacks of every install ("setStatus", "setProgress", "setMax"); an empty
// function is skipped. They run on the installing thread.
struct CallbackSet {
    std::function<void(const std::string& text)> set_status;
    std::function<void(std::int64_t value, std::optional<std::int64_t> maximum)> set_progress;
    std::function<void(std::int64_t value)> set_max;

    void status(const std::string& text) const {
        if (set_status) set_status(text);
    }
    void progress(std::int64_t value, std::optional<std::int64_t> maximum = std::nullopt) const {
        if (set_progress) set_progress(value, maximum);
    }
    void max(std::int64_t value) const {
        if (set_max) set_max(value);
    }
};

// The English status phrases the library reports; callers translate them by these words.
inline constexpr const char* STATUS_INSTALLATION_COMPLETE = "Installation complete";
inline constexpr const char* STATUS_DOWNLOAD_ASSETS = "Download Assets";
inline constexpr const char* STATUS_DOWNLOAD = "Download";
inline constexpr const char* STATUS_INSTALLING = "Installing";  // followed by a blank and a name
inline constexpr const char* STATUS_INSTALL = "Install";
inline constexpr const char* STATUS_RUNNING = "Running";  // followed by a blank and a step

// The steps of an install through a loader's installer archive, which name the loader (one
// word, "Forge") and, for a processor, its coordinate.
inline constexpr const char* STATUS_INSTALLER_WORD = "installer";
inline constexpr const char* STATUS_LIBRARIES_WORD = "libraries";
inline constexpr const char* STATUS_PROCESSOR_WORD = "processor";
inline std::string installer_download_status(const std::string& loader) {
    return std::string(STATUS_DOWNLOAD) + " " + loader + " " + STATUS_INSTALLER_WORD;
}
inline std::string installer_libraries_status(const std::string& loader) {
    return std::string(STATUS_INSTALL) + " " + loader + " " + STATUS_LIBRARIES_WORD;
}
inline std::string processor_status(const std::string& loader, const std::string& processor) {
    return std::string(STATUS_RUNNING) + " " + loader + " " + STATUS_PROCESSOR_WORD + " " +
           processor;
}

}  // namespace zv::gamelib
