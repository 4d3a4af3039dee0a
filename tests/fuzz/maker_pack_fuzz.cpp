// A maker pack's payloads as its service sends them: the pack entry and client data filled into
// a new build and merged at a synchronization, the file list and force-update manifest planned
// against a game directory and applied with the stand-in downloader, and the preserve rules
// matched against paths; nothing outside the game directory (another build's world, the
// launcher's settings) may change.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"
#include "base/text.h"
#include "launcher/application/packs/didezuvivo_content.h"
#include "launcher/application/packs/didezuvivo_payload_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/api/didezuvivo_catalog_service.h"
#include "launcher/domain/version.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The service answering with the fuzzed value for both the file list and the manifest.
class FuzzedContent : public zv::DidezUvivoContentAPI {
public:
    explicit FuzzedContent(Shared value) : _value(std::move(value)) {}
    Shared get_force_update_manifest(std::string_view, bool) const override {
        return _value->is_object() ? _value : nullptr;
    }
    Shared get_version_files(std::string_view) const override {
        if (_value->is_array()) return _value;
        auto files = _value->find("files");
        if (!_value->is_object() || files == _value->end() || !files->is_array()) return nullptr;
        return std::make_shared<const Json>(*files);
    }
    std::string relative_path(const Json& entry) const override {
        return zv::DidezUvivoAPI::relative_path(entry);
    }
    zv::ExpectedHash expected_hash(const Json& entry) const override {
        return zv::DidezUvivoAPI::expected_hash(entry);
    }
    bool is_mod_file(const Json& entry) const override {
        return zv::ascii_lower(relative_path(entry)).starts_with("mods/");
    }

private:
    Shared _value;
};

void fill_build(const Json& value) {
    const zv::DidezUvivoPayloadService payloads;
    try {
        const Json client = zv::DidezUvivoPayloadService::get_client_data(value, "pack");
        auto build = zv::Version::create("pack");
        (void)payloads.apply_install_payload(*build, "pack", client);
        (void)payloads.loader_changed(*build, client);
        payloads.merge_sync_payload(*build, client, false);
        zv::DidezUvivoPayloadService::apply_jvm_arguments(*build, client);
        (void)build->to_dict().dump();
    } catch (const zv::Error&) {
    }
    (void)zv::DidezUvivoAPI::pack_id(value);
    (void)zv::DidezUvivoCatalogService::pack_id(value);
    (void)zv::DidezUvivoCatalogService::pack_description(value);
}

void match_rules(const Json& value) {
    const Json* rules = &value;
    if (value.is_object()) {
        auto found = value.find("preserve_rules");
        if (found == value.end()) return;
        rules = &*found;
    }
    const auto parsed = zv::parse_preserve_rules(*rules);
    for (const char* path : {"config/a.json", "x/config/a.json", "notes.txt", "mods/keep.jar",
                             "shaderpacks/mine/a/b.zip", "saves/World/level.dat", "a"})
        (void)zv::is_preserved(parsed, path);
    for (const auto& rule : parsed)
        (void)zv::match_segment(rule.path, "aaaaaaaaaaaaaaaaaaaaaaaa.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    auto value = std::make_shared<Json>();
    try {
        *value = zv::parse_ordered_json_text(zv::fuzz::text_of(data, size));
    } catch (const zv::JsonTextError&) {
        return 0;
    }
    fill_build(*value);
    match_rules(*value);
    zv::fuzz::Sandbox sandbox("maker", {"builds/pack"});
    sandbox.player_file("builds/other/saves/World/level.dat", "level");
    sandbox.player_file("state/config.json", "{}");
    // A file of the player's own inside the build, where the preserve rules may keep it.
    sandbox.player_file("builds/pack/config/a.json", "{\"mine\": true}");
    sandbox.seal();
    const fs::path root = sandbox.at("builds/pack");
    const zv::DidezUvivoContentInstall install(std::make_shared<FuzzedContent>(value),
                                               sandbox.downloader_factory());
    try {
        const auto plan = install.prepare(root, "pack", nullptr, true);
        install.apply(plan, "pack", {}, [] {}, "pack");
    } catch (const zv::Error&) {
    }
    sandbox.check();
    return 0;
}
