/*
 * Installs a small fake game from a local fixture server into a temporary directory, then checks
 * the files on disk, the callbacks and the process started from the result. SetUp publishes the
 * game files and builds a session from the fixture's endpoints, and the tests pass that session on
 * to the install functions. Tests provoke failures by replacing a served file or one on disk, so
 * the order matters: the change has to come before the install that should meet it. Launching the
 * game closes the loop, because its log shows which arguments and files really reached the Java
 * program.
 */
#include "gamelib/install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/process.h"
#include "gamelib/command.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"
#include "gamelib/version_list.h"
#include "net/http_error.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::serve;
using testing::serve_fake_version;

// Gives the process an argument vector and names PATH as its one variable. Both callers create the
// directory first and check the exit code themselves before they read the log under it.
ProcessResult run_game(const std::vector<std::string>& command, const fs::path& cwd) {
    ProcessCommand invocation;
    invocation.argv = command;
    invocation.env = {{"PATH", "/usr/bin:/bin"}};
    invocation.cwd = cwd;
    return run_process(invocation);
}

// gtest builds a new object for each test, so a changed session flag or served file does not carry
// over to the next one.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        version = serve_fake_version(files);
        session = make_game_session(files.endpoints());
        // The lambdas capture this. They live in a member of the same object and write to its
        // statuses and last_max, so copies of them must not be called after the test ends.
        callbacks.set_status = [this](const std::string& text) { statuses.push_back(text); };
        callbacks.set_max = [this](std::int64_t value) { last_max = value; };
    }

    // Must stay declared before mc, whose initializer calls home.root(): members are initialized
    // in declaration order.
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    json version;
    GameSession session;
    CallbackSet callbacks;
    // Grows across installs within a test, so a test that installs twice clears it in between.
    std::vector<std::string> statuses;
    // Stays at -1 until set_max is called, which tells "no call" apart from a reported zero.
    std::int64_t last_max = -1;
    fs::path mc = home.root() / "mc";
};

