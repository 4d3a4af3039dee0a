/*
 * Checks how an asset index is read and how its files reach the disk. The first tests feed index
 * texts to the parser and planner and compare names, hashes, sizes or the kind of error. The
 * install tests serve an index and its objects from a fake file server, damage or omit files on
 * disk, run install_assets and count requests, so that a needless download fails as surely as a
 * missing one. The last test holds check_safe_joins to the answers of safe_join on a folder tree
 * with symbolic links.
 */
#include "gamelib/assets.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "gamelib/errors.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string sha1_of(const std::string& text) { return digest_hex(DigestAlgorithm::sha1, text); }

// Puts a digest into the other letter case. Tests write it into an index and still expect the
// digest as sha1_of gives it, so hashes have to be normalised on reading.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(c));
    return text;
}

// The text holds four records under three names, out of name order, with an unknown nested key and
// an upper-case hash, so one parse covers sorting, repeats, skipping and normalising.
TEST(AssetIndex, ReadsCompactRecordsByNameWithTheLastOfARepeatedName) {
    const std::string h1 = sha1_of("one"), h2 = sha1_of("two"), h3 = sha1_of("three");
    const std::string text = R"({"virtual":true,"objects":{"b/x.ogg":{"hash":")" + upper(h1) +
                             R"(","size":3,"extra":{"deep":[[1]]}},"a":{"hash":")" + h2 +
                             R"(","size":1},"a":{"hash":")" + h3 +
                             R"(","size":null},"c":{"hash":")" + h1 +
                             R"(","size":18446744073709551}},"map_to_resources":false})";
    const AssetIndex index = parse_asset_index(text, "t");
    EXPECT_TRUE(index.is_virtual);
    EXPECT_FALSE(index.map_to_resources);
    ASSERT_EQ(index.objects.size(), 3u);
    EXPECT_EQ(index.objects[0].name, "a");
    EXPECT_EQ(index.objects[0].hash(), h3);
    // The surviving "a" has a null size, read as -1 for not given. The earlier "a" said 1, so a
    // repeated record replaces the whole of the former one and is not merged into it field by
    // field.
    EXPECT_EQ(index.objects[0].size, -1);
    EXPECT_EQ(index.objects[1].name, "b/x.ogg");
    EXPECT_EQ(index.objects[1].hash(), h1);
    EXPECT_EQ(index.objects[1].size, 3);
    // This size needs more than 32 bits but fits a signed 64-bit integer; a narrower type on the
    // way would change it.
    EXPECT_EQ(index.objects[2].size, 18446744073709551);

    // A repeated "objects" counts as its last value, as in a parsed tree.
    const AssetIndex last =
        parse_asset_index(R"({"objects":{"gone":{"hash":")" + h1 + R"("}},"objects":{}})", "t");
    EXPECT_TRUE(last.objects.empty());

    // One file per distinct hash; a copy per name.
    const AssetPlan plan = plan_assets(text, "t", "/tmp/zv-plan", "http://r");
    // "b/x.ogg" and "c" share h1, so three names need two objects. Job 0 belongs to h3 because "a"
    // comes first in name order.
    EXPECT_EQ(plan.object_count(), 2u);
    EXPECT_EQ(plan.copy_count(), 3u);
    EXPECT_EQ(plan.object_job(0).url, "http://r/" + h3.substr(0, 2) + "/" + h3);
    // The index is virtual, so copies go under assets/virtual and the index id "t". Copy 1 is the
    // second name in order, "b/x.ogg".
    EXPECT_EQ(plan.copy_job(1).dest, fs::path("/tmp/zv-plan/assets/virtual/t/b/x.ogg"));
    EXPECT_EQ(plan.copy_job(1).sha1, h1);
}

