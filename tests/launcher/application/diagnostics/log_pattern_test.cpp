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

}  // namespace
}  // namespace zv
