#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/application/packs/curseforge_install_service.h"
#include "launcher/application/packs/curseforge_manifest.h"
#include "launcher/core/loaders/base_loader.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv {

class Launcher;

// A metadata lookup the site did not answer with the file: the status it gave instead, when it
// gave one, so the player can be told the site refused.
class CurseForgeLookupError : public CurseForgeInstallError {
public:
    explicit CurseForgeLookupError(const std::string& what, std::optional<long> status = {})
        : CurseForgeInstallError(what), _status(status) {}
    const std::optional<long>& status() const noexcept { return _status; }

private:
    std::optional<long> _status;
};

// The strategy of a build imported from a CurseForge pack (an exported zip or a loose
// manifest.json): installs the pack's game version and mod loader, then its mod files and
// overrides, and turns the build into an ordinary mod-loader (or plain game) build.
// Installs may run side by side: the metadata cache is guarded.
class CurseForgeLoader : public BaseLoader {
public:
    static constexpr std::string_view LEASE_KIND = "curseforge_install";
    static constexpr std::size_t MAX_OVERRIDE_MEMBERS = 20000;
    static constexpr std::int64_t MAX_OVERRIDE_ENTRY_SIZE = 1073741824;
    static constexpr std::int64_t MAX_OVERRIDE_TOTAL_SIZE = 4294967296;
    static constexpr std::string_view USER_AGENT = "launcher/3.0";
    static constexpr std::string_view OPERATION = "curseforge-install";
    static constexpr std::string_view COMMIT_NAMESPACE = "curseforge-profile";
    // The header that carries the API key.
    static constexpr std::string_view API_KEY_HEADER = "x-api-key";
    // Most file ids asked of the core API in one request.
    static constexpr std::size_t FILES_PER_BATCH = 1000;
    // Most bytes read of a lookup's answer: one file's description is a few KiB, so a reply
    // far beyond that is no description, and a batch's answer may grow by as much per file.
    static constexpr std::size_t MAX_LOOKUP_ANSWER = std::size_t{1} << 20;
    static constexpr std::size_t MAX_ANSWER_PER_BATCH_FILE = std::size_t{32} << 10;

    using FileMetadata = CurseForgeInstallService::FileMetadata;

    CurseForgeLoader(std::shared_ptr<const LoaderServices> app,
                     std::shared_ptr<const net::HttpClient> http, const net::Endpoints& endpoints,
                     std::optional<GameDirectory> minecraft_dir = std::nullopt,
                     std::optional<std::filesystem::path> games_dir = std::nullopt);

    std::string get_id() const override { return "curseforge"; }
    std::string get_name() const override { return "CurseForge"; }
    std::vector<std::string> versions() override { return {}; }

    // For the import dialog.
    static std::pair<nlohmann::json, std::string> load_manifest(
        const std::filesystem::path& source_path);
    static std::string suggest_version_name(const nlohmann::json& manifest);
    static const CurseForgeManifestService& manifest_service();

    // The metadata of one pack file, asked once per run (of the core API with a key, else of
    // the site); raises CurseForgeInstallError with the reason.
    FileMetadata _resolve_file_metadata(std::int64_t project_id, std::int64_t file_id);
    // With a key: the files' metadata asked of the core API many at a time and kept in the
    // cache; a file the answers lack is left for _resolve_file_metadata. Answers the files
    // whose request the API refused, with its status. Without a key: nothing is asked.
    std::map<std::pair<std::int64_t, std::int64_t>, long> _prefetch_file_metadata(
        const std::vector<std::pair<std::int64_t, std::int64_t>>& keys);
    // The address the file's bytes come from: with a key, the one the core API named, else the
    // site's download path.
    std::string _download_url(std::int64_t project_id, std::int64_t file_id) const;
    bool has_api_key() const noexcept { return !_key.headers.empty(); }

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;

private:
    FileMetadata fetch_file_metadata(std::int64_t project_id, std::int64_t file_id) const;
    // A file's description in the shape both APIs answer; raises for one that cannot be used.
    FileMetadata metadata_of(const nlohmann::json& data) const;
    // One request of the batch path for `ids`: the answer's files by id.
    std::map<std::int64_t, nlohmann::json> fetch_file_batch(
        const std::vector<std::int64_t>& ids) const;
    // Sends a lookup with the user agent and the key, and answers its JSON object, read up to
    // `max_answer` bytes; raises CurseForgeLookupError for a status other than 200.
    nlohmann::json ask(net::Request request, std::chrono::seconds bound,
                       std::size_t max_answer) const;
    // Downloaders that send the key to CurseForge's hosts, when there is one.
    CurseForgeInstallService::DownloaderFactory downloader_factory() const;
    // What the player is told of the entries that failed, in their language.
    std::string explain_failures(const CurseForgeInstallService::Result& result,
                                 std::size_t downloads_tried) const;
    // What the player is told of the files left for them to fetch, and where to put them.
    std::string explain_by_hand(const std::vector<CurseForgeInstallService::ByHandFile>& files,
                                const std::filesystem::path& mods_dir) const;

    std::shared_ptr<const net::HttpClient> _http;
    std::string _api_base;
    std::string _core_base;
    // The key header for CurseForge's own hosts; no headers without a key.
    net::HostBoundHeaders _key;
    mutable std::mutex _cache_mutex;
    std::map<std::pair<std::int64_t, std::int64_t>, FileMetadata> _metadata_cache;
};

// Gives the registry its "curseforge" strategy.
void register_curseforge_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                                const net::Endpoints& endpoints);

}  // namespace zv
