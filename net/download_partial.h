#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::net {

// Lines the download engine has to say about a transfer; net keeps no log of its own, so the
// caller decides where they go (nothing is said when no sink is given).
enum class DownloadNote { debug, warning };
using DownloadNotes = std::function<void(DownloadNote, const std::string&)>;

// Lower-case hex SHA-256 of the compact, sorted, ASCII-escaped JSON text of `identity`.
std::string partial_identity(const nlohmann::json& identity);

// Deletes a file; a missing file is fine and other failures are only noted (debug).
void remove_download_file(const std::filesystem::path& path, const DownloadNotes& notes);

// Whether `name` is a partial file of a download into `destination_name` beside it (any
// request's, the older "<name>.part.tmp" too) or a temporary of that download's metadata.
bool is_partial_download_name(std::string_view destination_name, std::string_view name);
// The name of the ".part.json" metadata beside a destination named `destination_name`.
std::string partial_metadata_name(std::string_view destination_name);

// The partial file and its ".part.json" metadata beside one destination. `identity` names the
// request and its expectations, so bytes of another request are never resumed. The metadata
// exists only while a partial can be resumed: the transfer writes it once the partial grows
// past its first chunk or a broken transfer leaves it, so a file that arrives whole never
// has one.
class PartialState {
public:
    PartialState(const std::filesystem::path& destination, std::string identity,
                 DownloadNotes notes = {});

    const std::filesystem::path& partial_path() const noexcept { return _partial; }
    const std::filesystem::path& metadata_path() const noexcept { return _metadata; }
    const std::string& identity() const noexcept { return _identity; }
    const DownloadNotes& notes() const noexcept { return _notes; }

    // Drops the legacy partial and another task's leftovers, writes this task's metadata and
    // answers the partial file's path (the file itself is not created).
    std::filesystem::path prepare() const;
    // Deletes the partial (when asked) and the metadata when it is this task's.
    void discard(bool remove_partial = true) const;
    // Removes the metadata when it names this partial.
    void remove_metadata() const;
    // The metadata object, or nothing (an invalid file is deleted).
    std::optional<nlohmann::json> read_metadata() const;
    // The strong ETag, else the Last-Modified date; nothing when neither is safe.
    std::optional<std::string> resume_validator(const std::optional<nlohmann::json>& metadata,
                                                bool* is_etag = nullptr) const;
    // Keeps what the metadata held, sets this task's identity and the reply's validators.
    void record_validators(const std::optional<std::string>& etag,
                           const std::optional<std::string>& last_modified) const;

private:
    bool _names_this(const nlohmann::json& metadata) const;
    void _write_metadata(const nlohmann::json& metadata) const;

    std::string _name;
    std::string _identity;
    std::filesystem::path _partial;
    std::filesystem::path _metadata;
    std::filesystem::path _legacy;
    DownloadNotes _notes;
};

}  // namespace zv::net
