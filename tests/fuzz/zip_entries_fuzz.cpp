// A zip archive from outside (a jar, installer or natives archive): its entries listed, each
// name checked as natives extraction checks it, each member read, and its manifest's main class.
#include "gamelib/errors.h"
#include "gamelib/loader_installer.h"
#include "gamelib/safe_path.h"
#include "gamelib/zip_archive.h"
#include "tests/fuzz/fuzz_support.h"

using namespace zv::gamelib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    const auto path = zv::fuzz::bytes_file(data, size);
    try {
        ZipArchive archive(path, "fuzzed archive");
        for (const auto& entry : archive.entries()) {
            (void)is_safe_relative_path(entry.name);
            try {
                (void)archive.read(entry.name, 1 << 20);
            } catch (const FormatError&) {
            }
        }
        (void)jar_main_class(path);
    } catch (const GamelibError&) {
    }
    return 0;
}
