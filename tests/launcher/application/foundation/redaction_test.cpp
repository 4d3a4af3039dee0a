#include "launcher/application/foundation/redaction.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Redaction, HomeDirectoryInAnyCaseAndWithEitherSlash) {
    struct Case {
        const char* home;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/anna", "log at /home/anna/.minecraft/logs", "log at <USER_HOME>/.minecraft/logs"},
        {"/home/anna", "/HOME/Anna/x and /home/anna", "<USER_HOME>/x and <USER_HOME>"},
        {R"(C:\Users\Anna)", R"(C:\USERS\anna\AppData)", R"(<USER_HOME>\AppData)"},
        {R"(C:\Users\Anna)", "c:/users/anna/AppData", "<USER_HOME>/AppData"},
        {"/home/a.b+c", "/home/a.b+c/x /home/aXb+c/y", "<USER_HOME>/x /home/aXb+c/y"},
        {"/home/Ярослав", "/home/ярослав/x", "<USER_HOME>/x"},
        {"/home/Ярослав", "日志 /HOME/ЯРОСЛАВ/x é", "日志 <USER_HOME>/x é"},
        // A home whose name is no UTF-8 (Latin-1 "José") is masked byte for byte.
        {"/home/Jos\xE9", "log /home/Jos\xE9/x, /HOME/JOS\xE9 --accessToken t\xE9k",
         "log <USER_HOME>/x, <USER_HOME> --accessToken <redacted>"},
        // Its other spellings: U+FFFD for the byte (a replacing decoder), its JSON escape, the
        // launcher's "\xHH" escape, "?" of the C locale and the byte read as Latin-1.
        {"/home/zvus\xE9r",
         "a /home/zvus\xEF\xBF\xBDr/x b /home/zvus\\ufffdr c /HOME/zvus\\xE9r d /home/zvus?r "
         "e /home/zvus\xC3\xA9r f /home/zvus\\u00E9r/y g /home/zvusar",
         "a <USER_HOME>/x b <USER_HOME> c <USER_HOME> d <USER_HOME> e <USER_HOME> f "
         "<USER_HOME>/y g /home/zvusar"},
        // A run of such bytes may come as fewer replacement characters.
        {"/home/Jos\xE9\xE8", "at /home/Jos\xEF\xBF\xBD/x", "at <USER_HOME>/x"},
        // A root home would mask every separator; it is left alone.
        {"/", "/usr/bin", "/usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Redactor(c.home).redact(c.text), c.expected);
    }
}

TEST(Redaction, CredentialFormsKeepTheirIntroductionAndLoseTheValue) {
    Redactor redactor("/home/anna");
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: Bearer <redacted>"},
        {"authorization:bearer \t tok en", "authorization:bearer \t <redacted> en"},
        {"Authorization: XBL3.0 x=1234;eyJhbGc.iOi", "Authorization: XBL3.0 x=<redacted>"},
        {"retrying with Bearer eyJ0eXAi.x_y~z+/== now", "retrying with Bearer <redacted> now"},
        {R"({"auth": "Bearer abc123"})", R"({"auth": "Bearer <redacted>"})"},
        {"java --accessToken abc123 --version 1.21",
         "java --accessToken <redacted> --version 1.21"},
        {"args [--username, Chase, --accessToken, 9f8e7d, --userType, msa]",
         "args [--username, Chase, --accessToken, <redacted>, --userType, msa]"},
        {R"({"access_token": "a1", "refresh_token":"r2"})",
         R"({"access_token": "<redacted>", "refresh_token":"<redacted>"})"},
        {"accessToken=abc&next client-secret: s3cr3t}",
         "accessToken=<redacted> client-secret: <redacted>}"},
        {"'refreshToken' = 'zz', x", "'refreshToken' = '<redacted>', x"},
        {R"({"id_token":"eyJ.a.b","Token": "xsts","DisplayClaims":{}})",
         R"({"id_token":"<redacted>","Token": "<redacted>","DisplayClaims":{}})"},
        // Values and homes outside ASCII.
        {"java --accessToken éabc123 --version 1", "java --accessToken <redacted> --version 1"},
        {"Authorization: Bearer éabc", "Authorization: Bearer <redacted>"},
        {"Authorization: Bearer 令牌 next", "Authorization: Bearer <redacted> next"},
        {"刷新 refresh_token=ключ, x", "刷新 refresh_token=<redacted>, x"},
        // Words that only look like the names stay.
        {"the token was refused; tokens: 5", "the token was refused; tokens: 5"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactor.redact(c.text), c.expected);
    }
}

