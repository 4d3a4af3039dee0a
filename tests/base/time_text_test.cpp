/*
 * Checks that time points are written as UTC text, with microseconds only when there are some, and
 * are read back unchanged.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using namespace std::chrono;

TEST(TimeText, IsoTextWithAndWithoutMicroseconds) {
    system_clock::time_point whole(seconds(1765786661));  // 2025-12-15T08:17:41Z
    EXPECT_EQ(utc_iso_text(whole), "2025-12-15T08:17:41+00:00");
    EXPECT_EQ(utc_iso_text(whole + microseconds(5)), "2025-12-15T08:17:41.000005+00:00");
    EXPECT_EQ(utc_file_stamp(whole), "20251215T081741Z");
    for (auto t : {whole, whole + microseconds(123456)}) {
        EXPECT_EQ(parse_iso_text(utc_iso_text(t)), t);
    }
    // The offset is subtracted on reading: 10:17:41 at +02:00 is 08:17:41 UTC, the same instant as
    // `whole`.
    EXPECT_EQ(parse_iso_text("2025-12-15T10:17:41+02:00"), whole);
    EXPECT_EQ(parse_iso_text("2025-12-15T08:17:41Z"), whole);
    EXPECT_FALSE(parse_iso_text("yesterday").has_value());
}

}  // namespace
}  // namespace zv
