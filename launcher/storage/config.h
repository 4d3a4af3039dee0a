#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

struct LauncherPaths;

// The settings store over "config.json". Used from the UI thread and workers. The map has its
// own lock, held only while it is read or changed; saves take a second lock, copy the map under
// the first and write the copy outside it, so a read never waits for a synced write and the
// last save to write holds the newest map.
class Config {
public:
    using Map = nlohmann::ordered_json;

    // The file is `filename` when given, else "config.json" in `storage_dir`, else in the
    // launcher-data directory of the application's `layout`; raises InvalidArgument with none
    // of them.
    explicit Config(const LauncherPaths* layout = nullptr,
                    std::optional<std::filesystem::path> filename = std::nullopt,
                    std::optional<std::filesystem::path> storage_dir = std::nullopt);
    static Config at_file(const std::filesystem::path& filename) {
        return Config(nullptr, filename);
    }
    static Config in_dir(const std::filesystem::path& storage_dir) {
        return Config(nullptr, std::nullopt, storage_dir);
    }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    Config(Config&&) noexcept;

    const std::filesystem::path& path() const noexcept { return _path; }

    Map reload();
    // Writes the whole map; a failure is logged and goes no further (the map keeps the change).
    void save();
    // The same, for a caller that must know: the failure is logged and then raised (OsError).
    void save_or_raise();
    // save(), only when a change made without persisting has not been written since: what is
    // still pending when the process is about to end.
    void save_pending();
    // A key or text that is no UTF-8 is refused with NotUtf8Error, and nothing changes: the
    // file could not hold it as the same bytes.
    void set(const std::string& key, nlohmann::ordered_json value, bool persist = true);
    void update(const Map& mapping, bool persist = true);
    void remove(const std::string& key, bool persist = true);  // "delete" in the settings table
    // A copy of the stored value, or `fallback` when the key is absent.
    nlohmann::ordered_json get(const std::string& key,
                               nlohmann::ordered_json fallback = nullptr) const;
    // The stored text, or `fallback` when absent or not a text.
    std::string get_string(const std::string& key, const std::string& fallback) const;
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;
    // When the file could not be used as a whole when it was read: keeps its copy aside now
    // (the first save then keeps none) and answers where the original is, the copy or, when
    // none could be made, the file itself (left as it is). Nothing for a usable file.
    std::optional<std::filesystem::path> keep_unusable_file();
    std::vector<std::pair<std::string, nlohmann::ordered_json>> items() const;
    // The operating-system error that kept the file from being read when it was loaded (a
    // folder in its place, no permission); nothing when it was read, absent or only damaged.
    std::optional<int> unreadable_error() const;

    // Told, on the saving thread and outside the store's locks, of a save() that failed after
    // the start or after a save that succeeded: the first refusal of each run of them.
    using RefusedSave =
        std::function<void(const std::filesystem::path& file, const std::exception& error)>;
    void on_refused_save(RefusedSave listener);

private:
    // Keeps an unusable file aside, then writes a copy of the map; logs and raises on failure.
    // Takes both locks itself: the caller holds neither.
    void write();

    std::filesystem::path _path;
    Map _settings = Map::object();
    // Set when the file was present but could not be used; it is kept aside before the
    // first save replaces it.
    bool _bad_file_pending = false;
    // The file read last was unusable; where its original is kept, once known.
    bool _unusable_at_load = false;
    std::optional<std::filesystem::path> _unusable_kept;
    // A change was kept in the map without being written.
    bool _unsaved = false;
    std::optional<int> _unreadable_error;
    // Saves fail since the last one that succeeded, and the listener was told.
    bool _refusing = false;
    RefusedSave _on_refused;
    mutable std::mutex _mutex;  // the map and the pending flag
    std::mutex _write_mutex;    // one writer of the file at a time; taken before _mutex
};

}  // namespace zv
