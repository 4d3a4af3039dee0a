// A Java runtime manifest from outside, checked against an empty Java home.
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/outside_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    try {
        check_runtime_manifest(parse_outside_json(zv::fuzz::text_of(data, size), "manifest"),
                               zv::fuzz::scratch_dir() / "runtime-home");
    } catch (const GamelibError&) {
    }
    return 0;
}
