#include "launcher/json_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "launcher/json_file.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

TEST(JsonFormat, ByteFormatOfEachKind) {
    nlohmann::ordered_json value;
    value["zeta"] = "Привіт";
    value["alpha"] = {1, 2};
    value["empty"] = nlohmann::ordered_json::object();
    struct Case {
        JsonFormat format;
        const char* expected;
    };
    const Case cases[] = {
        {json_formats::config,
         "{\n    \"zeta\": \"Привіт\",\n    \"alpha\": [\n        1,\n        2\n    ],\n"
         "    \"empty\": {}\n}"},
        {json_formats::profiles,
         "{\n    \"zeta\": \"\\u041f\\u0440\\u0438\\u0432\\u0456\\u0442\",\n    \"alpha\": [\n"
         "        1,\n        2\n    ],\n    \"empty\": {}\n}"},
        {json_formats::sync_journal,
         "{\n  \"alpha\": [\n    1,\n    2\n  ],\n  \"empty\": {},\n  \"zeta\": \"Привіт\"\n}"},
        {json_formats::lock_record,
         "{\"alpha\":[1,2],\"empty\":{},\"zeta\":\"\\u041f\\u0440\\u0438\\u0432\\u0456\\u0442\"}"},
        {json_formats::part_metadata, "{\"alpha\":[1,2],\"empty\":{},\"zeta\":\"Привіт\"}"},
        {json_formats::modrinth_content,
         "{\n  \"zeta\": \"Привіт\",\n  \"alpha\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_json(value, c.format), c.expected);
}

// The stores keep paths, which must read back as the same bytes: a text that is no UTF-8 is
// refused there, key or value; the other formats still write U+FFFD for such a byte.
TEST(JsonFormat, TheStoresRefuseTextThatIsNoUtf8WhereOtherFormatsReplaceIt) {
    const std::string latin1 = "/home/zvus\xE9r/games/world";
    for (const nlohmann::ordered_json& value :
         {nlohmann::ordered_json{{"a", {{"path", latin1}}}},
          nlohmann::ordered_json{{"list", {1, latin1}}}, nlohmann::ordered_json{{latin1, 1}}}) {
        for (const JsonFormat& format :
             {json_formats::config, json_formats::migrated_config, json_formats::versions,
              json_formats::profiles, json_formats::storage_pointer}) {
            try {
                dump_json(value, format);
                ADD_FAILURE() << "written: "
                              << value.dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace);
            } catch (const NotUtf8Error& e) {
                EXPECT_EQ(e.text(), latin1);
            }
        }
        EXPECT_NE(dump_json(value, json_formats::metadata).find("zvus\xEF\xBF\xBDr"),
                  std::string::npos);
    }
}

TEST(JsonFile, TellsEveryOutcomeApart) {
    testing::TempHome home;
    auto dir = home.root();
    testing::write_file(dir / "ok.json", R"({"b": 1, "a": 2})");
    testing::write_file(dir / "array.json", "[1]");
    testing::write_file(dir / "broken.json", "{nope");
    std::filesystem::create_directories(dir / "folder.json");
    EXPECT_EQ(read_json_object(dir / "missing.json").status, JsonFileStatus::absent);
    EXPECT_EQ(read_json_object(dir / "array.json").status, JsonFileStatus::not_object);
    EXPECT_EQ(read_json_object(dir / "broken.json").status, JsonFileStatus::not_json);
    EXPECT_EQ(read_json_object(dir / "folder.json").status, JsonFileStatus::unreadable);
    auto ordered = read_ordered_json_object(dir / "ok.json");
    ASSERT_EQ(ordered.status, JsonFileStatus::ok);
    EXPECT_EQ(ordered.value.begin().key(), "b");  // insertion order kept
}

}  // namespace
}  // namespace zv
