/*
 * Drives IntegrityChecker against small game directories written to a temporary home. A test
 * writes a version's file, its jar and chosen libraries, builds a checker on that directory, then
 * compares the plain answers of check_libraries and is_version_installed, or the report of
 * check_version with its valid flag, component flags and ordered issues. The listing of installed
 * versions is shared between checkers, so the fixture empties it around each test. The clock, the
 * listing function and the Java runtime service are replaced where age, failure or a missing Java
 * has to be staged.
 */
#include "launcher/core/install/integrity_checker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/application/install/java_runtime_service.h"
#include "tests/support/file_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

// The path is relative to the libraries folder: "a/a.jar" stands for mc/libraries/a/a.jar. With
// null rules the "rules" key is left out altogether, so the entry applies to every platform.
json library(const std::string& path, json rules = nullptr) {
    json entry = {{"name", "com.example:" + path}, {"downloads", {{"artifact", {{"path", path}}}}}};
    if (!rules.is_null()) entry["rules"] = rules;
    return entry;
}

class IntegrityTest : public ::testing::Test {
protected:
    // The cache is static and outlives each checker, so a listing kept from one test could answer
    // in another. It is cleared on both sides, which also leaves nothing behind for other suites
    // in the same process.
    void SetUp() override { IntegrityChecker::clear_installed_cache(); }
    void TearDown() override { IntegrityChecker::clear_installed_cache(); }

    // A version folder with its file, jar and the listed libraries present.
    void install(const fs::path& mc, const std::string& id, json libraries,
                 const std::vector<std::string>& present) {
        json file = {
            {"id", id}, {"type", "release"}, {"mainClass", "a.Main"}, {"libraries", libraries}};
        write_file(mc / "versions" / id / (id + ".json"), file.dump());
        write_file(mc / "versions" / id / (id + ".jar"), "jar");
        // The content matters: "lib" is three bytes long, and the sizes and SHA-1 digests in the
        // tests below are those of these three bytes.
        for (const auto& path : present) write_file(mc / "libraries" / path, "lib");
    }

    // Must stay above mc, whose initializer calls home.root(); members are initialized in the
    // order of their declaration.
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
};

TEST_F(IntegrityTest, AnInstalledVersionPassesAndEachMissingPartIsItsOwnIssue) {
    // Only a/a.jar is put on disk, yet the version must pass: the second entry is allowed on osx
    // alone, and the third has a name but nothing that leads to a file.
    json libs = {library("a/a.jar"),
                 library("osx/only.jar", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}),
                 {{"name", "no:artifact"}}};
    install(mc, "1.0", libs, {"a/a.jar"});
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
    // The false turns the Java test off, which this checker could not answer anyway, having been
    // given a null runtime service.
    IntegrityReport report = checker.check_version("1.0", std::nullopt, false);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.components.natives);  // no natives folder passes

    // An empty natives folder is recorded but is not an issue.
    fs::create_directories(mc / "versions/1.0/natives");
    // The same checker is asked again after the disk changed, so a report must come from the files
    // as they are now, not from the earlier answer.
    report = checker.check_version("1.0", std::nullopt, false);
    EXPECT_TRUE(report.valid);
    EXPECT_FALSE(report.components.natives);

    // A version file without "mainClass": no library test, but the jar test still runs.
    write_file(mc / "versions/1.0/1.0.json",
               json{{"id", "1.0"}, {"type", "release"}, {"libraries", libs}}.dump());
    fs::remove(mc / "versions/1.0/1.0.jar");
    report = checker.check_version("1.0", std::nullopt, false);
    EXPECT_FALSE(report.valid);
    // Comparing whole vectors fixes the order too, the version file before the jar, and shows that
    // no library issue is added when the library test could not run.
    EXPECT_EQ(report.issues, (std::vector<std::string>{"Version manifest missing or corrupted: 1.0",
                                                       "Version JAR missing or corrupted: 1.0"}));
    EXPECT_FALSE(report.components.libraries);
    EXPECT_TRUE(report.components.java);  // not asked for

    // The Java test is on by default here, but a version that is not installed yields this single
    // issue and nothing about its parts or Java.
    EXPECT_EQ(checker.check_version("2.0").issues,
              std::vector<std::string>{"Version not installed: 2.0"});
}

TEST_F(IntegrityTest, MissingLibrariesAreNamedThreeAtATime) {
    testing::LogCapture log;
    json libs = json::array();
    // Makes m/0.jar to m/4.jar, none of them written to disk. The log names the first three in the
    // file's order and counts the rest, 5 - 3 = 2, while the report keeps one general sentence.
    for (int i = 0; i < 5; ++i) libs.push_back(library("m/" + std::to_string(i) + ".jar"));
    install(mc, "1.0", libs, {});
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
    IntegrityReport report = checker.check_version("1.0", std::nullopt, false);
    EXPECT_EQ(report.issues, std::vector<std::string>{"Some libraries are missing or corrupted"});
    EXPECT_NE(log.text().find("Missing libraries for 1.0: libraries/m/0.jar, libraries/m/1.jar, "
                              "libraries/m/2.jar, +2 more"),
              std::string::npos);
}

