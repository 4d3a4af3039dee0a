/*
 * Installs a build from a Modrinth pack. run_install asks the API for the pack's files, downloads
 * the .mrpack archive with its hash and size, reads the index and resolves the game and loader
 * versions. It then gives the service the archive with a set of callbacks that install the game or
 * loader, describe the launch fields and commit them to the version. These callbacks share the
 * loader version, which starts as the pack's and is replaced by the one the install reports.
 */
#include "launcher/core/loaders/modrinth_loader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/application/foundation/download_preflight.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

// The factory keeps a share of the HTTP client, and each call makes a new downloader on it with
// the storage check and the given worker count.
ModrinthPackService::DownloaderFactory verified_downloader_factory(
    std::shared_ptr<const net::HttpClient> http) {
    return [http = std::move(http)](int max_workers) {
        return std::make_unique<AsyncDownloader>(http, download_storage_check(), max_workers);
    };
}

// The client is passed on by copy and not moved, because the API and the downloader factory both
// need it.
ModrinthLoader::ModrinthLoader(std::shared_ptr<const LoaderServices> app,
                               std::shared_ptr<const net::HttpClient> http,
                               const net::Endpoints& endpoints,
                               std::optional<GameDirectory> minecraft_dir,
                               std::optional<std::filesystem::path> games_dir)
    : BaseLoader(std::move(app), std::move(minecraft_dir), std::move(games_dir)),
      _api(std::make_shared<ModrinthAPI>(http, endpoints)),
      _service(verified_downloader_factory(http)) {}

namespace {

// Returns the digest and then its algorithm's name, taking the first usable entry in the order of
// the list. With a blank sha512 and a sha1 of " AB12 ", the result is ("ab12", "sha1"). Blanks and
// case are evened out here; length and characters are not checked.
std::optional<std::pair<std::string, std::string>> pack_archive_hash(const json& file) {
    auto hashes = file.find("hashes");
    if (hashes == file.end() || !hashes->is_object()) return std::nullopt;
    for (const char* name : {"sha512", "sha256", "sha1"}) {
        auto found = hashes->find(name);
        if (found == hashes->end() || !found->is_string()) continue;
        std::string value = ascii_lower(trim_blanks(found->get<std::string>()));
        if (!value.empty()) return std::make_pair(value, std::string(name));
    }
    return std::nullopt;
}

}  // namespace

