#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// How one JSON file format is written. indent < 0 means compact: separators "," and ":".
struct JsonFormat {
    int indent = 2;
    bool ensure_ascii = false;
    bool sort_keys = false;
};

// Every JSON format the program writes, in one place. Stores that keep insertion order are
// read into ordered_json; sorted formats may use plain json, whose keys are always sorted.
namespace json_formats {
inline constexpr JsonFormat config{4, false, false};            // config.json
inline constexpr JsonFormat migrated_config{2, false, false};   // config.json after a migration
inline constexpr JsonFormat versions{4, false, false};          // versions.json
inline constexpr JsonFormat profiles{4, true, false};           // profiles.json
inline constexpr JsonFormat storage_pointer{2, false, false};   // storage.json
inline constexpr JsonFormat sync_journal{2, false, true};       // .zaruvavivediz-sync.json
inline constexpr JsonFormat metadata{2, false, false};          // other metadata and markers
inline constexpr JsonFormat lock_record{-1, true, true};        // lock file holder record
inline constexpr JsonFormat commit_key{-1, true, true};         // transaction commit key
inline constexpr JsonFormat download_identity{-1, true, true};  // partial download identity
inline constexpr JsonFormat part_metadata{-1, false, true};     // ".part.json"
}  // namespace json_formats

// Serialises in the given format (no newline at the end); invalid UTF-8 is replaced.
std::string dump_json(const nlohmann::json& value, const JsonFormat& format);
std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format);

}  // namespace zv