TEST_F(InstallTest, InstallsRunsOnTheRealJvmAndASecondInstallFetchesNothing) {
    install_minecraft_version("1.0-fake", mc, callbacks, session);

    EXPECT_EQ(statuses.front(), "Installing 1.0-fake");
    EXPECT_EQ(statuses.back(), "Installation complete");
    // Searched for anywhere in the list, since just the first and last messages have a fixed
    // position.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Download Assets"), statuses.end());
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/1.0-fake/1.0-fake.json"));
    EXPECT_EQ(read_file(mc / "versions/1.0-fake/1.0-fake.jar"), testing::game_jars().client);
    EXPECT_TRUE(fs::is_regular_file(mc / "libraries/com/example/greeter/1.0/greeter-1.0.jar"));
    // The whole folder must be absent, not merely the jar: a skipped library may not leave an
    // empty directory either.
    EXPECT_FALSE(fs::exists(mc / "libraries/com/example/osxonly"));
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/1.0-fake/natives/libfake.so"));
    EXPECT_FALSE(fs::exists(mc / "versions/1.0-fake/natives/META-INF"));
    EXPECT_TRUE(fs::is_regular_file(mc / "assets/indexes/fake.json"));
    EXPECT_TRUE(fs::is_regular_file(mc / "assets/log_configs/client-fake.xml"));
    // The same assets are expected twice: here under their readable names, and below as objects
    // named by their hash.
    EXPECT_EQ(zv::testing::read_text(mc / "assets/virtual/fake/lang/en_US.lang"),
              "menu.play=Play\n");
    EXPECT_EQ(zv::testing::read_text(mc / "assets/virtual/fake/copy/step.ogg"), "OggS step");
    // The first two hex digits name the folder, so a hash beginning "3fa9" is stored as
    // objects/3f/3fa9 and so on, with the full hash as the file name.
    std::string hash = digest_hex(DigestAlgorithm::sha1, "OggS step");
    EXPECT_TRUE(fs::is_regular_file(mc / "assets/objects" / hash.substr(0, 2) / hash));

    // The runtime: files, executable bit, link, listing and version.
    fs::path base = mc / "runtime/java-runtime-test/linux";
    auto java = get_executable_path("java-runtime-test", mc);
    // ASSERT rather than EXPECT, because the optional is dereferenced right after.
    ASSERT_TRUE(java);
    EXPECT_EQ(*java, base / "java-runtime-test/bin/java");
    struct stat st {};
    ASSERT_EQ(::stat(java->c_str(), &st), 0);
    // The owner needs the execute bit, as the game command below starts this very file.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // read_symlink returns the stored target without resolving it, so this also pins the link as
    // relative.
    EXPECT_EQ(fs::read_symlink(base / "java-runtime-test/lib/link.txt"), "readme.txt");
    std::string listing = zv::testing::read_text(base / "java-runtime-test.sha1");
    // A listing line is the path, the separator " /#// ", the SHA-1 and a space. The search ends
    // at that space, so whatever follows on the line is left open.
    std::string readme_line =
        "lib/readme.txt /#// " + digest_hex(DigestAlgorithm::sha1, "runtime for tests\n") + " ";
    EXPECT_NE(listing.find(readme_line), std::string::npos) << listing;
    EXPECT_EQ(get_installed_runtimes(mc), std::vector<std::string>{"java-runtime-test"});
    auto info = get_installed_runtime_information("java-runtime-test", mc);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "17.0.99");
    EXPECT_EQ(info->released, "2026-01-01T00:00:00+00:00");
    auto needs = get_version_runtime_information("1.0-fake", mc, session);
    ASSERT_TRUE(needs);
    EXPECT_EQ(needs->name, "java-runtime-test");
    EXPECT_EQ(needs->java_major_version, 17);
    ASSERT_EQ(get_installed_versions(mc).size(), 1u);
    EXPECT_EQ(get_installed_versions(mc)[0].id, "1.0-fake");

    // The command, run on the real JVM through the installed runtime.
    fs::path game_dir = mc / "builds/alex";
    fs::create_directories(game_dir);
    // Most of these come back in the game's log: username in the greeting, token as --accessToken,
    // and the extra JVM argument as the "extra" entry.
    json options = {{"username", "Alex"},
                    {"uuid", "0f0f"},
                    {"token", "tok-123"},
                    {"gameDirectory", game_dir.string()},
                    {"launcherName", "ZaruvAvivediz"},
                    {"launcherVersion", "4.3.0"},
                    {"jvmArguments", {"-Dzv.extra=yes"}},
                    {"gpuMode", "dgpu"},
                    {"syncMode", "x"}};
    auto command = get_minecraft_command("1.0-fake", mc, options);
    // The options name no executable, so the command has to pick the runtime that the install put
    // in place.
    EXPECT_EQ(command[0], java->string());
    ProcessResult result = run_game(command, game_dir);
    // Stops here with the program's output, since the log checks mean nothing after a failed run.
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto log = testing::read_game_log(game_dir / "logs/fake-game.log");
    EXPECT_EQ(log["main"], "fake.Main");
    EXPECT_EQ(log["greeting"], "hello Alex");
    EXPECT_EQ(log["natives"], (mc / "versions/1.0-fake/natives").string());
    EXPECT_EQ(log["native_present"], "true");
    EXPECT_EQ(log["manifest_excluded"], "true");
    EXPECT_EQ(log["brand"], "ZaruvAvivediz");
    EXPECT_EQ(log["extra"], "yes");
    EXPECT_EQ(log["demo"], "false");
    EXPECT_EQ(log["--uuid"], "0f0f");
    EXPECT_EQ(log["--accessToken"], "tok-123");
    EXPECT_EQ(log["--version"], "1.0-fake");
    EXPECT_EQ(log["--gameDir"], game_dir.string());
    EXPECT_EQ(log["--assetsDir"], (mc / "assets").string());
    EXPECT_EQ(log["--assetIndex"], "fake");
    EXPECT_EQ(log["--versionType"], "release");

    // Drops the first install's requests from the count, so the zero below speaks for the second
    // install alone.
    files.reset_requests();
    statuses.clear();
    install_minecraft_version("1.0-fake", mc, callbacks, session);
    EXPECT_EQ(files.requests(), 0);
    EXPECT_EQ(statuses.back(), "Installation complete");
}

// The child has no libraries and no jar of its own. What it needs to run must come from the
// parent, which is not on disk yet either.
TEST_F(InstallTest, CompletesAnInheritingVersionWithItsParent) {
    zv::testing::write_file(
        mc / "versions/loader-fake/loader-fake.json",
        json{{"id", "loader-fake"},
             {"inheritsFrom", "1.0-fake"},
             {"type", "release"},
             {"mainClass", "fake.Main"},
             {"arguments", {{"game", json::array()}, {"jvm", {"-Dzv.loader=yes"}}}},
             {"libraries", json::array()}}
            .dump());
    // Without an installed runtime the command needs a Java from elsewhere, hence executablePath
    // in the options below.
    session.install_java_runtime = false;
    install_minecraft_version("loader-fake", mc, callbacks, session);
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/1.0-fake/1.0-fake.json"));
    // The child's jar has the same bytes as the parent's client, stored under the child's own
    // name.
    EXPECT_EQ(read_file(mc / "versions/loader-fake/loader-fake.jar"), testing::game_jars().client);
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/loader-fake/natives/libfake.so"));
    EXPECT_FALSE(fs::exists(mc / "runtime"));

    fs::path game_dir = mc / "builds/loader";
    fs::create_directories(game_dir);
    json options = {{"username", "Steve"},
                    {"gameDirectory", game_dir.string()},
                    {"nativesDirectory", (mc / "versions/loader-fake/natives").string()},
                    {"executablePath", testing::real_java().string()}};
    ProcessResult result = run_game(get_minecraft_command("loader-fake", mc, options), game_dir);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto log = testing::read_game_log(game_dir / "logs/fake-game.log");
    // Comes from the child's JVM argument, while the version reported below is the child's id and
    // not the parent's.
    EXPECT_EQ(log["loader"], "yes");
    EXPECT_EQ(log["greeting"], "hello Steve");
    EXPECT_EQ(log["native_present"], "true");
    EXPECT_EQ(log["--version"], "loader-fake");
}

