/*
 * Checks how project and version records from a fake Modrinth service become a dependency plan,
 * and the smaller rules the planner rests on: loader names, search facets, file selection and
 * ordering. The plan tests publish records, describe a build by loader and game version, and
 * compare the plan's lists after ids() and codes() reduce them to short strings. Those comparisons
 * are ordered, so they also fix the order in which dependencies are walked and installed. Request
 * targets and hit counts show what the planner asked the service for.
 */
#include "launcher/application/content/modrinth_mods_service.h"

#include <gtest/gtest.h>

#include "launcher/domain/version.h"
#include "tests/support/fake_modrinth.h"

namespace zv {
namespace {

using Json = nlohmann::json;
using testing::dependency_on;
using testing::version_record;

// The loader and the client are set separately because loader detection can fall back to the
// client when the loader is empty. A nullopt loader describes a build without one.
std::shared_ptr<Version> build(std::optional<std::string> loader, std::string game = "1.20.1",
                               std::optional<std::string> client = std::nullopt) {
    auto version = Version::create("Test Build");
    version->set_loader(std::move(loader));
    version->set_client(std::move(client));
    version->set_version(std::move(game));
    return version;
}

// Gives "project@version" strings, for example "P7dR8mSH@f2", so that a failed comparison shows
// which version was picked and at which position.
std::vector<std::string> ids(const std::vector<ModrinthInstallCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.project_id() + "@" + c.version_id());
    return out;
}

std::vector<std::string> codes(const std::vector<ModrinthDependencyIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& issue : issues) out.push_back(issue.code);
    return out;
}

class ModrinthPlanTest : public ::testing::Test {
protected:
    // A project with its record and its version list.
    void project(const std::string& id, std::vector<Json> versions) {
        // Title and slug differ from the id on purpose: "T-b" or "b-slug" in a result shows which
        // field it was taken from.
        fake.json(
            "/project/" + id,
            {{"id", id}, {"slug", id + "-slug"}, {"title", "T-" + id}, {"project_type", "mod"}});
        fake.json("/project/" + id + "/version", versions);
        // Each version is also served under its own id, which is how a dependency that pins a
        // version can be looked up.
        for (const Json& v : versions) fake.json("/version/" + v["id"].get<std::string>(), v);
    }
    // Passes a project as a search result would describe it, with id, title and slug, and leaves
    // the requested version unset so that the planner chooses one itself.
    ModrinthDependencyPlan plan(const std::string& id, const Version& version,
                                const std::vector<Json>& installed = {}, std::string type = "mod") {
        return fake.mods->build_dependency_plan(
            {{"id", id}, {"title", "T-" + id}, {"slug", id + "-slug"}}, version, type, std::nullopt,
            installed);
    }

    testing::FakeModrinth fake;
};

TEST_F(ModrinthPlanTest, AFabricModComesWithFabricApi) {
    project("mainmod",
            {version_record("m1", "mainmod", "2024-01-01T00:00:00Z", {dependency_on("P7dR8mSH")})});
    // Both versions fit the build, so the later publication date decides and f2 wins.
    project("P7dR8mSH", {version_record("f1", "P7dR8mSH", "2024-01-01T00:00:00Z"),
                         version_record("f2", "P7dR8mSH", "2024-02-01T00:00:00Z")});
    auto version = build("fabric");
    ModrinthDependencyPlan p = plan("mainmod", *version);
    ASSERT_TRUE(p.main);
    EXPECT_EQ(p.main->title(), "T-mainmod");
    EXPECT_EQ(p.main->page_url, "https://modrinth.test/mod/mainmod-slug");
    EXPECT_EQ(ids(p.dependencies_to_install), std::vector<std::string>{"P7dR8mSH@f2"});
    // The API is named by mainmod and would be implied on a Fabric build anyway, yet it appears
    // once and with a single requester.
    EXPECT_EQ(p.dependencies_to_install[0].requested_by, std::vector<std::string>{"T-mainmod"});
    EXPECT_TRUE(p.requires_confirmation());
    EXPECT_TRUE(p.can_install());
    // Dependencies go before the main mod, so the main mod is the last to be installed.
    EXPECT_EQ(ids(p.install_order_with_optional()),
              (std::vector<std::string>{"P7dR8mSH@f2", "mainmod@m1"}));
    // The version list asked only for what fits the build.
    bool filtered = false;
    for (const auto& target : fake.service.targets()) {
        // Decoded, the query is game_versions=["1.20.1"] and loaders=["fabric"]. The loop accepts
        // a match at any position, since the planner sends other requests too.
        filtered |= target ==
                    "/v2/project/mainmod/"
                    "version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D";
    }
    EXPECT_TRUE(filtered);
}

