/*
 * Checks the texts the content tabs show for file sizes and modification times, including what
 * stands in for a missing value.
 */
#include "launcher/pages/mods_manager/content_tab_support.h"

#include <regex>

#include <gtest/gtest.h>

namespace zv::ui {
namespace {

// Steps are 1024 wide: 1536 / 1024 gives "1.5 KB". Gigabytes are the last unit, so 5 * 1024
// gigabytes stay "5120.0 GB".
TEST(ContentTabFormats, SizesStepByTheirOwnUnitUpToGigabytes) {
    struct Case {
        std::optional<double> bytes;
        const char* shown;
    };
    const double kib = 1024.0;
    for (const Case& c : {Case{std::nullopt, "0 B"}, Case{0, "0 B"}, Case{1023, "1023 B"},
                          Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
                          // Below 1024 KB, rounded up to one decimal.
                          Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"},
                          Case{2.3 * kib * kib * kib, "2.3 GB"},
                          Case{5 * kib * kib * kib * kib, "5120.0 GB"}}) {
        EXPECT_EQ(format_bytes(c.bytes), c.shown) << c.bytes.value_or(-1);
    }
}

TEST(ContentTabFormats, TimesShowToTheMinuteAndNothingForNoTime) {
    EXPECT_EQ(format_timestamp(std::nullopt), "-");
    EXPECT_EQ(format_timestamp(0.0), "-");
    // This time is a whole minute (28575960 * 60), so adding 59 seconds stays inside it and 60
    // leaves it. Only the shape is matched, which holds in any time zone.
    const std::string shown = format_timestamp(1714557600.0);
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << shown;
    // Seconds do not show; the next minute does.
    EXPECT_EQ(format_timestamp(1714557600.0 + 59), shown);
    EXPECT_NE(format_timestamp(1714557600.0 + 60), shown);
}

}  // namespace
}  // namespace zv::ui