TEST(AssetIndex, BadIndexesAreRefusedWithTheErrorTheTreeWalkGave) {
    const std::string hash = sha1_of("x");
    // The depth limit counts the enclosing object too: 511 arrays inside it make 512 levels and
    // pass, while 512 arrays make 513 and are refused.
    const std::string nested_ok = std::string(511, '[') + std::string(511, ']');
    const std::string nested_bad = std::string(512, '[') + std::string(512, ']');
    enum Answer { ok, format, unsafe };
    // A hash that is a string but no digest is unsafe, since it becomes part of a path; a wrong
    // type or broken JSON is a format error. With both a bad hash and trailing text, the format
    // error wins although the hash comes first. Size 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds.
    const std::vector<std::pair<std::string, Answer>> cases{
        {R"({"objects":{"a":{"hash":")" + hash + R"("}},"deep":)" + nested_ok + "}", ok},
        {R"({"objects":{},"deep":)" + nested_bad + "}", format},
        {"not json", format},
        {"[]", format},
        {"7", format},
        {"{}", format},
        {R"({"objects":[]})", format},
        {R"({"objects":{"a":5}})", format},
        {R"({"objects":{"a":{"size":1}}})", format},
        {R"({"objects":{"a":{"hash":5}}})", format},
        {R"({"objects":{"a":{"hash":")" + hash + R"(","size":1.5}}})", format},
        {R"({"objects":{"a":{"hash":")" + hash + R"(","size":"big"}}})", format},
        {R"({"objects":{"a":{"hash":")" + hash + R"(","size":9223372036854775808}}})", format},
        {R"({"objects":{"a":{"hash":"../../etc/passwd"}}})", unsafe},
        {R"({"objects":{"a":{"hash":"zz"}}} trailing)", format},
        {R"({"objects":{},"map_to_resources":"max"})", format},
        {R"({"objects":{},"virtual":1})", format},
        {R"({"objects":{},"virtual":null})", ok},
    };
    for (const auto& [text, answer] : cases) {
        // The trace is cut because the nesting cases run to more than a thousand brackets.
        SCOPED_TRACE(text.substr(0, 80));
        switch (answer) {
            case ok:
                EXPECT_NO_THROW(parse_asset_index(text, "t"));
                break;
            case format:
                EXPECT_THROW(parse_asset_index(text, "t"), FormatError);
                break;
            case unsafe:
                EXPECT_THROW(parse_asset_index(text, "t"), UnsafePathError);
                break;
        }
    }
}

// The published shape is read by a quick pass and anything else by the general reader: texts
// on both sides of that line must read alike, or fail alike.
std::string summary(const AssetIndex& index) {
    std::string out = index.is_virtual ? "virtual " : "";
    if (index.map_to_resources) out += "resources ";
    // Four hash digits are enough to tell the test's two digests apart and keep the expected
    // strings short. A record without a size shows as "m=" and its digits, then ":-1 ", with the
    // trailing space included.
    for (const AssetObject& object : index.objects)
        out += std::string(object.name) + "=" + object.hash().substr(0, 4) + ":" +
               std::to_string(object.size) + " ";
    return out;
}

