/*
 * Keeps the temporary file of an unfinished download and a JSON metadata file beside it, so that a
 * later run can tell whether the saved bytes belong to the same request. The partial's name
 * contains the identity, while the metadata name depends on the destination alone, so one metadata
 * file at a time says whose partial is current. prepare clears what another identity left and
 * answers the path to write to, record_validators stores what the server sent, and
 * resume_validator picks the value to resume with. Invalid metadata is deleted and treated as
 * absent; a failed removal is only noted, but a failed metadata write throws.
 */
#include "net/download_partial.h"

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
#include "base/json_text.h"
#include "base/text.h"

namespace zv::net {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key and a value of another type both give nullopt, so damaged metadata reads as
// incomplete and raises no JSON type error.
std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void note(const DownloadNotes& notes, DownloadNote level, const std::string& text) {
    if (notes) notes(level, text);
}

// The metadata file's object; `error` tells why there is none (empty: the file is absent).
std::optional<json> read_object(const fs::path& path, std::string& error) {
    std::string text;
    try {
        text = read_file(path);
    } catch (const FileNotFoundError&) {
        return std::nullopt;
    } catch (const OsError& e) {
        error = e.what();
        return std::nullopt;
    }
    try {
        json parsed = json::parse(text);
        // Valid JSON such as an array or a number parses without an exception, so the type needs
        // its own check.
        if (parsed.is_object()) return parsed;
        error = "not a JSON object";
    } catch (const json::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace

std::string partial_identity(const json& identity) {
    // The same identity object gives the same digest and thus the same partial name on a later
    // run, which is how the saved bytes are found again.
    return digest_hex(DigestAlgorithm::sha256,
                      dump_json(identity, json_formats::download_identity));
}

void remove_download_file(const fs::path& path, const DownloadNotes& notes) {
    // Looking first is cheap; an unlink takes the folder's lock even for a missing name, and
    // parallel workers share one folder.
    struct stat st {};
    // lstat looks at a link itself, so a link whose target is gone still counts as present and is
    // removed. Errors other than ENOENT fall through to unlink, which reports them.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    // ENOENT here means the file vanished after the lstat, which is as good as having removed it.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    note(notes, DownloadNote::debug,
         fmt::format("Could not remove temporary download file {}: {}", path.string(),
                     std::strerror(errno)));
}

bool is_partial_download_name(std::string_view destination_name, std::string_view name) {
    if (!name.starts_with(destination_name)) return false;
    const std::string_view rest = name.substr(destination_name.size());
    constexpr std::string_view PREFIX = ".part.", SUFFIX = ".tmp";
    // The length test asks for at least one character between prefix and suffix. For a.zip, the
    // names a.zip.part.tmp and a.zip.part.9f.tmp match, but a.zip.part..tmp does not: its rest has
    // 10 characters, exactly 6 + 4. Temporary names made by _write_metadata, such as
    // a.zip.part.json.12.34.tmp, match as well.
    return rest == ".part.tmp" || (rest.size() > PREFIX.size() + SUFFIX.size() &&
                                   rest.starts_with(PREFIX) && rest.ends_with(SUFFIX));
}

std::string partial_metadata_name(std::string_view destination_name) {
    return std::string(destination_name) + ".part.json";
}

PartialState::PartialState(const fs::path& destination, std::string identity, DownloadNotes notes)
    : _name(destination.filename().string()),
      _identity(std::move(identity)),
      _notes(std::move(notes)) {
    const fs::path dir = destination.parent_path();
    // With the identity in the name, downloads of different identities to one destination do not
    // write into the same partial.
    _partial = dir / (_name + ".part." + _identity + ".tmp");
    _metadata = dir / partial_metadata_name(_name);
    _legacy = dir / (_name + ".part.tmp");
}

std::optional<json> PartialState::read_metadata() const {
    std::string error;
    std::optional<json> metadata = read_object(_metadata, error);
    // An empty error means there is simply no file, which is normal and needs neither a note nor a
    // removal.
    if (!metadata && error.empty()) return std::nullopt;
    if (metadata) {
        auto schema = metadata->find("schema");
        // The value must be the integer 1; a string "1" or the float 1.0 is rejected like an
        // unknown schema.
        if (schema != metadata->end() && schema->is_number_integer() && *schema == 1)
            return metadata;
        error = "unsupported schema";
    }
    note(_notes, DownloadNote::debug,
         fmt::format("Discarding invalid partial download metadata {}: {}", _metadata.string(),
                     error));
    remove_download_file(_metadata, _notes);
    return std::nullopt;
}

bool PartialState::_names_this(const json& metadata) const {
    // Both members must match. A missing one is nullopt, which never equals a string, so
    // incomplete metadata is treated as another task's.
    return text_member(metadata, "identity") == _identity &&
           text_member(metadata, "partial_file") == _partial.filename().string();
}

void PartialState::_write_metadata(const json& metadata) const {
    const std::string text = dump_json(metadata, json_formats::part_metadata);
    // The name carries the thread and the time, so two writers never share a temporary file.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The temporary file sits in the metadata's own folder, so the rename stays within one
    // directory and replaces the old file in one step; a reader sees either the old text or the
    // new, not half of it.
    const fs::path temp =
        _metadata.parent_path() /
        fmt::format("{}.{}.{}.tmp", _metadata.filename().string(), ::gettid(), nanos);
    try {
        // O_EXCL makes the open fail if the name already exists, so an existing file is never
        // overwritten here.
        UniqueFd fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) OsError::raise_errno(temp, "open");
        write_all(fd.get(), text, temp);
        fd.close();
        if (::rename(temp.c_str(), _metadata.c_str()) != 0)
            OsError::raise_errno(_metadata, "rename");
    } catch (...) {
        // Covers a failure at any step, so no stray temporary file is left behind on purpose
        // before the error goes on to the caller.
        remove_download_file(temp, _notes);
        throw;
    }
}

fs::path PartialState::prepare() const {
    // This name carries no identity, so its bytes cannot be matched to a request and are not
    // resumed.
    remove_download_file(_legacy, _notes);
    std::optional<json> metadata = read_metadata();
    if (metadata && !_names_this(*metadata)) {
        // Another task's bytes: delete its partial, but only a file of ours by its name.
        if (auto other = text_member(*metadata, "partial_file")) {
            // The name was read from a file, so it must be a bare name: with a separator in it,
            // the joined path could point outside the download folder.
            const bool bare = !other->empty() && other->find('/') == std::string::npos &&
                              other->find('\\') == std::string::npos;
            if (bare && is_partial_download_name(_name, *other))
                remove_download_file(_metadata.parent_path() / *other, _notes);
        }
        remove_download_file(_metadata, _notes);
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
    // The partial has its identity in its name and can be removed without a check; the shared
    // metadata file needs one, which remove_metadata makes.
    if (remove_partial) remove_download_file(_partial, _notes);
    remove_metadata();
}

void PartialState::remove_metadata() const {
    // Read again from disk, because another identity may have taken over the shared file since;
    // its metadata must stay.
    std::optional<json> metadata = read_metadata();
    if (metadata && _names_this(*metadata)) remove_download_file(_metadata, _notes);
}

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
    // Without a usable validator is_etag is left untouched, so callers must look at the result
    // first.
    return std::nullopt;
}

void PartialState::record_validators(const std::optional<std::string>& etag,
                                     const std::optional<std::string>& last_modified) const {
    // Starts from the stored object so that its other members survive the rewrite.
    json updated = read_metadata().value_or(json::object());
    updated["schema"] = 1;
    updated["identity"] = _identity;
    updated["partial_file"] = _partial.filename().string();
    // Both old validators go first; otherwise a reply without an ETag would leave the earlier
    // reply's tag paired with the new bytes.
    updated.erase("etag");
    updated.erase("last_modified");
    // A value of blanks only counts as missing and is not stored.
    if (etag && !trim_blanks(*etag).empty()) updated["etag"] = trim_blanks(*etag);
    if (last_modified && !trim_blanks(*last_modified).empty())
        updated["last_modified"] = trim_blanks(*last_modified);
    _write_metadata(updated);
}

}  // namespace zv::net
