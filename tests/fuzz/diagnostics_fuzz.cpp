// A launch log as the game and its mods print it: every built-in rule run over it.
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zv::DiagnosticCase diagnostic_case;
    diagnostic_case.artifacts.push_back({zv::fuzz::text_of(data, size), true});
    (void)zv::analyze_launch_failure(diagnostic_case);
    return 0;
}
