/*
 * Holds the settings as one ordered JSON object in memory and writes it whole to its file. A
 * change goes into the map first and then, unless the caller defers it, through save() to write(),
 * which works on a snapshot. Loading an unusable file gives an empty map and marks the file, so
 * that a copy is kept before the first write replaces it. A failed write loses nothing in memory:
 * the change stays pending, and the listener hears of the first failure in a run.
 */
#include "launcher/storage/config.h"

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/durable_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/scope_guard.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/bad_state_file.h"

namespace zv {

namespace fs = std::filesystem;

Config::Config(const LauncherPaths* layout, std::optional<fs::path> filename,
               std::optional<fs::path> storage_dir) {
    if (filename) {
        _path = *filename;
    } else if (storage_dir) {
        _path = *storage_dir / "config.json";
    } else if (layout != nullptr) {
        _path = layout->app_state_dir / "config.json";
    } else {
        throw InvalidArgument(
            "Config requires either app, filename, or storage_dir to determine storage path.");
    }
    // A write a kill or a power loss cut short left its temporary file; the start clears it.
    remove_temporaries_beside({_path});
    reload();
}

// Mutexes cannot be moved, so the new store gets its own, and `other` is read without locking:
// move a store only while no other thread uses it.
Config::Config(Config&& other) noexcept
    : _path(std::move(other._path)),
      _settings(std::move(other._settings)),
      _bad_file_pending(other._bad_file_pending),
      _unusable_at_load(other._unusable_at_load),
      _unusable_kept(std::move(other._unusable_kept)),
      _unsaved(other._unsaved),
      _unreadable_error(other._unreadable_error),
      _refusing(other._refusing),
      _on_refused(std::move(other._on_refused)) {}

// Replaces the whole map, so a change held only in memory, deferred or refused by the disk, is
// gone afterwards. An absent file gives an empty map and is not marked as bad.
Config::Map Config::reload() {
    // The file is read outside the map's lock; no save runs meanwhile.
    std::lock_guard writing(_write_mutex);
    auto result = read_ordered_json_object(_path);
    Map settings = Map::object();
    bool bad_file = false;
    std::optional<int> unreadable;
    switch (result.status) {
        case JsonFileStatus::ok:
            settings = std::move(result.value);
            break;
        case JsonFileStatus::absent:
            break;
        case JsonFileStatus::unreadable:
            Logger::error(
                fmt::format("Unable to read config file '{}': {}", _path.string(), result.error));
            bad_file = true;
            // Set in this case alone; a damaged file leaves it empty, which is how
            // StateStore::build tells the two apart.
            unreadable = result.os_error;
            break;
        case JsonFileStatus::not_json:
        case JsonFileStatus::not_object:
            Logger::warning(fmt::format(
                "Config file '{}' is not valid JSON; starting with empty config.", _path.string()));
            bad_file = true;
            break;
    }
    // The map and its flags change under one lock, so no thread sees the new map with the old
    // file's state. _refusing is left alone: only a successful write ends a run of refusals.
    std::lock_guard lock(_mutex);
    _settings = std::move(settings);
    _bad_file_pending = bad_file;
    _unusable_at_load = bad_file;
    _unusable_kept.reset();
    _unsaved = false;
    _unreadable_error = unreadable;
    return _settings;
}

void Config::write() {
    DurableWrite kept;  // begun: the process's end waits for it, the writer's queue included
    std::lock_guard writing(_write_mutex);
    Map snapshot;
    bool bad_file = false;
    {
        std::lock_guard lock(_mutex);
        snapshot = _settings;
        bad_file = _bad_file_pending;
        // Cleared together with the snapshot, not after the write: a deferred change made while
        // the disk is busy sets it again and so stays pending.
        _unsaved = false;
    }
    // A write that fails leaves the change pending.
    ScopeGuard still_unsaved([this] {
        std::lock_guard lock(_mutex);
        _unsaved = true;
    });
    // The user's unusable file is only replaced once a copy of it is kept.
    std::error_code ec;
    if (bad_file && fs::exists(_path, ec)) {
        try {
            fs::path copy = keep_bad_state_file_or_raise(_path);
            std::lock_guard lock(_mutex);
            // Remembered so that a later keep_unusable_file answers this copy.
            if (_unusable_at_load) _unusable_kept = std::move(copy);
        } catch (const std::exception&) {
            Logger::error(fmt::format(
                "Unable to save config file '{}': the unusable file could not be kept aside",
                _path.string()));
            throw;
        }
    }
    if (bad_file) {
        std::lock_guard lock(_mutex);
        // Reached only once the copy exists or there was no file to copy. After a failed copy the
        // mark stays, and the next save must try again before it may replace the file.
        _bad_file_pending = false;
    }
    try {
        atomic_write_json(_path, snapshot, json_formats::config);
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Unable to save config file '{}': {}", _path.string(), e.what()));
        throw;
    }
    still_unsaved.dismiss();
    std::lock_guard lock(_mutex);
    _refusing = false;
}

std::optional<fs::path> Config::keep_unusable_file() {
    // Held to the end, so no save can replace the file between the check and the copy.
    std::lock_guard writing(_write_mutex);
    bool pending = false;
    {
        std::lock_guard lock(_mutex);
        if (!_unusable_at_load) return std::nullopt;
        if (_unusable_kept) return _unusable_kept;
        pending = _bad_file_pending;
    }
    // The answer when no copy is made. The file then stays marked, and a later write that does
    // keep a copy puts its path in place of this one.
    fs::path kept = _path;
    std::error_code ec;
    if (pending && fs::exists(_path, ec)) {
        if (auto copy = keep_bad_state_file(_path)) {
            kept = *copy;
            std::lock_guard lock(_mutex);
            _bad_file_pending = false;
        }
    }
    std::lock_guard lock(_mutex);
    _unusable_kept = kept;
    return kept;
}

void Config::save() {
    try {
        write();
    } catch (const std::exception& e) {
        // Logged; the map keeps the change for the next save that succeeds.
        RefusedSave tell;
        {
            std::lock_guard lock(_mutex);
            if (_refusing) return;
            // Set under the lock, so of two saves failing together only one tells. For the run
            // fail, fail, succeed, fail, the first and the fourth reach the listener.
            _refusing = true;
            // Copied so that it can be called with no lock held; a listener that reads the
            // settings would otherwise block on _mutex.
            tell = _on_refused;
        }
        if (!tell) return;
        try {
            tell(_path, e);
        } catch (const std::exception&) {
        }
    }
}

std::optional<int> Config::unreadable_error() const {
    std::lock_guard lock(_mutex);
    return _unreadable_error;
}

void Config::on_refused_save(RefusedSave listener) {
    std::lock_guard lock(_mutex);
    _on_refused = std::move(listener);
}

void Config::save_or_raise() { write(); }

void Config::save_pending() {
    {
        std::lock_guard lock(_mutex);
        if (!_unsaved) return;
    }
    // Called after the lock is released, because write() takes _write_mutex before _mutex.
    save();
}

void Config::set(const std::string& key, nlohmann::ordered_json value, bool persist) {
    // Refused before the map takes it: held there, it would fail every later save.
    require_utf8_texts(Map(key));
    require_utf8_texts(value);
    {
        std::lock_guard lock(_mutex);
        _settings[key] = std::move(value);
        // A persisting change leaves the flag as it is. write() clears it, since its snapshot
        // takes earlier deferred changes along.
        _unsaved = _unsaved || !persist;
    }
    if (persist) save();
}

void Config::update(const Map& mapping, bool persist) {
    // The whole mapping is checked before the first member is stored, so one bad text leaves the
    // map unchanged. Keys the mapping lacks keep their values.
    require_utf8_texts(mapping);
    {
        std::lock_guard lock(_mutex);
        for (auto it = mapping.begin(); it != mapping.end(); ++it) _settings[it.key()] = it.value();
        _unsaved = _unsaved || !persist;
    }
    if (persist) save();
}

void Config::remove(const std::string& key, bool persist) {
    {
        std::lock_guard lock(_mutex);
        // Erasing an absent key is no error, and the file is still written when `persist` is set.
        _settings.erase(key);
        _unsaved = _unsaved || !persist;
    }
    if (persist) save();
}

nlohmann::ordered_json Config::get(const std::string& key, nlohmann::ordered_json fallback) const {
    std::lock_guard lock(_mutex);
    auto it = _settings.find(key);
    // The fallback stands in for an absent key only; a stored null comes back as null.
    if (it == _settings.end()) return fallback;
    return *it;
}

std::string Config::get_string(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(_mutex);
    auto it = _settings.find(key);
    if (it == _settings.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool Config::contains(const std::string& key) const {
    std::lock_guard lock(_mutex);
    return _settings.contains(key);
}

std::vector<std::string> Config::keys() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> out;
    for (auto it = _settings.begin(); it != _settings.end(); ++it) out.push_back(it.key());
    return out;
}

// Gives copies in the map's insertion order, so a caller can walk them without a lock while other
// threads change the settings.
std::vector<std::pair<std::string, nlohmann::ordered_json>> Config::items() const {
    std::lock_guard lock(_mutex);
    std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
    for (auto it = _settings.begin(); it != _settings.end(); ++it) {
        out.emplace_back(it.key(), it.value());
    }
    return out;
}

}  // namespace zv
