/*
 * Decides whether a list of allow and disallow rules admits something on a given machine.
 * current_rule_context describes the running system, and rules_allow tests each rule against such
 * a context through os_matches and features_match. Malformed rules throw FormatError, whereas a
 * version pattern that cannot be used only fails to match. A caller can pass its own context to
 * ask about another system.
 */
#include "gamelib/rules.h"

#include <pcre2.h>
#include <sys/utsname.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "gamelib/errors.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;

std::string os_release_text() {
    struct utsname info {};
    // A failed call gives an empty text, which compare_dotted_versions treats like version 0.
    if (uname(&info) != 0) return {};
    return info.release;
}

// Reads the leading numbers of a version: "6.1.0-13-amd64" gives 6, 1, 0. A missing number counts
// as 0, so "6..1" gives 6, 0, 1, and a text that starts with a letter gives an empty list.
std::vector<long long> dotted_numbers(const std::string& text) {
    std::vector<long long> parts;
    long long value = 0;
    bool digits = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            digits = true;
        } else if (c == '.') {
            parts.push_back(digits ? value : 0);
            value = 0;
            digits = false;
        } else {
            break;  // "6.1.0-13-amd64": the numbers before any suffix
        }
    }
    // After a dot the last number is added even without digits, so "6." gives 6, 0.
    if (digits || !parts.empty()) parts.push_back(value);
    return parts;
}

// Backtracking steps a version pattern may take: real patterns need a few dozen; a hostile one
// ("(.*)*(.*)*x$") gives up here instead of running for ever.
constexpr std::uint32_t PATTERN_MATCH_LIMIT = 100000;
// Bounds nested backtracking, and with it the memory that the interpreter can take for one match.
constexpr std::uint32_t PATTERN_DEPTH_LIMIT = 1000;

// These three deleters let unique_ptr release the PCRE2 objects on every return path of
// version_pattern_matches.
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means the code is unknown or the text did not fit, so the bare number is
    // reported instead.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// Whether `pattern` is found in `subject`; a pattern that does not compile or hits its limits
// matches nothing and is reported to the context's hook.
bool version_pattern_matches(const std::string& pattern, const RuleContext& context) {
    // Reports the reason if a hook is set and answers false, so each failure below can be returned
    // in one step.
    auto unusable = [&](const std::string& reason) {
        if (context.on_unusable_pattern) context.on_unusable_pattern(pattern, reason);
        return false;
    };
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Compiled without options, so the pattern is case-sensitive and may match anywhere in the
    // version: "10\." also matches inside "110.2" unless it is anchored with "^".
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr));
    if (!code) return unusable("does not compile: " + pcre2_message(error));
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // interpreted where JIT is missing
    std::unique_ptr<pcre2_match_context, MatchContextFree> limits(
        pcre2_match_context_create(nullptr));
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!limits || !data) return unusable("out of memory");
    pcre2_set_match_limit(limits.get(), PATTERN_MATCH_LIMIT);
    pcre2_set_depth_limit(limits.get(), PATTERN_DEPTH_LIMIT);
    const std::string& subject = context.os_version;
    int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data.get(), limits.get());
    if (result >= 0) return true;
    // A plain mismatch is a normal answer and is not reported; other negative results, such as a
    // limit being hit, are.
    if (result == PCRE2_ERROR_NOMATCH) return false;
    return unusable(pcre2_message(result));
}

