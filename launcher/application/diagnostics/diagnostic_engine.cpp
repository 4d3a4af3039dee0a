/*
 * Turns one launch failure's logs into a ranked diagnosis, and reads those logs from disk within a
 * size limit. read_artifact makes the texts a case carries; analyze passes the case to each
 * detector in turn, merges findings that share an id, splits off the suppressed ones and sorts
 * both lists. The result holds at least one active finding, because unknown_finding fills in when
 * nothing else is left. Calls share only the engine's detector list, which analyze does not
 * change.
 */
#include "launcher/application/diagnostics/diagnostic_engine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/diagnostics/case_text.h"
#include "launcher/application/diagnostics/diagnostic_rules.h"
#include "launcher/platform/logger.h"

namespace zv {

std::string_view confidence_name(Confidence confidence) {
    switch (confidence) {
        case Confidence::LOW:
            return "low";
        case Confidence::MEDIUM:
            return "medium";
        case Confidence::HIGH:
            return "high";
        case Confidence::EXACT:
            return "exact";
    }
    // Reached only by a value outside the enumerators, which then reads as the least sure.
    return "low";
}

std::string_view action_safety_name(ActionSafety safety) {
    switch (safety) {
        case ActionSafety::SAFE:
            return "safe";
        case ActionSafety::CONFIRM:
            return "confirm";
        case ActionSafety::MANUAL:
            return "manual";
    }
    return "manual";
}

// Lowest confidence, priority 0 and no evidence.
Finding unknown_finding() {
    Finding finding;
    finding.id = "launch.unknown";
    finding.kind = "unknown";
    finding.severity = "error";
    finding.confidence = Confidence::LOW;
    finding.priority = 0;
    finding.title_key = "launch_diagnostic_unknown_title";
    finding.message_key = "launch_diagnostic_unknown";
    return finding;
}

// Compares field by field: EXACT with priority 100 beats HIGH with priority 110, as priority
// counts only between equal confidences. Equal ranks answer false, which sorting requires and
// which lets the first of two equal duplicates stay.
bool ranks_above(const Finding& a, const Finding& b) {
    auto rank = [](const Finding& f) {
        return std::tuple(static_cast<int>(f.confidence), f.priority, f.evidence.size());
    };
    return rank(a) > rank(b);
}

DiagnosticEngine::DiagnosticEngine(std::vector<std::shared_ptr<const Detector>> detectors)
    : _detectors(std::move(detectors)) {
    std::set<std::string> seen;
    for (const auto& detector : _detectors) {
        if (!detector) throw InvalidArgument("A diagnostic detector is missing.");
        if (!seen.insert(detector->id()).second) {
            throw Error("Duplicate diagnostic detector id: " + detector->id());
        }
    }
}

namespace {

// The name of the error's type only: a detector's message may quote the log.
std::string error_type_name(std::exception_ptr error) {
    // Cuts at the first ": "; text without one is returned whole.
    std::string text = exception_text(error);
    auto colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(0, colon);
}

}  // namespace

DiagnosticResult DiagnosticEngine::analyze(const DiagnosticCase& diagnostic_case) const {
    std::vector<Finding> found;
    for (const auto& detector : _detectors) {
        try {
            // The whole list is returned before any of it is moved, so a detector that throws
            // midway adds nothing.
            std::vector<Finding> findings = detector->detect(diagnostic_case);
            for (auto& finding : findings) found.push_back(std::move(finding));
        } catch (...) {
            Logger::warning("Diagnostic detector " + detector->id() + " failed (" +
                            error_type_name(std::current_exception()) + ")");
        }
    }

    // Per id the better finding wins, at the position the id was first met.
    std::vector<Finding> unique;
    std::unordered_map<std::string, std::size_t> position;
    for (auto& finding : found) {
        // The size before the push is the index the new finding gets. A losing duplicate is
        // dropped together with its suppresses list.
        auto [it, inserted] = position.emplace(finding.id, unique.size());
        if (inserted) {
            unique.push_back(std::move(finding));
        } else if (ranks_above(finding, unique[it->second])) {
            unique[it->second] = std::move(finding);
        }
    }
    if (unique.empty()) unique.push_back(unknown_finding());

    // Gathered from all unique findings before the split, so a finding that is itself hidden still
    // hides others: if A suppresses B and B suppresses C, both B and C go. Ids must match exactly.
    std::set<std::string> hidden;
    for (const auto& finding : unique)
        hidden.insert(finding.suppresses.begin(), finding.suppresses.end());

    DiagnosticResult result;
    for (auto& finding : unique) {
        (hidden.count(finding.id) ? result.suppressed : result.findings)
            .push_back(std::move(finding));
    }
    // Findings that suppress each other can leave no active one; front() below needs an element.
    if (result.findings.empty()) result.findings.push_back(unknown_finding());
    auto better = [](const Finding& a, const Finding& b) { return ranks_above(a, b); };
    // Stable, so findings of equal rank stay in the order their ids were first met.
    std::stable_sort(result.findings.begin(), result.findings.end(), better);
    std::stable_sort(result.suppressed.begin(), result.suppressed.end(), better);
    result.primary = result.findings.front();
    result.engine_version = ENGINE_VERSION;
    return result;
}

DiagnosticArtifact read_artifact(const std::filesystem::path& path,
                                 std::optional<double> started_at, std::size_t max_bytes) {
    namespace fs = std::filesystem;
    if (max_bytes <= ARTIFACT_TRUNCATION_MARKER.size()) {
        throw InvalidArgument("max_bytes is too small for diagnostic artifact framing");
    }
    const DiagnosticArtifact missing{"", false};
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) return missing;
    if (started_at) {
        auto written = fs::last_write_time(path, error);
        if (error) return missing;
        // File clocks may count from another epoch; the system clock makes the time comparable
        // with started_at. With a start of 1000, a file written at 998 passes and one at 997.9
        // does not.
        auto seconds = std::chrono::duration<double>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
        if (seconds < *started_at - FRESHNESS_TOLERANCE_SECONDS) return missing;
    }
    if (!fs::is_regular_file(status)) return missing;
    auto size = fs::file_size(path, error);
    if (error) return missing;

