/*
 * Checks how asset paths are resolved and how free text becomes a plain key. The lookup test moves
 * from the default assets folder to an override set in the environment, then to a packaged build's
 * own folder. Its stages share one temporary home and build on the files and settings left by the
 * stage before, so they can't be reordered. The key tests share nothing and only pass strings
 * through.
 */
#include "launcher/platform/resource_service.h"

#include <gtest/gtest.h>

#include "launcher/product.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(ResourceService, LookupOrderAndTheOptionalAssetsPart) {
    testing::TempHome t;
    auto packaged_table = ResourceService::get_resource_path({"langs", "en_US.json"});
    ASSERT_TRUE(packaged_table);
    EXPECT_EQ(*packaged_table, ResourceService::package_assets_dir() / "langs" / "en_US.json");
    EXPECT_EQ(ResourceService::get_resource_path({"assets", "langs", "en_US.json"}),
              packaged_table);
    // Empty parts and a leading "assets" are dropped before the join, so three spellings reach one
    // file.
    EXPECT_EQ(ResourceService::get_resource_path({"", "langs", "", "en_US.json"}), packaged_table);
    EXPECT_FALSE(ResourceService::get_resource_path({"langs", "xx_XX.json"}));

    // The assets variable wins; a packaged build's own folder comes next.
    fs::path own = t.root() / "override";
    testing::write_file(own / "img" / "bg.png", "png");
    t.set_env(std::string(ASSETS_DIR_ENV), own.string());
    EXPECT_EQ(ResourceService::get_background_path(), own / "img" / "bg.png");
    EXPECT_EQ(ResourceService::get_resource_path({"assets", "img", "bg.png"}),
              own / "img" / "bg.png");
    t.unset_env(std::string(ASSETS_DIR_ENV));

    testing::write_file(t.root() / "bin" / "launcher" / "assets" / "langs" / "en_US.json", "{}");
    testing::write_file(t.root() / "bin" / "launcher" / "assets" / "img" / "bg.png", "png");
    t.set_packaged(true);
    EXPECT_EQ(ResourceService::get_resource_path({"langs", "en_US.json"}),
              t.root() / "bin" / "launcher" / "assets" / "langs" / "en_US.json");

    // A picture the override lacks comes from the packaged assets.
    t.set_env(std::string(ASSETS_DIR_ENV), own.string());
    // The variable still names the override folder, which now lacks the picture. The search goes
    // on file by file, so a partly filled override doesn't hide the packaged rest.
    fs::remove(own / "img" / "bg.png");
    EXPECT_EQ(ResourceService::get_background_path(),
              t.root() / "bin" / "launcher" / "assets" / "img" / "bg.png");
}

TEST(NormalizeString, Table) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Separators are replaced one by one and runs aren't merged: in "A-B  C" the hyphen gives one
    // underscore and the two blanks give two.
    const Case cases[] = {
        {"A-B  C", "a_b__c"},
        {"Моя збірка 1.20.1", "moya_zbirka_1_20_1"},
        {"Їжак і Щука", "yizhak_i_shchuka"},
        {"Привет мир ы", "privet_mir_y"},  // not Ukrainian: the Russian rules cover it
        {"Fabric 1.21", "fabric_1_21"},
        {"my_build_01", "my_build_01"},
        {"Ünïcödé", "_n_c_d_"},  // only Cyrillic is transliterated
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_string(c.input), c.expected) << c.input;
}

TEST(NormalizeString, KeysAreStableAndEmptyGivesARandomKey) {
    std::string key = normalize_string("Збірка з модами");
    // A key fed back in must come out the same, so normalizing twice does no harm.
    EXPECT_EQ(normalize_string(key), key);
    std::string a = normalize_string("");
    std::string b = normalize_string("");
    EXPECT_EQ(a.size(), 10u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
}

}  // namespace
}  // namespace zv
