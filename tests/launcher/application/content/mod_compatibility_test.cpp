/*
 * Checks how version texts are parsed, ordered and matched against ranges, and how a folder of mod
 * jars is judged from the descriptors inside them. The first two tests call the parser and matcher
 * directly with tables of cases. The others write small jars into a temporary mods folder, scan it
 * for a given loader and compare the sorted list of issues. Matching has three results, and the
 * scan reports a version issue or a conflict only when the answer is certain, so "undecided" stays
 * silent there.
 */
#include "launcher/application/content/mod_compatibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "launcher/application/content/version_range.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::write_file;
using testing::write_zip;
using Kind = ModCompatibilityIssueKind;

// Turns the result into text so that a failed comparison prints the word instead of a raw enum
// value.
const char* name_of(RangeMatch match) {
    return match == RangeMatch::yes ? "yes" : match == RangeMatch::no ? "no" : "undecided";
}

TEST(VersionRange, OrderAndNormalForm) {
    // Per release the order is dev, a, b, rc, the release itself, then post, and a dev build of a
    // pre-release comes before that pre-release. Numbers compare as numbers, not as text: 1.2 is
    // below 1.10 and 9 below 10.
    const std::pair<const char*, const char*> ordered[] = {
        {"1.21.dev0", "1.21a1"},  {"1.21a1", "1.21b2"},      {"1.21b2", "1.21rc1"},
        {"1.21rc1", "1.21"},      {"1.21", "1.21.post1"},    {"1.2", "1.10"},
        {"1.0.dev1", "1.0.dev2"}, {"1.0rc1.dev0", "1.0rc1"}, {"9", "10"},
    };
    for (const auto& [low, high] : ordered) {
        auto a = version_range::parse(low), b = version_range::parse(high);
        ASSERT_TRUE(a && b) << low << " " << high;
        // Both directions are checked, so a comparison that gave the same sign whatever the order
        // of its arguments would fail.
        EXPECT_LT(version_range::compare(*a, *b), 0) << low << " < " << high;
        EXPECT_GT(version_range::compare(*b, *a), 0) << high << " > " << low;
    }
    // Missing trailing parts count as zero, so the two are equal although their texts differ.
    EXPECT_EQ(version_range::compare(*version_range::parse("1.0"), *version_range::parse("1.0.0")),
              0);
    // The normal form drops a leading "v" and leading zeros, shortens the words (pre to rc, beta
    // to b, alpha to a), reads "-10" as a post release and fills in 0 where a suffix has no
    // number.
    const std::pair<const char*, const char*> normal[] = {
        {"v1.20-pre1", "1.20rc1"}, {"5.0.0-beta.3", "5.0.0b3"}, {"1.16.5-10", "1.16.5.post10"},
        {"01.002", "1.2"},         {"1.0-ALPHA", "1.0a0"},      {"2.0.dev", "2.0.dev0"},
    };
    for (const auto& [text, expected] : normal)
        EXPECT_EQ(version_range::parse(text)->text(), expected) << text;
    // parse refuses "+local", yet the next test matches 0.15.7+build.3 against =0.15.7, so it is
    // the matcher that has to disregard the part after the plus.
    for (const char* bad : {"", "abc", "1.0-SNAPSHOT", "mc1.18-0.4.0", "1..2", "1.0+local"})
        EXPECT_FALSE(version_range::parse(bad)) << bad;
}

