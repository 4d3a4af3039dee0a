/*
 * Builds small jars in a temporary home and checks what inspect_mod_jar makes of them: either
 * descriptors in one common form or an error kind with no descriptors. The constants hold a sample
 * text per descriptor format, which the fixture packs into a jar before inspecting it. Expected
 * lists are written in sorted order with ids in lower case, because the inspector returns them
 * that way whatever the order in the file. Faults in a jar come back as error_kind, while a size
 * limit of zero throws.
 */
#include "launcher/application/content/mod_jar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::error_of;
using testing::TempHome;
using testing::write_file;
using testing::write_raw_zip;
using testing::write_zip;
using Members = std::vector<std::pair<std::string, std::string>>;
using Ranges = std::vector<std::string>;

// Builds an expected constraint. Empty ranges mean that any version will do, which is also what a
// "*" range is reduced to.
ModVersionConstraint need(std::string id, Ranges ranges = {}) {
    return {std::move(id), std::move(ranges)};
}

// The manifest both of Modrinth's tiny test jars carry.
const char* const LOOM_MANIFEST =
    "Manifest-Version: 1.0\r\nFabric-Loom-Version: 1.2.7\r\n"
    "Fabric-Minecraft-Version: 1.20-pre1\r\nFabric-Loader-Version: 0.14.19\r\n";

// Uses the id as the display name too, so one value checks both fields.
std::string test_mod_json(const std::string& id) {
    return R"({
  "schemaVersion": 1,
  "id": ")" +
           id + R"(",
  "version": "1.0.1",

  "name": ")" +
           id + R"(",
  "description": "Does nothing",
  "authors": ["user"],
  "license": "MIT",
  "icon": "none.png",
  "environment": "client",
  "entrypoints": {"main": ["io.github.modrinth.Modrinth"]},
  "depends": {"minecraft": ">=1.20-"}
})";
}

// Mixes the shapes a Fabric file may use: a range as a string or a list, and a provided id as a
// string or an object. "Example-Mod" repeats the mod's own id in other case, "Bad Id" is not a
// usable id, and "recommends" must not show up as a requirement.
const char* const FABRIC_JSON = R"({
  "schemaVersion": 1, "id": "example-mod", "version": "0.1.0", "name": "Example Mod",
  "description": "Description", "provides": ["Example-Mod", "old_name", {"id": "alias.two"}],
  "depends": {"fabricloader": ">=0.11.3", "fabric": ">=0.40.0", "minecraft": ["1.17", "1.17.1"],
              "java": ">=16", "Bad Id": "*"},
  "recommends": {"recommended-mod": "0.2.0"},
  "conflicts": {"conflicting-mod": "<0.40.0"},
  "breaks": {"breaking-mod": "*"}
})";

// Covers dependencies given as plain strings and as objects, "version" beside "versions", and
// entries nested under "all" and "any". Ids with a group prefix, such as "included:included-mod",
// appear in both "provides" and "breaks".
const char* const QUILT_JSON = R"({
  "schema_version": 1,
  "quilt_loader": {
    "group": "com.example", "id": "example-mod", "version": "0.1.0",
    "metadata": {"name": "Example Mod", "description": "Description"},
    "depends": [
      {"id": "quilt_loader", "versions": ">=0.11.3"},
      {"id": "quilted_fabric_api", "versions": ">=0.40.0"},
      {"id": "minecraft", "versions": ["1.17", "1.17.1"]},
      "plain-dep",
      {"id": "suggested-mod", "optional": true},
      {"id": "grouped", "version": "2.x", "all": [{"id": "nested-dep"}],
       "any": [{"id": "alternative"}]}
    ],
    "provides": ["included:included-mod", "quilt-alias"],
    "breaks": [
      "breaking-mod",
      {"id": "conflicting:conflicting-mod", "versions": "<0.40.0"},
      {"id": "either", "any": [{"id": "one", "versions": "<1"}, "two"]}
    ]
  }
})";

// The raw string needs the ~ delimiter: a range such as "[34,)" contains a closing parenthesis
// followed by a quote, which would end a plain raw string early.
const char* const FORGE_TOML = R"~(modLoader="javafml"
loaderVersion="[34,)"
license="MIT"

[[mods]]
    modId="example-mod"
    version="0.1.0"
    displayName="Example Mod"
    description='''
    Example mod
    '''