// All conditions present must hold, and an absent one restricts nothing. The first mismatch ends
// the test, so a pattern meant for another system is not even compiled, and later members are not
// checked for their type.
bool os_matches(const json& os, const RuleContext& context) {
    if (!os.is_object()) throw FormatError("Rule \"os\" is not an object");
    if (auto it = os.find("name"); it != os.end()) {
        if (!it->is_string()) throw FormatError("Rule os \"name\" is not a text");
        if (it->get<std::string>() != context.os_name) return false;
    }
    if (auto it = os.find("arch"); it != os.end()) {
        if (!it->is_string()) throw FormatError("Rule os \"arch\" is not a text");
        if (it->get<std::string>() != context.arch) return false;
    }
    if (auto it = os.find("version"); it != os.end()) {
        if (!it->is_string()) throw FormatError("Rule os \"version\" is not a text");
        if (!version_pattern_matches(it->get<std::string>(), context)) return false;
    }
    if (auto it = os.find("versionRange"); it != os.end()) {
        if (!it->is_object()) throw FormatError("Rule os \"versionRange\" is not an object");
        auto min = it->find("min");
        auto max = it->find("max");
        // The range includes `min` and excludes `max`: with min 10.0 and max 11.0, version 10.0
        // matches and 11.0 does not. A bound that is missing or not a text is ignored.
        if (min != it->end() && min->is_string() &&
            compare_dotted_versions(context.os_version, min->get<std::string>()) < 0)
            return false;
        if (max != it->end() && max->is_string() &&
            compare_dotted_versions(context.os_version, max->get<std::string>()) >= 0)
            return false;
    }
    return true;
}

bool features_match(const json& features, const RuleContext& context) {
    if (!features.is_object()) throw FormatError("Rule \"features\" is not an object");
    for (const auto& [name, wanted] : features.items()) {
        auto it = context.features.find(name);
        // A feature the context does not know counts as off, so a rule that wants it false matches
        // and one that wants it true does not.
        bool have = it != context.features.end() && it->second;
        if (!wanted.is_boolean())
            throw FormatError("Rule feature \"" + name + "\" is not a truth value");
        if (wanted.get<bool>() != have) return false;
    }
    return true;
}

}  // namespace

// Only "x86" gives 32; every other name, "unknown" included, gives 64.
std::string RuleContext::arch_bits() const { return arch == "x86" ? "32" : "64"; }

// Translates the platform's enums into the names that rules are compared with, so macOS must be
// "osx" here. Any system other than Windows and macOS is treated as "linux".
RuleContext current_rule_context() {
    RuleContext context;
    switch (current_platform()->os()) {
        case OsKind::windows:
            context.os_name = "windows";
            break;
        case OsKind::macos:
            context.os_name = "osx";
            break;
        default:
            context.os_name = "linux";
            break;
    }
    switch (current_platform()->arch()) {
        case MachineArch::x86_64:
            context.arch = "x86_64";
            break;
        case MachineArch::arm64:
            context.arch = "arm64";
            break;
        case MachineArch::x86:
            context.arch = "x86";
            break;
        default:
            context.arch = "unknown";
            break;
    }
    context.os_version = os_release_text();
    return context;
}

int compare_dotted_versions(const std::string& a, const std::string& b) {
    auto left = dotted_numbers(a);
    auto right = dotted_numbers(b);
    std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        long long x = i < left.size() ? left[i] : 0;
        long long y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The last matching rule wins, so their order matters. With "allow" followed by "disallow" for
// osx, linux matches only the first and is allowed, while osx matches both and is refused.
bool rules_allow(const json& rules, const RuleContext& context) {
    if (rules.is_null()) return true;
    if (!rules.is_array()) throw FormatError("\"rules\" is not a list");
    if (rules.empty()) return true;
    // A non-empty list starts from refusal: a single "allow" for windows therefore shuts out
    // linux, although no rule disallows it.
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object()) throw FormatError("A rule is not an object");
        auto action = rule.find("action");
        if (action == rule.end() || !action->is_string())
            throw FormatError("A rule has no \"action\"");
        bool allow = action->get<std::string>() == "allow";
        if (!allow && action->get<std::string>() != "disallow")
            throw FormatError("Unknown rule action: " + action->get<std::string>());
        // A rule with neither "os" nor "features" keeps this value and applies everywhere.
        bool matches = true;
        if (auto os = rule.find("os"); os != rule.end()) matches = os_matches(*os, context);
        // Features are tested only if the os part matched, so both must hold.
        if (auto features = rule.find("features"); matches && features != rule.end())
            matches = features_match(*features, context);
        if (matches) allowed = allow;
    }
    return allowed;
}

// Builds a new context for the running system on each call; a caller with many rule lists can
// build one and use the other overload.
bool rules_allow(const json& rules) { return rules_allow(rules, current_rule_context()); }

}  // namespace zv::gamelib
