// A loader's install profile from outside: its processors planned for an empty game directory
// (no archive, so "/member" data is refused rather than extracted); every output they name
// stays inside the game directory or the scratch folder.
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/loader_installer.h"
#include "gamelib/outside_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    zv::fuzz::Sandbox sandbox("profile", {"mc", "scratch"});
    try {
        nlohmann::json profile = parse_outside_json(zv::fuzz::text_of(data, size), "profile");
        ProcessorContext context{"1.20.1", sandbox.at("mc"), sandbox.at("installer.jar"),
                                 sandbox.at("scratch"), nullptr};
        for (const auto& step : plan_processors(profile, context, "Loader"))
            for (const auto& output : step.outputs)
                if (!sandbox.writable(output.path))
                    zv::fuzz::finding("a processor output outside the game directory: " +
                                      output.path.string());
    } catch (const GamelibError&) {
    }
    return 0;
}
