// Modrinth's replies and a pack's index: a search answer as a catalog page, the index of a
// .mrpack archive, its loader, and every file it lists fetched by the stand-in downloader into
// an empty game directory and the overrides applied; nothing outside that directory (another
// build's world, the launcher's settings) may change.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An archive without members: the end-of-directory record alone.
const fs::path& empty_pack() {
    static const fs::path path = [] {
        fs::path made = zv::fuzz::scratch_dir() / "empty.mrpack";
        zv::fuzz::write_bytes(made, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return made;
    }();
    return path;
}

zv::fuzz::Sandbox sandbox_with_player_files() {
    zv::fuzz::Sandbox sandbox("modrinth", {"builds/pack"});
    sandbox.player_file("builds/other/saves/World/level.dat", "level");
    sandbox.player_file("builds/other/options.txt", "lang:en_us\n");
    sandbox.player_file("state/config.json", "{}");
    sandbox.seal();
    return sandbox;
}

void install(const fs::path& pack, const std::optional<json>& given) {
    zv::fuzz::Sandbox sandbox = sandbox_with_player_files();
    const zv::ModrinthPackService service(sandbox.downloader_factory());
    try {
        const json index = given ? *given : service.read_index(pack);
        zv::ModrinthPackLoader loader = zv::ModrinthPackService::resolve_loader(index);
        (void)zv::ModrinthPackService::build_launch_version(loader.loader_id, loader.game_version,
                                                            loader.loader_version);
        service.install_content(pack, index, sandbox.at("builds/pack"));
    } catch (const zv::Error&) {
    }
    sandbox.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    const std::string text = zv::fuzz::text_of(data, size);
    if (text.starts_with("PK")) {
        install(zv::fuzz::bytes_file(data, size), std::nullopt);
        return 0;
    }
    json value;
    try {
        value = zv::parse_json_text(text);
    } catch (const zv::JsonTextError&) {
        return 0;
    }
    (void)zv::ModrinthCatalogService::to_page(value);
    if (value.is_object()) install(empty_pack(), value);
    return 0;
}