    std::ifstream in(path, std::ios::binary);
    if (!in) return missing;
    std::string bytes;
    if (size <= max_bytes) {
        bytes.resize(max_bytes < size ? max_bytes : static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) return missing;
        // The file may have shrunk since its size was taken; only the bytes really read are kept.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    } else {
        std::size_t room = max_bytes - ARTIFACT_TRUNCATION_MARKER.size();
        // A room of 100 bytes gives 33 to the head and 67 to the tail.
        std::size_t head = room / 3;
        std::size_t tail = room - head;
        std::string first(head, '\0');
        std::string last(tail, '\0');
        in.read(first.data(), static_cast<std::streamsize>(head));
        if (!in) return missing;
        // The size exceeds max_bytes, so the tail starts beyond the head and no byte is taken
        // twice.
        in.seekg(static_cast<std::streamoff>(size - tail));
        in.read(last.data(), static_cast<std::streamsize>(tail));
        if (!in) return missing;
        bytes.reserve(max_bytes);
        bytes.append(first).append(ARTIFACT_TRUNCATION_MARKER).append(last);
    }
    const bool truncated = size > max_bytes;
    // Either cut can split a multi-byte character, so even a well-formed log may need the
    // replacing decoder.
    if (detail::is_valid_utf8(bytes)) return DiagnosticArtifact{std::move(bytes), true, truncated};
    return DiagnosticArtifact{decode_utf8_replacing(bytes), true, truncated};
}

DiagnosticResult analyze_launch_failure(const DiagnosticCase& diagnostic_case) {
    // Built on the first call, once even when threads race, and never deleted, so it stays usable
    // while the process shuts down.
    static const DiagnosticEngine* engine = new DiagnosticEngine(default_engine());
    return engine->analyze(diagnostic_case);
}

}  // namespace zv
