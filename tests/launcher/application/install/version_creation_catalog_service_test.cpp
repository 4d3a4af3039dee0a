/*
 * Runs the version catalogue against a local fake server and checks which game versions and loader
 * builds it offers, in what order and with which flags. The fixture fills the server with a
 * manifest and the metadata of three loaders, and session() points the endpoints at it. A
 * catalogue keeps what it has loaded, even a failed manifest, so a test that changes a served file
 * builds a new instance to see the change. Results are reduced to Choice records for comparison.
 * The last two tests need no server: they check build families, sort keys, loader flags and the
 * choice of a free version name.
 */
#include "launcher/application/install/version_creation_catalog_service.h"

#include <limits>
#include <thread>

#include "base/error.h"
#include "tests/support/fake_game_files.h"

namespace zv {
namespace {

using nlohmann::json;
using Catalog = VersionCreationCatalogService;
using Builds = std::vector<std::string>;

// Both times are the same for all entries, so the order the tests expect can only come from the
// position in the manifest, not from a release date.
json manifest_entry(const std::string& id, const std::string& type) {
    return {{"id", id},
            {"type", type},
            {"url", "https://piston-meta.example/v1/packages/" + id + ".json"},
            {"time", "2026-08-17T11:52:59+00:00"},
            {"releaseTime", "2026-08-17T11:46:16+00:00"},
            {"sha1", "cc88c84a24aa6e73ec4b0c7b2237a36056b23563"},
            {"complianceLevel", 1}};
}

json game_entry(const std::string& version, bool stable) {
    return {{"version", version}, {"stable", stable}};
}

// Fabric nests the version and its stable flag under "loader". The flag is passed in apart from
// the version text, so a test can set the two independently.
json fabric_builds(const std::vector<std::pair<std::string, bool>>& builds) {
    json list = json::array();
    for (const auto& [version, stable] : builds) {
        list.push_back({{"loader",
                         {{"separator", "."},
                          {"build", 1},
                          {"maven", "net.fabricmc:fabric-loader:" + version},
                          {"version", version},
                          {"stable", stable}}},
                        {"intermediary", {{"maven", "net.fabricmc:intermediary:1.21.5"}}}});
    }
    return list;
}

// Unlike the Fabric entries, these carry no stable flag. Whether a Quilt build is unstable has to
// be read from its version text, as in 0.27.0-beta.1.
json quilt_builds(const std::vector<std::string>& builds) {
    json list = json::array();
    for (const auto& version : builds) {
        list.push_back({{"loader",
                         {{"separator", "."},
                          {"build", 3},
                          {"maven", "org.quiltmc:quilt-loader:" + version},
                          {"version", version}}},
                        {"hashed", {{"maven", "org.quiltmc:hashed:1.21.5"}}}});
    }
    return list;
}

// The metadata is a flat list of build numbers that names no game version. The catalogue derives
// it from the number: 20.4.237 is offered for 1.20.4 and 21.1.0-beta for 1.21.1.
std::string maven_metadata(const std::vector<std::string>& versions) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.neoforged</groupId>"
        "\n  <artifactId>neoforge</artifactId>\n  <versioning>\n    <versions>\n";
    for (const auto& version : versions) text += "      <version>" + version + "</version>\n";
    return text + "    </versions>\n  </versioning>\n</metadata>\n";
}

// A version manifest and the Fabric, Quilt and NeoForge metadata services on 127.0.0.1.
class CatalogServices : public ::testing::Test {
protected:
    void SetUp() override {
        files.put(MANIFEST, manifest().dump());
        // The entries 1.99-unknown and b1.7.3 are flagged stable here, yet the manifest does not
        // list them as releases. They show that the manifest, once loaded, decides what is
        // offered, not the loader's own flag.
        files.put("/fabric/v2/versions/game",
                  json::array({game_entry("25w14a", false), game_entry("1.21.5", true),
                               game_entry("1.21.4", true), game_entry("1.99-unknown", true),
                               game_entry("1.20.1", true), game_entry("b1.7.3", true),
                               game_entry("1.14.4", true)})
                      .dump());
        // The builds are out of order on purpose: 0.16.8 comes before 0.16.9 and appears twice.
        // Only {"0.16.9", "0.16.8"} may remain, since 0.15.11 belongs to an older family and
        // 0.17.0-beta.2 is not stable.
        files.put("/fabric/v2/versions/loader/1.21.5", fabric_builds({{"0.16.8", true},
                                                                      {" 0.15.11 ", true},
                                                                      {"0.17.0-beta.2", false},
                                                                      {"0.16.9", true},
                                                                      {"0.16.8", true}})
                                                           .dump());
        files.put("/fabric/v2/versions/loader/1.21.4", "[]");
        files.put("/fabric/v2/versions/loader/25w14a", fabric_builds({{"0.16.9", true}}).dump());
        files.put("/fabric/v2/versions/loader/1.99-unknown",
                  fabric_builds({{"0.16.9", true}}).dump());
        // Equal sort keys keep the library's order, whichever it is.
        files.put("/fabric/v2/versions/loader/1.20.1",
                  fabric_builds({{"1.0.0", true}, {"1.0", true}}).dump());
        files.put("/fabric/v2/versions/loader/1.14.4",
                  fabric_builds({{"1.0", true}, {"1.0.0", true}}).dump());

        files.put("/quilt/v3/versions/game", json::array({game_entry("1.21.5", true)}).dump());
        // Holds four families: unstable 0.27.0, stable 0.26, unstable 0.26.0 and stable 0.25. With
        // unstable builds allowed, the first two are offered; without them, only stable 0.26 is.
        files.put("/quilt/v3/versions/loader/1.21.5",
                  quilt_builds({"0.26.3", "0.27.0-beta.0", "0.26.0-beta.5", "0.26.4",
                                "0.27.0-beta.1", "0.25.1"})
                      .dump());

        // The build 20.4.80-beta has to sort below 20.4.236, which works only when 80 and 236 are
        // compared as numbers; as text, 80 would come out higher.
        files.put("/neoforge/net/neoforged/neoforge/maven-metadata.xml",
                  maven_metadata(
                      {"20.4.80-beta", "20.4.236", "20.4.237", "20.4.238-beta", "21.1.0-beta"}));
    }

