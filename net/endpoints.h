#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {

// The CurseForge API key given when the launcher was built (the CURSEFORGE_API_KEY setting of
// the build); empty when none was.
std::string_view built_curseforge_api_key();

// Every outside address the program talks to, with the real defaults: the one record, carried
// by AppContext::endpoints. Tests replace the fields with 127.0.0.1 servers (and set ca_file for
// a TLS fake). Services add their fields here.
struct Endpoints {
    // Game files.
    std::string version_manifest =
        "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    std::string resources = "https://resources.download.minecraft.net";
    std::string libraries = "https://libraries.minecraft.net";
    std::string java_runtime_index =
        "https://launchermeta.mojang.com/v1/products/java-runtime/"
        "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

    // Loader metadata and repositories.
    std::string fabric_meta = "https://meta.fabricmc.net";
    std::string fabric_maven = "https://maven.fabricmc.net";
    std::string quilt_meta = "https://meta.quiltmc.org";
    std::string quilt_maven = "https://maven.quiltmc.org/repository/release";
    std::string forge_files = "https://files.minecraftforge.net";
    std::string forge_maven = "https://maven.minecraftforge.net";
    std::string neoforge_maven = "https://maven.neoforged.net/releases";

    // Content services.
    std::string modrinth_api = "https://api.modrinth.com/v2";
    // The CurseForge website's own API: it serves a pack file's metadata and download at
    // "/api/v1/mods/{project}/files/{file}"; the road of a launcher built without a key.
    std::string curseforge_api = "https://www.curseforge.com";
    // CurseForge's core API ("/v1/mods/files" and the like), asked only with a key.
    std::string curseforge_core_api = "https://api.curseforge.com";
    // The key CurseForge issued to this application, sent as "x-api-key"; empty: none. By
    // default the one given when the launcher was built. A secret of the build: never logged,
    // never shown.
    std::string curseforge_api_key = std::string(built_curseforge_api_key());
    // CurseForge's own file hosts (its CDN), which get the key beside the hosts of the two
    // addresses above; any other host never does.
    std::vector<std::string> curseforge_file_hosts = {"edge.forgecdn.net",
                                                      "mediafilez.forgecdn.net"};

    // Accounts.
    std::string microsoft_login = "https://login.microsoftonline.com";
    std::string xbox_user_auth = "https://user.auth.xboxlive.com";
    std::string xbox_xsts = "https://xsts.auth.xboxlive.com";
    std::string minecraft_services = "https://api.minecraftservices.com";
    // Where a device-code sign-in is confirmed when the service names no page.
    std::string microsoft_device_login = "https://www.microsoft.com/link";

    // Player avatars: base addresses of the three services, in the order tried, each with its
    // path pattern ("{identifier}" and "{size}" filled in).
    std::array<std::string, 3> avatar_bases = {"https://mc-heads.net", "https://minotar.net",
                                               "https://cravatar.eu"};
    std::array<std::string, 3> avatar_paths = {"/avatar/{identifier}/{size}",
                                               "/helm/{identifier}/{size}.png",
                                               "/avatar/{identifier}/{size}"};

    // Connectivity probe: a plain TCP connection to this host and port.
    std::string probe_host = "example.com";
    int probe_port = 80;

    // Trust anchors (PEM) used in place of the system store for every https service.
    std::optional<std::filesystem::path> ca_file;

    // The maker's pack service; its client appends "/api/mods". No public default: left empty,
    // the client answers as if the service were down.
    std::string didezuvivo_service;

    // The maker's report service (error reports go to "/api/mods/launcher/logs" on it). No public
    // default: left empty, no report leaves the machine and sending one fails with a clear error.
    std::string report_service;
    // The invite link of the support chat that warning dialogs open.
    std::string support_chat_url = "https://discord.gg/zaruvavivediz";

    // The Modrinth web site: project page links ("{site}/{type}/{slug}").
    std::string modrinth_site = "https://modrinth.com";

    // The launcher's own releases: "{release_api}/repos/{owner}/{repo}/releases".
    std::string release_api = "https://api.github.com";
    std::string release_owner = "zaruvavivediz";
    std::string release_repo = "zaruvavivediz";
};

// Environment variable naming a JSON file whose members replace fields of the record at start
// ({"release_api": "https://127.0.0.1:8443", "probe_port": 9, ...}).
inline constexpr const char* ENDPOINTS_FILE_ENV = "ZARUVAVIVEDIZ_ENDPOINTS";

// Replaces the fields the file names. An unknown name, a value of the wrong kind or an
// unreadable file raises InvalidArgument naming the file and the member; nothing is changed
// then.
void apply_endpoints_file(Endpoints& endpoints, const std::filesystem::path& file);

}  // namespace zv::net
