// An asset index from outside, planned against an empty game directory: every object and
// every copy it plans stays inside the directory.
#include "gamelib/assets.h"
#include "gamelib/errors.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    zv::fuzz::Sandbox sandbox("assets", {"mc"});
    try {
        AssetPlan plan = plan_assets(zv::fuzz::text_of(data, size), "fuzzed", sandbox.at("mc"),
                                     "https://resources");
        for (std::size_t k = 0; k < plan.object_count(); ++k)
            if (!sandbox.writable(plan.object_job(k).dest))
                zv::fuzz::finding("an object planned outside the game directory");
        for (std::size_t i = 0; i < plan.copy_count(); ++i)
            if (!sandbox.writable(plan.copy_job(i).dest))
                zv::fuzz::finding("a copy planned outside the game directory");
    } catch (const GamelibError&) {
    }
    return 0;
}