    // The blanks around " 1.21.5 " must be trimmed, or the version would match neither the loader
    // lists nor the expected ids. The old_beta entry is neither a release nor a snapshot and stays
    // out of both lists: 6 releases, or 7 entries with the snapshot.
    static json manifest() {
        return {{"latest", {{"release", "1.21.5"}, {"snapshot", "25w14a"}}},
                {"versions",
                 json::array(
                     {manifest_entry("25w14a", "snapshot"), manifest_entry(" 1.21.5 ", "release"),
                      manifest_entry("1.21.4", "release"), manifest_entry("1.21.1", "release"),
                      manifest_entry("1.20.4", "release"), manifest_entry("1.20.1", "release"),
                      manifest_entry("1.14.4", "release"), manifest_entry("b1.7.3", "old_beta")})}};
    }

    // Starts from the fake server's own endpoints and overrides the four used here. Each call
    // makes a new session, so two catalogues built in a test do not share one.
    gamelib::GameSession session() const {
        net::Endpoints endpoints = files.endpoints();
        endpoints.version_manifest = files.url(MANIFEST);
        endpoints.fabric_meta = files.url("/fabric");
        endpoints.quilt_meta = files.url("/quilt");
        endpoints.neoforge_maven = files.url("/neoforge");
        return gamelib::make_game_session(endpoints);
    }

    static constexpr const char* MANIFEST = "/mc/game/version_manifest_v2.json";
    zv::testing::FakeGameFiles files;
};

// Holds the fields that the tests compare. Both flags default to false, so an expected row names
// them only when one is set.
struct Choice {
    std::string id;
    std::string minecraft_version;
    Builds builds;
    bool snapshot = false;
    bool unstable = false;
};

std::vector<Choice> choices_of(const std::vector<VersionCreateOption>& options) {
    std::vector<Choice> choices;
    for (const auto& option : options)
        choices.push_back({option.id, option.minecraft_version, option.loader_versions,
                           option.snapshot, option.unstable_loader});
    return choices;
}

// The ASSERT checks leave this helper, not the calling test, so a caller goes on with its next
// case after a mismatch.
void expect_choices(const std::vector<VersionCreateOption>& options,
                    const std::vector<Choice>& expected, const std::string& what) {
    auto got = choices_of(options);
    // The loop below indexes both lists with the same i, so the sizes have to match first.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id) << what;
        EXPECT_EQ(got[i].minecraft_version, expected[i].minecraft_version) << what;
        EXPECT_EQ(got[i].builds, expected[i].builds) << what << " " << got[i].id;
        EXPECT_EQ(got[i].snapshot, expected[i].snapshot) << what << " " << got[i].id;
        EXPECT_EQ(got[i].unstable, expected[i].unstable) << what << " " << got[i].id;
    }
    for (const auto& option : options) {
        // Calling front() on an empty vector is undefined, so the list is checked first. The
        // default build must be the first in the list, which is the newest one offered.
        ASSERT_FALSE(option.loader_versions.empty());
        EXPECT_EQ(option.loader_version, option.loader_versions.front()) << option.id;
    }
}