[[dependencies.example-mod]]
    modId="minecraft"
    mandatory=true
    versionRange="[1.17, 1.18)"
[[dependencies.example-mod]]
    modId="forge"
    mandatory=true
    versionRange="[34,)"
[[dependencies.example-mod]]
    modId="suggested-mod"
    mandatory=false
    versionRange="*"
[[dependencies.example-mod]]
    modId="breaking-mod"
    mandatory=false
    incompatible=true
    versionRange="*"
)~";

// The entries differ in how they state their strength: by "type", by "mandatory", or, for
// "neoforge", not at all.
const char* const NEOFORGE_TOML = R"~(modLoader="javafml"
[[mods]]
    modId="example-mod"
    version="0.1.0"
    displayName="Example Mod"
[[dependencies.example-mod]]
    modId="minecraft"
    type="required"
    versionRange="[1.17, 1.18)"
[[dependencies.example-mod]]
    modId="neoforge"
    versionRange="[34,)"
[[dependencies.example-mod]]
    modId="java"
    mandatory=true
    versionRange="[16,)"
[[dependencies.example-mod]]
    modId="suggested-mod"
    type="optional"
[[dependencies.example-mod]]
    modId="conflicting-mod"
    type="discouraged"
    versionRange="(,0.40.0)"
[[dependencies.example-mod]]
    modId="breaking-mod"
    type="INCOMPATIBLE"
    versionRange="*"
)~";

// Holds one full entry, one list element that is not an object, and one entry that spells its key
// "modId" instead of "modid".
const char* const MCMOD_INFO = R"~({"modListVersion": 2, "modList": [
  {"modid": "OldMod", "name": "Old Mod", "version": "1.0", "aliases": ["old-alias"],
   "requiredMods": ["Forge@[10.13,)", "required-after:CoreLib"],
   "dependencies": ["required-after:CoreLib@[1.2,)", "after:OptionalLib"],
   "incompatibleMods": ["badmod"]},
  "not a map",
  {"modId": "second-mod"}
]})~";

// GoogleTest creates a new fixture object for each test, so every test gets its own TempHome and
// jars do not carry over.
class ModJarTest : public ::testing::Test {
protected:
    fs::path jar(const std::string& name, const Members& members) {
        fs::path path = home.root() / "mods" / name;
        write_zip(path, members);
        return path;
    }
    // Wraps one descriptor text in a jar with a single member. The path is the same on every call,
    // so a test can inspect many texts in turn but cannot go back to an earlier jar.
    ModJarInspection inspect(const std::string& descriptor_member, const std::string& text,
                             const std::optional<std::string>& loader = std::nullopt) {
        return inspect_mod_jar(jar("x.jar", {{descriptor_member, text}}), loader);
    }

    TempHome home;
};