TEST_F(ModrinthPlanTest, FabricApiIsImplicitOnlyOnFabricBuilds) {
    Json forge_version = version_record("m1", "plain", "2024-01-01T00:00:00Z");
    // Listing both loaders lets one record fit the Fabric and the Forge build, so the loader of
    // the build is the only difference between the first two cases.
    forge_version["loaders"] = {"forge", "fabric"};
    project("plain", {forge_version});
    project("P7dR8mSH", {version_record("f1", "P7dR8mSH", "2024-01-01T00:00:00Z")});
    struct Case {
        std::optional<std::string> loader;
        std::string project;
        std::vector<std::string> installs;
    };
    // The third case plans the API project itself, which must not be given itself as a dependency.
    for (const Case& c : std::vector<Case>{
             {"fabric", "plain", {"P7dR8mSH@f1"}},
             {"forge", "plain", {}},
             {"fabric", "P7dR8mSH", {}},
         }) {
        auto version = build(c.loader);
        ModrinthDependencyPlan p = plan(c.project, *version);
        ASSERT_TRUE(p.main) << c.project;
        EXPECT_EQ(ids(p.dependencies_to_install), c.installs) << *c.loader << " " << c.project;
        EXPECT_TRUE(p.blocking_issues.empty());
    }
    // Unresolvable, it blocks like any required dependency.
    fake.json("/project/P7dR8mSH/version", Json::array());
    auto fabric = build("fabric");
    EXPECT_EQ(codes(plan("plain", *fabric).blocking_issues),
              std::vector<std::string>{"dependency_resolution_failed"});
}

TEST_F(ModrinthPlanTest, WalkEdgeCases) {
    auto version = build("quilt");  // no implicit dependency
    // Relabels a record for Quilt so that it fits the build under test.
    auto q = [](Json v) {
        v["loaders"] = {"quilt"};
        return v;
    };
    // A cycle between two dependencies, a dependency on the main project, and two paths that
    // pin different versions of one project.
    project("main", {q(version_record("m1", "main", "2024-01-01T00:00:00Z",
                                      {dependency_on("b"), dependency_on("main"),
                                       dependency_on("d", "d-old")}))});
    project("b", {q(version_record("b1", "b", "2024-01-01T00:00:00Z", {dependency_on("c")}))});
    project("c", {q(version_record("c1", "c", "2024-01-01T00:00:00Z",
                                   {dependency_on("b"), dependency_on("d", "d-new")}))});
    project("d", {q(version_record("d-old", "d", "2023-01-01T00:00:00Z")),
                  q(version_record("d-new", "d", "2023-06-01T00:00:00Z"))});
    // The walk takes the dependencies of main before going deeper. b gets the first place, main is
    // ignored as a dependency of itself, and d gets the second place through d-old. Expanding b
    // adds c in third place. Expanding c asks for b again, which ends the cycle, and pins d-new,
    // which takes over the place d already had. The result is b, d, c and not b, c, d.
    ModrinthDependencyPlan p = plan("main", *version);
    EXPECT_EQ(ids(p.dependencies_to_install),
              (std::vector<std::string>{"b@b1", "d@d-new", "c@c1"}));
    EXPECT_TRUE(p.blocking_issues.empty());
    EXPECT_EQ(fake.service.hits("/v2/project/b/version"), 2);  // asked twice, expanded once
}

