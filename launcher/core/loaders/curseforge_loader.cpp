#include "launcher/core/loaders/curseforge_loader.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_text.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/platform/logger.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Fail = CurseForgeInstallError;

int hash_preference(const std::string& algorithm) {
    return algorithm == "sha512" ? 3 : algorithm == "sha256" ? 2 : 1;
}

std::optional<std::string> hash_algorithm_of(const json& algo) {
    auto by_id = [](long long id) -> std::optional<std::string> {
        if (id == 1) return "sha1";
        return std::nullopt;
    };
    if (algo.is_boolean()) return std::nullopt;
    if (algo.is_number_integer() || algo.is_number_unsigned()) return by_id(algo.get<long long>());
    if (!algo.is_string()) return std::nullopt;
    std::string kept;
    for (char c : ascii_lower(algo.get<std::string>()))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
    if (kept.empty()) return std::nullopt;
    if (kept.find_first_not_of("0123456789") == std::string::npos)
        return kept.size() < 6 ? by_id(std::stoll(kept)) : std::nullopt;
    if (kept == "sha1" || kept == "sha256" || kept == "sha512") return kept;
    return std::nullopt;
}

std::pair<std::string, std::string> strongest_hash(const json& data) {
    auto hashes = data.find("hashes");
    if (hashes == data.end() || !hashes->is_array())
        throw Fail("CurseForge metadata is missing file hashes");
    std::optional<std::pair<std::string, std::string>> best;
    for (const auto& item : *hashes) {
        if (!item.is_object()) continue;
        auto algorithm = hash_algorithm_of(item.value("algo", json()));
        if (!algorithm) continue;
        auto value_field = item.value("value", json());
        if (!value_field.is_string()) continue;
        std::string value = ascii_lower(trim_blanks(value_field.get<std::string>()));
        auto parsed = parse_digest_algorithm(*algorithm);
        if (!parsed || !is_hex_digest(value, *parsed)) continue;
        if (!best || hash_preference(*algorithm) > hash_preference(best->second))
            best = std::make_pair(value, *algorithm);
    }
    if (!best) throw Fail("CurseForge metadata has no supported valid file hash");
    return *best;
}

}  // namespace

CurseForgeLoader::CurseForgeLoader(std::shared_ptr<const LoaderServices> app,
                                   std::shared_ptr<const net::HttpClient> http,
                                   const net::Endpoints& endpoints,
                                   std::optional<GameDirectory> minecraft_dir,
                                   std::optional<std::filesystem::path> games_dir)
    : BaseLoader(std::move(app), std::move(minecraft_dir), std::move(games_dir)),
      _http(std::move(http)),
      _api_base(endpoints.curseforge_api) {
    while (!_api_base.empty() && _api_base.back() == '/') _api_base.pop_back();
}

const CurseForgeManifestService& CurseForgeLoader::manifest_service() {
    static const CurseForgeManifestService service;
    return service;
}

std::pair<json, std::string> CurseForgeLoader::load_manifest(const fs::path& source_path) {
    CurseForgeManifest manifest = manifest_service().load(source_path);
    return {std::move(manifest.data), manifest.source_kind};
}

std::string CurseForgeLoader::suggest_version_name(const json& manifest) {
    return CurseForgeManifestService::suggest_version_name(manifest);
}

std::string CurseForgeLoader::_download_url(std::int64_t project_id, std::int64_t file_id) const {
    return fmt::format("{}/api/v1/mods/{}/files/{}/download", _api_base, project_id, file_id);
}

CurseForgeLoader::FileMetadata CurseForgeLoader::_resolve_file_metadata(std::int64_t project_id,
                                                                        std::int64_t file_id) {
    const auto key = std::make_pair(project_id, file_id);
    {
        std::lock_guard lock(_cache_mutex);
        if (auto found = _metadata_cache.find(key); found != _metadata_cache.end())
            return found->second;
    }
    FileMetadata metadata;
    try {
        metadata = fetch_file_metadata(project_id, file_id);
    } catch (const CurseForgeInstallError&) {
        throw;
    } catch (const std::exception& error) {
        throw Fail(fmt::format("Could not read CurseForge metadata for {}/{}: {}", project_id,
                               file_id, error.what()));
    }
    std::lock_guard lock(_cache_mutex);
    _metadata_cache.emplace(key, metadata);
    return metadata;
}

CurseForgeLoader::FileMetadata CurseForgeLoader::fetch_file_metadata(std::int64_t project_id,
                                                                     std::int64_t file_id) const {
    net::Request request = net::make_request(
        fmt::format("{}/api/v1/mods/{}/files/{}", _api_base, project_id, file_id));
    request.headers.push_back({"User-Agent", std::string(USER_AGENT)});
    net::Timeouts timeouts;
    timeouts.connect = std::chrono::seconds(20);
    timeouts.read = std::chrono::seconds(20);
    timeouts.total = std::chrono::seconds(20);
    request.timeouts = timeouts;
    net::Response response = _http->send(request);
    if (response.status != 200)
        throw Fail(fmt::format("CurseForge metadata request failed with HTTP {}", response.status));
    json answer = parse_json_text(response.body);
    if (!answer.is_object()) throw Error("the answer is not a JSON object");
    json data = answer.value("data", json());
    if (data.is_null() || (data.is_object() && data.empty())) data = json::object();
    if (!data.is_object()) throw Error("the answer's data is not a JSON object");
    FileMetadata metadata;
    auto name = data.value("fileName", json());
    metadata.name = trim_blanks(name.is_string() ? name.get<std::string>() : "");
    auto length = data.value("fileLength", json());
    if (!(length.is_number_integer() || length.is_number_unsigned()) ||
        length.get<std::int64_t>() <= 0)
        throw Fail("CurseForge metadata is missing a valid fileLength");
    metadata.size = length.get<std::int64_t>();
    std::tie(metadata.hash_value, metadata.hash_algorithm) = strongest_hash(data);
    return metadata;
}

