/*
 * Checks the URL-safe base64 pair in both directions on one table, then on texts the decoder must
 * turn down.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Base64Url, EncodesAndStrictlyDecodes) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    // The bytes fb ff split into 62, 63 and 60, which reach "-" and "_".
    const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                          {"foo", "Zm9v"}, {"\xfb\xff", "-_8="}, {"foob", "Zm9vYg=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), std::string(c.bytes));
    }
    EXPECT_EQ(base64url_encode("f", false), "Zg");
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm+v", "Zm/v", "Zg==Zg==", "%%%%", "Zm9v\n"}) {
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zv
