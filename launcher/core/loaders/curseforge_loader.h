#pragma once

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

namespace zv {

namespace net {
class HttpClient;
}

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

    // The metadata of one pack file, asked of the site once per run; raises
    // CurseForgeInstallError with the reason.
    FileMetadata _resolve_file_metadata(std::int64_t project_id, std::int64_t file_id);
    std::string _download_url(std::int64_t project_id, std::int64_t file_id) const;

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;

private:
    FileMetadata fetch_file_metadata(std::int64_t project_id, std::int64_t file_id) const;
    // What the player is told of the entries that failed, in their language.
    std::string explain_failures(const CurseForgeInstallService::Result& result,
                                 std::size_t downloads_tried) const;
    // What the player is told of the files left for them to fetch, and where to put them.
    std::string explain_by_hand(const std::vector<CurseForgeInstallService::ByHandFile>& files,
                                const std::filesystem::path& mods_dir) const;

    std::shared_ptr<const net::HttpClient> _http;
    std::string _api_base;
    std::mutex _cache_mutex;
    std::map<std::pair<std::int64_t, std::int64_t>, FileMetadata> _metadata_cache;
};

// Gives the registry its "curseforge" strategy.
void register_curseforge_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                                const net::Endpoints& endpoints);

}  // namespace zv
