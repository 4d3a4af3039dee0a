// A launch log as the game and its mods print it: every built-in rule run over it, within a
// bound of its own, since a rule whose pattern backtracks turns a long line into minutes.
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(2));
    zv::DiagnosticCase diagnostic_case;
    diagnostic_case.artifacts.push_back({zv::fuzz::text_of(data, size), true});
    (void)zv::analyze_launch_failure(diagnostic_case);
    return 0;
}
