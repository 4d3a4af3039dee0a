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

// Serialises in the given format (no newline at the end); invalid UTF-8 is replaced.
std::string dump_json(const nlohmann::json& value, const JsonFormat& format);
std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format);

}  // namespace zv
