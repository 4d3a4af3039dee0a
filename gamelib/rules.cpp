#include "gamelib/rules.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/platform.h"
#include "gamelib/errors.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;

std::string os_release_text() {
    struct utsname info {};
    if (uname(&info) != 0) return {};
    return info.release;
}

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
    if (digits || !parts.empty()) parts.push_back(value);
    return parts;
}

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
        try {
            if (!std::regex_search(context.os_version, std::regex(it->get<std::string>())))
                return false;
        } catch (const std::regex_error& error) {
            throw FormatError(std::string("Rule os \"version\" is not a valid pattern: ") +
                              error.what());
        }
    }
    if (auto it = os.find("versionRange"); it != os.end()) {
        if (!it->is_object()) throw FormatError("Rule os \"versionRange\" is not an object");
        auto min = it->find("min");
        auto max = it->find("max");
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
        bool have = it != context.features.end() && it->second;
        if (!wanted.is_boolean())
            throw FormatError("Rule feature \"" + name + "\" is not a truth value");
        if (wanted.get<bool>() != have) return false;
    }
    return true;
}

}  // namespace

std::string RuleContext::arch_bits() const { return arch == "x86" ? "32" : "64"; }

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
#if defined(__x86_64__) || defined(_M_X64)
    context.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    context.arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    context.arch = "x86";
#else
    context.arch = "unknown";
#endif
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

bool rules_allow(const json& rules, const RuleContext& context) {
    if (rules.is_null()) return true;
    if (!rules.is_array()) throw FormatError("\"rules\" is not a list");
    if (rules.empty()) return true;
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object()) throw FormatError("A rule is not an object");
        auto action = rule.find("action");
        if (action == rule.end() || !action->is_string())
            throw FormatError("A rule has no \"action\"");
        bool allow = action->get<std::string>() == "allow";
        if (!allow && action->get<std::string>() != "disallow")
            throw FormatError("Unknown rule action: " + action->get<std::string>());
        bool matches = true;
        if (auto os = rule.find("os"); os != rule.end()) matches = os_matches(*os, context);
        if (auto features = rule.find("features"); matches && features != rule.end())
            matches = features_match(*features, context);
        if (matches) allowed = allow;
    }
    return allowed;
}

bool rules_allow(const json& rules) { return rules_allow(rules, current_rule_context()); }

}  // namespace zv::gamelib