TEST_F(InstallTest, VersionListAndUnknownVersions) {
    auto list = get_version_list(session);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "1.0-fake");
    EXPECT_EQ(list[1].type, "snapshot");
    EXPECT_THROW(install_minecraft_version("9.9", mc, callbacks, session), VersionNotFound);
    EXPECT_THROW(get_version_runtime_information("9.9", mc, session), VersionNotFound);
    // Still valid JSON, but "versions" is a number instead of a list. It is replaced last because
    // the calls above need the good manifest.
    files.put("/mc/game/version_manifest_v2.json", "{\"versions\": 3}");
    EXPECT_THROW(get_version_list(session), FormatError);
}

TEST_F(InstallTest, CorruptedFileIsRefusedAndLeavesNothingBehind) {
    // Replaces just the body. The version data was built in SetUp from the genuine jar, so the
    // download no longer agrees with it.
    files.put("/libraries/com/example/greeter/1.0/greeter-1.0.jar", "tampered bytes");
    session.install_java_runtime = false;
    EXPECT_THROW(install_minecraft_version("1.0-fake", mc, callbacks, session),
                 net::VerificationError);
    fs::path folder = mc / "libraries/com/example/greeter/1.0";
    EXPECT_FALSE(fs::exists(folder / "greeter-1.0.jar"));
    // The folder itself may remain, but it must be empty, so a partly downloaded temporary file
    // would fail the test.
    if (fs::exists(folder)) {
        EXPECT_EQ(zv::testing::list_names(folder), std::vector<std::string>{});
    }

    // A tampered file already in place is replaced by the good one.
    files.put("/libraries/com/example/greeter/1.0/greeter-1.0.jar", testing::game_jars().greeter);
    zv::testing::write_file(mc / "versions/1.0-fake/1.0-fake.jar", "broken jar");
    // Runs in the directory where the first install failed, so it also shows that a failed attempt
    // can be completed later.
    install_minecraft_version("1.0-fake", mc, callbacks, session);
    EXPECT_EQ(read_file(mc / "versions/1.0-fake/1.0-fake.jar"), testing::game_jars().client);
}

TEST_F(InstallTest, LibrariesAndSingleFiles) {
    install_libraries("1.0-fake", version["libraries"], mc, callbacks, session);
    EXPECT_TRUE(fs::is_regular_file(mc / "libraries/com/example/greeter/1.0/greeter-1.0.jar"));
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/1.0-fake/natives/libfake.so"));
    EXPECT_EQ(last_max, 2);

    fs::path target = mc / "downloads/readme.txt";
    zv::testing::write_file(target, "old text");
    // No hash is passed here, and the existing file with other content is still replaced.
    download_file(files.url("/runtime/objects/readme"), target, callbacks, session);
    EXPECT_EQ(zv::testing::read_text(target), "runtime for tests\n");
    // The last argument is an expected SHA-1 that the body does not have. The check after this one
    // requires the old target to survive, so it may not be overwritten before the download is
    // verified.
    EXPECT_THROW(download_file(files.url("/runtime/objects/readme"), target, callbacks, session,
                               std::string(40, 'a')),
                 net::VerificationError);
    EXPECT_EQ(zv::testing::read_text(target), "runtime for tests\n");
}

TEST_F(InstallTest, RuntimeInstallKeepsTheSystemErrorNumber) {
    zv::testing::write_file(mc / "runtime", "a plain file in the way");
    try {
        install_runtime("java-runtime-test", mc, callbacks, session);
        FAIL() << "install_runtime succeeded";
    } catch (const OsError& error) {
        // Which number appears depends on the call that meets the file: creating a directory below
        // it gives ENOTDIR, creating one at its path gives EEXIST.
        EXPECT_TRUE(error.code() == ENOTDIR || error.code() == EEXIST) << error.code();
    }
    // Uses another root, because the plain file under mc would fail the install before the missing
    // runtime could be noticed.
    EXPECT_THROW(install_runtime("java-runtime-absent", home.root() / "other", callbacks, session),
                 RuntimeNotFound);
    // Asking about something not installed gives an empty answer, not an exception.
    EXPECT_EQ(get_executable_path("java-runtime-test", home.root() / "other"), std::nullopt);
    EXPECT_TRUE(get_installed_runtimes(home.root() / "other").empty());
}

}  // namespace
}  // namespace zv::gamelib
