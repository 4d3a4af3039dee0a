/*
 * Checks how loader families are looked up, how their version numbers are read and ordered, and
 * how they list builds from remote services. The first tests need no server: they cover ids,
 * installed version names and the parsing of Maven versions. The fixture then points a session at
 * a fake server, where each test puts the documents it needs before calling a family. Forge and
 * NeoForge listings are derived from Maven metadata, Fabric and Quilt listings from JSON services,
 * yet all answer through the same calls. Broken documents are served last, replacing the good
 * ones.
 */
#include "gamelib/mod_loader.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "base/process.h"
#include "gamelib/command.h"
#include "gamelib/errors.h"
#include "gamelib/maven_versions.h"
#include "gamelib/session.h"
#include "net/http_error.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::serve;

// Ids come back in alphabetical order and match exactly: "Fabric" is a display name, and as an id
// it is refused.
TEST(ModLoaderFamilies, IdsNamesAndUnknownIds) {
    EXPECT_EQ(get_mod_loader_ids(),
              (std::vector<std::string>{"fabric", "forge", "neoforge", "quilt"}));
    std::map<std::string, std::string> names;
    for (const auto& id : get_mod_loader_ids()) {
        auto family = get_mod_loader(id);
        EXPECT_EQ(family->get_id(), id);
        names[id] = family->get_name();
    }
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"fabric", "Fabric"},
                                                         {"forge", "Forge"},
                                                         {"neoforge", "NeoForge"},
                                                         {"quilt", "Quilt"}}));
    // Compares the returned handles themselves, so two lookups of one id must give the same
    // object.
    EXPECT_EQ(get_mod_loader("quilt"), get_mod_loader("quilt"));
    for (const char* id : {"", "Fabric", "minecraft", "liteloader"})
        EXPECT_THROW(get_mod_loader(id), InvalidArgument) << id;
    EXPECT_NE(get_mod_loader("fabric")->installer_source(), nullptr);
    EXPECT_NE(get_mod_loader("quilt")->installer_source(), nullptr);
    EXPECT_NE(get_mod_loader("neoforge")->installer_source(), nullptr);
}

// Each family builds the id its own way: neoforge leaves the game version out, forge puts it
// first, fabric and quilt put it last. The old forge build keeps its own "-1.7.10" suffix, so the
// game version appears twice in that id.
TEST(ModLoaderFamilies, InstalledVersionIds) {
    struct Case {
        const char* family;
        const char* game;
        const char* loader;
        const char* id;
    };
    for (const Case& c : std::vector<Case>{
             {"neoforge", "1.21.1", "21.1.77", "neoforge-21.1.77"},
             {"forge", "1.20.1", "47.2.0", "1.20.1-forge-47.2.0"},
             {"forge", "1.7.10", "10.13.4.1614-1.7.10", "1.7.10-forge-10.13.4.1614-1.7.10"},
             {"fabric", "1.21.10", "0.17.3", "fabric-loader-0.17.3-1.21.10"},
             {"quilt", "1.20.1", "0.26.4-beta.1", "quilt-loader-0.26.4-beta.1-1.20.1"},
         })
        EXPECT_EQ(get_mod_loader(c.family)->get_installed_version(c.game, c.loader), c.id);

    // These ids become file and directory names, so every family must refuse empty parts, "..",
    // separators, colons and control characters. Both arguments are checked, even the game version
    // that neoforge does not put in its id.
    for (const auto& id : get_mod_loader_ids()) {
        auto family = get_mod_loader(id);
        for (auto [game, loader] :
             std::vector<std::pair<std::string, std::string>>{{"", "1.0"},
                                                              {"1.20.1", ""},
                                                              {"..", "1.0"},
                                                              {"1.20.1", "../x"},
                                                              {"1.20.1", "a\\b"},
                                                              {"1.20\n", "1.0"},
                                                              {"1.20.1", "a:b"}})
            EXPECT_THROW(family->get_installed_version(game, loader), InvalidArgument)
                << id << " " << game << " " << loader;
    }
}