TEST_F(CatalogServices, PlainGameVersionsFollowTheManifest) {
    Catalog catalog(session());
    auto releases = catalog.minecraft_versions();
    std::vector<std::string> ids;
    for (const auto& option : releases) ids.push_back(option.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1.21.5", "1.21.4", "1.21.1", "1.20.4", "1.20.1",
                                             "1.14.4"}));
    const auto& first = releases.front();
    EXPECT_EQ(first.name, "Minecraft 1.21.5");
    EXPECT_EQ(first.minecraft_version, "1.21.5");
    EXPECT_EQ(first.loader_id, "minecraft");
    EXPECT_EQ(first.loader_name, "Minecraft");
    EXPECT_FALSE(first.snapshot);
    // A plain game version has no loader, so its loader build stays unset instead of being an
    // empty string.
    EXPECT_FALSE(first.loader_version.has_value());

    // The snapshot takes its place from the manifest, where 25w14a stands first, rather than being
    // appended after the releases.
    auto with_snapshots = catalog.minecraft_versions(true);
    ASSERT_EQ(with_snapshots.size(), 7u);
    EXPECT_EQ(with_snapshots.front().id, "25w14a");
    EXPECT_TRUE(with_snapshots.front().snapshot);
}

TEST_F(CatalogServices, LoaderChoicesOfferOneBuildFamily) {
    Catalog catalog(session());
    struct Case {
        std::string loader;
        bool snapshots;
        bool unstable;
        std::vector<Choice> expected;
    };
    // An id joins loader, game version and default build, as in fabric:1.21.5:0.16.9. When the
    // newest build changes, the id changes with it. The two trailing flags of a row are snapshot
    // and unstable default, in that order.
    const std::vector<Case> cases = {
        // Fabric: only the newest stable family, the unlisted beta left out; 1.21.4 has no
        // build, 1.99-unknown and b1.7.3 are not releases of the manifest.
        {"fabric",
         false,
         false,
         {{"fabric:1.21.5:0.16.9", "1.21.5", {"0.16.9", "0.16.8"}},
          {"fabric:1.20.1:1.0.0", "1.20.1", {"1.0.0", "1.0"}},
          {"fabric:1.14.4:1.0", "1.14.4", {"1.0", "1.0.0"}}}},
        {"fabric",
         true,
         false,
         {{"fabric:25w14a:0.16.9", "25w14a", {"0.16.9"}, true},
          {"fabric:1.21.5:0.16.9", "1.21.5", {"0.16.9", "0.16.8"}},
          {"fabric:1.20.1:1.0.0", "1.20.1", {"1.0.0", "1.0"}},
          {"fabric:1.14.4:1.0", "1.14.4", {"1.0", "1.0.0"}}}},
        // Quilt with unstable builds: the beta family first, then the newest stable family.
        {"quilt",
         false,
         true,
         {{"quilt:1.21.5:0.27.0-beta.1",
           "1.21.5",
           {"0.27.0-beta.1", "0.27.0-beta.0", "0.26.4", "0.26.3"},
           false,
           true}}},
        {"quilt", false, false, {{"quilt:1.21.5:0.26.4", "1.21.5", {"0.26.4", "0.26.3"}}}},
        // NeoForge keeps its full sorted list; a game version without stable builds shows up
        // only with unstable builds, its default marked.
        {"neoforge",
         false,
         false,
         {{"neoforge:1.20.4:20.4.237", "1.20.4", {"20.4.237", "20.4.236"}}}},
        {"neoforge",
         true,
         true,
         {{"neoforge:1.21.1:21.1.0-beta", "1.21.1", {"21.1.0-beta"}, false, true},
          {"neoforge:1.20.4:20.4.238-beta",
           "1.20.4",
           {"20.4.238-beta", "20.4.237", "20.4.236", "20.4.80-beta"},
           false,
           true}}},
    };
    for (const auto& c : cases) {
        // The three inputs go into each failure message, since several rows share the same loader.
        std::string what =
            fmt::format("{} snapshots={} unstable={}", c.loader, c.snapshots, c.unstable);
        auto options = catalog.loader_versions(c.loader, c.snapshots, c.unstable);
        expect_choices(options, c.expected, what);
    }
    // Called without flags, the list starts at 1.21.5 and not at 25w14a, so snapshots are off by
    // default.
    auto fabric = catalog.loader_versions("fabric");
    EXPECT_EQ(fabric.front().name, "Fabric 1.21.5");
    EXPECT_EQ(fabric.front().loader_name, "Fabric");
    EXPECT_EQ(fabric.front().loader_id, "fabric");
}

