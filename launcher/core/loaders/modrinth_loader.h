#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/loaders/base_loader.h"
#include "net/endpoints.h"

namespace zv {

namespace net {
class HttpClient;
}

class Launcher;
class ModrinthAPI;

// The strategy of a build made from a Modrinth modpack: fetches the pack archive of the build's
// project version, installs its files, game version and mod loader, and turns the build into
// an ordinary mod-loader (or plain game) build.
class ModrinthLoader : public BaseLoader {
public:
    static constexpr std::string_view LEASE_KIND = "modrinth_pack_install";

    ModrinthLoader(std::shared_ptr<const LoaderServices> app,
                   std::shared_ptr<const net::HttpClient> http, const net::Endpoints& endpoints,
                   std::optional<GameDirectory> minecraft_dir = std::nullopt,
                   std::optional<std::filesystem::path> games_dir = std::nullopt);

    std::string get_id() const override { return "modrinth"; }
    std::string get_name() const override { return "Modrinth"; }
    std::vector<std::string> versions() override { return {}; }

    const ModrinthPackService& service() const noexcept { return _service; }

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;

private:
    std::shared_ptr<const ModrinthAPI> _api;
    ModrinthPackService _service;
};

// The downloader the pack strategies use: the verified downloader over the program's client,
// with the storage preflight.
ModrinthPackService::DownloaderFactory verified_downloader_factory(
    std::shared_ptr<const net::HttpClient> http);

// Gives the registry its "modrinth" strategy.
void register_modrinth_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                              const net::Endpoints& endpoints);

}  // namespace zv