TEST(MavenVersions, NeoForgeNumberingAndForgeSplit) {
    struct Case {
        const char* version;
        const char* game;  // nullptr: not a build
        bool stable;
    };
    for (const Case& c : std::vector<Case>{
             {"21.1.226", "1.21.1", true},
             {"20.2.12-beta", "1.20.2", false},
             {"21.0.167", "1.21", true},
             {"20.4.0-beta", "1.20.4", false},
             {"26.2.0.66", "26.2", true},
             {"26.1.2.7-beta", "26.1.2", false},
             {"26.1.0.0-alpha.1+snapshot-1", nullptr, false},
             {"0.25w14craftmine.3-beta", nullptr, false},
             {"1.20.1-47.1.5", nullptr, false},
             {"garbage", nullptr, false},
         }) {
        auto build = neoforge_build(c.version);
        if (!c.game) {
            EXPECT_FALSE(build) << c.version;
            continue;
        }
        // An assertion and not an expectation, because the lines below dereference the result.
        ASSERT_TRUE(build) << c.version;
        EXPECT_EQ(build->game_version, c.game) << c.version;
        // The loader version stays the whole string, suffix included, since that is how the
        // repository names the build.
        EXPECT_EQ(build->loader_version, c.version);
        EXPECT_EQ(build->stable, c.stable) << c.version;
    }
    // The split is at the first hyphen: "1.7.10" is the game, and everything after it, further
    // hyphen included, is the loader version.
    auto legacy = forge_build("1.7.10-10.13.4.1614-1.7.10");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->game_version, "1.7.10");
    EXPECT_EQ(legacy->loader_version, "10.13.4.1614-1.7.10");
    // Without a hyphen, or with nothing in front of it, there is no game version to read and so no
    // build.
    EXPECT_FALSE(forge_build("47.2.0"));
    EXPECT_FALSE(forge_build("-47.2.0"));

    // Numbers are compared as numbers: 226 is above 99 and 10 above 9, where comparing text would
    // say the opposite.
    EXPECT_GT(compare_versions("21.1.226", "21.1.99"), 0);
    EXPECT_GT(compare_versions("26.1", "1.21.1"), 0);
    EXPECT_EQ(compare_versions("1.20", "1.20"), 0);
    EXPECT_LT(compare_versions("1.9", "1.10"), 0);

    // The first document is cut off; the second is well formed but holds no version list. Both are
    // format errors, not empty listings.
    EXPECT_THROW(parse_maven_metadata("<metadata><versioning>", "x"), FormatError);
    EXPECT_THROW(parse_maven_metadata("<metadata/>", "x"), FormatError);
}

// The 21.1 builds are listed newest first and the 20.2 builds oldest first, so neither the file's
// order nor its reverse gives the expected result: the code has to sort. The alpha entry is not a
// build and must not show up, and "latest" and "release" both name a beta.
const char* NEOFORGE_METADATA = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.neoforged</groupId>
  <artifactId>neoforge</artifactId>
  <versioning>
    <latest>26.1.2.7-beta</latest>
    <release>26.1.2.7-beta</release>
    <versions>
      <version>20.2.12-beta</version>
      <version>20.2.13-beta</version>
      <version>21.1.226</version>
      <version>21.1.225</version>
      <version>21.1.9</version>
      <version>26.1.0.0-alpha.1+snapshot-1</version>
      <version>26.1.2.6-beta</version>
      <version>26.1.2.7-beta</version>
    </versions>
    <lastUpdated>20260411164926</lastUpdated>
  </versioning>
</metadata>
)";

// The order is mixed on purpose: 47.4.9 stands before 47.4.23, and sorting as text would put
// 1.7.10 above 1.20.1.
const char* FORGE_METADATA = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.minecraftforge</groupId>
  <artifactId>forge</artifactId>
  <versioning>
    <versions>
      <version>1.7.10-10.13.4.1614-1.7.10</version>
      <version>1.20.1-47.4.9</version>
      <version>1.20.1-47.4.23</version>
      <version>1.12.2-14.23.5.2864</version>
    </versions>
  </versioning>
</metadata>
)";

// Gives each test its own server and a session whose loader endpoints all lead to it. Paths that a
// test does not put there count as unknown to the service.
class ModLoaderServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::Endpoints endpoints = files.endpoints();
        // This base ends in a slash and the quilt one does not, while both services are served
        // under paths with single slashes, so joining must cope with either form.
        endpoints.fabric_meta = files.url("/fabric-meta/");
        endpoints.quilt_meta = files.url("/quilt-meta");
        endpoints.forge_maven = files.url("/forge-maven");
        endpoints.neoforge_maven = files.url("/neo-maven");
        endpoints.fabric_maven = files.url("/fabric-maven");
        session = make_game_session(endpoints);
    }

    zv::testing::FakeGameFiles files;
    GameSession session;
};

