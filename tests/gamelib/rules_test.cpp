/*
 * Checks two guards the installer relies on: the rules that decide whether an entry applies to
 * this machine, and the joining of untrusted relative paths to a root. The rule tests parse JSON
 * text and evaluate it against a context built by hand, so they do not depend on the machine they
 * run on. The path test works on a real directory, because one of its cases needs a symbolic link
 * on disk.
 */
#include "gamelib/rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/safe_path.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;

// The empty last member means that no features are set; the tests add the ones they need.
RuleContext linux64() { return {"linux", "x86_64", "6.1.0-13-amd64", {}}; }
RuleContext windows10(const std::string& version) { return {"windows", "x86_64", version, {}}; }

struct RuleCase {
    const char* rules;
    RuleContext context;
    bool allowed;
};

// No rules, as null or an empty list, means allowed. Once there are rules the answer starts as
// refused and the last rule that matches decides: a plain allow followed by a disallow for linux
// refuses on linux, while the same disallow for osx leaves the allow standing.
TEST(Rules, EvaluateOsArchVersionAndFeatures) {
    RuleContext with_demo = linux64();
    // Set only in this copy. An absent feature counts as false, which is why the rule asking for
    // has_custom_resolution to be false matches on the plain context.
    with_demo.features["is_demo_user"] = true;
    // In versionRange the upper bound is exclusive: 10.0.17134 does not match a max of 10.0.17134.
    // The patterns are JSON inside raw strings, so a doubled backslash reaches the regex as a
    // single one.
    const RuleCase cases[] = {
        {"null", linux64(), true},
        {"[]", linux64(), true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", linux64(), false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", linux64(), true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", linux64(), false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", linux64(), false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", RuleContext{"linux", "x86", "6.1", {}},
         true},
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])",
         RuleContext{"osx", "x86_64", "10.5.8", {}}, true},
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])",
         RuleContext{"osx", "x86_64", "10.15.7", {}}, false},
        {R"([{"action":"allow","os":{"name":"windows","versionRange":{"min":"10.0.17134"}}}])",
         windows10("10.0.19045"), true},
        {R"([{"action":"allow","os":{"name":"windows","versionRange":{"min":"10.0.17134"}}}])",
         windows10("10.0.16299"), false},
        {R"([{"action":"allow","os":{"name":"windows","versionRange":{"max":"10.0.17134"}}}])",
         windows10("10.0.17134"), false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", linux64(), false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", with_demo, true},
        {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", linux64(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules_allow(json::parse(c.rules), c.context), c.allowed) << c.rules;
}

// Wrong shapes must throw and not count as a rule that fails to match: an object for the list, a
// missing or unknown action, a string for os, a number for version.
TEST(Rules, MalformedRulesRaiseFormatError) {
    for (const char* rules :
         {R"({"action":"allow"})", R"([{"os":{"name":"linux"}}])", R"([{"action":"maybe"}])",
          R"([{"action":"allow","os":"linux"}])", R"([{"action":"allow","os":{"version":7}}])"})
        EXPECT_THROW(rules_allow(json::parse(rules), linux64()), FormatError) << rules;
}

// A version pattern that does not compile, or that backtracks past its limit, matches nothing
// and is told to the caller's hook; the rules around it still decide.
TEST(Rules, UnusableVersionPatternsMatchNothingAndAreReported) {
    struct Case {
        const char* pattern;
        const char* os_version;
        const char* reason;  // part of what the hook hears
    };
    // The first pattern has an unclosed group. The second nests repeats and needs a final x, but
    // the text ends in y, so the matcher tries a huge number of splits before it can give up.
    const Case cases[] = {
        {"(", "6.1.0", "does not compile"},
        {"(.*)*(.*)*(.*)*x$", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy",
         "limit"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> heard;
        RuleContext context{"linux", "x86_64", c.os_version, {}};
        context.on_unusable_pattern = [&](const std::string& pattern, const std::string& reason) {
            heard.emplace_back(pattern, reason);
        };
        // The bad pattern sits on the disallow rule: if it counted as a match, the later rule
        // would win and the result would be false.
        json rules = {{{"action", "allow"}},
                      {{"action", "disallow"}, {"os", {{"version", c.pattern}}}}};
        EXPECT_TRUE(rules_allow(rules, context)) << c.pattern;
        // Exactly one report per evaluation; the assertion also protects the indexing below.
        ASSERT_EQ(heard.size(), 1u) << c.pattern;
        EXPECT_EQ(heard[0].first, c.pattern);
        EXPECT_NE(heard[0].second.find(c.reason), std::string::npos) << heard[0].second;
        // Without a hook the outcome is the same.
        context.on_unusable_pattern = nullptr;
        EXPECT_TRUE(rules_allow(rules, context)) << c.pattern;
    }
}

TEST(SafePath, RefusesPathsThatLeaveTheirRoot) {
    testing::TempHome home;
    auto root = home.root() / "root";
    std::filesystem::create_directories(root / "sub");
    // The link is what makes "sub/out/passwd" leave the root.
    std::filesystem::create_symlink("/etc", root / "sub" / "out");
    // "sub/out/passwd" looks harmless as text and is caught only by following the link on disk.
    // Drive letters and backslashes are refused on every platform, not just where they have a
    // meaning.
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "C:/x", "c:x", "a\\b",
                            "sub/out/passwd", "."})
        EXPECT_THROW(safe_join(root, bad), UnsafePathError) << bad;
    // Neither "a" nor "b" exists yet: a path may be joined before its directories are made.
    EXPECT_EQ(safe_join(root, "a/b/c.jar"), root / "a/b/c.jar");
    EXPECT_EQ(safe_join(root, "sub/x.txt"), root / "sub/x.txt");
    // A trailing slash is fine, as archives name their directories that way.
    EXPECT_TRUE(is_safe_relative_path("META-INF/"));
}

}  // namespace
}  // namespace zv::gamelib
