/*
 * Keeps the on-disk state that lets a broken download go on later: a partial file whose name holds
 * a hash of the request, and a small JSON record beside it with the reply's validators. A caller
 * runs prepare() first to clear out what belongs to another request and to get the partial's path.
 * It then asks resume_validator() whether the bytes may be continued, and calls
 * record_validators() once a reply's headers arrive. The record counts for a task only while its
 * identity and partial file name both match.
 */
#include "launcher/core/download_partial.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "launcher/json_file.h"
#include "launcher/platform/logger.h"

namespace zv::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Null marks an absent value, so a task with no expected size differs from one that expects 0.
json optional_value(const auto& value) {
    if (!value) return nullptr;
    return json(*value);
}

// The replace handler swaps invalid UTF-8 for a replacement character, where the default one would
// throw.
std::string dump_compact(const json& value, bool ensure_ascii) {
    return value.dump(-1, ' ', ensure_ascii, json::error_handler_t::replace);
}

std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The JSON object keeps its keys sorted, so equal tasks give equal text and the same digest.
// Adding or renaming a member changes every digest, and partials already on disk would no longer
// be found.
std::string partial_identity(const DownloadTask& task) {
    json identity = {
        {"url", task.url},
        {"expected_size", optional_value(task.expected_size)},
        {"expected_hash", optional_value(task.expected_hash)},
        {"expected_hash_algorithm", optional_value(task.expected_hash_algorithm)},
        {"method", task.post_data ? "POST" : "GET"},
        {"post_data", optional_value(task.post_data)},
    };
    return digest_hex(DigestAlgorithm::sha256, dump_compact(identity, true));
}

void remove_download_file(const fs::path& path) {
    // Looking first is cheap; an unlink takes the folder's lock even for a missing name, and
    // parallel workers share one folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    // The failure is only logged, so callers go on and cannot take the file's absence for granted.
    Logger::debug(fmt::format("Could not remove temporary download file {}: {}", path.string(),
                              std::strerror(errno)));
}

// All three files lie in the destination's folder, so the finished partial can be renamed into
// place within one folder. The record's name carries no identity: tasks with the same destination
// share it, which is why its content has to be matched against the task.
PartialState::PartialState(const DownloadTask& task)
    : _name(task.destination.filename().string()), _identity(partial_identity(task)) {
    const fs::path dir = task.destination.parent_path();
    _partial = dir / (_name + ".part." + _identity + ".tmp");
    _metadata = dir / (_name + ".part.json");
    _legacy = dir / (_name + ".part.tmp");
}

// A missing record is normal and passes silently. One that cannot be used is deleted here, so even
// a read can change the disk.
std::optional<json> PartialState::read_metadata() const {
    auto result = read_json_object(_metadata);
    if (result.status == JsonFileStatus::absent) return std::nullopt;
    std::string error = result.error;
    if (result.status == JsonFileStatus::ok) {
        // The integer test matters because a JSON 1.0 would compare equal to 1.
        auto schema = result.value.find("schema");
        if (schema != result.value.end() && schema->is_number_integer() && *schema == 1)
            return std::move(result.value);
        error = "unsupported schema";
    } else if (result.status == JsonFileStatus::not_object) {
        error = "not a JSON object";
    }
    Logger::debug(fmt::format("Discarding invalid partial download metadata {}: {}",
                              _metadata.string(), error));
    remove_download_file(_metadata);
    return std::nullopt;
}

bool PartialState::_names_this(const json& metadata) const {
    return text_member(metadata, "identity") == _identity &&
           text_member(metadata, "partial_file") == _partial.filename().string();
}