TEST(AssetIndex, PlainAndNearlyPlainTextsReadAlike) {
    const std::string a = sha1_of("a"), b = sha1_of("b");
    const std::string ha = a.substr(0, 4), hb = b.substr(0, 4);
    // The rest goes straight after the hash, inside the record's braces, so a case can add a size,
    // a second hash or broken text there.
    auto entry = [](const std::string& name, const std::string& hash, const std::string& rest) {
        return "\"" + name + "\":{\"hash\":\"" + hash + "\"" + rest + "}";
    };
    // "z" is written before "m" while the expected summaries list "m" first, which shows the sort
    // by name.
    const std::string two = entry("z", a, ",\"size\":1") + "," + entry("m", b, "");
    const std::string format = "FormatError";
    // Each text steps a little off the plain shape: spacing, a byte order mark, escapes, repeated
    // keys, odd numbers, cut or trailing text. Repeats resolve to the last value at every level,
    // so a second "hash" in a record wins and a second, empty "objects" leaves no objects. A hash
    // of 39 digits is well-formed JSON and therefore gives the path error, not the format error.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{\"objects\":{" + two + "}}", "m=" + hb + ":-1 z=" + ha + ":1 "},
        {" \n{ \"objects\" :\t{ " + entry("z", upper(a), " , \"size\" : 0 ") + " } }\r\n",
         "z=" + ha + ":0 "},
        {"{\"virtual\":true,\"objects\":{" + two + "," + entry("z", b, ",\"size\":7") + "}}",
         "virtual m=" + hb + ":-1 z=" + hb + ":7 "},
        {"{\"objects\":{},\"map_to_resources\":true,\"virtual\":false}", "resources "},
        {"\xEF\xBB\xBF{\"objects\":{" + entry("z", a, "") + "}}", "z=" + ha + ":-1 "},
        {"{\"objects\":{" + entry("a\\/b\\u0041", a, "") + "}}", "a/bA=" + ha + ":-1 "},
        {"{\"objects\":{" + entry("звук", a, "") + "}}", "звук=" + ha + ":-1 "},
        {"{\"objects\":{" + entry("z", a, ",\"size\":1234567890123456789") + "}}",
         "z=" + ha + ":1234567890123456789 "},
        {"{\"objects\":{" + entry("z", a, ",\"size\":-2") + "}}", "z=" + ha + ":-2 "},
        {"{\"objects\":{" + entry("z", a, ",\"hash\":\"" + b + "\"") + "}}", "z=" + hb + ":-1 "},
        {"{\"objects\":{" + entry("z", "0" + a.substr(1), ",\"hash\":\"" + a + "\"") + "}}",
         "z=" + ha + ":-1 "},
        {"{\"virtual\":true,\"virtual\":false,\"objects\":{}}", ""},
        {"{\"objects\":{" + entry("z", a, "") + "},\"objects\":{}}", ""},
        {"{\"objects\":{" + entry("z", a, "") + "},\"id\":\"x\"}", "z=" + ha + ":-1 "},
        {"{\"objects\":{" + entry("z", a, ",\"size\":01") + "}}", format},
        {"{\"objects\":{" + entry("z", a, ",\"size\":1e3") + "}}", format},
        {"{\"objects\":{" + entry("z", a, ",\"size\":1.0") + "}}", format},
        {"{\"objects\":{" + entry("z", a, ",\"size\":12x") + "}}", format},
        {"{\"objects\":{" + entry("z", a, "") + ",}}", format},
        {"{\"objects\":{" + entry("z", a, "") + "}", format},
        {"{\"objects\":{" + entry("z", a, "") + "}}}", format},
        {"{\"objects\":{" + entry("z", a, "") + "}} x", format},
        {"{\"objects\":{" + entry("z\tz", a, "") + "}}", format},
        {"{\"objects\":{" + entry("\xff", a, "") + "}}", format},
        {"{\"objects\":{},\"virtual\":truex}", format},
        {"{\"objects\":{\"z\":{}}}", format},
        {"{\"objects\":{" + entry("z", a.substr(1), "") + "}}", "UnsafePathError"},
        {"", format},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 100));
        std::string answer;
        // A failure is turned into the name of its error, so results and refusals are compared by
        // the same check below. An exception of another type leaves the loop and fails the test.
        try {
            answer = summary(parse_asset_index(text, "t"));
        } catch (const UnsafePathError&) {
            answer = "UnsafePathError";
        } catch (const FormatError&) {
            answer = format;
        }
        EXPECT_EQ(answer, expected);
    }
}

