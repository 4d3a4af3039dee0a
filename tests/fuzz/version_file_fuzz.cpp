// A version file from outside: parsed, merged with itself as its own parent, its libraries and
// argument rules resolved, and written out again. Only the library's own errors may come out.
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/rules.h"
#include "gamelib/version_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    // The contexts differ in system, processor and version text, so a rule that is skipped for one
    // may be evaluated for another.
    const RuleContext contexts[] = {{"linux", "x86_64", "6.1.0-13-amd64", {}},
                                    {"windows", "x86", "10.0.19045", {{"is_demo_user", true}}},
                                    {"osx", "arm64", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", {}}};
    try {
        json version = parse_version_file(zv::fuzz::text_of(data, size), "fuzzed version");
        // The same version stands as child and parent, so each of its names collides with itself
        // during the merge.
        json merged = merge_chain({{"child", version}, {"parent", version}});
        (void)merged.dump();
        for (const auto& context : contexts) {
            for (const auto& library : resolve_libraries(merged, context, "https://libraries"))
                (void)library.name;
            // The merged value may still hold odd shapes under "arguments", so each level's type
            // is tested before it is walked. The contains() test matters most: item is const, and
            // operator[] on a const object with a missing key is undefined behaviour.
            if (auto arguments = merged.find("arguments");
                arguments != merged.end() && arguments->is_object())
                for (const auto& [kind, list] : arguments->items())
                    if (list.is_array())
                        for (const auto& item : list)
                            if (item.is_object() && item.contains("rules"))
                                (void)rules_allow(item["rules"], context);
        }
        (void)version_runtime_of(merged);
    } catch (const GamelibError&) {
    }
    return 0;
}
