// The game's options.txt and iris.properties as a player's build holds them: the resource-pack
// arrays read, written back and read again, and the properties read and written; the other
// build's files stay as they were.
#include "base/error.h"
#include "launcher/application/content/game_settings_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    zv::fuzz::Sandbox sandbox("options", {"build"});
    sandbox.player_file("other/options.txt", "lang:en_us\n");
    sandbox.seal();
    const auto dir = sandbox.at("build");
    const auto options = dir / "options.txt";
    const auto properties = dir / "iris.properties";
    const std::string text = zv::fuzz::text_of(data, size);
    zv::fuzz::write_bytes(options, text);
    zv::fuzz::write_bytes(properties, text);
    try {
        for (const char* key : {"resourcePacks", "incompatibleResourcePacks"}) {
            auto values = zv::game_settings::read_options_array(options, key);
            values.push_back("file/new.zip");
            zv::game_settings::write_options_array(options, key, values);
            if (zv::game_settings::read_options_array(options, key) != values) __builtin_trap();
        }
        (void)zv::game_settings::read_properties(properties);
        zv::game_settings::write_properties(properties, {{"shaderPack", "a.zip"}});
        if (zv::game_settings::read_properties(properties).at("shaderPack") != "a.zip")
            __builtin_trap();
    } catch (const zv::Error&) {
    }
    sandbox.check();
    return 0;
}