TEST_F(ModJarTest, ReadsEachDescriptorKind) {
    {
        auto result = inspect("fabric.mod.json", FABRIC_JSON);
        ASSERT_FALSE(result.error_kind);
        // Has to be an ASSERT, because indexing an empty list below would be undefined behaviour.
        ASSERT_EQ(result.descriptors.size(), 1u);
        const ModDescriptor& d = result.descriptors[0];
        EXPECT_EQ(d.loader, "fabric");
        EXPECT_EQ(d.metadata_file, "fabric.mod.json");
        EXPECT_EQ(d.mod_id, "example-mod");
        EXPECT_EQ(d.name, "Example Mod");
        EXPECT_EQ(d.version, "0.1.0");
        EXPECT_EQ(d.description, "Description");
        // The mod's own id is dropped once folded to "example-mod", and the rest is sorted. The
        // underscore in "old_name" survives.
        EXPECT_THAT(d.provides, ElementsAre("alias.two", "old_name"));
        // "Bad Id" is left out without making the file invalid. A single range string becomes a
        // list of one.
        EXPECT_THAT(d.required_dependency_constraints,
                    ElementsAre(need("fabric", {">=0.40.0"}), need("fabricloader", {">=0.11.3"}),
                                need("java", {">=16"}), need("minecraft", {"1.17", "1.17.1"})));
        EXPECT_THAT(d.required_dependencies,
                    ElementsAre("fabric", "fabricloader", "java", "minecraft"));
        // "conflicts" and "breaks" are merged into one sorted list, and the "*" of breaking-mod
        // turns into empty ranges.
        EXPECT_THAT(d.conflict_constraints,
                    ElementsAre(need("breaking-mod"), need("conflicting-mod", {"<0.40.0"})));
        EXPECT_THAT(d.conflicts, ElementsAre("breaking-mod", "conflicting-mod"));
    }
    {
        auto result = inspect("quilt.mod.json", QUILT_JSON);
        ASSERT_EQ(result.descriptors.size(), 1u);
        const ModDescriptor& d = result.descriptors[0];
        EXPECT_EQ(d.loader, "quilt");
        EXPECT_EQ(d.name, "Example Mod");
        EXPECT_EQ(d.version, "0.1.0");
        // The id with the "included:" prefix is dropped whole, not shortened to the part after the
        // colon.
        EXPECT_THAT(d.provides, ElementsAre("quilt-alias"));
        // Entries under "all" are lifted into the list beside their parent, so nested-dep is
        // required. Those under "any" are not, as no single alternative is needed by itself, and
        // optional entries are left out.
        EXPECT_THAT(
            d.required_dependency_constraints,
            ElementsAre(need("grouped", {"2.x"}), need("minecraft", {"1.17", "1.17.1"}),
                        need("nested-dep"), need("plain-dep"), need("quilt_loader", {">=0.11.3"}),
                        need("quilted_fabric_api", {">=0.40.0"})));
        // For conflicts the "any" entries do count: "one" and "two" are listed beside their parent
        // "either". The id with the "conflicting:" prefix is dropped.
        EXPECT_THAT(d.conflict_constraints, ElementsAre(need("breaking-mod"), need("either"),
                                                        need("one", {"<1"}), need("two")));
    }
    {
        auto result = inspect("META-INF/mods.toml", FORGE_TOML);
        ASSERT_EQ(result.descriptors.size(), 1u);
        const ModDescriptor& d = result.descriptors[0];
        EXPECT_EQ(d.loader, "forge");
        EXPECT_EQ(d.name, "Example Mod");
        // The multi-line string holds line breaks and indentation around the text, which are
        // trimmed off.
        EXPECT_EQ(d.description, "Example mod");
        EXPECT_THAT(d.required_dependency_constraints,
                    ElementsAre(need("forge", {"[34,)"}), need("minecraft", {"[1.17, 1.18)"})));
        EXPECT_TRUE(d.conflict_constraints.empty());  // "incompatible=true" is no type
    }
    {
        auto result = inspect("META-INF/neoforge.mods.toml", NEOFORGE_TOML);
        ASSERT_EQ(result.descriptors.size(), 1u);
        const ModDescriptor& d = result.descriptors[0];
        EXPECT_EQ(d.loader, "neoforge");
        // The "neoforge" entry has neither "type" nor "mandatory" and so is not taken as required.
        // "java" has only mandatory=true, and that is enough.
        EXPECT_THAT(d.required_dependency_constraints,
                    ElementsAre(need("java", {"[16,)"}), need("minecraft", {"[1.17, 1.18)"})));
        // The type is compared without regard to case, so "INCOMPATIBLE" counts. "discouraged" is
        // weaker and gives no conflict.
        EXPECT_THAT(d.conflict_constraints, ElementsAre(need("breaking-mod")));
    }
    {
        auto result = inspect("mcmod.info", MCMOD_INFO);
        // Three list elements give two descriptors: the string between the objects is skipped.
        ASSERT_EQ(result.descriptors.size(), 2u);
        const ModDescriptor& d = result.descriptors[0];
        EXPECT_EQ(d.loader, "forge");
        EXPECT_EQ(d.mod_id, "oldmod");
        EXPECT_EQ(d.name, "Old Mod");
        EXPECT_THAT(d.provides, ElementsAre("old-alias"));
        // CoreLib is named twice, once bare and once with "@[1.2,)"; the bare entry wins, so no
        // range remains. The "required-after:" prefix is stripped, while "after:OptionalLib" only
        // sets load order and is no requirement.
        EXPECT_THAT(d.required_dependency_constraints,
                    ElementsAre(need("corelib"), need("forge", {"[10.13,)"})));
        EXPECT_THAT(d.conflict_constraints, ElementsAre(need("badmod")));
        EXPECT_EQ(result.descriptors[1].mod_id, "second-mod");
        EXPECT_FALSE(result.descriptors[1].name);
    }
}