TEST_F(ModrinthPlanTest, IssuesForPinnedAndBrokenDependencies) {
    auto version = build("quilt");
    auto q = [](Json v) {
        v["loaders"] = {"quilt"};
        return v;
    };
    // The dependency names project "pinned", but version x1 belongs to "other", which makes it a
    // project mismatch.
    Json foreign = q(version_record("x1", "other", "2024-01-01T00:00:00Z"));
    Json wrong_game = q(version_record("g1", "g", "2024-01-01T00:00:00Z"));
    // The build is 1.20.1, so a pinned g1 made for 1.19.2 is incompatible although its project is
    // the right one.
    wrong_game["game_versions"] = {"1.19.2"};
    Json no_file = q(version_record("n1", "n", "2024-01-01T00:00:00Z"));
    // The file selection does not accept a file whose only digest is SHA-256, so n has a matching
    // version but nothing to download.
    no_file["files"][0]["hashes"] = {{"sha256", std::string(64, 'a')}};
    project("main",
            {q(version_record(
                "m1", "main", "2024-01-01T00:00:00Z",
                {dependency_on("pinned", "x1"), dependency_on("g", "g1"), dependency_on("n"),
                 dependency_on("gone", "v404"),
                 Json{{"file_name", "lib.jar"}, {"dependency_type", "required"}},
                 dependency_on("opt", "", "optional"), dependency_on("emb", "", "embedded"),
                 dependency_on("odd", "", "Weird"), dependency_on("bad", "", "incompatible"),
                 dependency_on("alone", "", "incompatible")}))});
    project("other", {foreign});
    project("g", {wrong_game});
    project("n", {no_file});
    project("opt", {q(version_record("o1", "opt", "2024-01-01T00:00:00Z"))});
    project("bad", {});
    fake.json("/project/alone", {{"id", "alone"}, {"title", "Alone"}});
    fake.json("/version/x1", foreign);
    // The installed jar resembles project "alone" by name only and carries no Modrinth ids.
    ModrinthDependencyPlan p =
        plan("main", *version, {Json{{"filename", "alone.jar"}, {"name", "alone"}}});
    // Blocking issues follow the order in which main lists its dependencies: pinned, g, n, gone
    // and lib.jar. Version v404 is not served, so it fails to resolve, and the last entry has a
    // filename but no project to look up.
    EXPECT_EQ(codes(p.blocking_issues),
              (std::vector<std::string>{"dependency_project_mismatch", "dependency_incompatible",
                                        "dependency_no_file", "dependency_resolution_failed",
                                        "required_file_only"}));
    EXPECT_EQ(p.blocking_issues[0].project_id, "pinned");
    EXPECT_EQ(p.blocking_issues[4].file_name, "lib.jar");
    EXPECT_EQ(p.blocking_issues[1].project_title, "T-g");
    EXPECT_EQ(p.blocking_issues[1].project_url, "https://modrinth.test/mod/g-slug");
    EXPECT_EQ(p.blocking_issues[1].requested_by, std::vector<std::string>{"T-main"});
    // No project "emb" is served, and still it causes no resolution failure: an embedded
    // dependency is only noted as skipped.
    EXPECT_EQ(codes(p.skipped_embedded), std::vector<std::string>{"embedded_dependency"});
    // An unknown type is reported without blocking the plan, and its original capitalisation is
    // kept for display.
    EXPECT_EQ(codes(p.optional_dependency_issues),
              std::vector<std::string>{"unsupported_dependency_type"});
    EXPECT_EQ(p.optional_dependency_issues[0].dependency_type, "Weird");
    EXPECT_EQ(ids(p.optional_dependencies), std::vector<std::string>{"opt@o1"});
    EXPECT_FALSE(p.can_install());
    // A same-named jar without provenance is no conflict.
    EXPECT_EQ(p.blocking_issues.size(), 5u);
}