// Writes a temporary file in the same folder and renames it over the record, so a reader sees the
// old text or the new, not half of one. On failure the former record stays and the exception goes
// on to the caller.
void PartialState::_write_metadata(const json& metadata) const {
    const std::string text = dump_compact(metadata, false);
    // The name carries the thread and the time, so two writers never share a temporary file.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const fs::path temp =
        _metadata.parent_path() /
        fmt::format("{}.{}.{}.tmp", _metadata.filename().string(), ::gettid(), nanos);
    try {
        UniqueFd fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) OsError::raise_errno(temp, "open");
        write_all(fd.get(), text, temp);
        fd.close();
        if (::rename(temp.c_str(), _metadata.c_str()) != 0)
            OsError::raise_errno(_metadata, "rename");
    } catch (...) {
        remove_download_file(temp);
        throw;
    }
}

fs::path PartialState::prepare() const {
    remove_download_file(_legacy);
    std::optional<json> metadata = read_metadata();
    if (metadata && !_names_this(*metadata)) {
        // Another task's bytes: delete its partial, but only a file of ours by its name.
        if (auto other = text_member(*metadata, "partial_file")) {
            const bool bare = !other->empty() && other->find('/') == std::string::npos &&
                              other->find('\\') == std::string::npos;
            const std::string prefix = _name + ".part.";
            // For a.jar the prefix a.jar.part. has 11 characters, so a name needs more than 15:
            // a.jar.part..tmp, with nothing in between, is refused. a.jar.part.tmp has only 14 and
            // so needs its own test.
            const bool ours = *other == _name + ".part.tmp" ||
                              (other->size() > prefix.size() + 4 &&
                               other->compare(0, prefix.size(), prefix) == 0 &&
                               other->compare(other->size() - 4, 4, ".tmp") == 0);
            if (bare && ours) remove_download_file(_metadata.parent_path() / *other);
        }
        remove_download_file(_metadata);
        metadata.reset();
    }
    // Without metadata to keep, the first write waits for the reply's validators: a file
    // holding only this task's identity would change nothing that follows, and skipping it
    // spares every fresh download two file operations.
    if (!metadata) return _partial;
    json updated = *metadata;
    updated["schema"] = 1;
    updated["identity"] = _identity;
    updated["partial_file"] = _partial.filename().string();
    if (updated != *metadata) _write_metadata(updated);
    return _partial;
}

void PartialState::discard(bool remove_partial) const {
    if (remove_partial) remove_download_file(_partial);
    remove_metadata();
}

// A valid record that names another task for the same destination is left alone.
void PartialState::remove_metadata() const {
    std::optional<json> metadata = read_metadata();
    if (metadata && _names_this(*metadata)) remove_download_file(_metadata);
}

// An ETag that starts with W/ is weak, and If-Range needs a strong one, so such a record falls
// back to its date. is_etag may be null, and is left untouched when nothing is returned.
std::optional<std::string> PartialState::resume_validator(const std::optional<json>& metadata,
                                                          bool* is_etag) const {
    if (!metadata) return std::nullopt;
    if (auto etag = text_member(*metadata, "etag");
        etag && !etag->empty() && ascii_lower(etag->substr(0, 2)) != "w/") {
        if (is_etag) *is_etag = true;
        return etag;
    }
    if (auto modified = text_member(*metadata, "last_modified"); modified && !modified->empty()) {
        if (is_etag) *is_etag = false;
        return modified;
    }
    return std::nullopt;
}

void PartialState::record_validators(const std::optional<std::string>& etag,
                                     const std::optional<std::string>& last_modified) const {
    json updated = read_metadata().value_or(json::object());
    updated["schema"] = 1;
    updated["identity"] = _identity;
    updated["partial_file"] = _partial.filename().string();
    // Old validators go first: if the new reply lacks one, the former value would otherwise
    // describe bytes it did not come with.
    updated.erase("etag");
    updated.erase("last_modified");
    if (etag && !trim_blanks(*etag).empty()) updated["etag"] = trim_blanks(*etag);
    if (last_modified && !trim_blanks(*last_modified).empty())
        updated["last_modified"] = trim_blanks(*last_modified);
    _write_metadata(updated);
}

}  // namespace zv::detail