TEST_F(ModJarTest, TheBuildLoaderChoosesAmongSeveralDescriptors) {
    // The TOML member is written first, so choosing fabric.mod.json by default cannot be explained
    // by order in the archive.
    fs::path both = jar("both.jar", {{"META-INF/mods.toml", FORGE_TOML},
                                     {"fabric.mod.json", R"({"id": "fabric-side"})"}});
    struct Case {
        std::optional<std::string> loader;
        const char* member;
    };
    // A loader with no descriptor of its own here, such as "vanilla" or "quilt", gets the same
    // result as no loader. "NeoForge" accepts the Forge file.
    const Case cases[] = {{std::nullopt, "fabric.mod.json"},    {"fabric", "fabric.mod.json"},
                          {"Fabric-Loader", "fabric.mod.json"}, {"vanilla", "fabric.mod.json"},
                          {"forge", "META-INF/mods.toml"},      {"NeoForge", "META-INF/mods.toml"},
                          {"quilt", "fabric.mod.json"}};
    for (const auto& c : cases) {
        auto result = inspect_mod_jar(both, c.loader);
        EXPECT_EQ(result.metadata_file, c.member) << c.loader.value_or("none");
        // Stops the test before the pointer is dereferenced on the next line.
        ASSERT_NE(result.primary_descriptor(), nullptr);
        EXPECT_EQ(result.primary_descriptor()->metadata_file, c.member);
    }
}

TEST_F(ModJarTest, DescriptorSizeLimitCountsDeclaredAndReadBytes) {
    // Returns valid JSON of exactly the given number of bytes. The head takes 22 and the closing
    // quote and brace take 2, so 4096 leaves 4072 filler letters. A size below 24 would wrap
    // around in the unsigned subtraction.
    auto padded = [](std::size_t size) {
        std::string head = R"({"id": "big", "pad": ")";
        return head + std::string(size - head.size() - 2, 'a') + "\"}";
    };
    // The default limit is 1048576 bytes and is inclusive: this size passes and one byte more is
    // refused.
    auto exact = inspect("fabric.mod.json", padded(1048576));
    EXPECT_FALSE(exact.error_kind);
    EXPECT_EQ(exact.primary_descriptor()->mod_id, "big");

    auto over = inspect("fabric.mod.json", padded(1048577));
    EXPECT_EQ(over.error_kind, ModInspectionErrorKind::metadata_too_large);
    EXPECT_EQ(over.metadata_file, "fabric.mod.json");
    EXPECT_TRUE(over.descriptors.empty());

    // A member that declares fewer bytes than it holds is still cut off while reading.
    fs::path liar = home.root() / "liar.jar";
    // Holds 4096 bytes but declares 10. With a limit of 1024 the declared size passes, so only
    // counting the bytes actually read can catch it.
    write_raw_zip(liar, {{"fabric.mod.json", padded(4096), false, 10}});
    EXPECT_EQ(inspect_mod_jar(liar, std::nullopt, 1024).error_kind,
              ModInspectionErrorKind::metadata_too_large);

    // A bad limit is the caller's mistake, not a fault of the jar, so it throws instead of
    // becoming an error kind.
    EXPECT_EQ(error_of([&] { inspect_mod_jar(liar, std::nullopt, 0); }),
              "max_metadata_bytes must be positive");
}

