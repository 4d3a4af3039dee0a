#include "base/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv {
namespace {

std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<std::size_t>(levels), '}');
    return text;
}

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

TEST(JsonText, TextThatIsNotJsonIsRefusedAsSuch) {
    for (const char* text : {"", "{\"a\": ", "{\"a\": 1,,}", "nope", "[1] [2]"}) {
        EXPECT_EQ(refusal_of(text), JsonTextError::Kind::not_json) << text;
    }
    // A deep value that is broken further on is still refused as too deep.
    EXPECT_EQ(refusal_of(nested_arrays(600).substr(0, 900)), JsonTextError::Kind::too_deep);
}

TEST(JsonText, KeepsMemberOrderWhereAskedAndValuesAsWritten) {
    auto ordered = parse_ordered_json_text(R"({"b": 1, "a": [true, null, "ї"]})");
    EXPECT_EQ(ordered.begin().key(), "b");
    EXPECT_EQ(ordered["a"][2], "ї");
    auto sorted = parse_json_text(R"({"b": 1, "a": 2})");
    EXPECT_EQ(sorted.begin().key(), "a");
}

}  // namespace
}  // namespace zv