// Parts separated by a space must all hold, while intervals joined by a comma are alternatives:
// 3.1 fails [1.0,2.0) but fits [3.0,). A tilde keeps the last part given, so ~1.2 takes 1.2.9 and
// not 1.3; ~1 still takes 1.5. A caret keeps the first part, so ^1.2 takes 1.9 and not 2.0. The
// ceiling of 1.20.x is 1.21.dev0, which shuts out 1.21-alpha.1, whereas the plain <2.0 lets
// 2.0-rc1 in.
TEST(ModVersionMatch, RangesAgainstOneVersion) {
    struct Case {
        std::optional<std::string> version;
        const char* range;
        RangeMatch expected;
    };
    // "Undecided" is kept apart from "no". Ordering cannot be answered when the version or the
    // bound does not parse, as with abc against >=1 or 1.0 against <=nonsense. Plain or "=" text
    // can still be compared as text, so abc matches =abc and fails def, and "*" takes anything. A
    // malformed interval list is undecided as a whole: 1.5 lies in [1.0,2.0), but the stray "x"
    // behind it voids the answer.
    const Case cases[] = {
        {"0.15.7", ">=0.15 <0.16", RangeMatch::yes},
        {"0.16.0", ">=0.15 <0.16", RangeMatch::no},
        {"abc", ">=0.15 <0.16", RangeMatch::undecided},
        {"1.20.4", "1.20.x", RangeMatch::yes},
        {"1.21", "1.20.x", RangeMatch::no},
        {"1.21-alpha.1", "1.20.x", RangeMatch::no},  // the floor is 1.21.dev0
        {"1.2.9", "~1.2", RangeMatch::yes},
        {"1.3", "~1.2", RangeMatch::no},
        {"1.9", "^1.2", RangeMatch::yes},
        {"2.0", "^1.2", RangeMatch::no},
        {"1.5", "~1", RangeMatch::yes},
        {"1.20.5-beta.1", ">=1.20 <1.21", RangeMatch::yes},  // a pre-release is a candidate
        {"2.0-rc1", "<2.0", RangeMatch::yes},
        {"1.20-pre1", ">=1.20-", RangeMatch::yes},
        {"1.19.4", ">=1.20-", RangeMatch::no},
        {"0.15.7+build.3", "=0.15.7", RangeMatch::yes},
        {"1.0", "1.0.0", RangeMatch::yes},
        {"1.0", ">=1.0 nonsense!", RangeMatch::no},
        {"1.0", "<=nonsense", RangeMatch::undecided},
        {"2.0", "[1.0,2.0)", RangeMatch::no},
        {"1.5", "[1.0,2.0)", RangeMatch::yes},
        {"0.9", "[1.0,)", RangeMatch::no},
        {"1.0", "(1.0,)", RangeMatch::no},
        {"1.0.0", "[1.0]", RangeMatch::yes},
        {"3.1", "[1.0,2.0),[3.0,)", RangeMatch::yes},
        {"2.5", "[1.0,2.0),[3.0,)", RangeMatch::no},
        {"1.17.1", "[1.17, 1.18)", RangeMatch::yes},
        {"abc", "[1.0,)", RangeMatch::undecided},
        {"abc+x", "[abc]", RangeMatch::yes},
        {"1.5", "[1.0,2.0)x[3,4]", RangeMatch::undecided},
        {"1.5", "[x,2.0)", RangeMatch::undecided},
        {"abc", "abc", RangeMatch::yes},
        {"abc+1", "=abc", RangeMatch::yes},
        {"abc", "def", RangeMatch::no},
        {"abc", ">=1", RangeMatch::undecided},
        {"abc", "1.x", RangeMatch::undecided},
        {"abc", "*", RangeMatch::yes},
        {std::nullopt, ">=1", RangeMatch::undecided},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(name_of(match_version_range(c.version, c.range)), name_of(c.expected))
            << c.version.value_or("absent") << " against " << c.range;

    // No range at all is no restriction.
    EXPECT_EQ(match_version_ranges("1.0", {}), RangeMatch::yes);
    // The ranges in a list are alternatives: 1.0 fails <1 and >=5, and 1.0.x alone is enough.
    EXPECT_EQ(match_version_ranges("1.0", {"<1", ">=5", "1.0.x"}), RangeMatch::yes);
    EXPECT_EQ(match_versions({}, {">=1"}), RangeMatch::undecided);
    // 1.0 fails, but "abc" cannot be judged and might satisfy the range, so the result is not a
    // firm "no". A "yes" from any version, as in the next line, settles it, and "no" needs every
    // version to fail.
    EXPECT_EQ(match_versions({"abc", "1.0"}, {">=2"}), RangeMatch::undecided);
    EXPECT_EQ(match_versions({"1.0", "3.0"}, {">=2"}), RangeMatch::yes);
    EXPECT_EQ(match_versions({"1.0", "1.5"}, {">=2"}), RangeMatch::no);
}

class ModCompatibilityTest : public ::testing::Test {
protected:
    // Writes a jar whose only member is the Fabric descriptor; member() does the same for any
    // descriptor name and raw text.
    fs::path fabric(const std::string& file, json descriptor) {
        fs::path path = mods / file;
        write_zip(path, {{"fabric.mod.json", descriptor.dump()}});
        return path;
    }
    fs::path member(const std::string& file, const std::string& name, const std::string& body) {
        fs::path path = mods / file;
        write_zip(path, {{name, body}});
        return path;
    }

    testing::TempHome home;
    // Only named here, not created, so a test can scan while the folder does not exist; writing
    // the first jar brings it into being.
    fs::path mods = home.root() / "mods";
};

TEST_F(ModCompatibilityTest, ListsOnlyEnabledJarFiles) {
    // A missing mods folder is an empty, compatible report and not an error, unlike a path that
    // exists but is a plain file, which throws at the end of this test.
    auto missing = scan_mod_compatibility(mods, "fabric");
    EXPECT_TRUE(missing.compatible());
    EXPECT_TRUE(missing.jars.empty());

    fabric("b.jar", {{"id", "b"}});
    fabric("A.JAR", {{"id", "a"}});
    fabric("c.jar.disabled", {{"id", "c"}});
    // A folder with a jar's name must be skipped rather than opened and reported as corrupt. The
    // extension itself is matched in any letter case, and ".jar.disabled" does not count as a jar.
    fs::create_directories(mods / "folder.jar");
    auto report = scan_mod_compatibility(mods, "fabric");
    EXPECT_THAT(report.jars, ElementsAre(mods / "A.JAR", mods / "b.jar"));
    EXPECT_EQ(report.descriptors.size(), 2u);
    EXPECT_TRUE(report.compatible());
    EXPECT_EQ(report.loader, "fabric");

    EXPECT_EQ(testing::error_of([&] { scan_mod_compatibility(mods, "fabric", 0); }),
              "max_metadata_bytes must be positive");
    write_file(home.root() / "plain-file", "x");
    EXPECT_THROW(scan_mod_compatibility(home.root() / "plain-file", "fabric"), OsError);
}

TEST_F(ModCompatibilityTest, LoaderFamilies) {
    struct Case {
        std::optional<std::string> loader;
        const char* member;
        std::optional<std::string> found;  // the family reported wrong, if any
    };
    // Acceptance goes one way: Quilt takes Fabric mods and NeoForge takes mods.toml, but Forge
    // does not take neoforge.mods.toml. With no loader, or one outside these families such as
    // liteloader, nothing can be called wrong, so no issue is expected.
    const Case cases[] = {
        {"fabric", "META-INF/mods.toml", "forge"},
        {"Quilt", "fabric.mod.json", std::nullopt},
        {"neoforge", "META-INF/mods.toml", std::nullopt},
        {"forge", "META-INF/neoforge.mods.toml", "neoforge"},
        {"forge", "fabric.mod.json", "fabric"},
        {std::nullopt, "META-INF/mods.toml", std::nullopt},
        {"liteloader", "quilt.mod.json", std::nullopt},
    };
    const std::map<std::string, std::string> bodies = {
        {"fabric.mod.json", R"({"id": "one"})"},
        {"quilt.mod.json", R"({"quilt_loader": {"id": "one"}})"},
        {"META-INF/mods.toml", "[[mods]]\nmodId=\"one\"\n[[mods]]\nmodId=\"two\"\n"},
        {"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"one\"\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(mods);
        const fs::path jar = member("x.jar", c.member, bodies.at(c.member));
        auto report = scan_mod_compatibility(mods, c.loader);
        const std::string label = c.loader.value_or("none") + " / " + c.member;
        if (!c.found) {
            EXPECT_TRUE(report.compatible()) << label;
            continue;
        }
        // One issue per jar, not per mod: mods.toml declares "one" and "two", and under fabric
        // both share a single issue.
        ASSERT_EQ(report.issues.size(), 1u) << label;
        const auto& issue = report.issues[0];
        EXPECT_EQ(issue.kind, Kind::wrong_loader) << label;
        EXPECT_THAT(issue.paths, ElementsAre(jar));
        EXPECT_EQ(issue.expected_loader, report.loader) << label;
        EXPECT_EQ(issue.descriptor_loader, c.found) << label;
        EXPECT_EQ(issue.metadata_file, c.member) << label;
        EXPECT_EQ(issue.mod_ids.front(), "one") << label;
    }
    // Both descriptors of a wrong-loader jar are named, in declaration order.
    fs::remove_all(mods);
    member("x.jar", "META-INF/mods.toml", bodies.at("META-INF/mods.toml"));
    EXPECT_THAT(scan_mod_compatibility(mods, "fabric").issues.at(0).mod_ids,
                ElementsAre("one", "two"));
}

TEST_F(ModCompatibilityTest, DependenciesConflictsAndDuplicates) {
    // The twin also offers the id "core", which makes the duplicate. The user's range needs a
    // version below 0.16, so 0.16.0 fails its upper bound. The twin has no version, adds none to
    // installed_versions and still has its path listed in the version issue.
    const fs::path core = fabric("core.jar", {{"id", "core"}, {"version", "0.16.0"}});
    const fs::path twin = fabric("core-copy.jar", {{"id", "core-copy"}, {"provides", {"core"}}});
    // minecraft, java, fabricloader and forge have no jar here and yet must not be reported, as
    // they are not mods one installs into the folder. Of the conflicts only mid counts: 1.5 is
    // below 2.0, old at 2.1 is not, and bare declares no version, which leaves the match
    // undecided.
    const fs::path user =
        fabric("user.jar", {{"id", "user"},
                            {"depends",
                             {{"minecraft", ">=99"},
                              {"java", ">=99"},
                              {"fabricloader", ">=99"},
                              {"forge", "*"},
                              {"core", ">=0.15 <0.16"},
                              {"absent-lib", json::array({"^1", "^2"})}}},
                            {"conflicts", {{"old", "<2.0"}, {"mid", "<2.0"}, {"bare", "<2.0"}}}});
    const fs::path old_jar = fabric("old.jar", {{"id", "old"}, {"version", "2.1"}});
    const fs::path mid_jar = fabric("mid.jar", {{"id", "mid"}, {"version", "1.5"}});
    fabric("bare.jar", {{"id", "bare"}});
    const fs::path letters =
        fabric("letters.jar", {{"id", "letters"}, {"depends", {{"word", ">=1.0 <2.0"}}}});
    // "banana" cannot be ordered against >=1.0 <2.0, so the dependency of letters.jar is undecided
    // and yields no issue; a result of "no" would make it a sixth.
    fabric("word.jar", {{"id", "word"}, {"version", "banana"}});
    write_file(mods / "broken.jar", "not a zip");

    auto report = scan_mod_compatibility(mods, "fabric");
    ASSERT_EQ(report.issues.size(), 5u);
    // Sorted by kind text first: the conflict precedes the duplicate.
    const auto& corrupt = report.issues[0];
    EXPECT_EQ(corrupt.kind, Kind::corrupt_jar);
    EXPECT_THAT(corrupt.paths, ElementsAre(mods / "broken.jar"));

    const auto& conflict = report.issues[1];
    EXPECT_EQ(conflict.kind, Kind::declared_conflict);
    EXPECT_THAT(conflict.paths, ElementsAre(mid_jar, user));
    // The declaring mod comes first in mod_ids and the mod it refers to second, while paths are
    // sorted by name. The two lists therefore do not line up: here mid.jar is first in one and
    // "user" in the other.
    EXPECT_THAT(conflict.mod_ids, ElementsAre("user", "mid"));
    EXPECT_THAT(conflict.version_ranges, ElementsAre("<2.0"));
    EXPECT_THAT(conflict.installed_versions, ElementsAre("1.5"));
    EXPECT_EQ(conflict.metadata_file, "fabric.mod.json");

    const auto& duplicate = report.issues[2];
    EXPECT_EQ(duplicate.kind, Kind::duplicate_id);
    EXPECT_THAT(duplicate.paths, ElementsAre(twin, core));  // "-" sorts before "."
    EXPECT_THAT(duplicate.mod_ids, ElementsAre("core"));

    const auto& version = report.issues[3];
    EXPECT_EQ(version.kind, Kind::incompatible_required_dependency_version);
    EXPECT_THAT(version.paths, ElementsAre(twin, core, user));
    EXPECT_THAT(version.mod_ids, ElementsAre("user", "core"));
    EXPECT_THAT(version.installed_versions, ElementsAre("0.16.0"));

    const auto& missing = report.issues[4];
    EXPECT_EQ(missing.kind, Kind::missing_required_dependency);
    EXPECT_THAT(missing.paths, ElementsAre(user));
    EXPECT_THAT(missing.mod_ids, ElementsAre("user", "absent-lib"));
    // Both alternatives are listed, so the report can show the full choice that was on offer.
    EXPECT_THAT(missing.version_ranges, ElementsAre("^1", "^2"));
    (void)old_jar;
    (void)letters;
}

TEST_F(ModCompatibilityTest, ABareForgeVersionIsMetByAnyVersion) {
    // The custom raw-string delimiter is needed because the text contains a bracket followed by a
    // quote, in "[1.0,2.0)", which would end a plain raw string. The range without brackets is
    // only a recommendation, so lib at 2.12.0 is accepted; the bracketed one is binding and its
    // open end excludes core's 2.0.
    member("user.jar", "META-INF/mods.toml", R"~(
[[mods]]
modId="user"
[[dependencies.user]]
modId="lib"
mandatory=true
versionRange="1.20-2.11.0"
[[dependencies.user]]
modId="core"
mandatory=true
versionRange="[1.0,2.0)"
)~");
    member("lib.jar", "META-INF/mods.toml", "[[mods]]\nmodId=\"lib\"\nversion=\"2.12.0\"\n");
    member("core.jar", "META-INF/mods.toml", "[[mods]]\nmodId=\"core\"\nversion=\"2.0\"\n");
    auto report = scan_mod_compatibility(mods, "forge");
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].kind, Kind::incompatible_required_dependency_version);
    EXPECT_THAT(report.issues[0].mod_ids, ElementsAre("user", "core"));
}