// Drawing 30000 records from 20000 names and 9000 hashes makes repeats of both certain. The fixed
// seed gives the same index on each run.
TEST(AssetIndex, LargeShuffledIndexesKeepTheLastOfEachNameInNameOrder) {
    // Large enough to be sorted in several runs that are merged; names and hashes repeat.
    std::mt19937 random(44);
    // This map is the model the plan is held to: assigning to a name again keeps its last record,
    // and iterating gives name order.
    std::map<std::string, std::pair<std::string, int>> last;
    std::string text = R"({"objects":{)";
    for (int i = 0; i < 30000; ++i) {
        const std::string name = "s/" + std::to_string(random() % 20000) + ".ogg";
        const std::string hash = sha1_of(std::to_string(random() % 9000));
        // The parentheses make the right side a std::string first; the comma and the quote are
        // both plain character pointers, which can't be added to each other.
        text += (i ? "," : "") + ("\"" + name + "\":{\"hash\":\"" + hash + "\",\"size\":") +
                std::to_string(i) + "}";
        last[name] = {hash, i};
    }
    text += "}}";
    const AssetPlan plan = plan_assets(text, "t", "/tmp/zv-plan", "http://r");
    const auto& objects = plan.index.objects;
    // This has to stop the test, since the loop below indexes objects by the map's count and would
    // run past the end of a shorter list.
    ASSERT_EQ(objects.size(), last.size());
    std::map<std::string, std::size_t> first_of_hash;
    std::size_t i = 0;
    for (const auto& [name, record] : last) {
        ASSERT_EQ(objects[i].name, name);
        EXPECT_EQ(objects[i].hash(), record.first);
        EXPECT_EQ(objects[i].size, record.second);
        // emplace leaves an existing key alone, so each hash keeps the position of the first name
        // that uses it.
        first_of_hash.emplace(record.first, i);
        ++i;
    }
    std::vector<std::uint32_t> unique;
    for (const auto& [hash, first] : first_of_hash)
        unique.push_back(static_cast<std::uint32_t>(first));
    // The map yields these positions in hash order, while plan.unique lists them in ascending
    // order of position.
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(plan.unique, unique);
}

// Tells whether a file was replaced: a new file put in its place normally has another inode, even
// with the same bytes. A path that can't be read gives 0, so two missing files would look alike;
// compare only files known to exist.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(AssetCopies, MissingAndWrongCopiesAreMadeAndGoodOnesKept) {
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    const fs::path mc = home.root() / "mc";
    json objects = json::object();
    std::vector<std::string> bodies;
    for (int i = 0; i < 300; ++i) {
        // The number makes each body and so each hash distinct, and the padding varies the length
        // from 7 bytes for sound 0 to 11072 for sound 299.
        bodies.push_back("sound " + std::to_string(i) + std::string(i * 37, 'x'));
        const std::string hash = sha1_of(bodies.back());
        files.put("/resources/" + hash.substr(0, 2) + "/" + hash, bodies.back());
        // The remainder spreads the names over nine folders: sound 11 becomes "s/2/11.ogg".
        objects["s/" + std::to_string(i % 9) + "/" + std::to_string(i) + ".ogg"] = {
            {"hash", hash}, {"size", bodies.back().size()}};
    }
    // map_to_resources sends the copies to the game folder's resources, which is why the checks
    // look there and not under assets/virtual.
    const std::string index = json{{"map_to_resources", true}, {"objects", objects}}.dump();
    testing::Served served = testing::serve(files, "/indexes/old.json", index);
    json version = {{"assetIndex", served.record()}};
    version["assetIndex"]["id"] = "old";
    const GameSession session = make_game_session(files.endpoints());

    // One copy stands already and is right, one is wrong.
    const fs::path good = zv::testing::write_file(mc / "resources/s/1/1.ogg", bodies[1]);
    const fs::path wrong = zv::testing::write_file(mc / "resources/s/2/2.ogg", "stale");
    // Taken before the install, since afterwards it could no longer show whether the file was
    // replaced.
    const ino_t good_inode = inode_of(good);
    install_assets(version, mc, {}, session);
    for (int i = 0; i < 300; ++i) {
        const fs::path copy =
            mc / "resources/s" / std::to_string(i % 9) / (std::to_string(i) + ".ogg");
        ASSERT_EQ(zv::testing::read_text(copy), bodies[static_cast<std::size_t>(i)]) << i;
    }
    // Reading the text can't tell a kept copy from one made again; the unchanged inode can.
    EXPECT_EQ(inode_of(good), good_inode);
    EXPECT_EQ(zv::testing::read_text(wrong), bodies[2]);
    // Temporary files must not stay behind among the copies once the install has returned.
    for (const auto& entry : fs::recursive_directory_iterator(mc / "resources"))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();

    // A second install finds every copy in place and makes none.
    const ino_t copied_inode = inode_of(wrong);
    files.reset_requests();
    install_assets(version, mc, {}, session);
    EXPECT_EQ(inode_of(wrong), copied_inode);
    // Zero requests also covers the index: the stored one is used again, as are the objects.
    EXPECT_EQ(files.requests(), 0);
}

