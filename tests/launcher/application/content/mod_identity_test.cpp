/*
 * Checks how an installed mod item is matched to a project, how identifiers and loader names are
 * folded, and how file hashes are normalized, computed and verified. The matching cases run as a
 * table through match_project, with items and projects given as JSON, and kind, reason and chosen
 * item are checked together. One digest constant serves both as stored provenance and as the
 * expected hash of a real file written to a temporary home.
 */
#include "launcher/application/content/mod_identity.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/error.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

using nlohmann::json;
using testing::error_of;

// Kept in lower case because that is the form normalize_file_hash and compute_file_hash must
// return.
const std::string SHA1_OF_ABC = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Gives an item with complete provenance, so a test can change a single field and know that field
// caused the new result.
json verified(const std::string& project_id, const std::string& filename) {
    return {{"filename", filename},
            {"modrinth_project_id", project_id},
            {"modrinth_provenance_authoritative", true},
            {"modrinth_hash_algorithm", "sha1"},
            {"modrinth_file_hash", SHA1_OF_ABC}};
}

TEST(ModIdentity, MatchProjectCases) {
    const json project = {{"project_id", "AANobbMI"}, {"slug", "abc"}, {"title", "Abc"}};
    const json by_name = {{"filename", "abc-fabric-0.5.3.jar"}, {"name", "Something"}};
    const json other_name = {{"filename", "abc_extra 0.5.jar.disabled"}};
    json unverified = verified("AANobbMI", "renamed.jar");
    unverified["modrinth_provenance_authoritative"] = false;
    // The flag is the string "true", not a boolean. A loose truth test would accept it and turn
    // the hint into an owned match.
    json text_flag = verified("AANobbMI", "renamed.jar");
    text_flag["modrinth_provenance_authoritative"] = "true";
    // Starts with the slug "abc" but has no separator after it, so it must not match, while
    // "abc-fabric-0.5.3.jar" does.
    const json unrelated = {{"filename", "abcdef.jar"}, {"id", "abcdef"}};

    struct Case {
        const char* label;
        std::vector<json> items;
        json project;
        ModMatchKind kind;
        const char* reason;
        // Empty when the match must carry no item, as in the ambiguous and none cases.
        std::optional<std::string> filename;
    };
    const Case cases[] = {
        {"name hint",
         {by_name, unrelated},
         project,
         ModMatchKind::hint,
         "declared_or_display_identity",
         "abc-fabric-0.5.3.jar"},
        {"two name hints",
         {by_name, other_name},
         project,
         ModMatchKind::ambiguous,
         "multiple_identity_hints",
         std::nullopt},
        {"verified beats name",
         {by_name, verified("AANobbMI", "x.jar")},
         project,
         ModMatchKind::owned,
         "verified_modrinth_provenance",
         "x.jar"},
        {"two verified",
         {verified("AANobbMI", "x.jar"), verified("AANobbMI", "y.jar")},
         project,
         ModMatchKind::ambiguous,
         "duplicate_verified_modrinth_provenance",
         std::nullopt},
        {"changed since install",
         {unverified},
         project,
         ModMatchKind::hint,
         "unverified_modrinth_provenance",
         "renamed.jar"},
        {"text flag",
         {text_flag},
         project,
         ModMatchKind::hint,
         "unverified_modrinth_provenance",
         "renamed.jar"},
        {"id only",
         {verified("AANobbMI", "x.jar")},
         json{{"id", " AANobbMI "}},
         ModMatchKind::owned,
         "verified_modrinth_provenance",
         "x.jar"},
        {"no identity",
         {by_name},
         json{{"project_id", "zzz"}},
         ModMatchKind::none,
         "missing_project_identity",
         std::nullopt},
        {"no match", {unrelated}, project, ModMatchKind::none, "no_identity_match", std::nullopt},
    };
    // Two equally strong candidates give ambiguous with no item, but one verified item beats any
    // name hint beside it. The "id only" case also shows that "id" can stand in for "project_id"
    // and that blanks around it are trimmed.
    for (const auto& c : cases) {
        ModMatch match = ModIdentityService::match_project(c.items, c.project);
        EXPECT_EQ(match.kind(), c.kind) << c.label;
        EXPECT_EQ(match.reason(), c.reason) << c.label;
        EXPECT_EQ(match.owned(), c.kind == ModMatchKind::owned) << c.label;
        // A hint may point at an item, yet it must not permit replacing it; that right comes with
        // ownership alone.
        EXPECT_EQ(match.can_replace(), match.owned()) << c.label;
        if (c.filename) {
            // Must stop the test here, since the next line dereferences the item.
            ASSERT_TRUE(match.item()) << c.label;
            EXPECT_EQ((*match.item())["filename"], *c.filename) << c.label;
        } else {
            EXPECT_FALSE(match.item()) << c.label;
        }
    }
    EXPECT_FALSE(ModIdentityService::owns_item(&text_flag, "AANobbMI"));
    EXPECT_FALSE(ModIdentityService::owns_item(nullptr, "AANobbMI"));
    json good = verified("AANobbMI", "x.jar");
    EXPECT_TRUE(ModIdentityService::owns_item(&good, "AANobbMI"));
    // An empty project id owns nothing, even when the item's provenance is complete.
    EXPECT_FALSE(ModIdentityService::owns_item(&good, ""));
}

