// Modrinth's replies and a pack's index: a search answer as a catalog page, the index of a
// .mrpack archive, its loader, and every file it lists planned against an empty game directory.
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

void install(const fs::path& pack, const json& index) {
    const zv::ModrinthPackService service(zv::fuzz::refusing_downloader);
    const fs::path game = zv::fuzz::fresh_dir("game");
    try {
        zv::ModrinthPackLoader loader = zv::ModrinthPackService::resolve_loader(index);
        (void)zv::ModrinthPackService::build_launch_version(loader.loader_id, loader.game_version,
                                                            loader.loader_version);
        service.install_content(pack, index, game);
    } catch (const zv::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zv::fuzz::text_of(data, size);
    if (text.starts_with("PK")) {
        const fs::path pack = zv::fuzz::bytes_file(data, size);
        try {
            const zv::ModrinthPackService service(zv::fuzz::refusing_downloader);
            install(pack, service.read_index(pack));
        } catch (const zv::Error&) {
        }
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
