/*
 * Checks the launch command built from version files, and the parsing around it. The fixture
 * writes version files into a temporary game folder; the command tests then build the command for
 * a fixed Linux context and compare it argument by argument, taking the class path apart
 * separately. Further tests cover inheritance between versions, the errors for missing or cyclic
 * parents, library names turned into paths, the published version list and the listing of
 * installed versions.
 */
#include "gamelib/command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"
#include "tests/support/golden.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A fixed context keeps the chosen libraries and arguments the same on whatever machine runs the
// tests.
RuleContext linux64() { return {"linux", "x86_64", "6.1.0-13-amd64", {}}; }

class CommandTest : public ::testing::Test {
protected:
    // The id names both the folder and the file, as in versions/a/a.json, the place load_version
    // reads from. The text is written unchecked, so tests can install broken versions.
    void install_version(const std::string& id, const std::string& text) {
        testing::write_file(dir / "versions" / id / (id + ".json"), text);
    }
    void install_fixture(const std::string& id, const std::string& file) {
        install_version(id, testing::read_text(zv::testing::fixture_path("gamelib/" + file)));
    }
    // Splits at ':', the separator of a Linux class path. Empty parts are kept, so a stray
    // separator shows up in the count: "a::b" gives three parts.
    std::vector<std::string> split_classpath(const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(':', start)) != std::string::npos; start = end + 1)
            parts.push_back(text.substr(start, end - start));
        parts.push_back(text.substr(start));
        return parts;
    }
    // Returns a new object on each call, so a test can erase or override keys without touching
    // another test. The game directory lies outside the versions folder, which keeps the two kinds
    // of path apart in the expected arguments.
    json options() const {
        return {{"username", "Alex"},
                {"uuid", "0123abcd"},
                {"token", "secret-token"},
                {"gameDirectory", (dir / "builds" / "one").string()},
                {"launcherName", "ZaruvAvivediz"},
                {"launcherVersion", "4.3.0"},
                {"executablePath", "/opt/java/bin/java"},
                {"jvmArguments", {"-Xmx2G"}},
                {"gpuMode", "dgpu"},
                {"homePinned", true}};
    }

    // Must stay declared before dir: members are initialised in order of declaration, and dir is
    // built from home.root().
    testing::TempHome home;
    fs::path dir = home.root() / "mc";
};

