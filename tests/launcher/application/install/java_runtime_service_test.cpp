/*
 * Checks how the Java runtime a game version needs is found, judged complete, installed and
 * repaired. The first tests lay out runtimes by hand with a library that cannot install, so only
 * files, manifests and markers decide. The later ones install from a fake file service through a
 * wrapper that counts attempts and can deny the normal root. When access to that root is denied,
 * the runtime goes into a separate generation folder, and a marker file tells later lookups where
 * it is.
 */
#include "launcher/application/install/java_runtime_service.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_file;

constexpr const char* RUNTIME = "java-runtime-test";

TEST(JavaRuntimeVersions, GameVersionOfABuildId) {
    // Both 1.20 and 1.20.1 are known, so the id ending in 1.20.1 must not be cut short to 1.20.
    const std::vector<std::string> known{"1.20", "1.20.1", "24w14a"};
    struct Case {
        std::string id;
        std::vector<std::string> list;
        std::string expected;
    };
    // With an empty list the version is read from the id's shape alone: the loader's own number is
    // skipped, and "1.21-snapshot-3" keeps its dashes. neoforge-21.1.77 holds no other number, so
    // 21.1.77 is returned.
    for (const Case& c : std::vector<Case>{
             {"fabric-loader-0.15.11-1.20.1", known, "1.20.1"},
             {"fabric-loader-0.15.11-1.20.1", {}, "1.20.1"},
             {"quilt-loader-0.26.0-24w14a", {}, "24w14a"},
             {"fabric-loader-0.16.0-1.21-snapshot-3", {}, "1.21-snapshot-3"},
             {"1.20.1-forge-47.2.0", {}, "1.20.1"},
             {"1.21.1", {}, "1.21.1"},
             {"neoforge-21.1.77", {}, "21.1.77"},
             {"1.8.9-OptiFine_HD_U_M5", {}, "1.8.9"},
         }) {
        EXPECT_EQ(JavaRuntimeService::extract_minecraft_version(c.id, c.list), c.expected) << c.id;
    }
}

// A runtime laid out by hand in the library's layout, with a manifest written here.
struct HandRuntime {
    fs::path home;  // the runtime folder (Java home)
    fs::path manifest;
};

// Builds runtime/java-runtime-test/linux/java-runtime-test, with the name both above and below the
// platform, and puts the manifest beside the inner folder. manifest_extra is appended as it
// stands, so its lines must bring their own line ends.
HandRuntime hand_runtime(const fs::path& mc, const std::string& manifest_extra = {}) {
    fs::path platform = mc / "runtime" / RUNTIME / "linux";
    HandRuntime r{platform / RUNTIME, platform / (std::string(RUNTIME) + ".sha1")};
    write_file(r.home / "bin/java", "#!/bin/sh\n");
    write_file(r.home / "lib/modules", "modules");
    // Each record is a path, the separator " /#// ", a SHA-1 digest and a number. The digests are
    // computed from the same text that was written above, so the runtime starts out complete.
    std::string text = "bin/java /#// " + digest_hex(DigestAlgorithm::sha1, "#!/bin/sh\n") +
                       " 1\nlib/modules /#// " + digest_hex(DigestAlgorithm::sha1, "modules") +
                       " 1\n" + manifest_extra;
    write_file(r.manifest, text);
    return r;
}

// Knows one version, "1.0-fake", and fails every install, so a test using it can only succeed with
// what is already on disk.
JavaRuntimeLibrary offline_library() {
    JavaRuntimeLibrary library;
    library.runtime_info =
        [](const std::string& version) -> std::optional<gamelib::VersionRuntimeInfo> {
        if (version == "1.0-fake") return gamelib::VersionRuntimeInfo{RUNTIME, 17};
        throw gamelib::VersionNotFound(version);
    };
    // The lookup is the real library's, so the hand-made layout has to match the one it expects.
    library.executable = [](const std::string& name, const fs::path& root) {
        return gamelib::get_executable_path(name, root);
    };
    library.install = [](const std::string&, const fs::path&, const gamelib::CallbackSet&,
                         const gamelib::RuntimeInstallOptions&) { throw Error("offline"); };
    library.game_versions = [] { return std::vector<std::string>{}; };
    return library;
}