// The objects already on disk are checked by size and SHA-1 alone: only the missing and the
// wrong ones go out, and a second install fetches nothing.
TEST(AssetObjects, OnlyMissingOrWrongObjectsAreFetched) {
    // The remainders by 3, 5 and 4 vary the hash's letter case, the presence of a size and the
    // state on disk. They share no factor, so the first 60 objects already cover each combination
    // once.
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    const fs::path mc = home.root() / "mc";
    json objects = json::object();
    std::vector<fs::path> paths;
    std::vector<std::string> bodies;
    int bad = 0;
    for (int i = 0; i < 80; ++i) {
        bodies.push_back("object " + std::to_string(i) + std::string(i * 11, 'y'));
        const std::string hash = sha1_of(bodies.back());
        files.put("/resources/" + hash.substr(0, 2) + "/" + hash, bodies.back());
        // The server path and the disk path use the digest as sha1_of gives it, so an upper-case
        // hash must be normalised before it is looked up in either place.
        json record = {{"hash", i % 3 == 0 ? upper(hash) : hash}};
        // Without a size only the hash can expose a bad file: object 10 has no size in the index
        // and one byte too many on disk.
        if (i % 5 != 0) record["size"] = bodies.back().size();  // some give no size
        objects["o/" + std::to_string(i)] = record;
        paths.push_back(mc / "assets/objects" / hash.substr(0, 2) / hash);
        std::string on_disk = bodies.back();
        // A break leads to the write below the switch; the continue in the last case skips it and
        // moves on to the next object.
        switch (i % 4) {
            case 0:  // in place
                break;
            case 1:  // same size, other bytes
                // The bodies reaching this case have an index of at least 1 and end in 'y', so the
                // last byte does change.
                on_disk.back() = 'z';
                break;
            case 2:  // other size
                on_disk += "!";
                break;
            case 3:  // missing
                continue;
        }
        zv::testing::write_file(paths.back(), on_disk);
    }
    // Every i not divisible by 4 is bad, which makes 60 of the 80, so the first install must send
    // 61 requests.
    for (int i = 0; i < 80; ++i) bad += i % 4 != 0;
    const std::string index = json{{"objects", objects}}.dump();
    testing::Served served = testing::serve(files, "/indexes/objects.json", index);
    json version = {{"assetIndex", served.record()}};
    version["assetIndex"]["id"] = "objects";
    const GameSession session = make_game_session(files.endpoints());

    files.reset_requests();
    install_assets(version, mc, {}, session);
    EXPECT_EQ(files.requests(), 1 + bad);  // the index and each bad object
    // Checked for all objects, so it covers both the repaired files and those that were right from
    // the start.
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(zv::testing::read_text(paths[i]), bodies[i]) << i;
    files.reset_requests();
    install_assets(version, mc, {}, session);
    EXPECT_EQ(files.requests(), 0);
}

