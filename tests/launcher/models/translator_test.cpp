/*
 * Checks the en_US and uk_UA tables against each other, then the lookup built on them. The table
 * test parses the JSON resources itself, so it does not depend on Translator. The other tests go
 * through Translator's per-language instances and its placeholder filling, and finally through an
 * application whose "lang" setting picks the language.
 */
#include "launcher/models/translator.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "launcher/app_context.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/config.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

nlohmann::json table(const std::string& code) {
    auto path = ResourceService::get_resource_path({"langs", code + ".json"});
    EXPECT_TRUE(path.has_value());
    return nlohmann::json::parse(read_file(*path));
}

// Doubled braces are removed first, so an escaped name is not counted: "{{literal}} {a}" becomes
// "literal {a}" and yields only "a".
std::set<std::string> placeholders_of(const std::string& text) {
    std::string plain = std::regex_replace(text, std::regex(R"(\{\{|\}\})"), "");
    std::set<std::string> names;
    std::regex name(R"(\{([A-Za-z0-9_]+)\})");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

TEST(TranslationTables, HoldTheSameKeysAndPlaceholders) {
    nlohmann::json en = table("en_US");
    nlohmann::json uk = table("uk_UA");
    std::regex key_form("^[a-z0-9_]+$");
    for (auto& [key, value] : en.items()) {
        EXPECT_TRUE(std::regex_match(key, key_form)) << key;
        ASSERT_TRUE(value.is_string()) << key;
        // Must stop the test here: uk[key] below would insert a null for a missing key, and a null
        // does not convert to a string.
        ASSERT_TRUE(uk.contains(key)) << "uk_UA lacks " << key;
        EXPECT_FALSE(value.get<std::string>().empty()) << key;
        EXPECT_EQ(placeholders_of(value), placeholders_of(uk[key])) << key;
    }
    // The loop above walks only the English keys, so a key found only in uk_UA shows up here.
    for (auto& [key, value] : uk.items()) EXPECT_TRUE(en.contains(key)) << "en_US lacks " << key;
}

TEST(Translator, LookupAndPlaceholders) {
    auto en = Translator::instance("en_US");
    EXPECT_EQ(Translator::instance("en_US"), en);  // one instance per code
    EXPECT_EQ(en->get("no_such_key_anywhere"), "no_such_key_anywhere");
    EXPECT_EQ(en->get("yes"), "Yes");
    EXPECT_EQ(Translator::fill("Profile {profile_key} saved",
                               {{"profile_key", "Steve"}, {"unused", "x"}}),
              "Profile Steve saved");
    // Doubled braces come out single and their content is not looked up; adjacent placeholders are
    // filled separately.
    EXPECT_EQ(Translator::fill("{{literal}} {a}{b}", {{"a", "1"}, {"b", "2"}}), "{literal} 12");
    EXPECT_EQ(Translator::fill("{missing} stays", {}), "{missing} stays");
}

TEST(Translator, MissingLanguageRaisesEveryTime) {
    // The second round shows that a failed load leaves no instance behind for the next call to
    // return.
    for (int i = 0; i < 2; ++i) {
        try {
            Translator::instance("xx_XX");
            FAIL() << "no error";
        } catch (const NotFoundError& e) {
            EXPECT_STREQ(e.what(), "Translation file not found for language xx_XX");
        }
    }
}

TEST(Translator, LanguageSettingTakesEffectAtTheNextLookup) {
    testing::TempHome home;
    AppContext app;
    app.config = std::make_shared<Config>(nullptr, std::nullopt, home.root());
    EXPECT_EQ(app.trans("yes"), "Yes");  // English by default
    // The same app is kept, so a translator remembered from the first lookup would still answer
    // "Yes".
    app.config->set("lang", "uk_UA");
    EXPECT_EQ(app.trans("yes"), "Так");
}

}  // namespace
}  // namespace zv
