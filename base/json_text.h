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

// The formats written below the launcher (lock files, partial downloads); the launcher's own
// catalogue in launcher/json_format.h adds the rest to the same namespace.
namespace json_formats {
inline constexpr JsonFormat lock_record{-1, true, true};        // lock file holder record
inline constexpr JsonFormat download_identity{-1, true, true};  // partial download identity
inline constexpr JsonFormat part_metadata{-1, false, true};     // ".part.json"
}  // namespace json_formats

// Serialises in the given format (no newline at the end); invalid UTF-8 is replaced.
std::string dump_json(const nlohmann::json& value, const JsonFormat& format);
std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format);

}  // namespace zv
