/*
 * Pins the ordering behind update offers with a table of version pairs, and the clean-up of
 * version text that comes from release tags.
 */
#include "launcher/core/updater/update_version.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(UpdateVersionTest, NewerFollowsNumbersThenPreReleasePieces) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Missing numbers count as zero, so 4.3 equals 4.3.0, and build text after `+` changes
    // nothing. Pre-release pieces compare as numbers when both are numeric, so rc.10 is ahead of
    // rc.9, and a word ranks above a number. The last row exceeds 64 bits, so the comparison must
    // not overflow.
    const Case cases[] = {
        {"4.3", "4.3.0", false},
        {"4.4.0", "4.3.0", true},
        {"4.4.0+build7", "4.3.0", true},
        {"4.4.0+build7", "4.4.0", false},
        {"4.4.0", "4.4.0+build7", false},
        {"4.4.0", "4.4.0-rc.1", true},
        {"4.4.0-rc.1", "4.4.0", false},
        {"4.4.0-rc.1", "4.4.0-rc", true},
        {"4.4.0-beta", "4.4.0-alpha", true},
        {"4.4.0-alpha", "4.4.0-1", true},
        {"4.4.0-1", "4.4.0-alpha", false},
        {"4.4.0-rc.10", "4.4.0-rc.9", true},
        {"4.4.0-", "4.4.0", false},
        {"4.10.0", "4.9.9", true},
        {"2b3", "22", true},
        {"", "1.0", false},
        {"x", "0.0.1", false},
        {"99999999999999999999999", "1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

TEST(UpdateVersionTest, NormalisingDropsALeadingVBeforeADigitOnly) {
    EXPECT_EQ(normalize_version_text(" v4.4.0 "), "4.4.0");
    EXPECT_EQ(normalize_version_text("V4.4.0"), "4.4.0");
    EXPECT_EQ(normalize_version_text("version"), "version");
    EXPECT_EQ(normalize_version_text("v"), "v");
    // Equal in both directions of use: a tag with `v` must not be offered over the same version
    // with build text.
    EXPECT_FALSE(is_newer_version(normalize_version_text("v4.4.0"), "4.4.0+build7"));
}

}  // namespace
}  // namespace zv
