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

// Text with malformed bytes is searched stretch by stretch: a malformed byte matches nothing,
// no match crosses it, and it starts or ends no line.
TEST(LogPattern, MalformedBytesSplitTheTextIntoStretchesThatAreSearchedOnce) {
    auto texts = [](const std::vector<LogPattern::Match>& matches) {
        std::vector<std::string> out;
        for (const auto& match : matches) out.emplace_back(match.text);
        return out;
    };
    EXPECT_EQ(texts(LogPattern(R"(\w+)").find_all("ab\xff"
                                                  "cd\xfe\xfe"
                                                  "ef")),
              (std::vector<std::string>{"ab", "cd", "ef"}));
    EXPECT_EQ(texts(LogPattern("^x.").find_all("xa\xffxb\nxc")),
              (std::vector<std::string>{"xa", "xc"}));
    EXPECT_EQ(texts(LogPattern(".x$").find_all("ax\xff"
                                               "bx\ncx")),
              (std::vector<std::string>{"bx", "cx"}));
    EXPECT_EQ(texts(LogPattern(R"(\bid\b)").find_all("\xffid\xff id")),
              (std::vector<std::string>{"id", "id"}));
    auto found = LogPattern(R"(\S+)").search("\xc3\xff ключ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->begin, 3u);
    EXPECT_EQ(found->text, "ключ");
    // A start inside a character finds nothing rather than reading it from its middle.
    EXPECT_FALSE(LogPattern("x").search("жx", 1));
    // A megabyte with one malformed byte at its start: every match is found.
    std::string text = "\xff";
    std::size_t lines = 0;
    for (; text.size() < (1u << 20); ++lines) text += std::string(1000, 'a') + " word\n";
    EXPECT_EQ(LogPattern(R"(\bword$)").find_all(text).size(), lines);
}

}  // namespace
}  // namespace zv