TEST_F(ModrinthPlanTest, IncompatibleWithAPlannedProjectBlocks) {
    auto version = build("quilt");
    auto q = [](Json v) {
        v["loaders"] = {"quilt"};
        return v;
    };
    // lib is both required and declared incompatible. Nothing is installed here, so the conflict
    // can only come from the copy this plan would add.
    project("main",
            {q(version_record("m1", "main", "2024-01-01T00:00:00Z",
                              {dependency_on("lib"), dependency_on("lib", "", "incompatible")}))});
    project("lib", {q(version_record("l1", "lib", "2024-01-01T00:00:00Z"))});
    ModrinthDependencyPlan p = plan("main", *version);
    // The code says "installed", but it also covers a project that is merely planned.
    ASSERT_EQ(codes(p.blocking_issues), std::vector<std::string>{"incompatible_installed"});
    EXPECT_EQ(p.blocking_issues[0].message, "T-lib conflicts with an installed or selected mod.");
}

TEST_F(ModrinthPlanTest, InstalledCopiesDecideTheAction) {
    auto version = build("quilt");
    auto q = [](Json v) {
        v["loaders"] = {"quilt"};
        return v;
    };
    // Forty hex digits, the length of a SHA-1 digest.
    std::string digest(40, 'a');
    project("main", {q(version_record("m2", "main", "2024-02-01T00:00:00Z",
                                      {dependency_on("lib", "", "optional")}))});
    project("lib", {q(version_record("l1", "lib", "2024-01-01T00:00:00Z"))});
    // m1 is reachable by its id but missing from the version list of main, which offers m2 alone.
    fake.json("/version/m1", q(version_record("m1", "main", "2024-01-01T00:00:00Z")));
    // Describes a jar whose Modrinth origin is on record. The authoritative flag and the ids tie
    // the file to a project, which the bare filename in the tests above does not do.
    auto owned = [&](std::string project, std::string version_id, bool enabled) {
        return Json{{"filename", project + ".jar"},
                    {"path", "/x/" + project + ".jar"},
                    {"enabled", enabled},
                    {"modrinth_project_id", project},
                    {"modrinth_version_id", version_id},
                    {"modrinth_provenance_authoritative", true},
                    {"modrinth_hash_algorithm", "sha1"},
                    {"modrinth_file_hash", digest}};
    };
    struct Case {
        std::vector<Json> installed;
        std::string main_action;
        bool confirm;
    };
    // With nothing installed, main is a fresh install and the optional lib is still open, so the
    // user has to confirm. An installed m1 is older than m2 and gets replaced. An installed m2
    // that is disabled is replaced as well, because the right version alone is not enough. Only an
    // enabled m2 is satisfied. In the last three cases lib is already present, which leaves
    // nothing to confirm.
    for (const Case& c : std::vector<Case>{
             {{}, "install", true},
             {{owned("main", "m1", true), owned("lib", "l1", true)}, "replace", false},
             {{owned("main", "m2", false), owned("lib", "l1", true)}, "replace", false},
             {{owned("main", "m2", true), owned("lib", "l1", true)}, "satisfied", false},
         }) {
        ModrinthDependencyPlan p = plan("main", *version, c.installed);
        ASSERT_TRUE(p.main);
        EXPECT_EQ(p.main->action, c.main_action) << c.installed.size();
        EXPECT_EQ(p.requires_confirmation(), c.confirm) << c.main_action;
        if (!c.installed.empty()) {
            EXPECT_EQ(ids(p.already_satisfied), std::vector<std::string>{"lib@l1"});
        }
    }
}

