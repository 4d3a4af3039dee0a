#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zv::gamelib {

// What rules in version files are tested against.
struct RuleContext {
    std::string os_name;     // "windows", "osx" or "linux"
    std::string arch;        // "x86_64", "x86" (a 32-bit process) or "arm64"
    std::string os_version;  // the system's release text, e.g. "6.1.0-13-amd64" or "10.0.19045"
    std::map<std::string, bool> features;  // absent features count as false
    // Told of an "os.version" pattern that does not compile or gives up at its match limit
    // (such a pattern matches nothing); the library logs nothing itself.
    std::function<void(const std::string& pattern, const std::string& reason)> on_unusable_pattern =
        nullptr;

    // "64" or "32": what "${arch}" stands for in native classifiers.
    std::string arch_bits() const;
};

// The context of the running system (from the platform seam and the build target), no features.
RuleContext current_rule_context();

// Whether a list of rules allows its entry: no rules allow; otherwise the last rule that
// matches decides, and none matching disallows. "os.version" is a PCRE2 pattern searched in
// the system's release text under a match limit. Raises FormatError for rules of a wrong shape.
bool rules_allow(const nlohmann::json& rules, const RuleContext& context);
bool rules_allow(const nlohmann::json& rules);

// Compares dotted number texts ("10.0.17134"): negative, zero or positive.
int compare_dotted_versions(const std::string& a, const std::string& b);

}  // namespace zv::gamelib