TEST_F(ModJarTest, BrokenJarsBecomeErrorKinds) {
    const fs::path dir = home.root() / "broken";
    write_file(dir / "text.jar", "just some text, not a zip\n");
    write_zip(dir / "none.jar", {{"META-INF/MANIFEST.MF", LOOM_MANIFEST}});
    // Two members share one name with different ids. Neither is preferred; the jar is refused as
    // invalid.
    write_raw_zip(dir / "twice.jar", {{"fabric.mod.json", R"({"id": "a"})", false, std::nullopt},
                                      {"fabric.mod.json", R"({"id": "b"})", false, std::nullopt}});
    write_raw_zip(dir / "locked.jar",
                  {{"fabric.mod.json", std::string(64, '\x5a'), /*encrypted=*/true, std::nullopt}});
    write_zip(dir / "whole.jar", {{"fabric.mod.json", R"({"id": "whole"})"}});
    const std::string whole = testing::read_text(dir / "whole.jar");
    // A ZIP file ends with its end of central directory record, at least 22 bytes long. Cutting 30
    // bytes removes it, and without it the member list cannot be located.
    write_file(dir / "truncated.jar", whole.substr(0, whole.size() - 30));
    write_zip(dir / "syntax.jar", {{"fabric.mod.json", R"({"id": )"}});
    // The JSON parses, but the blank makes the id unusable, and there is no other mod to fall back
    // on.
    write_zip(dir / "badid.jar", {{"fabric.mod.json", R"({"id": "has blank"})"}});
    write_zip(dir / "array.jar", {{"fabric.mod.json", R"(["id"])"}});
    write_zip(dir / "quilt.jar", {{"quilt.mod.json", R"({"quilt_loader": "no"})"}});
    // A lone 0xE9 byte is "é" in Latin-1 but not valid UTF-8.
    write_zip(dir / "latin1.jar", {{"fabric.mod.json", "{\"id\": \"a\", \"name\": \"\xe9\"}"}});
    write_zip(dir / "toml.jar", {{"META-INF/mods.toml", "[[mods]\nmodId=1"}});
    // The trailing slash makes this a directory entry, which must not pass for the descriptor of
    // the same name.
    write_zip(dir / "dironly.jar", {{"fabric.mod.json/", ""}});

    struct Case {
        const char* file;
        ModInspectionErrorKind kind;
        // Empty when the failure concerns the jar as a whole; otherwise it names the descriptor
        // that was found but could not be used.
        std::optional<std::string> member;
    };
    const Case cases[] = {
        {"text.jar", ModInspectionErrorKind::corrupt_jar, std::nullopt},
        {"truncated.jar", ModInspectionErrorKind::corrupt_jar, std::nullopt},
        {"missing.jar", ModInspectionErrorKind::unreadable_jar, std::nullopt},
        {"none.jar", ModInspectionErrorKind::missing_descriptor, std::nullopt},
        {"dironly.jar", ModInspectionErrorKind::missing_descriptor, std::nullopt},
        {"twice.jar", ModInspectionErrorKind::invalid_metadata, "fabric.mod.json"},
        {"locked.jar", ModInspectionErrorKind::unreadable_jar, "fabric.mod.json"},
        {"syntax.jar", ModInspectionErrorKind::invalid_metadata, "fabric.mod.json"},
        {"badid.jar", ModInspectionErrorKind::invalid_metadata, "fabric.mod.json"},
        {"array.jar", ModInspectionErrorKind::invalid_metadata, "fabric.mod.json"},
        {"quilt.jar", ModInspectionErrorKind::invalid_metadata, "quilt.mod.json"},
        {"latin1.jar", ModInspectionErrorKind::invalid_metadata, "fabric.mod.json"},
        {"toml.jar", ModInspectionErrorKind::invalid_metadata, "META-INF/mods.toml"},
    };
    for (const auto& c : cases) {
        ModJarInspection result;
        // The result is declared outside because the assignment runs within the macro's own block.
        // Even a missing or unreadable jar has to be reported as an error kind, not as an
        // exception.
        ASSERT_NO_THROW(result = inspect_mod_jar(dir / c.file)) << c.file;
        EXPECT_EQ(result.error_kind, c.kind) << c.file;
        EXPECT_EQ(result.metadata_file, c.member) << c.file;
        EXPECT_TRUE(result.descriptors.empty()) << c.file;
    }
}