// The stored index is used only when it is the one the version names: anything else in its
// place is fetched again and replaced, and the objects it lists are put in place either way.
TEST(AssetObjects, AStoredIndexIsUsedOnlyWhenItMatches) {
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    const std::string body = "one object";
    const std::string hash = sha1_of(body);
    files.put("/resources/" + hash.substr(0, 2) + "/" + hash, body);
    const std::string index =
        json{{"objects", {{"o", {{"hash", hash}, {"size", body.size()}}}}}}.dump();
    testing::Served served = testing::serve(files, "/indexes/stored.json", index);
    json version = {{"assetIndex", served.record()}};
    version["assetIndex"]["id"] = "stored";
    const GameSession session = make_game_session(files.endpoints());
    // Replacing the closing brace by a space keeps the length, so a check by size alone would
    // accept this text.
    std::string same_size_other_bytes = index;
    same_size_other_bytes.back() = ' ';
    // index_requests counts the index fetch alone; the object's own request is added at the check.
    const struct {
        const char* name;
        std::optional<std::string> stored;
        int index_requests;
    } cases[] = {
        {"missing", std::nullopt, 1},
        {"the same", index, 0},
        {"same size, other bytes", same_size_other_bytes, 1},
        {"cut short", index.substr(0, index.size() / 2), 1},
        {"empty", std::string(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a game folder of its own, so the object is missing every time and costs
        // exactly one request.
        const fs::path mc = home.root() / c.name;
        const fs::path stored = mc / "assets/indexes/stored.json";
        // No value means no file at all, while an empty string writes a file of zero bytes; the
        // two are separate cases.
        if (c.stored) zv::testing::write_file(stored, *c.stored);
        files.reset_requests();
        install_assets(version, mc, {}, session);
        EXPECT_EQ(files.requests(), c.index_requests + 1);  // and the object
        // Whatever stood there before, the stored file must end up as the exact text that was
        // served.
        EXPECT_EQ(zv::testing::read_text(stored), index);
        EXPECT_EQ(zv::testing::read_text(mc / "assets/objects" / hash.substr(0, 2) / hash), body);
    }
}

}  // namespace
}  // namespace zv::gamelib

namespace zv::gamelib {
namespace {

// safe_join is the yardstick: the test doesn't spell out which paths are refused, only that
// check_safe_joins gives the same answer. A change to the rules of one has to be made in the
// other.
TEST(CheckSafeJoins, RefusesWhatSafeJoinRefusesAcrossPlantedLinks) {
    zv::testing::TempHome home;
    const fs::path root = home.root() / "root";
    const fs::path outside = home.root() / "outside";
    fs::create_directories(root / "inner/deep");
    fs::create_directories(outside);
    zv::testing::write_file(outside / "secret", "x");
    // Two links lead out of the root, one to a folder and one to a file, and two stay inside. The
    // target of inner/in_file doesn't exist, which covers a dangling link as well.
    fs::create_symlink(outside, root / "out_dir");
    fs::create_symlink(outside / "secret", root / "inner/out_file");
    fs::create_symlink(root / "inner/deep", root / "in_dir");
    fs::create_symlink(root / "inner/deep/x", root / "inner/in_file");
    // Besides the links, the list has parent steps, an absolute path, a doubled slash and folders
    // that don't exist yet.
    const std::vector<std::string> paths{
        "plain",        "inner/deep/new/file", "in_dir/file",  "inner/in_file",
        "out_dir/file", "inner/out_file",      "out_dir",      "../up",
        "inner/../up",  "/absolute",           "inner//twice", "missing/folder/file",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        bool refused = false;
        try {
            safe_join(root, path);
        } catch (const UnsafePathError&) {
            refused = true;
        }
        // Alone, and among many fine paths that share its folders.
        std::vector<std::string> list(200, "inner/deep/fine");
        // The tested path sits in the middle, after many entries from one folder, so an answer
        // remembered for a shared folder must not hide it. The list is rebuilt for each path,
        // leaving one odd entry at a time.
        list[117] = path;
        for (const auto& many : {std::vector<std::string>{path}, list}) {
            auto check = [&] {
                check_safe_joins(root, many.size(), [&](std::size_t i) { return many[i]; });
            };
            if (refused)
                EXPECT_THROW(check(), UnsafePathError);
            else
                EXPECT_NO_THROW(check());
        }
    }
}

}  // namespace
}  // namespace zv::gamelib
