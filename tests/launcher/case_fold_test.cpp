/*
 * Checks that case_fold does full Unicode folding rather than lowercasing letter by letter: ß
 * becomes ss and the ligature becomes two letters, while digits, punctuation and already folded
 * text stay unchanged.
 */
#include "launcher/case_fold.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(CaseFold, FoldsAsciiAndFullUnicodeAlike) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Mods/Sodium-0.5.JAR", "mods/sodium-0.5.jar"},
        {"[]{}@`~ 09_", "[]{}@`~ 09_"},
        {"CONFIG/Straße.TOML", "config/strasse.toml"},
        {"Ünïcode/ÀB", "ünïcode/àb"},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ
        {"\xEF\xAC\x81le", "file"},                                // the "fi" ligature
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(case_fold(text), folded) << text;
}

}  // namespace
}  // namespace zv