TEST_F(ModJarTest, CleaningRules) {
    // Ids fold and must be plain; ranges drop stars and repeats; an unconstrained entry wins.
    auto fabric = inspect("fabric.mod.json",
                          "\xEF\xBB\xBF"
                          R"({
        "id": " Clean_Mod ", "name": "  ", "version": 3, "provides": ["clean_mod", "Other"],
        "depends": {"Some-Mod": ["*", ">=1.0", " >=1.0 "], "a b": ">=1", "K": ""},
        "conflicts": {"x": "*"}, "breaks": {"x": ">=2", "y": ["<2", "<10", "<1"]}})");
    ASSERT_FALSE(fabric.error_kind);
    const ModDescriptor& d = fabric.descriptors[0];
    // Trimmed and put in lower case, but the underscore stays; normalize_identifier would turn it
    // into a hyphen.
    EXPECT_EQ(d.mod_id, "clean_mod");
    // A name made of blanks counts as no name.
    EXPECT_FALSE(d.name);
    // The version is the number 3, not a string, so it is dropped without making the file invalid.
    EXPECT_FALSE(d.version);
    EXPECT_THAT(d.provides, ElementsAre("other"));
    // For Some-Mod the star goes, and ">=1.0" and " >=1.0 " become equal after trimming, leaving
    // one range. The empty string of "K" leaves no range at all.
    EXPECT_THAT(d.required_dependency_constraints,
                ElementsAre(need("k"), need("some-mod", {">=1.0"})));
    // "x" has "*" in one section and ">=2" in the other, so it stays unconstrained. The ranges of
    // "y" are sorted as text, which puts "<10" before "<2".
    EXPECT_THAT(d.conflict_constraints, ElementsAre(need("x"), need("y", {"<1", "<10", "<2"})));

    // Two mods: the one without a usable id is skipped; none usable makes the jar invalid.
    auto two = inspect("META-INF/mods.toml", R"(
[[mods]]
modId="has blank"
[[mods]]
modId="Good"
)");
    ASSERT_EQ(two.descriptors.size(), 1u);
    EXPECT_EQ(two.descriptors[0].mod_id, "good");
    EXPECT_EQ(inspect("META-INF/mods.toml", "[[mods]]\nmodId=\"a b\"\n").error_kind,
              ModInspectionErrorKind::invalid_metadata);
    // Stricter than TOML: one bad id makes the whole mcmod.info invalid, although the other entry
    // is fine.
    EXPECT_EQ(inspect("mcmod.info", R"([{"modid": "fine"}, {"modid": "not fine"}])").error_kind,
              ModInspectionErrorKind::invalid_metadata);
    // Elements that are not objects are skipped, but at least one object has to remain.
    EXPECT_EQ(inspect("mcmod.info", R"(["no map"])").error_kind,
              ModInspectionErrorKind::invalid_metadata);
}

TEST_F(ModJarTest, RawControlCharactersInsideJsonStringsAreTaken) {
    // Raw line feeds and tabs inside strings, as working mods ship them and the loaders read.
    auto fabric = inspect("fabric.mod.json",
                          "{\"id\": \"lf-mod\", \"description\": \"one\ntwo\", \"name\": "
                          "\"Tab\tName\"}");
    ASSERT_FALSE(fabric.error_kind);
    EXPECT_EQ(fabric.descriptors[0].description, "one\ntwo");
    EXPECT_EQ(fabric.descriptors[0].name, "Tab\tName");
    // The carriage return and line feed must come through unchanged, not be folded into one
    // character.
    auto quilt =
        inspect("quilt.mod.json",
                "{\"quilt_loader\": {\"id\": \"q\", \"metadata\": {\"name\": \"a\r\nb\"}}}");
    ASSERT_FALSE(quilt.error_kind);
    EXPECT_EQ(quilt.descriptors[0].name, "a\r\nb");
    // The leniency stops at control characters: a trailing comma is still a syntax error.
    EXPECT_EQ(inspect("fabric.mod.json", R"({"id": "a",})").error_kind,
              ModInspectionErrorKind::invalid_metadata);
}

TEST_F(ModJarTest, RawLineFeedsInsideTomlBasicStringsAreTaken) {
    // The quote inside the comment after modId must not be taken for the start of a string, or the
    // scan would be out of step from there on. In displayName the escaped quotes must not end the
    // string, so the line feed and tab after them still belong to it.
    auto toml = inspect("META-INF/mods.toml",
                        "[[mods]]\nmodId=\"a\" # \"\ndisplayName=\"A \\\"b\\\"\n\tc\"\n"
                        "description='''x\ny'''\n");
    ASSERT_FALSE(toml.error_kind);
    EXPECT_EQ(toml.descriptors[0].name, "A \"b\"\n\tc");
    // Triple-quoted strings may hold line feeds in TOML anyway, so this one must pass through
    // untouched.
    EXPECT_EQ(toml.descriptors[0].description, "x\ny");
    // Everything else stays strict: other control characters, line feeds in literal strings,
    // an unclosed string.
    for (const char* bad :
         {"[[mods]]\nmodId=\"a\"\nname=\"x\x01\"\n", "[[mods]]\nmodId=\"a\"\nname='x\ny'\n",
          "[[mods]]\nmodId=\"a\"\nname=\"x\n"}) {
        EXPECT_EQ(inspect("META-INF/mods.toml", bad).error_kind,
                  ModInspectionErrorKind::invalid_metadata)
            << bad;
    }
}