TEST_F(CommandTest, ModernVersionOnLinux) {
    install_fixture("1.21.1", "version_1.21.1.json");
    auto command = get_minecraft_command("1.21.1", dir, options(), linux64());
    const std::string natives = (dir / "versions/1.21.1/natives").string();
    const std::string gd = (dir / "builds/one").string();
    // Stops the test before the slices and indexes below could reach past the end of a short
    // command.
    ASSERT_GE(command.size(), 11u);
    // No natives directory is given in the options, so all four properties fall back to the
    // natives folder of the version itself.
    std::vector<std::string> expected_head{"/opt/java/bin/java",
                                           "-Djava.library.path=" + natives,
                                           "-Djna.tmpdir=" + natives,
                                           "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
                                           "-Dio.netty.native.workdir=" + natives,
                                           "-Dminecraft.launcher.brand=ZaruvAvivediz",
                                           "-Dminecraft.launcher.version=4.3.0",
                                           "-cp"};
    // The head is arguments 0 to 7 and the tail starts at 9. Argument 8 is the class path, checked
    // by itself further down.
    EXPECT_EQ(std::vector<std::string>(command.begin(), command.begin() + 8), expected_head);
    // The user's JVM arguments come after the logging argument and before the main class. The
    // options give no client id or xuid, and those values stay as empty arguments; dropping them
    // would make the next flag be read as the value.
    std::vector<std::string> expected_tail{
        "-Dlog4j.configurationFile=" + (dir / "assets/log_configs/client-1.12.xml").string(),
        "-Xmx2G",
        "net.minecraft.client.main.Main",
        "--username",
        "Alex",
        "--version",
        "1.21.1",
        "--gameDir",
        gd,
        "--assetsDir",
        (dir / "assets").string(),
        "--assetIndex",
        "17",
        "--uuid",
        "0123abcd",
        "--accessToken",
        "secret-token",
        "--clientId",
        "",
        "--xuid",
        "",
        "--userType",
        "msa",
        "--versionType",
        "release"};
    EXPECT_EQ(std::vector<std::string>(command.begin() + 9, command.end()), expected_tail);

    auto classpath = split_classpath(command[8]);
    // 56 libraries and the version's own jar, which comes last at index 56.
    ASSERT_EQ(classpath.size(), 57u);
    EXPECT_EQ(classpath.front(),
              (dir / "libraries/com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar").string());
    EXPECT_EQ(classpath[55],
              (dir / "libraries/org/slf4j/slf4j-api/2.0.9/slf4j-api-2.0.9.jar").string());
    EXPECT_EQ(classpath.back(), (dir / "versions/1.21.1/1.21.1.jar").string());
    // Libraries for other systems must be filtered out by their rules, while the Linux natives of
    // this version stay on the class path as ordinary jars.
    int linux_natives = 0;
    for (const auto& entry : classpath) {
        EXPECT_EQ(entry.find("natives-windows"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("natives-macos"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("java-objc-bridge"), std::string::npos) << entry;
        if (entry.find("natives-linux") != std::string::npos) ++linux_natives;
    }
    EXPECT_EQ(linux_natives, 8);
    // The command itself carries the token after --accessToken, so its absence here shows that the
    // log text masks it.
    EXPECT_EQ(command_for_log(command, "secret-token").find("secret-token"), std::string::npos);
}

TEST_F(CommandTest, LegacyVersionOnLinuxWithServer) {
    install_fixture("1.12.2", "version_1.12.2_legacy.json");
    json opts = options();
    // Without a path in the options, the Java executable has to be found from the version's
    // runtime, and "java" is the last resort.
    opts.erase("executablePath");
    opts.erase("jvmArguments");
    opts["server"] = "play.example.org";
    opts["port"] = "25570";
    auto command = get_minecraft_command("1.12.2", dir, opts, linux64());
    const std::string natives = (dir / "versions/1.12.2/natives").string();
    ASSERT_GE(command.size(), 7u);
    EXPECT_EQ(command[0], "java");  // the runtime jre-legacy is not installed
    // This version gets one natives property where 1.21.1 gets four, so the class path moves up to
    // argument 5 and the tail begins at 6.
    EXPECT_EQ(command[1], "-Djava.library.path=" + natives);
    EXPECT_EQ(command[2], "-Dminecraft.launcher.brand=ZaruvAvivediz");
    EXPECT_EQ(command[3], "-Dminecraft.launcher.version=4.3.0");
    EXPECT_EQ(command[4], "-cp");
    // With no JVM arguments from the user, the main class follows the logging argument directly.
    // The server and port come after all the game's own arguments.
    std::vector<std::string> expected_tail{
        "-Dlog4j.configurationFile=" + (dir / "assets/log_configs/client-1.12.xml").string(),
        "net.minecraft.client.main.Main",
        "--username",
        "Alex",
        "--version",
        "1.12.2",
        "--gameDir",
        (dir / "builds/one").string(),
        "--assetsDir",
        (dir / "assets").string(),
        "--assetIndex",
        "1.12",
        "--uuid",
        "0123abcd",
        "--accessToken",
        "secret-token",
        "--userType",
        "msa",
        "--versionType",
        "release",
        "--server",
        "play.example.org",
        "--port",
        "25570"};
    EXPECT_EQ(std::vector<std::string>(command.begin() + 6, command.end()), expected_tail);
    auto classpath = split_classpath(command[5]);
    // 32 libraries and the version's jar.
    ASSERT_EQ(classpath.size(), 33u);
    EXPECT_EQ(classpath.front(),
              (dir / "libraries/com/mojang/patchy/1.3.9/patchy-1.3.9.jar").string());
    EXPECT_EQ(classpath.back(), (dir / "versions/1.12.2/1.12.2.jar").string());
    for (const auto& entry : classpath)
        EXPECT_EQ(entry.find("-natives-"), std::string::npos) << entry;

    // The natives kept off the class path must still be known: resolve_libraries reports them as
    // native archives, in the order compared here.
    auto libraries =
        resolve_libraries(load_version(dir, "1.12.2"), linux64(), "https://libraries.example");
    std::vector<std::string> natives_archives;
    for (const auto& library : libraries)
        if (library.native_archive) natives_archives.push_back(library.native_archive->path);
    EXPECT_EQ(natives_archives,
              (std::vector<std::string>{
                  "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                  "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                  "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                  "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar"}));
}

TEST_F(CommandTest, InheritedVersionMergesLibrariesArgumentsAndFields) {
    install_fixture("1.21.1", "version_1.21.1.json");
    // The child brings one library that adds an entry and a newer gson that has to displace the
    // parent's. It has no asset index or Java version of its own, so those can only come from the
    // parent.
    install_version("fabric-loader-0.16.0-1.21.1", R"({
        "id": "fabric-loader-0.16.0-1.21.1", "inheritsFrom": "1.21.1", "type": "release",
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
        "libraries": [
            {"name": "org.ow2.asm:asm:9.7", "url": "https://maven.example/"},
            {"name": "com.google.code.gson:gson:2.11.0", "url": "https://maven.example/"}
        ]})");
    json opts = options();
    opts["nativesDirectory"] = (dir / "versions/fabric-loader-0.16.0-1.21.1/natives").string();
    // An empty list keeps user arguments from sitting between the child's JVM argument and the
    // main class, which the checks by position below rely on.
    opts["jvmArguments"] = json::array();
    auto command = get_minecraft_command("fabric-loader-0.16.0-1.21.1", dir, opts, linux64());
    auto main_at = std::find(command.begin(), command.end(),
                             "net.fabricmc.loader.impl.launch.knot.KnotClient");
    // The iterator is stepped back from and read below, which needs a found position.
    ASSERT_NE(main_at, command.end());
    EXPECT_EQ(*(main_at - 1),
              "-Dlog4j.configurationFile=" + (dir / "assets/log_configs/client-1.12.xml").string());
    // The spaces inside the argument survive: it is passed on as one list item and neither trimmed
    // nor split.
    EXPECT_EQ(*(main_at - 2), "-DFabricMcEmu= net.minecraft.client.main.Main ");
    EXPECT_EQ(command[1], "-Djava.library.path=" + opts["nativesDirectory"].get<std::string>());
    EXPECT_NE(std::find(main_at, command.end(), "fabric-loader-0.16.0-1.21.1"), command.end());
    auto cp_at = std::find(command.begin(), command.end(), "-cp");
    auto classpath = split_classpath(*(cp_at + 1));
    // The child's libraries come before those of the parent, so its classes are found first.
    EXPECT_EQ(classpath[0], (dir / "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar").string());
    EXPECT_EQ(classpath[1],
              (dir / "libraries/com/google/code/gson/gson/2.11.0/gson-2.11.0.jar").string());
    EXPECT_EQ(
        classpath.back(),
        (dir / "versions/fabric-loader-0.16.0-1.21.1/fabric-loader-0.16.0-1.21.1.jar").string());
    for (const auto& entry : classpath) EXPECT_EQ(entry.find("gson-2.10.1"), std::string::npos);
    // The parent alone gives 57 entries; two are added and gson 2.10.1 is displaced, so 57 + 2 - 1
    // = 58.
    EXPECT_EQ(classpath.size(), 58u);

    auto merged = load_version(dir, "fabric-loader-0.16.0-1.21.1");
    EXPECT_EQ(merged["assetIndex"]["id"], "17");
    EXPECT_EQ(merged["javaVersion"]["component"], "java-runtime-delta");
    // Fields the child lacks are inherited, but the id stays its own.
    EXPECT_EQ(merged["id"], "fabric-loader-0.16.0-1.21.1");
}

TEST_F(CommandTest, MissingOrCyclicVersionsRaise) {
    EXPECT_THROW(get_minecraft_command("1.0", dir, json::object(), linux64()), VersionNotFound);
    // Following the parents of "a" leads to "b" and back to "a". The chain must be recognised as a
    // loop and refused, not followed without end.
    install_version("a", R"({"id":"a","inheritsFrom":"b","mainClass":"M"})");
    install_version("b", R"({"id":"b","inheritsFrom":"a","mainClass":"M"})");
    EXPECT_THROW(load_version(dir, "a"), FormatError);
    install_version("c", R"({"id":"c","inheritsFrom":"missing"})");
    // A missing parent raises the same error as a missing version, although the child's own file
    // is there.
    EXPECT_THROW(load_version(dir, "c"), VersionNotFound);
    // Valid JSON of the wrong shape: a version file has to be an object.
    install_version("d", "[1, 2]");
    EXPECT_THROW(load_version(dir, "d"), FormatError);
}

// Dots in the group become folders, while the artifact and version are used as they stand, both as
// folders and in the file name. A classifier may be the fourth part of the name or a separate
// argument, and "@zip" replaces the jar extension. A name without a version is refused.
TEST(MavenPath, NamesWithClassifierAndExtension) {
    EXPECT_EQ(maven_path("net.fabricmc:fabric-loader:0.16.0"),
              "net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar");
    EXPECT_EQ(maven_path("org.lwjgl:lwjgl:3.3.3:natives-linux"),
              "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
    EXPECT_EQ(maven_path("de.oceanlabs.mcp:mcp_config:1.20.1@zip"),
              "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip");
    EXPECT_EQ(maven_path("tv.twitch:twitch-platform:5.16", "natives-linux"),
              "tv/twitch/twitch-platform/5.16/twitch-platform-5.16-natives-linux.jar");
    EXPECT_THROW(maven_path("broken:name"), FormatError);
}

}  // namespace
}  // namespace zv::gamelib

namespace zv::gamelib {
namespace {

TEST(VersionList, RealManifestParses) {
    auto list = parse_version_list(
        testing::read_text(zv::testing::fixture_path("gamelib/version_manifest_v2.trimmed.json")));
    // The entries are checked by position, so the list must keep the manifest's order, from the
    // newest snapshot to the oldest version.
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0].id, "26.3-snapshot-9");
    EXPECT_EQ(list[0].type, "snapshot");
    EXPECT_EQ(list[2].id, "26.2");
    EXPECT_EQ(list[2].type, "release");
    EXPECT_EQ(list[2].sha1, "c75d82e7fa6eca5a043dab0c6cf77cb8317644f4");
    EXPECT_EQ(list.back().id, "rd-132211");
    EXPECT_EQ(list.back().type, "old_alpha");
    EXPECT_THROW(parse_version_list("not json"), FormatError);
    // One entry without an id makes the whole list fail; it isn't skipped.
    EXPECT_THROW(parse_version_list(R"({"versions":[{"type":"release"}]})"), FormatError);
}

TEST(InstalledVersions, ListsFoldersWithTheirVersionFile) {
    testing::TempHome home;
    auto dir = home.root() / "mc";
    // "b" is written before "a" and expected after it, as the result is ordered by id. An empty
    // object is enough for a version file to be listed.
    testing::write_file(dir / "versions/b/b.json", "{}");
    testing::write_file(dir / "versions/a/a.json", "{}");
    // A folder counts only if it holds a JSON file of its own name, so this one is left out.
    testing::write_file(dir / "versions/empty/other.json", "{}");
    auto versions = get_installed_versions(dir);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].id, "a");
    EXPECT_EQ(versions[1].id, "b");
    // A game folder that doesn't exist gives an empty list and no error.
    EXPECT_TRUE(get_installed_versions(home.root() / "none").empty());
}

}  // namespace
}  // namespace zv::gamelib
