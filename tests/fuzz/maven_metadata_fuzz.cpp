// A maven-metadata.xml from outside, and the loader builds read from its versions.
#include "gamelib/errors.h"
#include "gamelib/maven_versions.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

// A GamelibError is an accepted refusal and the run returns 0; other exceptions escape and stop
// the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    try {
        auto versions = parse_maven_metadata(zv::fuzz::text_of(data, size), "metadata");
        for (std::size_t i = 0; i < versions.size(); ++i) {
            (void)forge_build(versions[i]);
            (void)neoforge_build(versions[i]);
            // Compares neighbours only: three versions give pairs 0-1 and 1-2. The guard keeps i -
            // 1 from wrapping.
            if (i > 0) (void)compare_versions(versions[i - 1], versions[i]);
        }
    } catch (const GamelibError&) {
    }
    return 0;
}