TEST(JavaRuntimeCompleteness, ManifestLinesDecideAndEachFaultIsNamed) {
    testing::TempHome home;
    testing::LogCapture log;
    fs::path mc = home.root() / "mc";
    auto game = GameDirectory::resolve(mc);
    // A line without the separator is skipped; a record without a 40-digit digest only asks
    // for its file.
    HandRuntime r = hand_runtime(mc, "no separator here\nlib/extra /#// not-a-digest 1\n");
    write_file(r.home / "lib/extra", "anything");
    JavaRuntimeService service(game, offline_library());
    EXPECT_TRUE(service.has_runtime("1.0-fake", "1.0-fake"));
    EXPECT_EQ(service.get_executable_path(RUNTIME), r.home / "bin/java");

    write_file(r.home / "lib/extra", "changed but unchecked");
    // The new content does not matter, since "not-a-digest" gives nothing to compare with.
    EXPECT_TRUE(service.runtime_is_complete(RUNTIME));

    // This file has a real digest in the manifest, so one changed file makes the whole runtime
    // incomplete.
    write_file(r.home / "lib/modules", "tampered");
    EXPECT_FALSE(service.has_runtime("1.0-fake", "1.0-fake"));
    EXPECT_NE(log.text().find("Java runtime file checksum mismatch: " +
                              (r.home / "lib/modules").string()),
              std::string::npos);

    // Each fault is mended before the next is made, so every failure below has a single cause.
    write_file(r.home / "lib/modules", "modules");
    fs::remove(r.home / "lib/extra");
    EXPECT_FALSE(service.runtime_is_complete(RUNTIME));
    EXPECT_NE(log.text().find("Java runtime file missing: "), std::string::npos);

    write_file(r.home / "lib/extra", "back");
    // All the files are in order again, so this appended line alone makes the runtime incomplete:
    // a path leading out of the runtime is not followed, and it is not passed over as harmless
    // either.
    write_file(r.manifest, read_text(r.manifest) + "../../../../../etc/passwd /#// x\n");
    EXPECT_FALSE(service.runtime_is_complete(RUNTIME));
    EXPECT_NE(
        log.text().find("Unsafe Java runtime manifest path ignored: ../../../../../etc/passwd"),
        std::string::npos);
}

TEST(JavaRuntimeCompleteness, AJavaOutsideTheGameDirectoryIsNeverComplete) {
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    // A runtime with nothing wrong in it, so only its place outside the game directory can be the
    // reason for the refusal.
    hand_runtime(home.root() / "elsewhere");
    JavaRuntimeService service(GameDirectory::resolve(mc), offline_library());
    fs::path outside = home.root() / "elsewhere/runtime" / RUNTIME / "linux" / RUNTIME / "bin/java";
    ASSERT_TRUE(fs::is_regular_file(outside));
    EXPECT_FALSE(service.runtime_is_complete(RUNTIME, outside));
}

TEST(JavaRuntimeCompleteness, AVersionTheLibraryDoesNotKnowNeedsNothing) {
    testing::TempHome home;
    JavaRuntimeService service(GameDirectory::resolve(home.root() / "mc"), offline_library());
    // VersionNotFound from the library is taken as no need for a runtime, so the checks succeed.
    // The empty result of ensure_runtime therefore does not by itself mean a failure.
    EXPECT_TRUE(service.has_runtime("neoforge-21.1.77"));
    EXPECT_TRUE(service.install_runtime("neoforge-21.1.77"));
    EXPECT_EQ(service.ensure_runtime("neoforge-21.1.77"), std::nullopt);
}

TEST(JavaRuntimeMarker, OnlyAGenerationOfTheRuntimeCountsAndALostOneIsForgotten) {
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    HandRuntime normal = hand_runtime(mc);
    JavaRuntimeService service(GameDirectory::resolve(mc), offline_library());
    fs::path marker = mc / "runtime/.active" / (std::string(RUNTIME) + ".txt");

    // A marker naming a folder outside the runtime's generations is ignored.
    hand_runtime(mc / "runtime/other");
    // The marker holds a path relative to the game directory. The runtime below that folder is
    // laid out in full, so the folder's place is what rules it out.
    write_file(marker, "runtime/other");
    EXPECT_EQ(service.get_executable_path(RUNTIME), normal.home / "bin/java");

    // A generation that lost its executable: the marker goes, the normal folder answers.
    fs::path generation = mc / "runtime/.generations" / RUNTIME / std::string(32, 'a');
    // The folder name has the right form, 32 characters in the right parent, but there is no Java
    // inside.
    fs::create_directories(generation);
    write_file(marker, "runtime/.generations/" + std::string(RUNTIME) + "/" + std::string(32, 'a'));
    EXPECT_EQ(service.get_executable_path(RUNTIME), normal.home / "bin/java");
    // Looking up the executable is not purely a read: it deletes a marker whose generation no
    // longer holds a Java.
    EXPECT_FALSE(fs::exists(marker));
}