TEST_F(ModCompatibilityTest, RawLineFeedsInTomlStringsKeepAModThatOthersNeed) {
    // A working library ships a description with raw line feeds and a tab inside a one-line
    // string; the loaders read it, so its dependants are not missing anything.
    member("waila.jar", "META-INF/mods.toml",
           "modLoader=\"javafml\"\n[[mods]]\nmodId=\"waila\"\nversion=\"1.10.11\"\n"
           "description=\"Shows what you look at.\n\tCredits:\r\n  everyone\" # it's fine\n");
    // Pairs of quotes inside a triple-quoted string must not close it; otherwise the dependency
    // block after it would be misread. The range [1.10,) is met by 1.10.11, as the parts compare
    // as numbers.
    member("wawla.jar", "META-INF/mods.toml", R"~(
[[mods]]
modId="wawla"
description="""one ""quoted"" "line"
"""
[[dependencies.wawla]]
modId="waila"
mandatory=true
versionRange="[1.10,)"
)~");
    auto report = scan_mod_compatibility(mods, "forge");
    // If waila.jar could not be read, a corrupt jar or a missing dependency would appear here; the
    // message prints the first issue's kind.
    EXPECT_TRUE(report.compatible())
        << (report.issues.empty() ? "" : std::string(to_string(report.issues[0].kind)));
    ASSERT_EQ(report.descriptors.size(), 2u);
    // Descriptors follow the jars' name order, so waila is first. Its text must come back
    // unchanged, tab and carriage return included, so accepting the line feeds may not alter the
    // content.
    EXPECT_EQ(report.descriptors[0].description,
              "Shows what you look at.\n\tCredits:\r\n  everyone");
}