void ModrinthLoader::run_install(const std::shared_ptr<Version>& version,
                                 const InstallRequest& request, const InstallOperation& caller) {
    _run_pack_install(
        version, request, caller, LEASE_KIND,
        [&](const fs::path& game_path, const InstallOperation& op, bool& committed) {
            // For a pack build the version's fields mean something else than for a plain one: the
            // id is the Modrinth project and the version is that project's version id. The game
            // version is known only once the index is read.
            const std::string project = version->id();
            const std::string version_id = version->version().value_or("");
            json data = _api->get_version(project, version_id);
            if (!data.is_object() || data.empty() || !data.contains("files"))
                throw ModrinthPackError(fmt::format("Could not retrieve Modrinth data for {} / {}",
                                                    project, version_id));
            const json& files = data["files"];
            if (!files.is_array())
                throw ModrinthPackError("Modrinth version files have an invalid format");
            // The first file whose name ends in .mrpack wins, and the match is case-sensitive. The
            // pointer refers into data, which must therefore stay alive and unchanged while pack
            // is used.
            const json* pack = nullptr;
            for (const auto& file : files) {
                if (file.is_object() && file.contains("filename") && file["filename"].is_string() &&
                    file["filename"].get<std::string>().ends_with(".mrpack")) {
                    pack = &file;
                    break;
                }
            }
            if (!pack || !pack->contains("url") || (*pack)["url"].is_null())
                throw ModrinthPackError(fmt::format(
                    "No .mrpack file found in Modrinth data for {} / {}", project, version_id));
            auto hash = pack_archive_hash(*pack);
            if (!hash) throw ModrinthPackError("Modrinth pack archive is missing a supported hash");
            // A missing size is passed on as null, so it ends in the same error as a size that the
            // service rejects.
            auto size = ModrinthPackService::normalized_size(pack->value("size", json()));
            if (!size)
                throw ModrinthPackError(
                    "Modrinth pack archive is missing a positive declared size");

            const fs::path archive = game_path / ModrinthPackService::PACK_ARCHIVE_NAME;
            // Removes the archive however the lambda ends, by return or by exception. It is
            // declared after archive, whose path it refers to, so it runs while that path still
            // exists.
            ScopeGuard drop_archive([&archive] { remove_quietly(archive); });
            {
                // The inner block ends the downloader's life before the archive is opened for
                // reading.
                std::vector<DownloadTask> tasks;
                tasks.emplace_back(ModrinthPackService::validated_download_url((*pack)["url"]),
                                   archive, size, hash->first, hash->second, "modrinth-pack");
                auto downloader = _service.downloader_factory()(1);
                DownloadBatchResult result = downloader->download_files(tasks, {}, false);
                // Either sign counts as failure: a failed task without a message, or a message
                // without a failed task.
                if (result.failed > 0 || !result.errors.empty()) {
                    remove_quietly(archive);
                    std::string details;
                    // Quotes at most three errors, so five of them named a to e give "a; b; c".
                    for (std::size_t i = 0; i < std::min<std::size_t>(3, result.errors.size()); ++i)
                        details += (i ? "; " : "") + result.errors[i];
                    if (details.empty()) details = "download failed";
                    throw ModrinthPackError(
                        fmt::format("Failed to download Modrinth pack: {}", details));
                }
            }

            Logger::info(fmt::format("Installing modpack to {}", game_path.string()));
            const json index = _service.read_index(archive);
            const ModrinthPackLoader loader = ModrinthPackService::resolve_loader(index);
            std::optional<std::string> actual_loader_version = loader.loader_version;
            // Both an id and a version are needed. With either one missing, the pack is installed
            // as a plain game build.
            const bool with_loader = loader.loader_id && loader.loader_version;
            // Versions the installs would refuse (a "*" range) fail here, before any pack file.
            _validated_version_id(loader.game_version, "Minecraft version id");
            if (with_loader)
                _validated_version_id(
                    *loader.loader_version,
                    *ModrinthPackService::loader_key(*loader.loader_id) + " loader version");

            auto progress = [&](std::int64_t done, std::int64_t total, const std::string& text) {
                _update_feedback_operation(text, static_cast<double>(done),
                                           static_cast<double>(total), op.feedback);
            };
            // Installs what the pack runs on. The loader path brings the game version with it, so
            // the plain install is needed just in the other branch. It has to run before the
            // launch fields are final, because it sets the loader version they read.
            auto before_activate = [&] {
                if (with_loader) {
                    auto [installed, reported] = _install_mod_loader(
                        loader.game_version, *ModrinthPackService::loader_key(*loader.loader_id),
                        loader.loader_version, std::nullopt, false, op);
                    actual_loader_version = reported;
                } else {
                    _install_minecraft_if_needed(loader.game_version, false, op);
                }
                Logger::info(fmt::format("Modpack installed with launch version: {}",
                                         ModrinthPackService::build_launch_version(
                                             with_loader ? loader.loader_id : std::nullopt,
                                             loader.game_version, actual_loader_version)));
            };
            // What the build launches as once the commit landed; the journal keeps it first.
            auto launch_fields = [&] {
                // Built anew on each call, so the fields follow the loader version as it stands at
                // that moment.
                json fields = {{"path", game_path.string()}, {"version", loader.game_version}};
                if (with_loader) {
                    const std::string key = *ModrinthPackService::loader_key(*loader.loader_id);
                    fields["loader"] = ModrinthPackService::build_launch_version(
                        loader.loader_id, loader.game_version, actual_loader_version);
                    fields["loader_version"] =
                        actual_loader_version ? json(*actual_loader_version) : json();
                    // The client is the family's display name, not the key used to find it, which
                    // matches what a direct loader install stores.
                    fields["client"] = _get_mod_loader_instance(key)->get_name();
                } else {
                    // A plain game has no loader, so the game version itself stands in that field,
                    // as in a vanilla build.
                    fields["loader"] = loader.game_version;
                    fields["loader_version"] = nullptr;
                    fields["client"] = "Minecraft";
                }
                return fields;
            };
            // The flag is set last: if restoring the fields or saving throws, _run_pack_install
            // still sees the build as not committed.
            auto commit = [&] {
                restore_version_profile(*version, launch_fields());
                version->save();
                committed = true;
            };
            _service.install_content(archive, index, game_path, progress, before_activate, commit,
                                     launch_fields);
        });
}

// The client and the endpoints are handed over at registration, since a strategy made from the
// registry needs them besides the services.
void register_modrinth_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                              const net::Endpoints& endpoints) {
    launcher.register_loader_of<ModrinthLoader>("modrinth", std::move(http), endpoints);
}

}  // namespace zv