void CurseForgeLoader::run_install(const std::shared_ptr<Version>& version,
                                   const InstallRequest& request, const InstallOperation& caller) {
    _run_pack_install(
        version, request, caller, LEASE_KIND,
        [&](const fs::path& game_path, const InstallOperation& op, bool& committed) {
            json source_option = version->option("curseforge_source_path");
            const std::string source =
                trim_blanks(source_option.is_string() ? source_option.get<std::string>() : "");
            if (source.empty()) throw Fail("CurseForge source file is missing");
            const CurseForgeManifest manifest = manifest_service().load(source);
            const std::string& game_version = manifest.minecraft_version;
            Logger::info(
                fmt::format("Installing CurseForge modpack '{}' (MC {}, loader={}) from {}",
                            version->name(), game_version, manifest.loader_name, source));
            _update_feedback_operation(
                fmt::format("Installing base loader for Minecraft {}", game_version), 0, 100,
                op.feedback);

            // The game and loader stay installed even when a later step fails.
            std::string installed_loader = game_version;
            std::optional<std::string> actual_loader_version;
            std::string client_name = "Minecraft";
            if (manifest.loader_name == "minecraft") {
                _install_minecraft_if_needed(game_version, false, op);
            } else {
                auto [installed, reported] =
                    _install_mod_loader(game_version, manifest.loader_name, manifest.loader_version,
                                        std::nullopt, false, op);
                installed_loader = installed;
                actual_loader_version = reported;
                client_name = _get_mod_loader_instance(manifest.loader_name)->get_name();
            }

            CurseForgeInstallLimits limits{MAX_OVERRIDE_MEMBERS, MAX_OVERRIDE_ENTRY_SIZE,
                                           MAX_OVERRIDE_TOTAL_SIZE};
            CurseForgeInstallService service(
                limits, verified_downloader_factory(_http),
                [&](int completed, int total, const std::string& text) {
                    _update_feedback_operation(text, completed, total, op.feedback);
                });
            auto [remote_files, planned] = service.plan_manifest_files(
                manifest.data.value("files", json::array()), game_path,
                [this](std::int64_t project, std::int64_t file) {
                    return _resolve_file_metadata(project, file);
                },
                [this](std::int64_t project, std::int64_t file) {
                    return _download_url(project, file);
                });

            CurseForgeInstallService::Result result = planned;
            if (planned.failed == 0) {
                auto overrides =
                    service.plan_overrides(source, manifest.source_kind, manifest.data, game_path);
                // What the build launches as once the commit landed; the journal keeps it first.
                auto launch_fields = [&] {
                    return json{{"path", game_path.string()},
                                {"version", game_version},
                                {"loader", installed_loader},
                                {"loader_version",
                                 actual_loader_version ? json(*actual_loader_version) : json()},
                                {"client", client_name}};
                };
                auto commit = [&] {
                    restore_version_profile(*version, launch_fields());
                    json options = version->options();
                    if (!options.is_object()) options = json::object();
                    options.erase("curseforge_source_path");
                    options.erase("curseforge_source_type");
                    auto text = [&](const char* key) {
                        auto found = manifest.data.find(key);
                        if (found == manifest.data.end() || found->is_null()) return std::string();
                        return found->is_string() ? found->get<std::string>() : found->dump();
                    };
                    options["curseforge_manifest_name"] = text("name");
                    options["curseforge_manifest_version"] = text("version");
                    version->set_options(options);
                    version->save();
                    committed = true;
                };
                result = service.install_content(
                    game_path, remote_files, overrides, fs::path(source), manifest.source_kind,
                    std::string(OPERATION), planned, commit,
                    build_commit_key(COMMIT_NAMESPACE, manifest.data), launch_fields);
            } else {
                Logger::warning("CurseForge file preflight failed before override staging");
            }
            if (result.failed > 0) {
                std::string message = fmt::format("Failed to download {} files.", result.failed);
                if (!result.errors.empty()) {
                    message += " ";
                    for (std::size_t i = 0; i < std::min<std::size_t>(3, result.errors.size()); ++i)
                        message += (i ? "; " : "") + result.errors[i];
                }
                throw Fail(message);
            }
        });
}

void register_curseforge_loader(Launcher& launcher, std::shared_ptr<const net::HttpClient> http,
                                const net::Endpoints& endpoints) {
    launcher.register_loader_of<CurseForgeLoader>("curseforge", std::move(http), endpoints);
}

}  // namespace zv