TEST(ModIdentity, NormalizeIdentifierAndLoader) {
    // Both suffixes come off, letters become lower case, and the underscore and blank become
    // hyphens; the dot inside 0.5 stays.
    EXPECT_EQ(ModIdentityService::normalize_identifier("Abc_Extra 0.5.jar.disabled"),
              "abc-extra-0.5");
    // Two blanks in a row collapse into one hyphen.
    EXPECT_EQ(ModIdentityService::normalize_identifier("  Pack  Name.zip "), "pack-name");
    EXPECT_EQ(ModIdentityService::normalize_identifier(json(nullptr)), "");

    // Blank input counts as no loader, and an unknown name passes through in lower case.
    // "Neo-Forge" must not fold to "forge".
    const std::pair<std::optional<std::string>, std::optional<std::string>> loaders[] = {
        {std::nullopt, std::nullopt}, {"  ", std::nullopt},      {"Fabric-Loader", "fabric"},
        {"fabricloader", "fabric"},   {"Quilt Loader", "quilt"}, {"quiltloader", "quilt"},
        {"Neo-Forge", "neoforge"},    {"FORGE", "forge"},        {"liteloader", "liteloader"},
    };
    for (const auto& [input, expected] : loaders)
        EXPECT_EQ(normalize_mod_loader(input), expected) << input.value_or("none");
}

TEST(ModIdentity, FileHashes) {
    const std::string upper40 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    EXPECT_EQ(normalize_file_hash(" SHA1 ", upper40), (FileHash{"sha1", SHA1_OF_ABC}));
    // The length is right for SHA-256, so the refusal comes from the algorithm.
    EXPECT_FALSE(normalize_file_hash("sha256", std::string(64, 'a')));
    // Has the 40 characters SHA-1 needs, but "g" is no hex digit.
    EXPECT_FALSE(normalize_file_hash("sha1", std::string(39, 'a') + "g"));
    EXPECT_FALSE(normalize_file_hash("sha512", SHA1_OF_ABC));
    EXPECT_TRUE(normalize_file_hash("sha512", std::string(128, '0')));

    testing::TempHome home;
    const auto file = testing::write_file(home.root() / "abc.txt", "abc");
    EXPECT_EQ(compute_file_hash(file, "SHA1"), SHA1_OF_ABC);
    // A chunk size of 1 spreads the three bytes over several reads; the digest must not depend on
    // it.
    EXPECT_EQ(compute_file_hash(file, "sha512", 1), digest_hex(DigestAlgorithm::sha512, "abc"));
    EXPECT_TRUE(verify_file_hash(file, "sha1", upper40));
    EXPECT_FALSE(verify_file_hash(file, "sha1", std::string(40, '0')));
    // This is the true MD5 of "abc", so false here means the algorithm is refused, not that the
    // digest differs.
    EXPECT_FALSE(verify_file_hash(file, "md5", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(verify_file_hash(home.root() / "missing", "sha1", SHA1_OF_ABC));
    EXPECT_FALSE(verify_file_hash(home.root(), "sha1", SHA1_OF_ABC));  // a folder cannot be read
    EXPECT_EQ(error_of([&] { compute_file_hash(file, "md5"); }),
              "Unsupported file hash algorithm: md5");
    EXPECT_EQ(error_of([&] { compute_file_hash(file, "sha1", 0); }), "chunk_size must be positive");
    // The same missing file makes verify_file_hash return false, so callers of compute_file_hash
    // have to handle the exception themselves.
    EXPECT_THROW(compute_file_hash(home.root() / "missing", "sha1"), OsError);
}

}  // namespace
}  // namespace zv
