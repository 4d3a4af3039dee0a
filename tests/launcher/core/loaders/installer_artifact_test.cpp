/*
 * Checks the three stages an installer passes before it is used: reading its metadata, finding a
 * published digest and checking the downloaded file. Parsing turns a JSON answer into an
 * `InstallerArtifact` with a URL and an optional size and digest; the file check compares a file
 * with it and turns to the checksum files beside the URL when the artifact carries no digest. Most
 * cases compare the text of the error, where an empty string means that nothing was thrown.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/text.h"
#include "gamelib/session.h"
#include "launcher/core/loaders/installer_artifact.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/failure_text.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::failure;

// Made-up digests with the right number of hex digits for each algorithm, 40, 64 and 128, so they
// pass as well formed though they match no content.
const std::string SHA1(40, 'a');
const std::string SHA256(64, 'b');
const std::string SHA512(128, 'c');
const std::string URL = "https://maven.example/installer.jar";

TEST(InstallerArtifactMetadata, EachShapeGivesItsArtifactOrItsError) {
    // The optional fields default to unset, and an unset one is checked too: the parsed artifact
    // must then have no such value.
    struct Case {
        json answer;
        std::string error;  // empty: parsed
        std::optional<std::int64_t> size = std::nullopt;
        std::optional<std::string> hash = std::nullopt;
        std::optional<std::string> algorithm = std::nullopt;
    };
    // The accepted shapes fix these rules: a bare string is trimmed; a blank `url` or `sha1` gives
    // way to another filled key; "12" is read as 12; sha512 is chosen over sha1; digests and
    // algorithm names come out in lower case. An explicit null `size` leaves the size unset even
    // beside a `file_size` of 5. The refused shapes include a digest of the wrong length, one with
    // a non-hex digit, a size of 0 and a URL without a host.
    const std::vector<Case> cases = {
        {"  " + URL + " ", ""},
        {json{{"download_url", URL}, {"url", ""}}, ""},
        {json{{"installer_url", URL}, {"size", "12"}}, "", 12},
        {json{{"url", URL}, {"hashes", {{"sha1", SHA1}, {"sha512", SHA512}}}}, "", std::nullopt,
         SHA512, "sha512"},
        {json{{"url", URL}, {"hashes", {{"sha1", ""}}}, {"sha256", ascii_upper(SHA256)}}, "",
         std::nullopt, SHA256, "sha256"},
        {json{{"url", URL}, {"hash", SHA1}, {"algorithm", " SHA1 "}}, "", std::nullopt, SHA1,
         "sha1"},
        {json{{"url", URL}, {"size", nullptr}, {"file_size", 5}}, ""},
        {json{{"url", URL}, {"filesize", 7}}, "", 7},
        {json{{"url", URL}, {"hash", SHA1}},
         "Installer artifact hash metadata is missing its algorithm"},
        {json{{"url", URL}, {"expected_hash", SHA1}, {"hash_algorithm", "md5"}},
         "Unsupported installer artifact hash algorithm: md5"},
        {json{{"url", URL}, {"sha256", SHA1}}, "Installer artifact sha256 metadata is invalid"},
        {json{{"url", URL}, {"sha1", std::string(39, 'a') + "g"}},
         "Installer artifact sha1 metadata is invalid"},
        {"http://maven.example/installer.jar", "Installer artifact must use an absolute HTTPS URL"},
        {"https:///installer.jar", "Installer artifact must use an absolute HTTPS URL"},
        {json{{"url", "installer.jar"}}, "Installer artifact must use an absolute HTTPS URL"},
        {json{{"url", URL}, {"size", 0}}, "Installer artifact size metadata must be positive"},
        {json{{"url", URL}, {"size", "12.5"}}, "Installer artifact size metadata is invalid"},
        {json::array({URL}), "Installer artifact metadata is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        InstallerArtifact artifact;
        std::string error = failure([&] { artifact = parse_installer_artifact(c.answer); });
        EXPECT_EQ(error, c.error);
        // A refused answer never assigned `artifact`, so its fields are compared only for the
        // accepted ones.
        if (!c.error.empty()) continue;
        EXPECT_EQ(artifact.url, URL);
        EXPECT_EQ(artifact.expected_size, c.size);
        EXPECT_EQ(artifact.expected_hash, c.hash);
        EXPECT_EQ(artifact.hash_algorithm, c.algorithm);
    }
}

// `session` is built from `files`, so `files` has to stay declared before it.
struct Sidecars {
    testing::FakeGameFiles files;
    gamelib::GameSession session = gamelib::make_game_session(files.endpoints());
    testing::TempHome home;
};

TEST(InstallerChecksumSidecar, TheStrongestPublishedDigestWinsAndTheFirstTokenCounts) {
    Sidecars s;
    std::string url = s.files.url("/maven/a-installer.jar");
    // The usual checksum file layout, digest and then file name; only the digest may come back. No
    // sha512 is served for this jar, so sha256 is the strongest there is.
    s.files.put("/maven/a-installer.jar.sha256", SHA256 + "  a-installer.jar\n");
    s.files.put("/maven/a-installer.jar.sha1", SHA1);
    EXPECT_EQ(download_installer_checksum(url, s.session),
              std::make_pair(SHA256, std::string("sha256")));

    // A malformed strongest one passes to the next; none at all names each failure.
    s.files.put("/maven/b-installer.jar.sha512", "not-a-digest");
    s.files.put("/maven/b-installer.jar.sha1", SHA1);
    EXPECT_EQ(download_installer_checksum(s.files.url("/maven/b-installer.jar"), s.session).second,
              "sha1");
    // Nothing is served for this jar, so the error lists one failure per algorithm, from sha512
    // down to sha1.
    std::string error =
        failure([&] { download_installer_checksum(s.files.url("/maven/c.jar"), s.session); });
    EXPECT_TRUE(error.starts_with("Installer artifact has no trusted checksum sidecar: sha512: "))
        << error;
    EXPECT_NE(error.find("; sha256: "), std::string::npos);
    EXPECT_NE(error.find("; sha1: "), std::string::npos);
}

TEST(InstallerFileCheck, SizeDigestAndArchiveAreCheckedInThatOrder) {
    Sidecars s;
    // A real zip, so that the first check can pass all the way through; the copies made from
    // `artifact` below then change one value each.
    std::string jar = gamelib::testing::zip_bytes({{"install_profile.json", "{}"}});
    fs::path file = s.home.root() / "installer.jar";
    testing::write_file(file, jar);
    InstallerArtifact artifact;
    artifact.url = s.files.url("/maven/installer.jar");
    artifact.expected_size = static_cast<std::int64_t>(jar.size());
    artifact.expected_hash = digest_hex(DigestAlgorithm::sha256, jar);
    artifact.hash_algorithm = "sha256";
    EXPECT_EQ(failure([&] { verify_installer_artifact(file, artifact, s.session); }), "");

    InstallerArtifact sized = artifact;
    sized.expected_size = 3;
    EXPECT_EQ(failure([&] { verify_installer_artifact(file, sized, s.session); }),
              fmt::format("Installer artifact size mismatch: expected 3, got {}", jar.size()));
    InstallerArtifact tampered = artifact;
    // The size still fits, so the check gets as far as the digest, which is well formed but wrong.
    tampered.expected_hash = SHA256;
    EXPECT_EQ(failure([&] { verify_installer_artifact(file, tampered, s.session); }),
              "Installer artifact sha256 checksum mismatch");

    // Without a digest the sidecar decides; the right digest of a non-archive is refused.
    testing::write_file(file, "plain text");
    // The digest fits the plain text, so the file passes that stage and is refused for not being
    // an archive.
    s.files.put("/maven/installer.jar.sha512", digest_hex(DigestAlgorithm::sha512, "plain text"));
    // Has neither size nor digest; its URL leads to the sha512 file served just above.
    InstallerArtifact bare;
    bare.url = artifact.url;
    EXPECT_EQ(failure([&] { verify_installer_artifact(file, bare, s.session); }),
              "Downloaded installer artifact is not a valid JAR file");
    // The served digest is still that of "plain text", yet the error speaks of an empty file, so
    // emptiness is found before digests are compared.
    testing::write_file(file, "");
    EXPECT_EQ(failure([&] { verify_installer_artifact(file, bare, s.session); }),
              "Downloaded installer artifact is empty");
    EXPECT_EQ(failure([&] { verify_installer_artifact(s.home.root() / "none", bare, s.session); }),
              "Downloaded installer artifact is unavailable");
}

}  // namespace
}  // namespace zv
