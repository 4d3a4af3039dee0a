#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/application/diagnostics/diagnostic_model.h"

namespace zv {

// Collects, de-duplicates, suppresses and ranks what its detectors find. Immutable after
// construction, so callable from several threads at once.
class DiagnosticEngine {
public:
    static constexpr int ENGINE_VERSION = 1;

    // Raises Error "Duplicate diagnostic detector id: {id}" when two detectors share an id.
    explicit DiagnosticEngine(std::vector<std::shared_ptr<const Detector>> detectors);

    // Never raises for a failing detector: it is logged and contributes nothing.
    DiagnosticResult analyze(const DiagnosticCase& diagnostic_case) const;

    const std::vector<std::shared_ptr<const Detector>>& detectors() const { return _detectors; }

private:
    std::vector<std::shared_ptr<const Detector>> _detectors;
};

inline constexpr std::size_t MAX_ARTIFACT_BYTES = 4194304;
inline constexpr double FRESHNESS_TOLERANCE_SECONDS = 2.0;
inline constexpr std::string_view ARTIFACT_TRUNCATION_MARKER =
    "\n... diagnostic log truncated by ZaruvAvivediz ...\n";

// A log file as an artifact: empty and not fresh when it is missing, unreadable, no regular
// file or older than `started_at` (wall-clock seconds) minus the tolerance; a file above
// `max_bytes` keeps a third of the room for its head and the rest for its tail. Raises
// InvalidArgument for a limit not larger than the marker.
DiagnosticArtifact read_artifact(const std::filesystem::path& path,
                                 std::optional<double> started_at = std::nullopt,
                                 std::size_t max_bytes = MAX_ARTIFACT_BYTES);

// The engine of the built-in rules, made once and shared by every caller.
DiagnosticResult analyze_launch_failure(const DiagnosticCase& diagnostic_case);

}  // namespace zv
