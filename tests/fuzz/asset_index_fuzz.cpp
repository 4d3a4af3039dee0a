// An asset index from outside, planned against an empty game directory.
#include "gamelib/assets.h"
#include "gamelib/errors.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        AssetPlan plan = plan_assets(zv::fuzz::text_of(data, size), "fuzzed",
                                     zv::fuzz::scratch_dir() / "mc", "https://resources");
        (void)plan.object_count();
    } catch (const GamelibError&) {
    }
    return 0;
}
