#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/platform/system_service.h"
#include "launcher/storage/settings.h"

namespace zv {

class Config;

inline constexpr std::string_view JAVA_VERSIONS_KEY = settings::LAUNCHER_JAVA_VERSIONS;
inline constexpr std::string_view JAVA_VERSIONS_SCAN_KEY =
    settings::LAUNCHER_JAVA_VERSIONS_LAST_SCAN;
inline constexpr std::chrono::seconds JAVA_VERSIONS_MAX_AGE{86400};

// The application's cached Java list ("java_versions"), kept in the settings. Thread-safe; the
// start-up rescan runs on a detached thread that holds this object and the settings store.
class JavaVersionsCache : public std::enable_shared_from_this<JavaVersionsCache> {
public:
    using Scanner = std::function<std::vector<JavaEntry>()>;
    using Clock = std::function<double()>;  // seconds since the epoch

    JavaVersionsCache(std::shared_ptr<Config> config, Scanner scanner, Clock clock = nullptr);

    // The list as stored: one-member maps, label to path.
    std::vector<JavaEntry> list() const;
    // Reads the stored list and scan time.
    void load();
    // Empty, older than a day, or holding a raw runtime label.
    bool needs_refresh() const;
    // Start-up: load, then rescan on a detached thread when due; true when a rescan started.
    bool start_up_check();
    // The same rescan on the calling thread; a failed scan is logged and changes nothing.
    void refresh_java_versions();
    // Takes a scan made elsewhere: stored with its time in the settings, in the one save that
    // also writes what the caller changed in memory, then listed. Blocking (the save syncs).
    void adopt_scan(std::vector<JavaEntry> found);

private:
    std::shared_ptr<Config> _config;
    Scanner _scanner;
    Clock _clock;
    mutable std::mutex _mutex;
    std::vector<JavaEntry> _list;
    double _last_scan = 0;
};

}  // namespace zv