TEST_F(ModCompatibilityTest, IssueOrderIgnoresTheOrderJarsWereRead) {
    // Two jars declare "dup" and one of them breaks the other and "x": whatever the names, the
    // conflicts (kind text "declared_conflict") come first.
    fabric("zz-first.jar", {{"id", "dup"}});
    // This jar has the id "dup" itself and also breaks "dup". The conflict must name the other jar
    // with that id and not the jar against itself.
    fabric("aa-second.jar", {{"id", "dup"}, {"breaks", {{"x", "*"}, {"dup", "*"}}}});
    fabric("x.jar", {{"id", "x"}});
    auto report = scan_mod_compatibility(mods, std::nullopt);
    ASSERT_EQ(report.issues.size(), 3u);
    EXPECT_EQ(report.issues[0].kind, Kind::declared_conflict);
    EXPECT_EQ(report.issues[1].kind, Kind::declared_conflict);
    // Within one kind the paths decide: x.jar sorts before zz-first.jar. Ordering by mod id would
    // put the "dup" conflict ahead of the one with "x".
    EXPECT_THAT(report.issues[0].paths, ElementsAre(mods / "aa-second.jar", mods / "x.jar"));
    EXPECT_THAT(report.issues[1].paths, ElementsAre(mods / "aa-second.jar", mods / "zz-first.jar"));
    EXPECT_EQ(report.issues[2].kind, Kind::duplicate_id);
}

}  // namespace
}  // namespace zv
