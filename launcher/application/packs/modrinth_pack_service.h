#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/core/download/async_downloader.h"

namespace zv {

// A pack, its index, one of its paths or the managed-files record refused; the text says why
// and is meant for the user.
class ModrinthPackError : public Error {
public:
    using Error::Error;
};

// What a pack's dependencies ask for.
struct ModrinthPackLoader {
    std::string game_version;
    std::optional<std::string> loader_id;  // "neoforge", "forge", "fabric-loader", "quilt-loader"
    std::optional<std::string> loader_version;
};

// Installs the files of a .mrpack archive into a game directory: plans every override and
// indexed file first, then stages, verifies and applies them in one journalled transaction
// together with the record of the files the pack manages. Keeps nothing between calls.
class ModrinthPackService {
public:
    static constexpr std::int64_t MAX_INDEX_SIZE = 16777216;
    static constexpr std::size_t MAX_INDEX_FILES = 20000;
    static constexpr std::size_t MAX_OVERRIDE_MEMBERS = 20000;
    static constexpr std::int64_t MAX_OVERRIDE_ENTRY_SIZE = 1073741824;
    static constexpr std::int64_t MAX_OVERRIDE_TOTAL_SIZE = 4294967296;
    static constexpr std::int64_t MAX_MANAGED_METADATA_SIZE = 4194304;
    static constexpr std::size_t MAX_MANAGED_PATHS = 40000;
    static constexpr std::size_t COPY_CHUNK_SIZE = 1048576;
    static constexpr int DOWNLOAD_WORKERS = 6;
    static constexpr std::string_view INDEX_NAME = "modrinth.index.json";
    static constexpr std::string_view MANAGED_METADATA_PATH = ".zaruvavivediz/modrinth-pack.json";
    static constexpr int MANAGED_METADATA_SCHEMA = 1;
    static constexpr std::string_view PACK_ARCHIVE_NAME = ".zaruvavivediz-pack.mrpack";
    static constexpr std::string_view OPERATION = "modrinth-pack-install";
    static constexpr std::string_view COMMIT_NAMESPACE = "modrinth-pack-profile";

    using DownloaderFactory = std::function<std::unique_ptr<AsyncDownloader>(int max_workers)>;
    // (bytes done, bytes in all, text): the indexed files weighed by their declared sizes. The
    // text is empty while a file's bytes arrive and names the file when it has ended.
    using ProgressCallback =
        std::function<void(std::int64_t done, std::int64_t total, const std::string& text)>;
    using Step = std::function<void()>;
    // The build's launch profile that the commit is about to save (see FileTransaction).
    using CommitRecord = std::function<nlohmann::json()>;

    explicit ModrinthPackService(DownloaderFactory downloader_factory);

    // The index object of the archive at `path`.
    nlohmann::json read_index(const std::filesystem::path& path) const;
    static ModrinthPackLoader resolve_loader(const nlohmann::json& index);
    static std::string build_launch_version(const std::optional<std::string>& loader_id,
                                            const std::string& mc_version,
                                            const std::optional<std::string>& loader_version);
    // The registry's mod-loader strategy id of a pack loader id; nothing for another id.
    static std::optional<std::string> loader_key(std::string_view loader_id);
    // The trimmed https address, or ModrinthPackError.
    static std::string validated_download_url(const nlohmann::json& raw);
    static std::optional<std::int64_t> normalized_size(const nlohmann::json& raw);

    // Plans, stages, verifies and applies the pack; raises on any failure, rolling every file
    // back. `before_activate` runs once everything is staged and verified; `commit` runs with
    // the new files in place, as the transaction's recoverable commit; `commit_record` tells
    // the journal what it writes.
    void install_content(const std::filesystem::path& mrpack_path, const nlohmann::json& index,
                         const std::filesystem::path& game_path,
                         const ProgressCallback& progress_callback = {},
                         const Step& before_activate = {}, const Step& commit_callback = {},
                         const CommitRecord& commit_record = {}) const;

    const DownloaderFactory& downloader_factory() const noexcept { return _downloader_factory; }

private:
    DownloaderFactory _downloader_factory;
};

}  // namespace zv
