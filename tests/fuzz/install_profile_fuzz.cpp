// A loader's install profile from outside: its processors planned for an empty game directory
// (no archive, so "/member" data is refused rather than extracted).
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/loader_installer.h"
#include "gamelib/outside_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = zv::fuzz::scratch_dir();
    try {
        nlohmann::json profile = parse_outside_json(zv::fuzz::text_of(data, size), "profile");
        ProcessorContext context{"1.20.1", dir / "mc", dir / "installer.jar", dir / "scratch",
                                 nullptr};
        for (const auto& step : plan_processors(profile, context, "Loader"))
            (void)step.outputs.size();
    } catch (const GamelibError&) {
    }
    return 0;
}