TEST_F(ModrinthPlanTest, PacksHoldOnlyTheMainCandidate) {
    Json pack = version_record("s1", "shade", "2024-01-01T00:00:00Z", {dependency_on("x")});
    // The pack names a loader that differs from the Fabric build, and it is still accepted because
    // packs are not matched by loader.
    pack["loaders"] = {"iris"};
    project("shade", {pack});
    auto version = build("fabric");
    ModrinthDependencyPlan p = plan("shade", *version, {}, "shader");
    ASSERT_TRUE(p.main);
    EXPECT_FALSE(p.requires_confirmation());
    // The dependency on x is not followed for a shader, so its version list is never requested.
    EXPECT_EQ(fake.service.hits("/v2/project/x/version"), 0);
    // The first request filters by game version only, without the loaders parameter that mods get.
    EXPECT_EQ(fake.service.targets().front(),
              "/v2/project/shade/version?game_versions=%5B%221.20.1%22%5D");

    // A project without versions gives a plan with no main candidate. That is reported as a
    // blocking issue instead of an exception, and the install order is empty.
    fake.json("/project/none/version", Json::array());
    ModrinthDependencyPlan empty = plan("none", *version);
    EXPECT_FALSE(empty.main);
    EXPECT_EQ(codes(empty.blocking_issues), std::vector<std::string>{"no_compatible_version"});
    EXPECT_EQ(empty.blocking_issues[0].message, "No compatible Modrinth version found.");
    EXPECT_TRUE(empty.install_order_with_optional().empty());
}

TEST(ModrinthModsRulesTest, LoaderNamesAndFacets) {
    // Names are lowercased, an empty loader falls back to the client, and with neither set there
    // is no loader at all.
    EXPECT_EQ(ModrinthModsService::get_loader_name(*build("NeoForge")), "neoforge");
    EXPECT_EQ(ModrinthModsService::get_loader_name(*build("", "1.20.1", "Fabric")), "fabric");
    EXPECT_EQ(ModrinthModsService::get_loader_name(*build(std::nullopt)), std::nullopt);

    testing::FakeModrinth fake;
    auto fabric = build("fabric");
    EXPECT_EQ(fake.mods->build_search_facets(*fabric),
              R"([["project_type:mod"],["categories:fabric"],["versions:1.20.1"]])");
    // Resource packs drop the loader category but keep the game version.
    EXPECT_EQ(fake.mods->build_search_facets(*fabric, "resourcepack"),
              R"([["project_type:resourcepack"],["versions:1.20.1"]])");
    // With no loader and an empty game version both filters are left out, so the search is limited
    // by project type alone.
    auto bare = build(std::nullopt, "");
    EXPECT_EQ(fake.mods->build_search_facets(*bare, "mod"), R"([["project_type:mod"]])");
}

