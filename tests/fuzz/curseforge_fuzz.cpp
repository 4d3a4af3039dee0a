// A CurseForge manifest: read as a loose file, validated, its loader and suggested name, its
// files planned with the names the entries carry, and its overrides planned from an archive.
#include <nlohmann/json.hpp>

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
    const fs::path dir = zv::fuzz::fresh_dir("pack");
    const fs::path file = dir / "manifest.json";
    zv::fuzz::write_bytes(file, zv::fuzz::text_of(data, size));
    zv::CurseForgeManifest manifest;
    try {
        manifest = zv::CurseForgeManifestService().load(file);
    } catch (const zv::Error&) {
        return 0;
    }
    (void)zv::CurseForgeManifestService::suggest_version_name(manifest.data);
    const fs::path game = zv::fuzz::fresh_dir("game");
    Service service({20000, 1 << 20, 1 << 22}, nullptr);
    const json files = manifest.data.value("files", json::array());
    const auto names = names_of(files);
    auto resolver = [&](std::int64_t project, std::int64_t) {
        auto found = names.find(project);
        if (found == names.end()) throw zv::CurseForgeInstallError("no such file");
        return Service::FileMetadata{found->second, 1, std::string(40, 'a'), "sha1"};
    };
    auto url = [](std::int64_t project, std::int64_t file_id) {
        return "https://cf.invalid/" + std::to_string(project) + "/" + std::to_string(file_id);
    };
    try {
        (void)service.plan_manifest_files(files, game, resolver, url);
        (void)service.plan_overrides(file, "manifest", manifest.data, game);
    } catch (const zv::Error&) {
    }
    return 0;
}
