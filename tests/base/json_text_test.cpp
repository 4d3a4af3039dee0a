/*
 * Checks the JSON readers' rules: a nesting limit, strict syntax with one optional leniency for
 * control characters in strings, member order, and whole numbers. Small builders make values of a
 * chosen depth, and refusal_of turns the thrown error into its kind, so tests can tell text that
 * is too deep from text that is broken.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv {
namespace {

std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Two levels give {"a":{"a":1}}, so the number inside adds no level.
std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<std::size_t>(levels), '}');
    return text;
}

// Text that is wrongly accepted is recorded as a failure here, so the returned not_json cannot
// make a caller's check pass unnoticed.
JsonTextError::Kind refusal_of(const std::string& text) {
    try {
        parse_ordered_json_text(text);
    } catch (const JsonTextError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "taken: " << text.substr(0, 40);
    return JsonTextError::Kind::not_json;
}

TEST(JsonText, NestingUpToTheLimitIsTakenAndDeeperIsRefusedWithoutBuildingIt) {
    EXPECT_NO_THROW(parse_json_text(nested_arrays(MAX_JSON_DEPTH)));
    EXPECT_NO_THROW(parse_ordered_json_text(nested_objects(MAX_JSON_DEPTH)));
    for (int levels : {MAX_JSON_DEPTH + 1, 10'000, 200'000}) {
        EXPECT_EQ(refusal_of(nested_arrays(levels)), JsonTextError::Kind::too_deep) << levels;
        EXPECT_EQ(refusal_of(nested_objects(levels)), JsonTextError::Kind::too_deep) << levels;
    }
    // Depth counts open levels, not how many there are side by side.
    std::string wide = "[" + nested_arrays(MAX_JSON_DEPTH - 1);
    for (int i = 0; i < 50; ++i) wide += "," + nested_arrays(MAX_JSON_DEPTH - 1);
    EXPECT_NO_THROW(parse_json_text(wide + "]"));
}

// Brackets inside strings are no nesting, and a string's escapes never hide the brackets after
// it: a deep value behind any of these strings is still refused.
TEST(JsonText, NestingIsCountedOutsideStringsOnly) {
    const std::string deep = nested_arrays(200'000);
    // In "\\" the second backslash is itself escaped, so the next quote ends the string; in "\""
    // the inner quote does not. Misreading the first would hide the deep part that follows.
    for (const char* string : {R"("[[[[{{{{")", R"("\\")", R"("\"")", R"("\\\"[")", R"("\u005b")",
                               R"("a\\\\")"}) {
        SCOPED_TRACE(string);
        EXPECT_EQ(parse_json_text(std::string("[") + string + "]").size(), 1u);
        EXPECT_EQ(refusal_of(std::string("[") + string + "," + deep + "]"),
                  JsonTextError::Kind::too_deep);
        // The same string is used as a member name, since names have to be skipped like values.
        EXPECT_EQ(refusal_of(std::string("{") + string + ":" + deep + "}"),
                  JsonTextError::Kind::too_deep);
    }
    // A long list of objects is read whole (the reader keeps to linear work on it).
    std::string many = "[";
    for (int i = 0; i < 50'000; ++i) many += (i ? "," : "") + std::string(R"({"i":{"k":[1]}})");
    EXPECT_EQ(parse_json_text(many + "]").size(), 50'000u);
}

TEST(JsonText, TextThatIsNotJsonIsRefusedAsSuch) {
    // The last text holds two complete values: anything after the first one makes the whole text
    // invalid.
    for (const char* text : {"", "{\"a\": ", "{\"a\": 1,,}", "nope", "[1] [2]"}) {
        EXPECT_EQ(refusal_of(text), JsonTextError::Kind::not_json) << text;
    }
    // A deep value that is broken further on is still refused as too deep.
    EXPECT_EQ(refusal_of(nested_arrays(600).substr(0, 900)), JsonTextError::Kind::too_deep);
}

TEST(JsonText, RawControlCharactersInsideStringsOnlyWhereAsked) {
    // The second name and its value put a raw control character right after an escaped quote, so
    // both kinds of handling meet.
    const std::string text = "{\"a\": \"one\ntwo\t\x01\", \"b\\\"\n\": \"\\\"\r\"}";
    EXPECT_EQ(refusal_of(text), JsonTextError::Kind::not_json);
    const JsonTextOptions lenient{.control_characters_in_strings = true};
    auto parsed = parse_json_text(text, lenient);
    EXPECT_EQ(parsed["a"], "one\ntwo\t\x01");
    EXPECT_EQ(parsed["b\"\n"], "\"\r");
    // Everything else stays strict, the depth rule included.
    for (const char* bad : {"{\"a\": 1,}", "[\x01]", "\"\\\n\"", "{\"a\": \"\xe9\"}"}) {
        // In turn: a trailing comma, a control character outside a string, a raw newline
        // completing a backslash escape, and a byte that is not valid UTF-8.
        EXPECT_THROW(parse_json_text(bad, lenient), JsonTextError) << bad;
    }
    try {
        parse_json_text("[\"\n\"," + nested_arrays(200'000) + "]", lenient);
        ADD_FAILURE() << "deep text taken";
    } catch (const JsonTextError& e) {
        EXPECT_EQ(e.kind(), JsonTextError::Kind::too_deep);
    }
}

TEST(JsonText, KeepsMemberOrderWhereAskedAndValuesAsWritten) {
    auto ordered = parse_ordered_json_text(R"({"b": 1, "a": [true, null, "ї"]})");
    EXPECT_EQ(ordered.begin().key(), "b");
    EXPECT_EQ(ordered["a"][2], "ї");
    // The plain reader's objects are sorted by name, so "a" comes first although "b" was written
    // first.
    auto sorted = parse_json_text(R"({"b": 1, "a": 2})");
    EXPECT_EQ(sorted.begin().key(), "a");
}

TEST(JsonText, AWholeNumberIsReadFromIntegersAndTextAndFractionsOnlyWhereAsked) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> whole;
        std::optional<std::int64_t> with_fractions;
    };
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, but only for JSON numbers:
    // the text "1.5" is refused either way. 9223372036854775808 is one past INT64_MAX and must
    // give nothing instead of wrapping to a negative number.
    const Case cases[] = {
        {"7", 7, 7},
        {"-5", -5, -5},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"\" 12 \"", 12, 12},
        {"\"+12\"", 12, 12},
        {"\"-3\"", -3, -3},
        {"\"12a\"", std::nullopt, std::nullopt},
        {"\"\"", std::nullopt, std::nullopt},
        {"\"1.5\"", std::nullopt, std::nullopt},
        {"\"99999999999999999999\"", std::nullopt, std::nullopt},
        {"3.9", std::nullopt, 3},
        {"-3.9", std::nullopt, -3},
        {"1e19", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_whole_number(parse_json_text(c.json)), c.whole);
        EXPECT_EQ(json_whole_number(parse_json_text(c.json), /*fractions=*/true), c.with_fractions);
        EXPECT_EQ(json_whole_number(parse_ordered_json_text(c.json)), c.whole);
    }
}

}  // namespace
}  // namespace zv
