/*
 * Feeds archives and loose JSON files to the manifest service and checks either the values it
 * reads or the exact error text. Loading goes through real files in a temporary home, while the
 * loader and name rules are called directly on JSON built in memory. The tables put wrongly shaped
 * input next to good input, because load refuses a bad manifest whereas the two helpers fall back
 * to defaults.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "launcher/application/packs/curseforge_manifest.h"
#include "tests/support/failure_text.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::failure;
using testing::RawZipMember;

// Builds the smallest manifest that loads. The version doubles as the pack name, and without
// loaders the list is empty.
json manifest(const std::string& version, json loaders = json::array()) {
    return {{"minecraft", {{"version", version}, {"modLoaders", std::move(loaders)}}},
            {"name", version},
            {"files", json::array()}};
}

TEST(CurseForgeManifest, LoadsTheRootManifestOfAZipOrALooseFile) {
    testing::TempHome home;
    CurseForgeManifestService service;
    // The two manifests carry different versions, so the version that comes back tells which
    // member was read.
    const std::string root = manifest("1.20.1", {{{"id", "forge-47.2.0"}}}).dump();
    const std::string config = manifest("9.9").dump();
    // An empty kind marks a row that must fail, and its version field then holds the expected
    // message.
    struct Case {
        const char* file;
        std::vector<RawZipMember> members;  // empty: `text` written as a loose file
        std::string text;
        std::string version;  // or the error
        std::string kind;
    };
    // The root manifest wins even when a nested one comes earlier in the archive; a nested one, or
    // a name that merely ends in manifest.json, serves when there is no better match. Extensions
    // match in any letter case. The limit is 16777216 bytes, tested with one byte more. In the
    // archive only the declared size is that large, so the refusal rests on the header, and the
    // loose file is padded with spaces, which leaves its JSON valid and its size the sole reason.
    std::vector<Case> cases = {
        {"root-after-config.zip",
         {{"overrides/config/manifest.json", config}, {"manifest.json", root}},
         "",
         "1.20.1",
         "zip"},
        {"only-nested.zip", {{"overrides/config/manifest.json", config}}, "", "9.9", "zip"},
        {"longer-name.zip", {{"pack-manifest.json", root}}, "", "1.20.1", "zip"},
        {"PACK.ZIP", {{"manifest.json", root}}, "", "1.20.1", "zip"},
        {"MANIFEST.JSON", {}, root, "1.20.1", "manifest"},
        {"none.zip", {{"overrides/a.txt", "a"}}, "", "manifest.json not found in the archive", ""},
        {"declared-huge.zip",
         {{"manifest.json", root, false, std::uint32_t(16777217)}},
         "",
         "CurseForge manifest.json is too large: 16777217 > 16777216",
         ""},
        {"huge.json",
         {},
         root + std::string(16777217 - root.size(), ' '),
         "CurseForge manifest.json is too large: 16777217 > 16777216",
         ""},
        {"pack.mrpack",
         {{"manifest.json", root}},
         "",
         "Only .zip archives and .json manifest files are supported",
         ""},
        {"files-object.json",
         {},
         R"({"minecraft": {"version": "1"}, "files": {}})",
         "manifest.json has invalid 'files' section",
         ""},
        {"blank-version.json",
         {},
         R"({"minecraft": {"version": "  "}})",
         "manifest.json missing Minecraft version",
         ""},
        {"no-minecraft.json",
         {},
         R"({"minecraft": []})",
         "manifest.json missing 'minecraft' section",
         ""},
        {"array.json", {}, "[]", "manifest.json has invalid format", ""},
        // A version that is not text is not read as its JSON text.
        {"list-version.json",
         {},
         R"({"minecraft": {"version": []}})",
         "manifest.json has invalid format",
         ""},
        {"number-version.json",
         {},
         R"({"minecraft": {"version": 1.2}})",
         "manifest.json has invalid format",
         ""},
        {"list-loader.json",
         {},
         R"({"minecraft": {"version": "1.20.1", "modLoaders": [{"id": ["forge-47.2.0"]}]}})",
         "manifest.json has invalid format",
         ""},
    };
    for (const Case& c : cases) {
        fs::path path = home.root() / c.file;
        if (c.members.empty()) {
            testing::write_file(path, c.text);
        } else {
            testing::write_raw_zip(path, c.members);
        }
        // An empty text means that load threw nothing, which is what the good rows require
        // afterwards.
        std::string error = failure([&] {
            CurseForgeManifest loaded = service.load(path);
            EXPECT_EQ(loaded.minecraft_version, c.version) << c.file;
            EXPECT_EQ(loaded.source_kind, c.kind) << c.file;
        });
        if (c.kind.empty()) {
            EXPECT_EQ(error, c.version) << c.file;
        } else {
            EXPECT_EQ(error, "") << c.file;
        }
    }
    fs::path missing = home.root() / "missing.zip";
    // The type lets a caller tell a missing file from a bad one, and the message names the path.
    EXPECT_THROW(service.load(missing), FileNotFoundError);
    EXPECT_EQ(failure([&] { service.load(missing); }), "File not found: " + missing.string());
}

TEST(CurseForgeManifest, TheLoaderComesFromThePrimaryOrFirstEntry) {
    struct Case {
        json loaders;
        const char* name;
        std::optional<std::string> version;
    };
    // An entry marked primary beats an earlier one; without a mark the first is taken. The id
    // splits into name and version, skipping a "loader" part: Fabric-Loader-0.15.7 gives fabric
    // and 0.15.7. A bare neoforge has no version. An unknown loader, a blank id, an entry that is
    // plain text and a list of the wrong type all end as minecraft without a version, not as an
    // error.
    for (const Case& c : std::vector<Case>{
             {{{{"id", "fabric-0.15.0"}}, {{"id", "forge-47.2.0"}, {"primary", true}}},
              "forge",
              "47.2.0"},
             {{{{"id", "fabric-0.15.0"}}, {{"id", "forge-47.2.0"}}}, "fabric", "0.15.0"},
             {{{{"id", "Fabric-Loader-0.15.7"}, {"primary", 1}}}, "fabric", "0.15.7"},
             {{{{"id", "neoforge"}}}, "neoforge", std::nullopt},
             {{{{"id", "neoforge-20.4.80"}}}, "neoforge", "20.4.80"},
             {{{{"id", "quilt-loader-0.23.1"}}}, "quilt", "0.23.1"},
             {{{{"id", "liteloader-1.12"}}}, "minecraft", std::nullopt},
             {{{{"id", "  "}}}, "minecraft", std::nullopt},
             {{"forge-47.2.0"}, "minecraft", std::nullopt},
             {json::array(), "minecraft", std::nullopt},
             {json::object(), "minecraft", std::nullopt}}) {
        auto [name, version] =
            CurseForgeManifestService::loader_info(manifest("1.20.1", c.loaders));
        EXPECT_EQ(name, c.name) << c.loaders.dump();
        EXPECT_EQ(version, c.version) << c.loaders.dump();
    }
}

TEST(CurseForgeManifest, SuggestsTheNameWithItsVersionOnce) {
    struct Case {
        json data;
        const char* expected;
    };
    // The version is added only if the name lacks it, ignoring letter case, so "PACK V2" with "v2"
    // stays as it is. Names are trimmed first, and an empty or absent one becomes the default,
    // which takes the version too: "CurseForge Modpack 3".
    for (const Case& c :
         std::vector<Case>{{{{"name", "All the Mods"}, {"version", "1.2"}}, "All the Mods 1.2"},
                           {{{"name", "Pack 1.2"}, {"version", "1.2"}}, "Pack 1.2"},
                           {{{"name", " PACK V2 "}, {"version", "v2"}}, "PACK V2"},
                           {{{"name", ""}}, "CurseForge Modpack"},
                           {json::object(), "CurseForge Modpack"},
                           {{{"version", "3"}}, "CurseForge Modpack 3"}})
        EXPECT_EQ(CurseForgeManifestService::suggest_version_name(c.data), c.expected);
}

}  // namespace
}  // namespace zv