TEST(ModrinthModsRulesTest, PrimaryFileSelection) {
    // Uppercase here and lowercase in the expected result shows that digests are normalised.
    std::string sha512(128, 'A');
    auto file = [](std::string url, Json size, Json hashes, bool primary = false) {
        // The spaces around the filename are deliberate: the chosen file must come back with the
        // name trimmed.
        return Json{{"url", url},
                    {"filename", " a.jar "},
                    {"size", size},
                    {"hashes", hashes},
                    {"primary", primary}};
    };
    Json sha1 = {{"sha1", std::string(40, 'b')}};
    struct Case {
        Json files;
        std::optional<std::string> chosen_url;
    };
    // A file needs an https URL without credentials and with a valid port, a positive numeric size
    // and a supported digest. A primary file on plain http therefore loses to a secondary one on
    // https, `true` is not a size, and port 99999 exceeds 65535. The scheme is compared without
    // regard to case, but the URL is returned as written. Entries that are not objects are
    // skipped, and among acceptable files the primary one beats the first one.
    for (const Case& c : std::vector<Case>{
             {Json::array(
                  {file("http://h/a.jar", 5, sha1, true), file("https://h/b.jar", 5, sha1)}),
              "https://h/b.jar"},
             {Json::array({file("https://h/a.jar", true, sha1)}), std::nullopt},
             {Json::array({file("https://h/a.jar", 0, sha1)}), std::nullopt},
             {Json::array({file("https://h/a.jar", 5, {{"sha256", std::string(64, 'c')}})}),
              std::nullopt},
             {Json::array({file("https://user:pw@h/a.jar", 5, sha1)}), std::nullopt},
             {Json::array({file("https://h:99999/a.jar", 5, sha1)}), std::nullopt},
             {Json::array({file("HTTPS://h:8443/a.jar", 5, sha1)}), "HTTPS://h:8443/a.jar"},
             {Json::array({"junk", file("https://h/1.jar", 5, sha1),
                           file("https://h/2.jar", 5, sha1, true)}),
              "https://h/2.jar"},
             {Json::array(), std::nullopt},
         }) {
        auto chosen = ModrinthModsService::select_primary_file(
            {{"version_number", "1.0"}, {"files", c.files}});
        EXPECT_EQ(chosen ? std::optional(chosen->url) : std::nullopt, c.chosen_url) << c.files;
    }
    // With both digests present SHA-512 is preferred over SHA-1, whatever else the file offers.
    auto chosen = ModrinthModsService::select_primary_file(
        {{"version_number", "2.1"},
         {"files",
          {file("https://h/a.jar", 7, {{"sha512", sha512}, {"sha1", std::string(40, 'b')}})}}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->filename, "a.jar");
    EXPECT_EQ(chosen->hash_algorithm, "sha512");
    EXPECT_EQ(chosen->file_hash, std::string(128, 'a'));
    EXPECT_EQ(chosen->version_number, "2.1");
    EXPECT_EQ(chosen->size, 7);
}

TEST(ModrinthModsRulesTest, VersionOrderingAndInstallOrder) {
    // The ids are chosen to work against the dates. "newer" is one second later but has the
    // smaller id, so the date must count first. "Z" and "+00:00" mean the same instant, so that
    // pair is a tie and the greater id "c" wins over "b". A record without a date loses to a dated
    // one even with the greatest id.
    Json older = {{"id", "b"}, {"date_published", "2024-01-01T00:00:00Z"}};
    Json newer = {{"id", "a"}, {"date_published", "2024-01-01T00:00:01"}};
    Json same_time_greater_id = {{"id", "c"}, {"date_published", "2024-01-01T00:00:00+00:00"}};
    Json undated = {{"id", "z"}};
    EXPECT_TRUE(ModrinthModsService::is_newer(newer, older));
    EXPECT_TRUE(ModrinthModsService::is_newer(same_time_greater_id, older));
    EXPECT_FALSE(ModrinthModsService::is_newer(older, same_time_greater_id));
    EXPECT_FALSE(ModrinthModsService::is_newer(undated, older));

    // Only the fields that ordering looks at are filled in, so candidate("r", "replace") shows up
    // as "r@r1".
    auto candidate = [](std::string id, std::string action) {
        ModrinthInstallCandidate c;
        c.project = {{"project_id", id}};
        c.version_data = {{"id", id + "1"}};
        c.action = std::move(action);
        return c;
    };
    ModrinthDependencyPlan p;
    p.main = candidate("main", "install");
    p.dependencies_to_replace = {candidate("r", "replace")};
    p.dependencies_to_install = {candidate("i", "install")};
    // Replacements come first, then new dependencies, then the chosen optional ones, with main at
    // the end. Of the three optional candidates i is dropped because it is already planned and s
    // because it is satisfied, which leaves o.
    EXPECT_EQ(
        ids(p.install_order_with_optional(
            {candidate("i", "install"), candidate("s", "satisfied"), candidate("o", "install")})),
        (std::vector<std::string>{"r@r1", "i@i1", "o@o1", "main@main1"}));
}

}  // namespace
}  // namespace zv