// Installs against the fake game-files service, with an injectable failure of the normal root.
class JavaRuntimeInstall : public ::testing::Test {
protected:
    // Wraps the real install instead of replacing it, so files are truly fetched from the fake
    // service while attempts are counted and can be made to fail.
    void SetUp() override {
        gamelib::testing::serve_fake_version(files);
        JavaRuntimeLibrary library =
            JavaRuntimeLibrary::of(game, gamelib::make_game_session(files.endpoints()));
        auto real_install = library.install;
        library.install = [this, real_install](const std::string& name, const fs::path& root,
                                               const gamelib::CallbackSet& callbacks,
                                               const gamelib::RuntimeInstallOptions& options) {
            // Counted before the denial, so refused attempts are part of the number.
            ++installs;
            // Only the game directory itself is denied. A generation is installed with its own
            // folder as the root and passes.
            if (deny_normal_root && root == mc)
                throw PermissionError(EACCES, root / "runtime" / name, "Permission denied");
            real_install(name, root, callbacks, options);
        };
        service = std::make_unique<JavaRuntimeService>(game, std::move(library));
    }

    // Reads the marker, whose text is relative to the game directory. It needs a marker to be
    // there.
    fs::path generation_root() const {
        std::string text = read_text(mc / "runtime/.active" / (std::string(RUNTIME) + ".txt"));
        return mc / text;
    }

    testing::TempHome home;
    testing::FakeGameFiles files;
    // Built from home and used by game, so these members must keep their order.
    fs::path mc = home.root() / "mc";
    GameDirectory game = GameDirectory::resolve(mc);
    std::unique_ptr<JavaRuntimeService> service;
    bool deny_normal_root = false;
    int installs = 0;
};

TEST_F(JavaRuntimeInstall, AccessDeniedInstallsAGenerationThatALaterNormalInstallRemoves) {
    deny_normal_root = true;
    int announced = 0;
    auto java = service->ensure_runtime("1.0-fake", "1.0-fake", {},
                                        [&](const std::string& name, const std::string& version) {
                                            EXPECT_EQ(name, RUNTIME);
                                            EXPECT_EQ(version, "1.0-fake");
                                            ++announced;
                                        });
    // The callback runs once for the whole ensure, not once for each of the three attempts.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(installs, 3);  // two denied attempts, then the generation
    ASSERT_TRUE(java);
    fs::path generation = generation_root();
    EXPECT_EQ(generation.parent_path(), mc / "runtime/.generations" / RUNTIME);
    EXPECT_EQ(generation.filename().string().size(), 32u);
    // A generation is a root of its own, so the usual "runtime" layout is repeated inside it.
    EXPECT_EQ(*java, generation / "runtime" / RUNTIME / "linux" / RUNTIME / "bin/java");
    // Later lookups follow the marker to the generation, because the normal root holds no Java.
    EXPECT_EQ(service->get_executable_path(RUNTIME), java);
    EXPECT_TRUE(service->has_runtime("1.0-fake", "1.0-fake"));

    deny_normal_root = false;
    // The runtime is already complete in its generation, but install_runtime still installs into
    // the normal root. Once that works, the marker and the generations are removed and lookups
    // return to the normal folder.
    EXPECT_TRUE(service->install_runtime("1.0-fake", "1.0-fake"));
    EXPECT_FALSE(fs::exists(mc / "runtime/.active" / (std::string(RUNTIME) + ".txt")));
    EXPECT_FALSE(fs::exists(mc / "runtime/.generations" / RUNTIME));
    EXPECT_EQ(service->get_executable_path(RUNTIME),
              mc / "runtime" / RUNTIME / "linux" / RUNTIME / "bin/java");
}

