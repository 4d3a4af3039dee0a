// A CurseForge manifest: read as a loose file, validated, its loader and suggested name, its
// files planned with the names the entries carry and its overrides planned, then installed
// into an empty game directory with the stand-in downloader; nothing outside that directory
// (another build's world, the launcher's settings) may change.
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "launcher/application/packs/curseforge_install_service.h"
#include "launcher/application/packs/curseforge_manifest.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Service = zv::CurseForgeInstallService;

// The file names the metadata service would answer, taken from the entries themselves.
std::map<std::int64_t, std::string> names_of(const json& files) {
    std::map<std::int64_t, std::string> names;
    if (!files.is_array()) return names;
    for (const auto& entry : files) {
        if (!entry.is_object()) continue;
        auto id = entry.find("projectID");
        auto name = entry.find("fileName");
        if (id != entry.end() && id->is_number_integer() && name != entry.end() &&
            name->is_string())
            names[id->get<std::int64_t>()] = name->get<std::string>();
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    zv::fuzz::Sandbox sandbox("curseforge", {"builds/pack"});
    sandbox.player_file("builds/other/saves/World/level.dat", "level");
    sandbox.player_file("state/config.json", "{}");
    const fs::path file = sandbox.at("source/manifest.json");
    zv::fuzz::write_bytes(file, zv::fuzz::text_of(data, size));
    sandbox.seal();
    zv::CurseForgeManifest manifest;
    try {
        manifest = zv::CurseForgeManifestService().load(file);
    } catch (const zv::Error&) {
        return 0;
    }
    (void)zv::CurseForgeManifestService::suggest_version_name(manifest.data);
    const fs::path game = sandbox.at("builds/pack");
    Service service({20000, 1 << 20, 1 << 22}, sandbox.downloader_factory());
    const json files = manifest.data.value("files", json::array());
    const auto names = names_of(files);
    // The metadata of what the stand-in downloader serves, so a staged file passes its check.
    const std::string sha1 = zv::digest_hex(zv::DigestAlgorithm::sha1, zv::fuzz::fetched_bytes(1));
    auto resolver = [&](std::int64_t project, std::int64_t) {
        auto found = names.find(project);
        if (found == names.end()) throw zv::CurseForgeInstallError("no such file");
        return Service::FileMetadata{found->second, 1, sha1, "sha1"};
    };
    auto url = [](std::int64_t project, std::int64_t file_id) {
        return "https://cf.invalid/" + std::to_string(project) + "/" + std::to_string(file_id);
    };
    try {
        auto [remote, planned] = service.plan_manifest_files(files, game, resolver, url);
        const auto overrides = service.plan_overrides(file, "manifest", manifest.data, game);
        (void)service.install_content(game, remote, overrides, file, "manifest", "fuzz",
                                      planned);
    } catch (const zv::Error&) {
    }
    sandbox.check();
    return 0;
}