TEST_F(ModJarTest, JsonNestedPastTheLimitIsInvalidInEveryJsonMember) {
    // Refused without building the tree, which would exhaust the stack.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    for (const auto& [member, text] : std::vector<std::pair<std::string, std::string>>{
             {"mcmod.info", R"([{"modid": "m", "x": )" + deep + "}]"},
             {"quilt.mod.json", R"({"quilt_loader": {"id": "q", "x": )" + deep + "}}"},
             {"fabric.mod.json", R"({"id": "f", "x": )" + deep + "}"}}) {
        ModJarInspection result;
        ASSERT_NO_THROW(result = inspect(member, text)) << member;
        EXPECT_EQ(result.error_kind, ModInspectionErrorKind::invalid_metadata) << member;
    }
}

TEST_F(ModJarTest, ABareTomlVersionIsASoftRequirement) {
    // Without brackets a version means "this or any" to Forge and NeoForge; brackets bind.
    auto forge = inspect("META-INF/mods.toml", R"~(
[[mods]]
modId="user"
[[dependencies.user]]
modId="spanned"
mandatory=true
versionRange="1.20-2.11.0"
[[dependencies.user]]
modId="plain"
type="required"
versionRange=" 4.4 "
[[dependencies.user]]
modId="bound"
mandatory=true
versionRange="[1.0,2.0)"
[[dependencies.user]]
modId="exact"
mandatory=true
versionRange="[1.5]"
[[dependencies.user]]
modId="shunned"
type="incompatible"
versionRange="3.0"
)~");
    ASSERT_EQ(forge.descriptors.size(), 1u);
    // "1.20-2.11.0" looks like a span, but without brackets it is dropped just like "4.4". The
    // mods themselves stay required. "[1.5]" has brackets and is kept as written.
    EXPECT_THAT(forge.descriptors[0].required_dependency_constraints,
                ElementsAre(need("bound", {"[1.0,2.0)"}), need("exact", {"[1.5]"}), need("plain"),
                            need("spanned")));
    // The same rule widens a conflict: the bare "3.0" is dropped, so every version of "shunned"
    // conflicts.
    EXPECT_THAT(forge.descriptors[0].conflict_constraints, ElementsAre(need("shunned")));
}

TEST_F(ModJarTest, TomlDependenciesComeFromTheFirstMatchingKeyInTheFile) {
    // The parsed table sorts "Example-Mod" first; the file names "example-mod" first.
    auto result = inspect("META-INF/mods.toml", R"(
[[mods]]
modId="example-mod"
provides=["example-mod", "ex"]
[[dependencies.example-mod]]
modId="first"
mandatory=true
[[dependencies.Example-Mod]]
modId="second"
mandatory=true
)");
    ASSERT_EQ(result.descriptors.size(), 1u);
    // Both keys fold to the mod's id, but their lists are not merged, so "second" is absent.
    EXPECT_THAT(result.descriptors[0].required_dependency_constraints, ElementsAre(need("first")));
    EXPECT_THAT(result.descriptors[0].provides, ElementsAre("ex"));
}

TEST_F(ModJarTest, ModrinthTestJarsRebuilt) {
    for (const std::string id : {"test", "alpha"}) {
        // The manifest sits beside the descriptor as in a real jar and must not affect the fields
        // read.
        fs::path path = jar(id + ".jar", {{"fabric.mod.json", test_mod_json(id)},
                                          {"META-INF/MANIFEST.MF", LOOM_MANIFEST}});
        auto result = inspect_mod_jar(path, "fabric");
        ASSERT_FALSE(result.error_kind) << id;
        const ModDescriptor* d = result.primary_descriptor();
        EXPECT_EQ(d->mod_id, id);
        EXPECT_EQ(d->name, id);
        EXPECT_EQ(d->version, "1.0.1");
        EXPECT_EQ(d->description, "Does nothing");
        // The trailing hyphen is part of the range and is kept, since ranges are trimmed but not
        // interpreted.
        EXPECT_THAT(d->required_dependency_constraints,
                    ElementsAre(need("minecraft", {">=1.20-"})));
        // The descriptor records the jar it came from, exactly as the path was passed in.
        EXPECT_EQ(d->path, path);
    }
}

}  // namespace
}  // namespace zv
