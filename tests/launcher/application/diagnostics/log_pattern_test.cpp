#include "launcher/application/diagnostics/log_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(LogPattern, AMatchThatHitsTheLimitIsSkippedAndTheSearchGoesOn) {
    // Exponential backtracking on the first line; the second line matches at once.
    LogPattern pattern("^(?:a|aa)+b");
    std::string text = std::string(64, 'a') + "c\naab\nab";
    auto matches = pattern.find_all(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].text, "aab");
    EXPECT_EQ(matches[1].text, "ab");
}

TEST(LogPattern, CharactersOutsideAsciiMatchInWellFormedAndMalformedText) {
    LogPattern word(R"((?<word>\S+)$)");
    for (const char* text : {"mod 中文模组", "mod \xff中文模组", "\xc3 中文模组"}) {
        auto match = word.search(text);
        ASSERT_TRUE(match) << text;
        EXPECT_EQ(match->group_or_empty("word"), "中文模组") << text;
    }
    // Empty matches step over whole characters.
    auto empties = LogPattern("x*").find_all("éж");
    ASSERT_EQ(empties.size(), 3u);
    EXPECT_EQ(empties[1].begin, 2u);
    EXPECT_EQ(empties[2].begin, 4u);
}

}  // namespace
}  // namespace zv
