/*
 * Reads a file and sorts the outcome into one status, so callers can branch on a value for the
 * expected failures. Both public functions run the same template, which reads the whole text,
 * parses it and then checks the top level; the first stage to fail decides the status.
 */
#include "launcher/json_file.h"

#include "base/error.h"
#include "base/file_util.h"
#include "base/json_text.h"

namespace zv {

namespace {

// The unused pointer only selects the overload, since functions cannot differ by return type
// alone.
nlohmann::json parse_limited(const std::string& text, const nlohmann::json*) {
    return parse_json_text(text);
}
nlohmann::ordered_json parse_limited(const std::string& text, const nlohmann::ordered_json*) {
    return parse_ordered_json_text(text);
}

template <typename Json>
JsonFileResult<Json> read_object(const std::filesystem::path& path) {
    JsonFileResult<Json> result;
    std::string text;
    // A missing file is caught ahead of other system errors and leaves no error text.
    try {
        text = read_file(path);
    } catch (const FileNotFoundError&) {
        result.status = JsonFileStatus::absent;
        return result;
    } catch (const OsError& e) {
        result.status = JsonFileStatus::unreadable;
        result.error = e.what();
        result.os_error = e.code();
        return result;
    }
    try {
        Json parsed = parse_limited(text, static_cast<const Json*>(nullptr));
        // Valid JSON such as an array or a number ends here, with `value` still null and `error`
        // empty.
        if (!parsed.is_object()) {
            result.status = JsonFileStatus::not_object;
            return result;
        }
        result.status = JsonFileStatus::ok;
        result.value = std::move(parsed);
    } catch (const JsonTextError& e) {
        // Nesting past the limit counts as unusable text like any other broken file.
        result.status = JsonFileStatus::not_json;
        result.error = e.what();
    }
    return result;
}

}  // namespace

JsonFileResult<nlohmann::json> read_json_object(const std::filesystem::path& path) {
    return read_object<nlohmann::json>(path);
}

JsonFileResult<nlohmann::ordered_json> read_ordered_json_object(const std::filesystem::path& path) {
    return read_object<nlohmann::ordered_json>(path);
}

}  // namespace zv