TEST_F(JavaRuntimeInstall, OneChangedFileMakesEnsureReinstallOnce) {
    ASSERT_TRUE(service->ensure_runtime("1.0-fake", "1.0-fake"));
    fs::path readme = mc / "runtime" / RUNTIME / "linux" / RUNTIME / "lib/readme.txt";
    std::string original = read_text(readme);
    // The Java itself is untouched: a changed readme is enough to make the runtime incomplete.
    write_file(readme, "changed\n");
    EXPECT_FALSE(service->has_runtime("1.0-fake", "1.0-fake"));

    // Drops the install made by the first ensure, so the count below covers only the repair.
    installs = 0;
    int announced = 0;
    auto java = service->ensure_runtime(
        "1.0-fake", "1.0-fake", {}, [&](const std::string&, const std::string&) { ++announced; });
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(installs, 1);
    ASSERT_TRUE(java);
    EXPECT_EQ(read_text(readme), original);
    EXPECT_TRUE(service->has_runtime("1.0-fake", "1.0-fake"));

    // Complete: nothing to install, nothing announced.
    EXPECT_EQ(service->ensure_runtime("1.0-fake", "1.0-fake", {},
                                      [&](const std::string&, const std::string&) { ++announced; }),
              java);
    EXPECT_EQ(announced, 1);
}

TEST_F(JavaRuntimeInstall, ALastingFailureIsReportedAsNoRuntime) {
    // The index still answers but lists nothing for the platform, so every attempt fails in the
    // same way.
    files.put("/runtime/all.json", R"({"linux": {}})");
    testing::LogCapture log;
    EXPECT_EQ(service->ensure_runtime("1.0-fake", "1.0-fake"), std::nullopt);
    // A second attempt is made after any failure, while the third, into a generation, needs an
    // access problem.
    EXPECT_EQ(installs, 2);  // not an access problem: no generation
    EXPECT_FALSE(fs::exists(mc / "runtime/.generations"));
    EXPECT_NE(log.text().find("Failed to install Java runtime java-runtime-test"),
              std::string::npos);
}

// One file of the runtime fails (a 404 after the retries): the Java stands without its mode or
// manifest. The runtime is neither whole nor complete; once the file is served again, ensuring
// it completes the install, fetching only what is missing, and it is whole.
TEST_F(JavaRuntimeInstall, AnInstallCutShortIsCompletedWithWhatIsMissing) {
    files.fail("/runtime/objects/readme", 404);
    auto failed = service->ensure_runtime_outcome("1.0-fake", "1.0-fake");
    // The outcome keeps the error and leaves not_offered false, so a caller can tell a failed
    // download from a runtime that does not exist for this machine.
    EXPECT_FALSE(failed.java);
    EXPECT_FALSE(failed.not_offered);
    EXPECT_TRUE(failed.error);
    fs::path java = mc / "runtime" / RUNTIME / "linux" / RUNTIME / "bin/java";
    // The Java's file is there, so its mere presence must not be taken as proof of a finished
    // install.
    ASSERT_TRUE(fs::is_regular_file(java));
    EXPECT_FALSE(service->whole_executable(RUNTIME).has_value());
    EXPECT_FALSE(service->has_runtime("1.0-fake", "1.0-fake"));

    files.put("/runtime/objects/readme", "runtime for tests\n");
    // Taken after the failed attempt, so the differences below count only the requests of the
    // second ensure.
    const int java_before = files.requests("/runtime/objects/java");
    const int readme_before = files.requests("/runtime/objects/readme");
    testing::LogCapture log;
    auto completed = service->ensure_runtime_outcome("1.0-fake", "1.0-fake");
    ASSERT_TRUE(completed.java);
    EXPECT_EQ(*completed.java, java);
    EXPECT_EQ(files.requests("/runtime/objects/java"), java_before) << "what was in place stays";
    // Exactly one more request: the file that failed is fetched and nothing is tried twice.
    EXPECT_EQ(files.requests("/runtime/objects/readme"), readme_before + 1);
    EXPECT_NE(log.text().find("Java runtime java-runtime-test was not installed completely"),
              std::string::npos);
    EXPECT_TRUE(service->whole_executable(RUNTIME).has_value());
    EXPECT_TRUE(service->has_runtime("1.0-fake", "1.0-fake"));

    // A Java that lost its executable bit is put right by the next ensure.
    fs::permissions(java, fs::perms::owner_read | fs::perms::owner_write);
    // The content is unchanged and only the mode is wrong, so the check has to look at more than
    // digests.
    EXPECT_FALSE(service->whole_executable(RUNTIME).has_value());
    ASSERT_TRUE(service->ensure_runtime("1.0-fake", "1.0-fake"));
    EXPECT_TRUE(service->whole_executable(RUNTIME).has_value());
}