TEST_F(CatalogServices, CachesAreAnsweredAsCopiesAndAskNothingTwice) {
    Catalog catalog(session());
    // These two calls load the manifest and the Fabric lists, so that the later calls can be
    // answered from memory.
    auto first = catalog.loader_versions("fabric");
    auto releases = catalog.minecraft_versions();
    // Changes the returned values. If they shared storage with the cache, the checks below would
    // find an emptied build list and no releases.
    first.front().loader_versions.clear();
    releases.clear();
    // Sets the counter to zero after the first load, so the final count covers the repeated calls
    // alone.
    files.reset_requests();
    EXPECT_EQ(catalog.loader_versions("fabric").front().loader_versions,
              (Builds{"0.16.9", "0.16.8"}));
    EXPECT_EQ(catalog.minecraft_versions().size(), 6u);
    EXPECT_EQ(files.requests(), 0);
}

TEST_F(CatalogServices, FailuresOfTheManifestAndTheLoaderLookups) {
    files.put(MANIFEST, "<html>busy</html>");
    Catalog catalog(session());
    // A manifest that is no JSON yields an empty list, not an exception.
    EXPECT_TRUE(catalog.minecraft_versions(true).empty());
    // Without a manifest nothing is filtered and the loader's own order stays.
    std::vector<std::string> versions;
    for (const auto& option : catalog.loader_versions("fabric"))
        versions.push_back(option.minecraft_version);
    // Of the seven listed game versions, four remain. 25w14a is flagged as not stable by Fabric
    // itself, 1.21.4 has an empty build list and b1.7.3 has no build list on the server.
    EXPECT_EQ(versions, (std::vector<std::string>{"1.21.5", "1.99-unknown", "1.20.1", "1.14.4"}));

    // The failure holds for this instance; a new one asks again.
    files.put(MANIFEST, manifest().dump());
    EXPECT_TRUE(catalog.minecraft_versions().empty());
    EXPECT_EQ(Catalog(session()).minecraft_versions().size(), 6u);

    // An unknown loader id is the caller's mistake and has its own exception type, apart from the
    // Error for a failed lookup.
    EXPECT_THROW(catalog.loader_versions("liteloader"), InvalidArgument);
    // Without the list of game versions there is nothing to offer, so this failure is thrown. A
    // failed build list, checked next, costs just its own game version.
    files.put("/quilt/v3/versions/game", "not json");
    EXPECT_THROW(Catalog(session()).loader_versions("quilt"), Error);
    // A build list that fails offers nothing for that game version.
    files.put("/fabric/v2/versions/loader/1.21.5", "{\"oops\": true}");
    auto fabric = Catalog(session()).loader_versions("fabric");
    ASSERT_FALSE(fabric.empty());
    // With 1.21.5 failing and 1.21.4 having no builds, 1.20.1 is the first release left.
    EXPECT_EQ(fabric.front().minecraft_version, "1.20.1");
}

