#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/core/download/async_downloader.h"

namespace zv {

class FileTransaction;

// A CurseForge pack entry, path, override or staged file refused; the text says why and is
// meant for the user.
class CurseForgeInstallError : public Error {
public:
    using Error::Error;
};

struct CurseForgeInstallLimits {
    std::size_t override_members = 20000;
    std::int64_t override_entry_size = 1073741824;
    std::int64_t override_total_size = 4294967296;
};

// Plans the mod files and overrides of a CurseForge pack, stages and verifies them, and
// applies them in one journalled transaction whose commit saves the build. Keeps nothing
// between calls.
class CurseForgeInstallService {
public:
    static constexpr std::size_t COPY_CHUNK_SIZE = 1048576;
    static constexpr int DOWNLOAD_WORKERS = 6;
    // The metadata lookups share the downloads' bound: the same site, the same client.
    static constexpr int LOOKUP_WORKERS = DOWNLOAD_WORKERS;

    struct FileMetadata {
        std::string name;
        std::int64_t size = 0;
        std::string hash_value;      // lower-case hex
        std::string hash_algorithm;  // "sha1", "sha256" or "sha512"
        // The site gives no download address (its author keeps it off other apps): the
        // player fetches it by hand.
        bool by_hand = false;
        // Where the service says the bytes are; empty: the caller's own download address.
        std::string download_url{};
    };
    struct RemoteFile {
        std::string relative_path;  // "mods/<file name>"
        std::string url;
        std::string task_id;  // "{project id}:{file id}"
        FileMetadata metadata;
        std::int64_t project_id = 0;
        std::int64_t file_id = 0;
    };
    // A file left for the player to fetch from the site into the build's mods folder.
    struct ByHandFile {
        std::int64_t project_id = 0;
        std::int64_t file_id = 0;
        std::string file_name;
    };
    // One entry that failed, as the player is told of it.
    struct Failure {
        enum class Step { entry, lookup, placement, download };
        Step step = Step::entry;
        std::int64_t project_id = 0;
        std::int64_t file_id = 0;
        std::string file_name;     // when known
        std::exception_ptr cause;  // the typed error, when there is one
    };
    struct OverrideFile {
        std::string relative_path;
        std::int64_t size = 0;
        std::optional<std::filesystem::path> source_path;  // a loose overrides folder
        std::optional<std::uint64_t> archive_index;        // a zip
        std::optional<std::string> archive_name;
    };
    struct Result {
        int success = 0;
        int failed = 0;
        int skipped = 0;
        std::vector<std::string> errors;
        // Entries whose metadata was asked for.
        int looked_up = 0;
        std::vector<Failure> failures;
        std::vector<ByHandFile> by_hand;
    };

    using DownloaderFactory = std::function<std::unique_ptr<AsyncDownloader>(int max_workers)>;
    // Raises CurseForgeInstallError for a file it cannot describe. Called from several
    // threads at once.
    using MetadataResolver =
        std::function<FileMetadata(std::int64_t project_id, std::int64_t file_id)>;
    using DownloadUrl = std::function<std::string(std::int64_t project_id, std::int64_t file_id)>;
    // (lookups ended, lookups in all), on the calling thread: at the start and after each.
    using LookupProgress = std::function<void(int completed, int total)>;
    // Handed every distinct (project id, file id) to be looked up, once, before the lookups
    // begin: a resolver that can ask for many files at once answers the rest from there.
    using MetadataPrefetch =
        std::function<void(const std::vector<std::pair<std::int64_t, std::int64_t>>& keys)>;
    using Step = std::function<void()>;
    // The build's launch profile that the commit is about to save (see FileTransaction).
    using CommitRecord = std::function<nlohmann::json()>;

    CurseForgeInstallService(CurseForgeInstallLimits limits, DownloaderFactory downloader_factory,
                             DownloadProgressCallback progress_callback = {});

    // Looks the entries up side by side (LOOKUP_WORKERS at most), then plans them in manifest
    // order; a file with no download address is counted in `by_hand`, not planned.
    std::pair<std::vector<RemoteFile>, Result> plan_manifest_files(
        const nlohmann::json& file_entries, const std::filesystem::path& game_path,
        const MetadataResolver& metadata_resolver, const DownloadUrl& download_url,
        const LookupProgress& lookup_progress = {}, const MetadataPrefetch& prefetch = {}) const;
    std::vector<OverrideFile> plan_overrides(const std::filesystem::path& source_path,
                                             const std::string& source_kind,
                                             const nlohmann::json& manifest,
                                             const std::filesystem::path& game_path) const;
    // Raises on any failure but failed downloads, which come back counted (nothing applied).
    Result install_content(const std::filesystem::path& game_path,
                           const std::vector<RemoteFile>& remote_files,
                           const std::vector<OverrideFile>& overrides,
                           const std::optional<std::filesystem::path>& source_path,
                           const std::string& source_kind, const std::string& operation_name,
                           std::optional<Result> result = std::nullopt,
                           const Step& commit_callback = {},
                           const std::optional<std::string>& commit_key = std::nullopt,
                           const CommitRecord& commit_record = {}) const;
    Result stage_remote_files(const std::vector<RemoteFile>& remote_files,
                              FileTransaction& transaction) const;
    void stage_overrides(const std::filesystem::path& source_path, const std::string& source_kind,
                         const std::vector<OverrideFile>& overrides,
                         FileTransaction& transaction) const;

    static void verify_staged_file(const std::filesystem::path& path, const FileMetadata& metadata);
    // The normalised slash form.
    static std::string safe_relative_path(std::string_view value, std::string_view label);
    static std::filesystem::path safe_mod_destination(const std::filesystem::path& mods_dir,
                                                      std::string_view file_name);
    static void assert_safe_destination(const std::filesystem::path& game_path,
                                        std::string_view relative_path);
    static void assert_safe_destinations(const std::filesystem::path& game_path,
                                         const std::vector<std::string>& relative_paths);
    static void assert_safe_existing_path(const std::filesystem::path& root,
                                          const std::filesystem::path& candidate,
                                          std::string_view label);
    static bool is_link_or_reparse(const std::filesystem::path& path);
    static Result empty_result() { return {}; }

    const CurseForgeInstallLimits& limits() const noexcept { return _limits; }

private:
    CurseForgeInstallLimits _limits;
    DownloaderFactory _downloader_factory;
    DownloadProgressCallback _progress_callback;
};

}  // namespace zv