TEST_F(IntegrityTest, ALibraryPathLeavingTheLibrariesFolderIsNeverInPlace) {
    install(mc, "1.0", json::array({library("../outside.jar")}), {});
    // From mc/libraries the path "../outside.jar" leads to this very file, so a bare test for
    // existence would pass. The answer must be false because of where the path goes.
    write_file(mc / "outside.jar", "a file the path reaches");
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
    EXPECT_FALSE(checker.check_libraries("1.0"));
}

// Loader profiles list their libraries as name and url; their files count as much as the
// game's own, and a size the version file names must match; a digest it names must match
// where digests are asked for (an install's reuse test, a verify), never at a launch.
TEST_F(IntegrityTest, EveryNamedLibraryFileMustBeInPlaceWithItsSizeAndDigest) {
    // Where the maven name below leads: the dots of the group org.ow2.asm become folders, then
    // come the artifact, the version, and a file named from artifact and version.
    const std::string asm_jar = "org/ow2/asm/asm/9.10.1/asm-9.10.1.jar";
    const std::string other_sha1 = "b2e54ab6b11e2f4f0e8cd1e2b4e2b80c7e3e1fd0";
    // Written in capitals on purpose: the case using it must match, so digests are compared
    // without regard to letter case.
    const std::string lib_sha1 = "9D062BAFFF17BA8B9A1215C4C51485134D509D91";  // of "lib"
    json maven = {{"name", "org.ow2.asm:asm:9.10.1"}, {"url", "https://maven.example/"}};
    // Takes the entry by value, so the shared maven and sized entries stay as they are. A merge
    // patch goes into nested objects: the patch with size 4 replaces the 3 inside
    // downloads.artifact and keeps the path beside it.
    auto with = [](json entry, const json& patch) {
        entry.merge_patch(patch);
        return entry;
    };
    json sized = library("s/s.jar");
    sized["downloads"]["artifact"]["size"] = 3;
    struct Case {
        const char* what;
        json entry;
        std::vector<std::string> present;
        // What the default check, without digests, must answer. digests_match is false only for a
        // file that passes that check but not the digest one.
        bool in_place;
        bool digests_match = true;
    };
    const std::vector<Case> cases = {
        {"maven entry, file missing", maven, {}, false},
        {"maven entry, file present", maven, {asm_jar}, true},
        {"maven entry, wrong size", with(maven, {{"size", 9}}), {asm_jar}, false},
        {"maven entry, wrong digest",
         with(maven, {{"sha1", other_sha1}, {"size", 3}}),
         {asm_jar},
         true,
         false},
        {"maven entry, its digest",
         with(maven, {{"sha1", lib_sha1}, {"size", 3}}),
         {asm_jar},
         true},
        {"artifact of the right size", sized, {"s/s.jar"}, true},
        {"artifact of another size",
         with(sized, {{"downloads", {{"artifact", {{"size", 4}}}}}}),
         {"s/s.jar"},
         false},
        {"natives-only entry",
         {{"name", "n:n:1"}, {"natives", {{"linux", "natives-linux"}}}},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory, or a jar written for an earlier case could
        // satisfy a later one.
        fs::remove_all(mc);
        IntegrityChecker::clear_installed_cache();
        install(mc, "fabric", json::array({c.entry}), c.present);
        IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
        EXPECT_EQ(checker.check_libraries("fabric"), c.in_place);
        // The version file and jar are in order and Java is not asked for, so valid can turn only
        // on the libraries and must agree with check_libraries.
        EXPECT_EQ(checker.check_version("fabric", std::nullopt, false).valid, c.in_place);
        // For the wrong digest, in_place is true and digests_match false: the default check
        // accepts the file and the digest check refuses it.
        const bool verified = c.in_place && c.digests_match;
        EXPECT_EQ(checker.check_libraries("fabric", LibraryCheck::digests), verified);
        EXPECT_EQ(checker.check_version("fabric", std::nullopt, false, LibraryCheck::digests).valid,
                  verified);
    }
}

// A launch checks every library of the build: reading each one to hash it would make every
// start read hundreds of megabytes. The check at a launch reads no library file.
TEST_F(IntegrityTest, TheLaunchCheckReadsNoLibraryWhileADigestCheckReadsEach) {
    const std::string lib_sha1 = "9d062bafff17ba8b9a1215c4c51485134d509d91";  // of "lib"
    json entry = library("a/a.jar");
    entry["downloads"]["artifact"]["sha1"] = lib_sha1;
    entry["downloads"]["artifact"]["size"] = 3;
    install(mc, "fabric", json::array({entry}), {"a/a.jar"});
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
    // IN_ACCESS is the inotify event for reading a file's content; asking for its size or
    // existence does not raise it. The watch is on the folder, so it is set after install has made
    // that folder, and the filter keeps events of a.jar alone.
    zv::testing::FileEventCounter reads(mc / "libraries" / "a", IN_ACCESS,
                                        [](const std::string& name) { return name == "a.jar"; });
    EXPECT_TRUE(checker.check_libraries("fabric"));
    EXPECT_TRUE(checker.check_version("fabric", std::nullopt, false).valid);
    EXPECT_EQ(reads.count(), 0);
    EXPECT_TRUE(checker.check_libraries("fabric", LibraryCheck::digests));
    // No exact number is expected, since one pass over a file may take several reads and raise
    // several events.
    EXPECT_GT(reads.count(), 0);
}

// A pattern the rules cannot use matches nothing; the checker says so once.
TEST_F(IntegrityTest, AnUnusableVersionPatternMatchesNothingAndIsLoggedOnce) {
    testing::LogCapture log;
    std::string pattern = "(unclosed";
    json rules = {{{"action", "allow"}, {"os", {{"version", pattern}}}}};
    // The library is not written to disk, so a true answer below can only mean that its allow rule
    // did not match and the entry was left out.
    install(mc, "1.0", json::array({library("r/ruled.jar", rules)}), {});
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr);
    EXPECT_TRUE(checker.check_libraries("1.0"));  // the ruled library is not needed
    EXPECT_TRUE(checker.check_libraries("1.0"));
    std::string text = log.text();
    std::size_t first = text.find("Unusable os.version pattern " + pattern);
    // Has to stop the test: npos + 1 wraps to 0, and the search below would then start over from
    // the beginning of the log.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Unusable os.version pattern", first + 1), std::string::npos);
}