// The repair for a Java that would not start fetches every file of the runtime again, but only
// once the index and the manifest are in hand: with the service closed the runtime stays as it
// was.
TEST_F(JavaRuntimeInstall, TheRepairFetchesTheRuntimeAgainButRemovesNothingOffline) {
    // The version installed, so that its runtime is known offline too.
    gamelib::install_minecraft_version("1.0-fake", mc, {},
                                       gamelib::make_game_session(files.endpoints()));
    ASSERT_TRUE(service->ensure_runtime("1.0-fake", "1.0-fake"));
    // The runtime is complete at this point, so an ordinary ensure would fetch nothing. The repair
    // must raise both counts by one.
    const int java_before = files.requests("/runtime/objects/java");
    const int readme_before = files.requests("/runtime/objects/readme");
    ASSERT_TRUE(service->repair_runtime("1.0-fake", "1.0-fake"));
    EXPECT_EQ(files.requests("/runtime/objects/java"), java_before + 1);
    EXPECT_EQ(files.requests("/runtime/objects/readme"), readme_before + 1);
    EXPECT_TRUE(service->has_runtime("1.0-fake", "1.0-fake"));

    // A snapshot of the whole runtime tree, to show that the offline repair neither removes nor
    // rewrites anything.
    const auto before = testing::describe_tree(mc / "runtime");
    files.stop();
    // An empty result reports the failed repair, even though the old runtime is still in place.
    EXPECT_EQ(service->repair_runtime("1.0-fake", "1.0-fake"), std::nullopt);
    EXPECT_EQ(testing::describe_tree(mc / "runtime"), before);
}

// The repair for a Java that would not start, with the runtime's platform folder a link to a
// folder of the player's: it is refused, and nothing is made in that folder or changed there.
TEST_F(JavaRuntimeInstall, TheRepairWithThePlatformFolderLinkedOutsideMakesNothingThere) {
    gamelib::install_minecraft_version("1.0-fake", mc, {},
                                       gamelib::make_game_session(files.endpoints()));
    ASSERT_TRUE(service->ensure_runtime("1.0-fake", "1.0-fake"));
    const fs::path platform = mc / "runtime" / RUNTIME / "linux";
    const fs::path mine = home.root() / "mine";
    // Stands for a file of the player's that a repair writing through the link could overwrite or
    // remove.
    write_file(mine / ".version", "mine\n");
    // The real folder has to go first, because the link takes its name.
    fs::remove_all(platform);
    fs::create_directory_symlink(mine, platform);
    const auto before = testing::describe_tree(mine);
    testing::LogCapture log;
    // The service is still running here, so the refusal comes from the link and not from a failed
    // download.
    EXPECT_EQ(service->repair_runtime("1.0-fake", "1.0-fake"), std::nullopt);
    EXPECT_EQ(testing::describe_tree(mine), before);
    EXPECT_NE(log.text().find("Java runtime folder lies outside the runtime"), std::string::npos)
        << log.text();
}

// A runtime the index does not offer for this platform is told apart from a failed install.
TEST_F(JavaRuntimeInstall, ARuntimeNotOnOfferIsToldAsSuch) {
    // Set after the service was built, so the machine type is read when the runtime is ensured.
    home.set_arch(MachineArch::arm64);
    auto outcome = service->ensure_runtime_outcome("1.0-fake", "1.0-fake");
    EXPECT_FALSE(outcome.java);
    EXPECT_TRUE(outcome.not_offered);
    // What the version needs is still reported, here major version 17, so a caller can say which
    // Java to look for.
    ASSERT_TRUE(outcome.runtime);
    EXPECT_EQ(outcome.runtime->java_major_version, 17);
    // No platform folder is left behind for a runtime that cannot be had.
    EXPECT_FALSE(fs::exists(mc / "runtime" / RUNTIME / "linux"));
}