TEST_F(ModLoaderServiceTest, NeoForgeAndForgeFromMavenMetadata) {
    files.put("/neo-maven/net/neoforged/neoforge/maven-metadata.xml", NEOFORGE_METADATA);
    files.put("/forge-maven/net/minecraftforge/forge/maven-metadata.xml", FORGE_METADATA);
    auto neo = get_mod_loader("neoforge");
    // Newest game first, each listed once however many builds it has; 26.1.2 counts although it
    // has only betas.
    EXPECT_EQ(neo->get_minecraft_versions(false, session),
              (std::vector<std::string>{"26.1.2", "1.21.1", "1.20.2"}));
    // With stable builds only, the games that have nothing but betas drop out: 26.1.2 and 1.20.2.
    EXPECT_EQ(neo->get_minecraft_versions(true, session), std::vector<std::string>{"1.21.1"});
    EXPECT_EQ(neo->get_loader_versions("1.21.1", true, session),
              (std::vector<std::string>{"21.1.226", "21.1.225", "21.1.9"}));
    // A game with no stable build gives an empty list here, not an error.
    EXPECT_TRUE(neo->get_loader_versions("1.20.2", true, session).empty());
    EXPECT_EQ(neo->get_loader_versions("1.20.2", false, session),
              (std::vector<std::string>{"20.2.13-beta", "20.2.12-beta"}));
    EXPECT_EQ(neo->get_latest_loader_version("1.21.1", session), "21.1.226");
    // No stable build exists for this game, so the newest beta is taken; for 1.21.1 above a stable
    // one was there to prefer.
    EXPECT_EQ(neo->get_latest_loader_version("26.1.2", session), "26.1.2.7-beta");
    // Asking for the latest of nothing has no answer to return, so it throws where a listing would
    // be empty.
    EXPECT_THROW(neo->get_latest_loader_version("1.19.4", session), VersionNotFound);
    EXPECT_EQ(
        neo->installer_source()->get_installer_url("1.21.1", "21.1.226", session),
        files.url("/neo-maven/net/neoforged/neoforge/21.1.226/neoforge-21.1.226-installer.jar"));
    // The build number itself says 1.21.1, so pairing it with another game is refused and no
    // address is made up.
    EXPECT_THROW(neo->installer_source()->get_installer_url("1.20.1", "21.1.226", session),
                 InvalidArgument);

    auto forge = get_mod_loader("forge");
    // Ordered by number: 20, 12, 7.
    EXPECT_EQ(forge->get_minecraft_versions(true, session),
              (std::vector<std::string>{"1.20.1", "1.12.2", "1.7.10"}));
    EXPECT_EQ(forge->get_loader_versions("1.20.1", false, session),
              (std::vector<std::string>{"47.4.23", "47.4.9"}));
    // The suffix stays on, so that "1.7.10-" put in front gives back the full Maven version.
    EXPECT_EQ(forge->get_latest_loader_version("1.7.10", session), "10.13.4.1614-1.7.10");

    // The same session has already listed these versions; an answer kept from the calls above
    // would hide the broken document.
    files.put("/forge-maven/net/minecraftforge/forge/maven-metadata.xml", "<html>oops");
    EXPECT_THROW(forge->get_minecraft_versions(false, session), FormatError);
    // An empty body is malformed as well, and must not pass for a list without builds.
    files.put("/neo-maven/net/neoforged/neoforge/maven-metadata.xml", "");
    EXPECT_THROW(neo->get_minecraft_versions(false, session), FormatError);
}

// One entry of the build list, with the neighbouring objects a reader has to step over; only the
// version and the stable flag differ between builds.
json fabric_loader_entry(const std::string& version, bool stable) {
    return {{"loader",
             {{"separator", "."},
              {"build", 1},
              {"maven", "net.fabricmc:fabric-loader:" + version},
              {"version", version},
              {"stable", stable}}},
            {"intermediary",
             {{"maven", "net.fabricmc:intermediary:1.0-fake"},
              {"version", "1.0-fake"},
              {"stable", true}}},
            {"launcherMeta", {{"version", 1}, {"libraries", json::object()}}}};
}

// Unlike the fabric entry this one has no "stable" key, so a reader that requires the key would
// fail on it.
json quilt_loader_entry(const std::string& version) {
    return {{"loader",
             {{"separator", "."},
              {"build", 3},
              {"maven", "org.quiltmc:quilt-loader:" + version},
              {"version", version}}},
            {"hashed", {{"maven", "org.quiltmc:hashed:1.0-fake"}, {"version", "1.0-fake"}}},
            {"intermediary", {{"maven", "net.fabricmc:intermediary:1.0-fake"}}},
            {"launcherMeta", {{"version", 1}}}};
}

