// A mod jar as a build's mods folder holds it: its descriptor read for every loader, which
// never raises for a bad jar.
#include "launcher/application/content/mod_jar.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    const auto path = zv::fuzz::bytes_file(data, size);
    for (const char* loader : {"", "fabric", "quilt", "forge", "neoforge"})
        (void)zv::inspect_mod_jar(path,
                                  *loader ? std::optional<std::string>(loader) : std::nullopt);
    return 0;
}