TEST(Redaction, AddedSecretsAreMaskedWhereverTheyStand) {
    Redactor redactor("/home/anna");
    redactor.add_secret("eyJ.tok-en");
    redactor.add_secret("");
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"session eyJ.tok-en; again eyJ.tok-en", "session <redacted>; again <redacted>"},
        {"--accessToken eyJ.tok-en --version 1", "--accessToken <redacted> --version 1"},
        {"[--accessToken, eyJ.tok-en, --userType]", "[--accessToken, <redacted>, --userType]"},
        // Letter case counts for a token value.
        {"EYJ.TOK-EN stays", "EYJ.TOK-EN stays"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactor.redact(c.text), c.expected);
    }
}

TEST(Redaction, InvalidUtf8AroundASecretIsStillMasked) {
    Redactor redactor("/home/anna");
    std::string text = "\xff\xfe access_token=abc \xc3";
    EXPECT_EQ(redactor.redact(text), "\xff\xfe access_token=<redacted> \xc3");
}

// A byte that is no UTF-8 inside a value is masked with it; the bytes around stay as they were.
TEST(Redaction, AMalformedByteInsideAValueIsMaskedWithIt) {
    Redactor redactor("/home/anna");
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"java --accessToken \x8b\xc3secret --version 1",
         "java --accessToken <redacted> --version 1"},
        {"Authorization: Bearer ab\xff"
         "cd next",
         "Authorization: Bearer <redacted> next"},
        {"[--accessToken, \xfe"
         "tok, --userType]",
         "[--accessToken, <redacted>, --userType]"},
        {"{\"access_token\": \"a\xc3\", \"x\": 1}", "{\"access_token\": \"<redacted>\", \"x\": 1}"},
        {"\xff /home/anna/x \xc3", "\xff <USER_HOME>/x \xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(redactor.redact(c.text), c.expected);
    }
    // A megabyte of log with one malformed byte at its start: every token is masked.
    std::string log = "\x8b start\n";
    std::size_t tokens = 0;
    while (log.size() < (1u << 20)) {
        log += "[main/INFO]: java --accessToken tok" + std::to_string(tokens++) +
               " --version 1.21\n[main/INFO]: loading\n";
    }
    std::string masked = redactor.redact(log);
    EXPECT_EQ(masked.find("tok"), std::string::npos);
    std::size_t marks = 0;
    for (auto at = masked.find("<redacted>"); at != std::string::npos;
         at = masked.find("<redacted>", at + 1))
        ++marks;
    EXPECT_EQ(marks, tokens);
    EXPECT_TRUE(masked.starts_with("\x8b start\n"));
}

// What a report's tail loses at its cut: a credential begun before the cut, through its value.
TEST(Redaction, TheCredentialThatACutFallsInIsFoundWithItsEnd) {
    const std::string text = "x --accessToken abc123 --version 1 Bearer tok en";
    struct Case {
        std::size_t cut;
        std::size_t clear;
    };
    const std::size_t value_end = text.find(" --version");
    const Case cases[] = {
        {text.find("--access") + 3, value_end},  // inside the switch
        {text.find("abc"), value_end},           // at the value
        {text.find("123"), value_end},           // inside the value
        {value_end, value_end},                  // past it
        {text.find("version"), text.find("version")},
        {text.find("tok") + 1, text.find(" en")},
        {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        EXPECT_EQ(Redactor::credentials_clear_from(text, c.cut), c.clear);
    }
}

}  // namespace
}  // namespace zv
