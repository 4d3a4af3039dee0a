/*
 * Keeps the list of found Javas in memory behind a mutex and mirrors it, with the time of its
 * scan, in the settings. At start-up the stored list is loaded first, and a rescan goes to a
 * detached thread only when that list is due for one. A scan run here and one handed in both end
 * in adopt_scan, which saves to the settings before it swaps the new list in. Scanning and saving
 * run outside the lock, so readers are not held up by them.
 */
#include "launcher/application/install/java_versions_cache.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/text.h"
#include "base/time_text.h"
#include "launcher/application/launch/java_preferences_service.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"

namespace zv {

namespace {

double now_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace

JavaVersionsCache::JavaVersionsCache(std::shared_ptr<Config> config, Scanner scanner, Clock clock)
    : _config(std::move(config)),
      _scanner(std::move(scanner)),
      _clock(clock ? std::move(clock) : Clock(now_seconds)) {}

std::vector<JavaEntry> JavaVersionsCache::list() const {
    std::lock_guard lock(_mutex);
    return _list;
}

void JavaVersionsCache::load() {
    std::vector<JavaEntry> entries;
    double last_scan = 0;
    if (_config) {
        auto stored = _config->get(std::string(JAVA_VERSIONS_KEY), nlohmann::ordered_json::array());
        if (stored.is_array()) {
            for (const auto& item : stored) {
                if (!item.is_object()) continue;
                for (const auto& [label, path] : item.items()) {
                    // A path that is not a string is kept as its JSON text, so a stored 5 becomes
                    // "5" instead of raising.
                    entries.push_back(
                        {label, path.is_string() ? path.get<std::string>() : path.dump()});
                }
            }
        }
        auto scan = _config->get(std::string(JAVA_VERSIONS_SCAN_KEY), 0);
        if (scan.is_number()) last_scan = scan.get<double>();
    }
    std::lock_guard lock(_mutex);
    _list = std::move(entries);
    _last_scan = last_scan;
}

bool JavaVersionsCache::needs_refresh() const {
    std::lock_guard lock(_mutex);
    if (_list.empty() || JavaPreferencesService::has_raw_launcher_runtime_labels(_list))
        return true;
    // A list without a stored scan time counts from 0 and is due; one exactly 86400 seconds old is
    // not yet.
    return _clock() - _last_scan > static_cast<double>(JAVA_VERSIONS_MAX_AGE.count());
}

bool JavaVersionsCache::start_up_check() {
    load();
    if (!needs_refresh()) return false;
    // The captured shared pointer keeps the cache alive until the scan ends; the object must
    // therefore be owned by a shared_ptr, or shared_from_this throws.
    run_detached("java-rescan", [self = shared_from_this()] { self->refresh_java_versions(); });
    return true;
}

void JavaVersionsCache::refresh_java_versions() {
    std::vector<JavaEntry> found;
    try {
        found = _scanner();
    } catch (const std::exception& e) {
        Logger::debug(fmt::format("Java scan failed: {}", e.what()));
        return;
    }
    adopt_scan(std::move(found));
}

void JavaVersionsCache::adopt_scan(std::vector<JavaEntry> found) {
    double scanned_at = _clock();
    // The settings take UTF-8 text only: one Java at a path that is no UTF-8 would keep the
    // whole list out of them, so that one is left out.
    std::erase_if(found, [](const JavaEntry& entry) {
        const bool text = next_malformed_utf8(entry.label) == entry.label.size() &&
                          next_malformed_utf8(entry.path) == entry.path.size();
        if (!text) {
            Logger::warning(fmt::format("Java at '{}' is not listed: its path is not UTF-8 text",
                                        escape_malformed_utf8(entry.path)));
        }
        return !text;
    });
    nlohmann::ordered_json stored = nlohmann::ordered_json::array();
    // One object for each entry, not one for all, keeps the order and lets two Javas share a
    // label.
    for (const auto& entry : found) stored.push_back({{entry.label, entry.path}});
    try {
        if (_config) {
            _config->update({{std::string(JAVA_VERSIONS_KEY), stored},
                             {std::string(JAVA_VERSIONS_SCAN_KEY), scanned_at}});
        }
    } catch (const std::exception& e) {
        // A failed save does not stop the new list from being used in this run; only the settings
        // keep the older one.
        Logger::debug(fmt::format("Unable to store the Java list: {}", e.what()));
    }
    std::lock_guard lock(_mutex);
    _list = std::move(found);
    _last_scan = scanned_at;
}

}  // namespace zv
