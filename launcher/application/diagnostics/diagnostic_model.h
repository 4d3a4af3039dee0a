#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// How sure a finding is; ordered, higher is surer.
enum class Confidence { LOW = 1, MEDIUM = 2, HIGH = 3, EXACT = 4 };

// "low", "medium", "high" or "exact".
std::string_view confidence_name(Confidence confidence);

// What the crash warning may do with a fix action without asking.
enum class ActionSafety { SAFE, CONFIRM, MANUAL };

// "safe", "confirm" or "manual".
std::string_view action_safety_name(ActionSafety safety);

// One log file as the rules read it.
struct DiagnosticArtifact {
    std::string text;        // possibly cut in the middle
    bool fresh = true;       // false for a missing, unreadable or stale file
    bool truncated = false;  // the reader cut the middle out: what the text names is a part
};

struct DiagnosticCase {
    std::vector<DiagnosticArtifact> artifacts;
    bool managed_pack = false;  // a maker pack, whose files may be synchronized again
};

struct FixAction {
    std::string id;    // unique per remedy, e.g. "retry_sync"
    std::string kind;  // "repair", "repair_sync", "open_mod_manager" or "open_diagnostics"
    ActionSafety safety = ActionSafety::SAFE;
    std::string title_key;

    bool operator==(const FixAction&) const = default;
};

struct Finding {
    std::string id;  // dotted, e.g. "mods.missing_dependency.fabric_api"
    std::string kind;
    std::string severity;  // "error" or "warning"
    Confidence confidence = Confidence::LOW;
    int priority = 0;
    std::string title_key;
    std::string message_key;
    std::vector<std::string> evidence;
    std::vector<FixAction> actions;
    std::map<std::string, std::string> params;
    std::vector<std::string> suppresses;

    bool operator==(const Finding&) const = default;
};

struct DiagnosticResult {
    Finding primary;
    std::vector<Finding> findings;    // active, best first
    std::vector<Finding> suppressed;  // hidden, best first
    int engine_version = 1;
};

// "launch.unknown": what the analysis answers when nothing explains the failure.
Finding unknown_finding();

// Greater is better: confidence, then priority, then the number of evidence lines.
bool ranks_above(const Finding& a, const Finding& b);

// One detector of the engine. Implementations hold no mutable state, so one engine serves
// several threads at once.
class Detector {
public:
    virtual ~Detector() = default;
    virtual const std::string& id() const = 0;
    // The findings for the case; empty when the detector does not apply.
    virtual std::vector<Finding> detect(const DiagnosticCase& diagnostic_case) const = 0;
};

}  // namespace zv
