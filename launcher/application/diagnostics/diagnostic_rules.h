#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "launcher/application/diagnostics/diagnostic_model.h"

namespace zv {

// A detector made of an id and a pure evaluator of the case.
class Rule final : public Detector {
public:
    using Evaluator = std::function<std::vector<Finding>(const DiagnosticCase&)>;

    Rule(std::string id, Evaluator evaluator);
    const std::string& id() const override { return _id; }
    std::vector<Finding> detect(const DiagnosticCase& diagnostic_case) const override;

private:
    std::string _id;
    Evaluator _evaluator;
};

// A mod's missing requirement as the loader logged it.
struct MissingDependency {
    std::string mod;         // as written in the log, trimmed or cleaned
    std::string dependency;  // cleaned id
    std::string evidence;    // the matched log text, trimmed
};

// A new engine with the twelve built-in rules, in their order.
DiagnosticEngine default_engine();

}  // namespace zv
