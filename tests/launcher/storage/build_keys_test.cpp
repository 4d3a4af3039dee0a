/*
 * Checks how build names become keys and when a key counts as taken, using real files under a
 * temporary home. Builds go through a Versions store, whose prepare, add and save must each refuse
 * a clash, while BuildKeys looks for a key free in both the store's records and the games folder.
 * Each test lays out folders and versions.json itself, then compares what is on disk after the
 * calls.
 */
#include "launcher/storage/build_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/storage/versions.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::read_text;
using testing::write_file;

struct BuildKeysTest : ::testing::Test {
    testing::TempHome home;
    fs::path data = home.root() / "data";
    fs::path mc = home.root() / "mc";
    fs::path games = mc / "games";
    // The comma expression creates mc before resolve runs on it. Members initialise in declaration
    // order, so home and mc must stay above this one.
    GameDirectory game = (fs::create_directories(mc), GameDirectory::resolve(mc));
    fs::path file = data / "versions.json";
};

TEST_F(BuildKeysTest, ASecondBuildOfTheSameKeyNeverReplacesTheFirst) {
    Versions store(data, game);
    // Prepared before the first was saved, so only its save can see the clash.
    auto early = store.prepare(Version::create("MY-BUILD"));
    auto first = store.add(Version::create("My Build", Json{{"name", "My Build"}}));
    first->set_path((games / "my_build").string());
    first->save();
    write_file(games / "my_build" / "options.txt", "fov:90");
    // Taken after the last legitimate save, so any write by a refused call shows up as a
    // difference.
    const std::string record_before = read_text(file);

    // Turns a refusal into the key it reports; an action that passes yields a text that matches no
    // key, and any other exception escapes and fails the test.
    auto refused = [](auto action) {
        try {
            action();
        } catch (const BuildKeyTaken& e) {
            return e.key();
        }
        return std::string("not refused");
    };
    EXPECT_EQ(refused([&] { store.prepare(Version::create("my build")); }), "my_build");
    EXPECT_EQ(refused([&] { store.add(Version::create("my_BUILD")); }), "my_build");
    EXPECT_EQ(refused([&] { early->save(); }), "my_build");

    EXPECT_EQ(read_text(file), record_before);
    EXPECT_EQ(read_text(games / "my_build" / "options.txt"), "fov:90");
    EXPECT_EQ(testing::list_names(games / "my_build"), std::vector<std::string>{"options.txt"});
    EXPECT_EQ(store.get("my_build"), first);
    ASSERT_EQ(store.all().size(), 1u);

    // The free key is the way in; the stored build still saves over its own entry.
    std::string key = BuildKeys::free_key(store, games, "My-Build");
    // "My-Build" normalises to my_build, which the first build holds, so the numbering starts at
    // 2.
    EXPECT_EQ(key, "my_build_2");
    auto second = store.add(Version::create(key, Json{{"name", "My-Build"}}));
    EXPECT_EQ(store.all().size(), 2u);
    first->set_description("still mine");
    first->save();
    EXPECT_EQ(Json::parse(read_text(file))["my_build"]["description"], "still mine");
    EXPECT_EQ(Json::parse(read_text(file))["my_build_2"]["name"], "My-Build");
}

TEST_F(BuildKeysTest, AKeyIsTakenByARecordAnywhereOrByAFolderInUse) {
    write_file(file, R"({"Old Pack": {"name": "Old"}})");  // loaded under a key not in normal form
    Versions store(data, game);
    // A folder with nothing in it does not block a key, but a plain file of that name does.
    fs::create_directories(games / "empty");
    write_file(games / "full" / "mods" / "a.jar", "jar");
    write_file(games / "plain_file", "in the way");
    struct Case {
        std::string key;
        bool available;
    };
    for (const auto& c : std::vector<Case>{{"fresh", true},
                                           {"empty", true},
                                           {"full", false},
                                           {"plain_file", false},
                                           {"old_pack", false},
                                           {"Old Pack", false},
                                           {"", false},
                                           {"..", false},
                                           {"a/b", false},
                                           {"con", false},
                                           {std::string(181, 'k'), false}}) {
        EXPECT_EQ(BuildKeys::available(store, games, c.key), c.available) << c.key;
    }
    EXPECT_EQ(BuildKeys::free_key(store, games, "Full"), "full_2");
    write_file(games / "full_2" / "x", "x");
    EXPECT_EQ(BuildKeys::free_key(store, games, "full"), "full_3");
    // A long name keeps its suffix inside the folder-name limit.
    write_file(games / std::string(180, 'l') / "x", "x");
    // The 200 letters are lowercased and cut to 180, which is the folder just filled; the retry
    // cuts to 178 so that "_2" still ends at 180.
    std::string long_key = BuildKeys::free_key(store, games, std::string(200, 'L'));
    EXPECT_EQ(long_key, std::string(178, 'l') + "_2");

    // Another process stored the key since this store loaded: the first save is refused.
    Json doc = Json::parse(read_text(file));
    doc["theirs"] = Json{{"name", "Theirs"}};
    write_file(file, doc.dump(4));
    // Preparing succeeds because the store's loaded records lack this key; the clash shows only
    // when save meets the entry written straight to the file.
    auto mine = store.prepare(Version::create("Theirs"));
    EXPECT_THROW(mine->save(), BuildKeyTaken);
    EXPECT_EQ(Json::parse(read_text(file))["theirs"]["name"], "Theirs");
}

}  // namespace
}  // namespace zv