TEST_F(IntegrityTest, TheInstalledListIsKeptPerGameDirectoryAndEveryClearEmptiesAll) {
    fs::path other = home.root() / "other";
    install(mc, "1.0", json::array(), {});
    install(other, "2.0", json::array(), {});
    IntegrityChecker first(GameDirectory::resolve(mc), nullptr);
    IntegrityChecker second(GameDirectory::resolve(other), nullptr);
    EXPECT_TRUE(first.is_version_installed("1.0"));
    // Another directory never answers from the first one's listing.
    EXPECT_FALSE(second.is_version_installed("1.0"));
    EXPECT_TRUE(second.is_version_installed("2.0"));

    // A version installed while the listing is fresh counts only after a clear.
    install(mc, "1.1", json::array(), {});
    install(other, "2.1", json::array(), {});
    EXPECT_FALSE(first.is_version_installed("1.1"));
    // One call empties the listings of both directories; the two checkers made earlier then see
    // 1.1 and 2.1.
    IntegrityChecker::clear_installed_cache();
    EXPECT_TRUE(first.is_version_installed("1.1"));
    EXPECT_TRUE(second.is_version_installed("2.1"));
}

TEST_F(IntegrityTest, TheListingAgesOutAndAFailedListingFallsBackToTheFolder) {
    double now = 1000;
    // The clock is static and the function refers to the local now, so it is taken out again at
    // the end of the test, before now goes away.
    IntegrityChecker::set_clock([&] { return now; });
    install(mc, "1.0", json::array(), {});
    int listings = 0;
    bool fail = false;
    IntegrityChecker checker(GameDirectory::resolve(mc), nullptr, [&](const GameDirectory&) {
        ++listings;
        if (fail) throw std::runtime_error("listing failed");
        return std::vector<std::string>{"1.0"};
    });
    EXPECT_TRUE(checker.is_version_installed("1.0"));
    // The listing was taken at 1000. At 1300 it is 300 seconds old and still used, so the count
    // stays 1; one second later it is too old and is asked for anew.
    now += 300;
    EXPECT_TRUE(checker.is_version_installed("1.0"));
    EXPECT_EQ(listings, 1);
    now += 1;
    fail = true;
    fs::create_directories(mc / "versions/empty");
    EXPECT_TRUE(checker.is_version_installed("empty"));  // its folder exists
    EXPECT_FALSE(checker.is_version_installed("absent"));
    // One good listing and two that threw: a failure is not kept, so each of the last two
    // questions tries the listing again before looking for the folder.
    EXPECT_EQ(listings, 3);
    IntegrityChecker::set_clock(nullptr);
}

TEST_F(IntegrityTest, TheJavaTestAsksTheRuntimeService) {
    install(mc, "1.0", json::array(), {});
    JavaRuntimeLibrary library;
    library.runtime_info = [](const std::string&) {
        return std::optional<gamelib::VersionRuntimeInfo>(
            gamelib::VersionRuntimeInfo{"java-runtime-x", 21});
    };
    // The version is known to need a runtime, but no Java executable is found for it, which is
    // what makes the Java component fail.
    library.executable = [](const std::string&, const fs::path&) {
        return std::optional<fs::path>();
    };
    auto runtime = std::make_shared<JavaRuntimeService>(GameDirectory::resolve(mc), library);
    IntegrityChecker checker(GameDirectory::resolve(mc), runtime);
    IntegrityReport report = checker.check_version("1.0");
    EXPECT_FALSE(report.components.java);
    EXPECT_EQ(report.issues, std::vector<std::string>{"Java runtime missing or corrupted"});
    // The runtime is still missing; without the Java test that does not count against the version.
    EXPECT_TRUE(checker.check_version("1.0", std::nullopt, false).valid);
}

}  // namespace
}  // namespace zv
