#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zv {

// What reading a JSON object file gave.
enum class JsonFileStatus { ok, absent, unreadable, not_json, not_object };

template <typename Json>
struct JsonFileResult {
    JsonFileStatus status = JsonFileStatus::absent;
    Json value;         // the object when ok
    std::string error;  // the operating-system or parser message otherwise
    int os_error = 0;   // errno for unreadable
};

// Reads a file that should hold one JSON object, telling every way it can fail apart; text
// nested deeper than MAX_JSON_DEPTH (base/json_text.h) counts as not JSON.
JsonFileResult<nlohmann::json> read_json_object(const std::filesystem::path& path);
JsonFileResult<nlohmann::ordered_json> read_ordered_json_object(const std::filesystem::path& path);

}  // namespace zv