TEST_F(CatalogServices, TwoThreadsLoadOneInstance) {
    // The expected lists come from separate instances used by one thread, so they do not depend on
    // how the two loads of the shared instance interleave.
    auto expected_fabric = choices_of(Catalog(session()).loader_versions("fabric", true));
    auto expected_quilt = choices_of(Catalog(session()).loader_versions("quilt", false, true));
    Catalog shared(session());
    // Sized before the threads start: each thread writes only to its own index, so the results
    // need no lock and no vector grows meanwhile.
    std::vector<std::vector<Choice>> fabric(2), quilt(2);
    std::vector<std::size_t> releases(2);
    {
        // A jthread joins when it is destroyed, so both loads are finished at the closing brace
        // and the results can be read below.
        std::vector<std::jthread> loads;
        for (std::size_t i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes i while the thread may still
            // be running.
            loads.emplace_back([&, i] {
                fabric[i] = choices_of(shared.loader_versions("fabric", true));
                quilt[i] = choices_of(shared.loader_versions("quilt", false, true));
                releases[i] = shared.minecraft_versions().size();
            });
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(fabric[i].size(), expected_fabric.size());
        for (std::size_t j = 0; j < fabric[i].size(); ++j) {
            EXPECT_EQ(fabric[i][j].id, expected_fabric[j].id);
            EXPECT_EQ(fabric[i][j].builds, expected_fabric[j].builds);
        }
        ASSERT_EQ(quilt[i].size(), 1u);
        EXPECT_EQ(quilt[i][0].builds, expected_quilt[0].builds);
        EXPECT_EQ(releases[i], 6u);
    }
}

TEST(VersionCreationCatalog, BuildFamiliesAndSortKeys) {
    // A stable family is the first two numbers, so 0.16.9 and 0.16.14 fall together. An unstable
    // one is the first three numbers plus the pre-release word in lower case. Other words do not
    // count: v1-build2 gives the numbers 1 and 2 and stays stable. An empty build has a family
    // without numbers.
    const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
        {"0.16.9", {"stable", "0", "16"}},
        {"0.16.14", {"stable", "0", "16"}},
        {"0.17.0-beta.2", {"unstable", "0", "17", "0", "beta"}},
        {"0.27.0-Beta.1+build.5", {"unstable", "0", "27", "0", "beta"}},
        {"1.2.3.4", {"stable", "1", "2"}},
        {"v1-build2", {"stable", "1", "2"}},
        {"1.21.1-rc1", {"unstable", "1", "21", "1", "rc"}},
        {"", {"stable"}},
    };
    for (const auto& [build, family] : families)
        EXPECT_EQ(Catalog::build_family(build), family) << build;

    // Each build sorts strictly above the next.
    const std::vector<std::string> descending = {
        "0.16.14",     "0.16.9",       "0.16.9-rc.2",     "0.16.9-rc.1", "0.16.9-pre.3",
        "0.16.9-beta", "0.16.9-alpha", "0.16.9-snapshot", "0.16.8",      "0.9",
    };
    // Compares neighbours only. The list covers three rules: numbers compare as numbers, so 0.16.8
    // is above 0.9; a release is above its own pre-releases; and those rank rc, pre, beta, alpha,
    // snapshot from high to low.
    for (std::size_t i = 0; i + 1 < descending.size(); ++i) {
        EXPECT_GT(Catalog::build_sort_key(descending[i]),
                  Catalog::build_sort_key(descending[i + 1]))
            << descending[i] << " > " << descending[i + 1];
    }
    // Absent trailing numbers count as zero, so both texts give the same key. That is why the two
    // fixture lists with 1.0 and 1.0.0 can tell whether the sort is stable.
    EXPECT_EQ(Catalog::build_sort_key("1.0"), Catalog::build_sort_key("1.0.0"));
    // The lowest pre-release word seen sets the rank.
    EXPECT_EQ(Catalog::build_sort_key("2.0-rc-beta.1")[8], 3u);
    // A number too large for 64 bits is held at the maximum; wrapping around could sort a huge
    // number below a small one.
    EXPECT_EQ(Catalog::build_sort_key("99999999999999999999999.1")[0],
              std::numeric_limits<std::uint64_t>::max());
}

TEST(VersionCreationCatalog, LoaderFlagsAndFreeBuildNames) {
    // The two abilities are independent: minecraft has snapshots but no unstable loaders, neoforge
    // the reverse. Ids are matched with their letter case, so "Fabric" has neither.
    for (const auto& [id, snapshots, unstable] :
         std::vector<std::tuple<std::string, bool, bool>>{{"fabric", true, false},
                                                          {"quilt", true, true},
                                                          {"minecraft", true, false},
                                                          {"neoforge", false, true},
                                                          {"forge", false, false},
                                                          {"Fabric", false, false}}) {
        EXPECT_EQ(Catalog::supports_snapshots(id), snapshots) << id;
        EXPECT_EQ(Catalog::supports_unstable_loaders(id), unstable) << id;
    }

    struct Case {
        std::vector<std::string> existing;
        std::string base;
        std::string name;
    };
    // Names are compared trimmed and without regard to letter case, and the numbering starts at 2.
    // In the first row both the plain name and (2) are taken, which gives (3). A blank base
    // becomes "Minecraft". The last row needs full case folding, where ß equals ss; plain
    // lower-casing would miss that clash.
    const std::vector<Case> cases = {
        {{"Fabric 1.21", "fabric 1.21 (2)"}, "Fabric 1.21", "Fabric 1.21 (3)"},
        {{"Fabric 1.21"}, "  Forge 1.20.1 ", "Forge 1.20.1"},
        {{}, "   ", "Minecraft"},
        {{" MINECRAFT ", "Minecraft (2)", "   "}, "", "Minecraft (3)"},
        {{"STRASSE"}, "Straße", "Straße (2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unique_version_name(c.existing, c.base), c.name) << c.base;
}

}  // namespace
}  // namespace zv
