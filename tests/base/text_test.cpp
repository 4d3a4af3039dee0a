#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

// Each byte of a malformed sequence becomes one U+FFFD; well-formed text passes as it is.
TEST(Utf8Replacing, MalformedBytesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf" + r},               // a Latin-1 byte
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF0\x9F\x98", r + r + r},          // cut short at the end
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_replacing(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_sequence_length("\xE2\x82\xAC", 0), 3u);
    EXPECT_EQ(utf8_sequence_length("\x80", 0), 0u);
}

// A shown name keeps every character a font draws and names the others by their code.
TEST(ControlCharacters, AreWrittenAsEscapesAndTheRestIsKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"mod.jar", "mod.jar"},
        {std::string("a\0b.jar", 7), "a\\x00b.jar"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"del\x7F", "del\\x7F"},
        {"next\xC2\x85line \xC2\x9F", "next\\u0085line \\u009F"},
        {"caf\xC3\xA9 \xC2\xA0\xF0\x9F\x98\x80", "caf\xC3\xA9 \xC2\xA0\xF0\x9F\x98\x80"},
        {"caf\xE9", "caf\\xE9"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_characters(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zv