// The shared game directory's "runtime" folder moved to another disk and linked back: the
// service gives the library's answer, whole and complete, and ensuring it installs nothing.
TEST_F(JavaRuntimeInstall, ARuntimeFolderLinkedFromElsewhereIsWholeAndComplete) {
    ASSERT_TRUE(service->ensure_runtime("1.0-fake", "1.0-fake"));
    const fs::path moved = home.root() / "other-disk" / "runtime";
    fs::create_directories(moved.parent_path());
    fs::rename(mc / "runtime", moved);
    fs::create_directory_symlink(moved, mc / "runtime");
    const fs::path java = mc / "runtime" / RUNTIME / "linux" / RUNTIME / "bin/java";
    // The expected path goes through the link and is not resolved to the other folder, so callers
    // keep seeing it below the game directory.
    EXPECT_EQ(gamelib::get_complete_executable_path(RUNTIME, mc), java);
    EXPECT_TRUE(service->whole_executable(RUNTIME).has_value());
    EXPECT_TRUE(service->runtime_is_complete(RUNTIME));
    EXPECT_TRUE(service->has_runtime("1.0-fake", "1.0-fake"));
    // Clears the count of the first install, so zero below means the moved runtime was accepted as
    // it is.
    installs = 0;
    EXPECT_EQ(service->ensure_runtime("1.0-fake", "1.0-fake"), java);
    EXPECT_EQ(installs, 0);
    // Looked for at the link's target, where a generation would end up if the linked folder were
    // taken for an access problem.
    EXPECT_FALSE(fs::exists(moved / ".generations"));
}

// A Java is the managed one only at a runtime's own place, in its normal install or in one of
// its generations; any other path, below "runtime" or not, is a Java of the player's choosing.
TEST_F(JavaRuntimeInstall, OnlyARuntimesOwnJavaIsTakenForTheManagedOne) {
    const fs::path runtime = mc / "runtime";
    const std::string generation = std::string(32, 'a');
    struct Case {
        fs::path java;
        std::optional<std::string> runtime;
    };
    // Nothing is installed in this test, so the answer comes from the path alone. "x/../" is
    // folded away first, which is why that case still matches and why "runtime/../jdk" does not
    // count as lying below "runtime". The name must appear both above and below the platform, and
    // a generation filed under one runtime must hold that same runtime: "other" inside it is not
    // accepted.
    for (const Case& c : std::vector<Case>{
             {runtime / RUNTIME / "linux" / RUNTIME / "bin/java", RUNTIME},
             {runtime / ".generations" / RUNTIME / generation / "runtime" / RUNTIME / "linux" /
                  RUNTIME / "bin/java",
              RUNTIME},
             {runtime / "x/../" / RUNTIME / "linux" / RUNTIME / "bin/java", RUNTIME},
             {runtime / RUNTIME / "bin/java", std::nullopt},
             {runtime / ".generations" / RUNTIME / generation / "runtime" / "other" / "linux" /
                  "other" / "bin/java",
              std::nullopt},
             {runtime / ".active" / "bin/java", std::nullopt},
             {home.root() / "jdk/bin/java", std::nullopt},
             {runtime / ".." / "jdk/bin/java", std::nullopt},
         }) {
        EXPECT_EQ(service->managed_runtime_of(c.java), c.runtime) << c.java;
    }
}

TEST(JavaRuntimeIsolation, AccessAndInUseErrorsCallForAGeneration) {
    // Takes the error by its own type, because make_exception_ptr copies the static type and a
    // parameter of type Error would cut a PermissionError down to its base.
    auto make = [](auto error) { return std::make_exception_ptr(error); };
    EXPECT_TRUE(calls_for_isolation(make(PermissionError(EACCES, "/x", "denied"))));
    EXPECT_TRUE(calls_for_isolation(make(OsError(EBUSY, "/x", "busy"))));
    // Being an OsError is not enough: EBUSY calls for a generation and EPIPE does not, as another
    // folder would not help there.
    EXPECT_FALSE(calls_for_isolation(make(OsError(EPIPE, "/x", "broken pipe"))));
    // For a plain Error the message decides, so changing the wording of such errors can change
    // whether a generation is tried.
    EXPECT_TRUE(calls_for_isolation(make(Error("The process cannot access the file"))));
    EXPECT_TRUE(calls_for_isolation(make(Error("Java runtime x is incomplete after install"))));
    EXPECT_FALSE(calls_for_isolation(make(Error("404 Not Found"))));
}

}  // namespace
}  // namespace zv