TEST_F(ModLoaderServiceTest, FabricAndQuiltListingsFromTheMetadataServices) {
    // The snapshot comes first and is marked unstable, so it leads the full list and is missing
    // from the stable one.
    files.put("/fabric-meta/v2/versions/game",
              json::array({{{"version", "25w14a"}, {"stable", false}},
                           {{"version", "1.21.5"}, {"stable", true}},
                           {{"version", "1.21.4"}, {"stable", true}}})
                  .dump());
    files.put(
        "/fabric-meta/v2/versions/loader/1.21.5",
        json::array({fabric_loader_entry("0.16.15", false), fabric_loader_entry("0.16.14", true),
                     fabric_loader_entry("0.16.13", true)})
            .dump());
    // A game the service answers for, but without builds: the listing is empty and asking for the
    // latest throws.
    files.put("/fabric-meta/v2/versions/loader/9.9", "[]");
    // The newer installer is listed first but is not stable, so taking the first entry would give
    // the wrong address.
    files.put("/fabric-meta/v2/versions/installer",
              json::array({{{"url", "https://maven.example/fabric-installer-1.1.0.jar"},
                            {"maven", "net.fabricmc:fabric-installer:1.1.0"},
                            {"version", "1.1.0"},
                            {"stable", false}},
                           {{"url", "https://maven.example/fabric-installer-1.0.3.jar"},
                            {"maven", "net.fabricmc:fabric-installer:1.0.3"},
                            {"version", "1.0.3"},
                            {"stable", true}}})
                  .dump());
    auto fabric = get_mod_loader("fabric");
    EXPECT_EQ(fabric->get_minecraft_versions(true, session),
              (std::vector<std::string>{"1.21.5", "1.21.4"}));
    EXPECT_EQ(fabric->get_minecraft_versions(false, session).front(), "25w14a");
    EXPECT_EQ(fabric->get_loader_versions("1.21.5", false, session),
              (std::vector<std::string>{"0.16.15", "0.16.14", "0.16.13"}));
    EXPECT_EQ(fabric->get_loader_versions("1.21.5", true, session),
              (std::vector<std::string>{"0.16.14", "0.16.13"}));
    // 0.16.15 is newer, but the service marks it unstable, so the newest stable build wins.
    EXPECT_EQ(fabric->get_latest_loader_version("1.21.5", session), "0.16.14");
    EXPECT_TRUE(fabric->get_loader_versions("9.9", false, session).empty());
    EXPECT_THROW(fabric->get_latest_loader_version("9.9", session), VersionNotFound);
    // The address is taken as the service lists it; it is not put together from the game and
    // loader versions passed in.
    EXPECT_EQ(fabric->installer_source()->get_installer_url("1.21.5", "0.16.14", session),
              "https://maven.example/fabric-installer-1.0.3.jar");

    // Quilt marks no loader build stable: the pre-release suffix decides.
    files.put("/quilt-meta/v3/versions/game",
              json::array({{{"version", "1.21.5"}, {"stable", true}}}).dump());
    // The beta is listed first, so it is the suffix check that keeps it out of the stable list.
    files.put(
        "/quilt-meta/v3/versions/loader/1.21.5",
        json::array({quilt_loader_entry("0.29.0-beta.3"), quilt_loader_entry("0.28.1")}).dump());
    // There is no stable flag here either, and the entry must still be usable.
    files.put("/quilt-meta/v3/versions/installer",
              json::array({{{"url", "https://maven.example/quilt-installer-0.12.1.jar"},
                            {"maven", "org.quiltmc:quilt-installer:0.12.1"},
                            {"version", "0.12.1"}}})
                  .dump());
    auto quilt = get_mod_loader("quilt");
    EXPECT_EQ(quilt->get_minecraft_versions(false, session), std::vector<std::string>{"1.21.5"});
    EXPECT_EQ(quilt->get_loader_versions("1.21.5", true, session),
              std::vector<std::string>{"0.28.1"});
    EXPECT_EQ(quilt->get_loader_versions("1.21.5", false, session).size(), 2u);
    // An unknown game version is a 404 there: no builds, not a failure.
    EXPECT_TRUE(quilt->get_loader_versions("9.9", false, session).empty());
    EXPECT_EQ(quilt->installer_source()->get_installer_url("1.21.5", "0.28.1", session),
              "https://maven.example/quilt-installer-0.12.1.jar");

    // Valid JSON of the wrong shape, an object where a list is expected, is reported in the same
    // way as text that is not JSON at all.
    files.put("/quilt-meta/v3/versions/game", "{\"versions\": []}");
    EXPECT_THROW(quilt->get_minecraft_versions(false, session), FormatError);
    files.put("/quilt-meta/v3/versions/game", "not json");
    EXPECT_THROW(quilt->get_minecraft_versions(false, session), FormatError);
    // A missing list of games is a network failure, whereas a missing list of builds for one game,
    // as with quilt above, means there are none.
    EXPECT_THROW(get_mod_loader("fabric")->get_minecraft_versions(false,
                                                                  [&] {
                                                                      // The endpoint is changed on a copy, so the
                                                                      // fixture's session keeps its working address.
                                                                      GameSession other = session;
                                                                      other.endpoints.fabric_meta =
                                                                          files.url("/nowhere");
                                                                      return other;
                                                                  }()),
                 net::NetworkError);
}

}  // namespace
}  // namespace zv::gamelib
