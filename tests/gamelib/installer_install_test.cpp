// Forge and NeoForge installs through an installer archive built here, served by a fake maven,
// with processors that are small Java programs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/loader_installer.h"
#include "gamelib/mod_loader.h"
#include "gamelib/session.h"
#include "gamelib/zip_archive.h"
#include "net/http_error.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::serve;

// A processor in the manner of the real ones: it reads the game jar and a patch the installer
// carries, and writes the patched file. A helper on its classpath proves the classpath.
const char* PATCH_JAVA = R"(package fake.proc;
import java.nio.file.*;
import java.util.*;
public class Patch {
    public static void main(String[] args) throws Exception {
        Map<String, String> a = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) a.put(args[i], args[i + 1]);
        Files.write(Paths.get(a.get("--log")), ("ran\n").getBytes("UTF-8"),
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        if (a.containsKey("--fail")) {
            System.err.println("processor broke: " + a.get("--fail"));
            System.exit(3);
        }
        if (!Files.isRegularFile(Paths.get(a.get("--input")))) throw new IllegalStateException("no game jar");
        String patch = new String(Files.readAllBytes(Paths.get(a.get("--apply"))), "UTF-8");
        Path out = Paths.get(a.get("--output"));
        Files.createDirectories(out.getParent());
        Files.write(out, ("patched:" + a.get("--mcp") + ":" + patch + ":" + Helper.tag()).getBytes("UTF-8"));
    }
}
)";

// Packed into its own jar, apart from Patch. Without that jar on the classpath Helper.tag() cannot
// be resolved, and Patch fails before it writes its output.
const char* HELPER_JAVA = R"(package fake.proc;
public class Helper {
    public static String tag() { return "helper-ok"; }
}
)";

// The loader's entry point, shipped inside the installer.
const char* BOOT_JAVA = R"(package fake.forge;
public class Boot {
    public static void main(String[] args) throws Exception {
        System.setProperty("zv.loader", "boot:" + System.getProperty("zv.forge", "legacy"));
        Class.forName("fake.Main").getMethod("main", String[].class).invoke(null, (Object) args);
    }
}
)";

// Holds the jars' bytes, not paths, so they can be served, zipped and compared directly.
struct Jars {
    std::string patcher;
    std::string helper;
    std::string boot;
};

// The function-local static compiles the Java sources once, on first use, and later calls share
// the result. Both processor jars are compiled from the same two sources because Patch calls
// Helper, but each names just one class to pack.
const Jars& jars() {
    static const Jars built = [] {
        std::vector<std::pair<std::string, std::string>> sources{
            {"fake/proc/Patch.java", PATCH_JAVA}, {"fake/proc/Helper.java", HELPER_JAVA}};
        return Jars{
            testing::compile_jar(sources, {"fake/proc/Patch.class"}, "fake.proc.Patch"),
            testing::compile_jar(sources, {"fake/proc/Helper.class"}),
            testing::compile_jar({{"fake/forge/Boot.java", BOOT_JAVA}}, {"fake/forge/Boot.class"})};
    }();
    return built;
}

const std::string PATCH = "binary patch";
const std::string MCP = "20260101.1";
// Must equal what Patch writes, here "patched:20260101.1:binary patch:helper-ok". It is built from
// the constants above, so they have to stay declared first.
const std::string PATCHED_CONTENT = "patched:" + MCP + ":" + PATCH + ":helper-ok";
// The path under libraries for the coordinate net.example:patched:1.0:client, whose fourth part
// becomes the suffix of the file name.
const std::string PATCHED_PATH = "net/example/patched/1.0/patched-1.0-client.jar";

// One loader family as a test parameter. The char pointers refer to string literals, so copies
// that gtest makes remain valid.
struct MavenFamily {
    const char* id;
    const char* game;
    const char* loader;
    // The id the installed version must end up with, whatever id the installer's own profile
    // carries.
    const char* version_id;
    const char* metadata;   // maven-metadata.xml path
    const char* installer;  // installer path
    // Listed out of order on purpose, so taking the first or last entry does not give the expected
    // build.
    std::vector<const char*> versions;
    const char* sidecar;  // the digest the maven publishes
};

// Choosing the newest build needs a numeric comparison: as text "47.4.9" sorts after "47.4.23".
// The 1.19.2 entry belongs to another game version and must be passed over.
const MavenFamily FORGE{"forge",
                        "1.20.1",
                        "47.4.23",
                        "1.20.1-forge-47.4.23",
                        "/forge-maven/net/minecraftforge/forge/maven-metadata.xml",
                        "/forge-maven/net/minecraftforge/forge/1.20.1-47.4.23/"
                        "forge-1.20.1-47.4.23-installer.jar",
                        {"1.20.1-47.4.9", "1.20.1-47.4.23", "1.19.2-43.3.0"},
                        "sha1"};
// These versions leave out the game's leading "1.", so game 1.21.1 matches 21.1.x. 21.1.8-beta is
// higher than 21.1.7 but not stable, so an install without a named loader has to settle on 21.1.7.
const MavenFamily NEOFORGE{"neoforge",
                           "1.21.1",
                           "21.1.7",
                           "neoforge-21.1.7",
                           "/neoforge-maven/net/neoforged/neoforge/maven-metadata.xml",
                           "/neoforge-maven/net/neoforged/neoforge/21.1.7/"
                           "neoforge-21.1.7-installer.jar",
                           {"21.1.6", "21.1.8-beta", "21.1.7", "20.4.1"},
                           "sha512"};

// gtest finds this by argument-dependent lookup and prints the id in messages; without it the
// parameter would appear as raw bytes.
void PrintTo(const MavenFamily& family, std::ostream* out) { *out << family.id; }

// Writes just the version list, in the order given, without an element naming the latest release.
// The code under test has to work that out from the list.
std::string metadata_xml(const std::vector<const char*>& versions) {
    std::string xml = "<metadata><groupId>x</groupId><versioning><versions>";
    for (const char* version : versions) xml += std::string("<version>") + version + "</version>";
    return xml + "</versions></versioning></metadata>";
}

// Members are public: the failure cases below change the served installer through them.
class InstallerTest : public ::testing::TestWithParam<MavenFamily> {
public:
    // The maven addresses are set before the session is made from the endpoints. The two library
    // records are kept as members because modern_profile() lists them.
    void SetUp() override {
        game = testing::serve_fake_version(files);
        net::Endpoints endpoints = files.endpoints();
        endpoints.forge_maven = files.url("/forge-maven");
        // Ends in a slash while the forge address does not, so joining paths has to cope with both
        // spellings.
        endpoints.neoforge_maven = files.url("/neoforge-maven/");
        session = make_game_session(endpoints);
        session.install_java_runtime = false;
        callbacks.set_status = [this](const std::string& text) { statuses.push_back(text); };
        patcher = library("fake:patcher:1.0", "fake/patcher/1.0/patcher-1.0.jar", jars().patcher);
        helper = library("fake:helper:1.0", "fake/helper/1.0/helper-1.0.jar", jars().helper);
        files.put(family().metadata, metadata_xml(family().versions));
    }

    const MavenFamily& family() const { return GetParam(); }
    std::string game_version() const { return family().game; }

    // The fake game under the family's game version, as a version file already on disk.
    void place_game(const fs::path& mc) {
        // Changes the id and keeps the rest, including the download records of the served game.
        // For FORGE the result is versions/1.20.1/1.20.1.json.
        json copy = game;
        copy["id"] = game_version();
        zv::testing::write_file(mc / "versions" / game_version() / (game_version() + ".json"),
                                copy.dump());
    }

    // Serves the body and returns a library entry in the version file's format. The path is added
    // to the record because it decides where the jar lands under libraries.
    json library(const std::string& name, const std::string& path, const std::string& body) {
        testing::Served served = serve(files, "/maven/" + path, body);
        json artifact = served.record();
        artifact["path"] = path;
        return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
    }

    json version_file() const {
        // The empty url means there is nothing to download: the jar has to come out of the
        // installer's maven folder. Hash and size describe the boot jar that installer() packs
        // there.
        json loader_artifact = {{"path", "net/example/loader/1.0/loader-1.0.jar"},
                                {"url", ""},
                                {"sha1", digest_hex(DigestAlgorithm::sha1, jars().boot)},
                                {"size", jars().boot.size()}};
        // The version inherits from the game and replaces its main class with Boot. Boot reads
        // zv.forge, set here as a JVM argument, so the game's log can show that the argument
        // arrived.
        return {{"id", family().version_id},
                {"inheritsFrom", game_version()},
                {"type", "release"},
                {"mainClass", "fake.forge.Boot"},
                {"arguments",
                 {{"game", json::array()},
                  {"jvm", {std::string("-Dzv.forge=") + family().version_id}}}},
                {"libraries",
                 {{{"name", "net.example:loader:1.0"},
                   {"downloads", {{"artifact", loader_artifact}}}}}}};
    }

    json modern_profile() const {
        // Name and value alternate, which is how Patch reads them. MINECRAFT_JAR and ROOT are not
        // in the data section below, so the installer has to supply them itself.
        json args = {"--input",  "{MINECRAFT_JAR}",
                     "--output", "{PATCHED}",
                     "--mcp",    "{MCP_VERSION}",
                     "--apply",  "{BINPATCH}",
                     "--log",    "{ROOT}/processor-runs.txt"};
        // Data values come in three forms: quoted text is taken literally, a leading slash names a
        // file inside the installer, and square brackets hold a coordinate that becomes a path
        // under libraries. Each has a client and a server value, and the expected results hold
        // just for the client ones. The patcher must remain the second processor, as the failure
        // cases edit processors[1].
        return {{"spec", 1},
                {"version", family().version_id},
                {"minecraft", game_version()},
                {"json", "/version.json"},
                {"data",
                 {{"MCP_VERSION", {{"client", "'" + MCP + "'"}, {"server", "'server'"}}},
                  {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
                  {"PATCHED",
                   {{"client", "[net.example:patched:1.0:client]"},
                    {"server", "[net.example:patched:1.0:server]"}}},
                  {"PATCHED_SHA",
                   {{"client", "'" + digest_hex(DigestAlgorithm::sha1, PATCHED_CONTENT) + "'"},
                    {"server", "'" + std::string(40, '0') + "'"}}}}},
                {"processors",
                 {// Server-only: its jar is not even installed, so running it would fail.
                  {{"sides", {"server"}}, {"jar", "fake:missing:1.0"}, {"args", {"--x"}}},
                  {{"jar", "fake:patcher:1.0"},
                   {"classpath", {"fake:helper:1.0"}},
                   {"args", args},
                   {"outputs", {{"{PATCHED}", "{PATCHED_SHA}"}}}}}},
                {"libraries", {patcher, helper}}};
    }

    // Serves the installer with the published digest of the family's maven.
    void serve_installer(const std::string& bytes) {
        files.put(family().installer, bytes);
        // The dereference relies on the family naming an algorithm that the parser knows.
        DigestAlgorithm algorithm = *parse_digest_algorithm(family().sidecar);
        // The digest is followed by two spaces and a file name, as checksum tools print it, so the
        // reader has to take the first word and not the whole body.
        files.put(std::string(family().installer) + "." + family().sidecar,
                  digest_hex(algorithm, bytes) + "  installer.jar\n");
        if (algorithm != DigestAlgorithm::sha1)  // the stronger digest is the one that counts
            files.put(std::string(family().installer) + ".sha1", std::string(40, 'f'));
    }

    // The entry names must agree with the other builders: data/client.lzma is what BINPATCH points
    // to, and the path below maven/ repeats the artifact path in version_file(). No server data is
    // packed.
    std::string installer(const json& profile, const json& version) const {
        return testing::zip_bytes({{"install_profile.json", profile.dump(2)},
                                   {"version.json", version.dump(2)},
                                   {"data/client.lzma", PATCH},
                                   {"maven/net/example/loader/1.0/loader-1.0.jar", jars().boot}});
    }

    // The older layout keeps the version data inside the profile, under versionInfo, instead of in
    // a separate file. Its id has the form 1.20.1-Forge47.4.23, which differs from the family's
    // version_id. The library entry has a url but no hash.
    json legacy_profile() const {
        const std::string maven_version = game_version() + "-" + family().loader;
        return {
            {"install",
             {{"profileName", "Forge"},
              {"target", game_version() + "-Forge" + family().loader},
              {"path", "net.minecraftforge:forge:" + maven_version},
              {"filePath", "forge-" + maven_version + "-universal.jar"},
              {"minecraft", game_version()}}},
            {"versionInfo",
             {{"id", game_version() + "-Forge" + family().loader},
              {"inheritsFrom", game_version()},
              {"jar", game_version()},
              {"type", "release"},
              {"mainClass", "fake.forge.Boot"},
              {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
              {"libraries",
               {{{"name", "net.minecraftforge:forge:" + maven_version},
                 {"url", files.url("/forge-maven/")}}}}}}};
    }

    // The jar's entry name has to equal filePath in the profile. Once installed, the file loses
    // the "-universal" suffix.
    std::string legacy_installer(const json& profile) const {
        const std::string maven_version = game_version() + "-" + family().loader;
        return testing::zip_bytes({{"install_profile.json", profile.dump()},
                                   {"forge-" + maven_version + "-universal.jar", jars().boot}});
    }

    // An empty loader asks for the newest stable build. The real Java is passed in because the
    // session does not install a runtime, yet the processors need one.
    std::string install(const fs::path& mc, const std::string& loader) {
        return get_mod_loader(family().id)
            ->install(game_version(), mc, loader, callbacks, testing::real_java(), session);
    }

    // Declared first and therefore destroyed last, after the members that follow it.
    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    json game;
    json patcher;
    json helper;
    GameSession session;
    CallbackSet callbacks;
    std::vector<std::string> statuses;
};

// Patch appends one line per start, before it can fail, so the line count is the number of runs. A
// missing file counts as zero, meaning no processor was started.
std::size_t count_lines(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return 0;
    std::string text = zv::testing::read_text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Follows a profile from choosing the build to a started game, then installs a second time into
// the same directory.
TEST_P(InstallerTest, RunsTheClientProcessorsAndTheLoaderStartsTheGame) {
    fs::path mc = home.root() / "mc";
    place_game(mc);
    serve_installer(installer(modern_profile(), version_file()));

    std::string id = install(mc, "");  // the newest stable build
    EXPECT_EQ(id, family().version_id);
    EXPECT_EQ(statuses.back(), "Installation complete");
    // The message shows the loader's display name, not its id. The std::string forces a comparison
    // of the text; two char pointers would compare addresses.
    std::string running = std::string("Running ") +
                          (family().id == std::string("forge") ? "Forge" : "NeoForge") +
                          " processor fake:patcher:1.0";
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), running), statuses.end());

    json stored = json::parse(read_file(mc / "versions" / id / (id + ".json")));
    EXPECT_EQ(stored["id"], id);
    EXPECT_EQ(stored["inheritsFrom"], game_version());
    // One comparison covers several steps: the literal version, the patch unpacked from the
    // installer and the helper's tag all appear in this text.
    EXPECT_EQ(read_file(mc / "libraries" / PATCHED_PATH), PATCHED_CONTENT);
    // Proves the copy out of the archive, since the version file gives this jar no url.
    EXPECT_EQ(read_file(mc / "libraries/net/example/loader/1.0/loader-1.0.jar"), jars().boot);
    EXPECT_EQ(count_lines(mc / "processor-runs.txt"), 1u);  // the server processor never ran

    auto log = testing::play_installed(mc, id, "Alex");
    // For FORGE this reads "boot:1.20.1-forge-47.4.23"; "boot:legacy" would mean the JVM argument
    // got lost.
    EXPECT_EQ(log["loader"], std::string("boot:") + id);
    EXPECT_EQ(log["greeting"], "hello Alex");

    // Installing again finds the processor's output in place and does not run it.
    install(mc, family().loader);
    // Still one line. The output already matches the hash in PATCHED_SHA, so a second run would be
    // wasted work.
    EXPECT_EQ(count_lines(mc / "processor-runs.txt"), 1u);
}

// The ids become part of the test names, which have to be unique and may not contain characters
// such as dots or dashes.
INSTANTIATE_TEST_SUITE_P(Families, InstallerTest, ::testing::Values(FORGE, NEOFORGE),
                         [](const auto& info) { return std::string(info.param.id); });

// A type of its own, so that the tests below are instantiated for FORGE alone while sharing the
// fixture.
class ForgeInstallerTest : public InstallerTest {};

TEST_P(ForgeInstallerTest, FailuresWriteNoVersionAndRunNothingUnverified) {
    // serve prepares the broken installer, check inspects the exception, and processor_ran says
    // whether the patcher should have left its line in the log. It defaults to false, as most
    // cases must fail before anything is started.
    struct Case {
        const char* name;
        std::function<void(ForgeInstallerTest&)> serve;
        std::function<void(const std::exception&)> check;
        bool processor_ran = false;
    };
    // All cases share one set of served files, so each has to put both the installer and its
    // digest in place or it would inherit them from the case before.
    std::vector<Case> cases{
        {"failing processor",
         [](ForgeInstallerTest& t) {
             // Added as a pair because Patch reads its arguments two at a time. Patch logs its
             // run, prints the value and exits with 3 before it writes any output.
             json profile = t.modern_profile();
             profile["processors"][1]["args"].push_back("--fail");
             profile["processors"][1]["args"].push_back("on purpose");
             t.serve_installer(t.installer(profile, t.version_file()));
         },
         [](const std::exception& e) {
             // ASSERT_NE leaves just this lambda when the type is wrong, which is enough to keep
             // the null pointer from being used below.
             auto* failure = dynamic_cast<const ExternalProgramError*>(&e);
             ASSERT_NE(failure, nullptr) << e.what();
             EXPECT_EQ(failure->exit_status(), 3);
             EXPECT_NE(failure->output().find("processor broke: on purpose"), std::string::npos);
             EXPECT_EQ(failure->command()[3], "fake.proc.Patch");
         },
         true},
        {"output that does not match its hash",
         [](ForgeInstallerTest& t) {
             // The patcher runs normally and writes its file; the mismatch can show up only
             // afterwards. That is why this case expects one run and still no output file.
             json profile = t.modern_profile();
             profile["data"]["PATCHED_SHA"]["client"] = "'" + std::string(40, 'a') + "'";
             t.serve_installer(t.installer(profile, t.version_file()));
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const ExternalProgramError*>(&e), nullptr) << e.what();
             EXPECT_NE(std::string(e.what()).find("expected " + std::string(40, 'a')),
                       std::string::npos);
         },
         true},
        {"installer that does not match its digest",
         [](ForgeInstallerTest& t) {
             // Serves a good installer with its digest first and then swaps the body alone. In the
             // opposite order the digest would match the altered bytes.
             t.serve_installer(t.installer(t.modern_profile(), t.version_file()));
             t.files.put(t.family().installer, "tampered");
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const net::VerificationError*>(&e), nullptr) << e.what();
         }},
        {"installer without a published digest",
         [](ForgeInstallerTest& t) {
             // Bypasses serve_installer() so that no usable digest exists. The installer itself is
             // good, yet it must be refused, not accepted unchecked.
             t.files.put(t.family().installer, t.installer(t.modern_profile(), t.version_file()));
             t.files.put(std::string(t.family().installer) + ".sha1", "not a digest");
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const net::VerificationError*>(&e), nullptr) << e.what();
         }},
        {"installer that is no archive",
         [](ForgeInstallerTest& t) { t.serve_installer("just text"); },
         [](const std::exception& e) {
             // The digest matches the text here, so the download passes and the failure has to
             // come from reading the archive.
             EXPECT_NE(dynamic_cast<const FormatError*>(&e), nullptr) << e.what();
         }},
        {"legacy profile without its version file",
         [](ForgeInstallerTest& t) {
             // Has the install section and the jar it names, which leaves the absent versionInfo
             // as the thing to reject.
             json profile = {{"install", {{"path", "a:b:1"}, {"filePath", "b.jar"}}}};
             t.serve_installer(
                 testing::zip_bytes({{"install_profile.json", profile.dump()}, {"b.jar", "jar"}}));
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const FormatError*>(&e), nullptr) << e.what();
         }},
        {"processor output outside the game directory",
         [](ForgeInstallerTest& t) {
             // The output path climbs from the game directory into its parent. The expected run
             // count is zero, so the path has to be refused before the processor starts.
             json profile = t.modern_profile();
             profile["processors"][1]["outputs"] = {{"{ROOT}/../escape.jar", "{PATCHED_SHA}"}};
             t.serve_installer(t.installer(profile, t.version_file()));
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const UnsafePathError*>(&e), nullptr) << e.what();
         }},
        {"installer for another game version",
         [](ForgeInstallerTest& t) {
             // The archive is sound, but its profile names 1.12.2 while the install asks for the
             // family's game version, 1.20.1.
             json profile = t.modern_profile();
             profile["minecraft"] = "1.12.2";
             t.serve_installer(t.installer(profile, t.version_file()));
         },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const FormatError*>(&e), nullptr) << e.what();
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case (case0, case1 and so on), so files left by one failure cannot
        // affect the checks of the next.
        fs::path mc = home.root() / ("case" + std::to_string(n++));
        place_game(mc);
        c.serve(*this);
        try {
            install(mc, family().loader);
            // Records the failure without leaving the loop, so the file checks and the remaining
            // cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            c.check(e);
        }
        // A version file would make the broken install look complete, so it must be missing after
        // each kind of failure.
        EXPECT_FALSE(fs::exists(mc / "versions" / family().version_id /
                                (std::string(family().version_id) + ".json")));
        EXPECT_EQ(count_lines(mc / "processor-runs.txt"), c.processor_ran ? 1u : 0u);
        // Also holds where the patcher did write the file, so an output with the wrong hash has to
        // be removed again.
        EXPECT_FALSE(fs::exists(mc / "libraries" / PATCHED_PATH));
    }
}

TEST_P(ForgeInstallerTest, LegacyProfileInstallsTheLoaderJarFromTheArchive) {
    fs::path mc = home.root() / "mc";
    place_game(mc);
    // For FORGE this is "1.20.1-47.4.23", which serves both as the folder name and within the
    // jar's name.
    const std::string maven_version = game_version() + "-" + family().loader;
    serve_installer(legacy_installer(legacy_profile()));

    std::string id = install(mc, family().loader);
    // The profile's own id, 1.20.1-Forge47.4.23, is replaced by the family's 1.20.1-forge-47.4.23.
    // The stored file must carry the new id too, as checked below.
    EXPECT_EQ(id, family().version_id);
    EXPECT_EQ(read_file(mc / "libraries/net/minecraftforge/forge" / maven_version /
                        ("forge-" + maven_version + ".jar")),
              jars().boot);
    json stored = json::parse(read_file(mc / "versions" / id / (id + ".json")));
    EXPECT_EQ(stored["id"], id);
    auto log = testing::play_installed(mc, id, "Steve");
    // This profile sets no zv.forge argument, so Boot falls back to its default text.
    EXPECT_EQ(log["loader"], "boot:legacy");
    EXPECT_EQ(log["--version"], id);
}

// Legacy profiles name no digests; where the maven publishes a ".sha1" beside a library, the
// download is held to it.
TEST_P(ForgeInstallerTest, LegacyLibrariesAreCheckedAgainstThePublishedSha1) {
    const std::string path = "/forge-maven/net/example/legacylib/1.0/legacylib-1.0.jar";
    const std::string genuine = "the genuine library";
    json profile = legacy_profile();
    // Appended after the loader's own library, so it sits at index 1, which the last check relies
    // on.
    profile["versionInfo"]["libraries"].push_back(
        {{"name", "net.example:legacylib:1.0"}, {"url", files.url("/forge-maven/")}});
    serve_installer(legacy_installer(profile));
    // The digest belongs to the genuine bytes and stays in place for both installs; just the body
    // at path changes between them.
    files.put(path + ".sha1", digest_hex(DigestAlgorithm::sha1, genuine) + "\n");

    fs::path mc = home.root() / "tampered";
    place_game(mc);
    files.put(path, "a tampered library");
    EXPECT_ANY_THROW(install(mc, family().loader));
    EXPECT_FALSE(fs::exists(mc / "libraries/net/example/legacylib/1.0/legacylib-1.0.jar"));

    // A new directory, so the second install starts from nothing and does not build on the refused
    // one.
    mc = home.root() / "genuine";
    place_game(mc);
    files.put(path, genuine);
    install(mc, family().loader);
    EXPECT_EQ(read_file(mc / "libraries/net/example/legacylib/1.0/legacylib-1.0.jar"), genuine);
    json stored = json::parse(read_file(mc / "versions" / family().version_id /
                                        (std::string(family().version_id) + ".json")));
    // The published digest is written into the stored version file, although the profile had none,
    // so the entry now carries a hash of its own.
    EXPECT_EQ(stored["libraries"][1]["sha1"], digest_hex(DigestAlgorithm::sha1, genuine));
}

INSTANTIATE_TEST_SUITE_P(Forge, ForgeInstallerTest, ::testing::Values(FORGE),
                         [](const auto& info) { return std::string(info.param.id); });

// The processors of real install profiles, resolved as they would run.
TEST(ProcessorPlan, RealProfilesResolveToClientSteps) {
    zv::testing::TempHome home;
    fs::path mc = home.root() / "mc";
    fs::path scratch = home.root() / "scratch";
    fs::path installer = home.root() / "installer.jar";
    // Holds the client data alone, which is enough because the server-only steps are left out of
    // the plan.
    zv::testing::write_file(installer, testing::zip_bytes({{"data/client.lzma", PATCH}}));
    ZipArchive archive(installer, "installer");
    // Resolves a stored profile into steps without starting a process, so the libraries it names
    // need not exist. The archive is passed as a pointer and has to outlive the call.
    auto plan = [&](const char* file, const std::string& game) {
        json profile =
            json::parse(read_file(zv::testing::fixture_path("gamelib/" + std::string(file))));
        return plan_processors(profile, {game, mc, installer, scratch, &archive}, "Loader");
    };
    const fs::path libraries = mc / "libraries";

    auto forge = plan("forge_1.20.1-47.4.23_install_profile.json", "1.20.1");
    ASSERT_EQ(forge.size(), 6u);  // three server-only steps are left out
    EXPECT_EQ(forge[0].jar, "net.minecraftforge:installertools:1.4.1");
    EXPECT_EQ(forge[0].classpath.size(), 8u);
    // The processor's own jar comes first on its classpath.
    EXPECT_EQ(forge[0].classpath[0],
              libraries / "net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar");
    EXPECT_EQ(forge[0].args[3],  // "[...@zip]" names a library with its extension
              (libraries / "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
                           "mcp_config-1.20.1-20230612.114412.zip")
                  .string());
    EXPECT_EQ(forge[1].args[5], "client");  // {SIDE}
    const auto& split = forge[3];
    EXPECT_EQ(split.jar, "net.minecraftforge:jarsplitter:1.1.4");
    // The game jar is always versions, the game's id, and the id again with ".jar", here
    // versions/1.20.1/1.20.1.jar.
    EXPECT_EQ(split.args[1], (mc / "versions/1.20.1/1.20.1.jar").string());
    // The fourth part of a coordinate follows the version in the file name, so "slim" ends up just
    // before ".jar".
    const fs::path slim = libraries /
                          "net/minecraft/client/1.20.1-20230612.114412/"
                          "client-1.20.1-20230612.114412-slim.jar";
    EXPECT_EQ(split.args[3], slim.string());
    ASSERT_EQ(split.outputs.size(), 2u);
    // Looks the output up by its path, so the test does not depend on the order in which the two
    // outputs are returned.
    bool slim_checked = false;
    for (const auto& output : split.outputs)
        if (output.path == slim)
            slim_checked = output.sha1 == "de86b035d2da0f78940796bb95c39a932ed84834";
    EXPECT_TRUE(slim_checked);
    const auto& patch = forge[5];
    // A file from the installer is passed as a path under scratch/files that repeats its place in
    // the archive. Planning has already unpacked it, as the next check reads it.
    EXPECT_EQ(patch.args.back(), (scratch / "files/data/client.lzma").string());
    EXPECT_EQ(read_file(scratch / "files/data/client.lzma"), PATCH);

    auto neoforge = plan("neoforge_26.2.0.66_install_profile.json", "26.2");
    ASSERT_EQ(neoforge.size(), 1u);
    EXPECT_EQ(neoforge[0].classpath[0], libraries /
                                            "net/neoforged/installertools/installertools/4.0.17/"
                                            "installertools-4.0.17-fatjar.jar");
    EXPECT_EQ(neoforge[0].args[4], (mc / "versions/26.2/26.2.jar").string());
    // Joining with an empty path adds a trailing slash. Plain libraries would lack it and not
    // equal the resolved argument.
    EXPECT_EQ(neoforge[0].args[8], (libraries / "").string());  // "{ROOT}/libraries/"

    // Unknown data and a processor jar that would leave the libraries folder are refused.
    json profile = {{"processors", {{{"jar", "a:b:1"}, {"args", {"{NOPE}"}}}}}};
    // {NOPE} is neither in the profile's data nor a built-in name. It must raise an error and not
    // reach the processor as literal text.
    EXPECT_THROW(plan_processors(profile, {"1.0", mc, installer, scratch, &archive}, "Loader"),
                 FormatError);
    // The artifact part of the coordinate is "..", which would turn into a path component.
    profile = {{"processors", {{{"jar", "a:..:1"}}}}};
    EXPECT_THROW(plan_processors(profile, {"1.0", mc, installer, scratch, &archive}, "Loader"),
                 UnsafePathError);

    // Outputs are confined to the game directory, through links already there too.
    fs::create_directories(mc / "libraries");
    // With this link, libraries/out/escape.jar looks as if it were inside mc but would land in
    // home. Comparing the text of the path is not enough to notice that.
    fs::create_symlink(home.root(), mc / "libraries/out");
    // In order: climbing out of the root, a path with no root, the game directory itself instead
    // of a file in it, an absolute path elsewhere, and the way through the link.
    for (const std::string output : {"{ROOT}/../escape.jar", "relative/escape.jar", "{ROOT}",
                                     "/tmp/escape.jar", "{LIBRARY_DIR}/out/escape.jar"}) {
        // The hash is well formed, which leaves the output path as the reason for the refusal.
        profile = {
            {"processors",
             {{{"jar", "a:b:1"}, {"outputs", {{output, "'" + std::string(40, 'a') + "'"}}}}}}};
        EXPECT_THROW(plan_processors(profile, {"1.0", mc, installer, scratch, &archive}, "Loader"),
                     UnsafePathError)
            << output;
    }
}

TEST(JarMainClass, ReadsTheManifestAndRefusesJarsWithout) {
    zv::testing::TempHome home;
    fs::path jar = home.root() / "a.jar";
    // A manifest continues a long line on the next one, which then starts with a single space.
    // Line break and space are dropped when joining, so "Over" and " Lines" give "OverLines".
    zv::testing::write_file(
        jar, testing::zip_bytes({{"META-INF/MANIFEST.MF",
                                  "Manifest-Version: 1.0\r\nMain-Class: net.example.a.very.long."
                                  "package.name.that.wraps.Over\r\n Lines\r\n\r\n"}}));
    EXPECT_EQ(jar_main_class(jar), "net.example.a.very.long.package.name.that.wraps.OverLines");
    // A readable manifest without a Main-Class entry, this time with plain newlines. The result
    // must be an error and not an empty name.
    zv::testing::write_file(
        jar, testing::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}));
    EXPECT_THROW(jar_main_class(jar), FormatError);
    // Not a zip archive at all, and still reported as the same FormatError, so callers have one
    // type to handle.
    zv::testing::write_file(jar, "not a jar");
    EXPECT_THROW(jar_main_class(jar), FormatError);
}

}  // namespace
}  // namespace zv::gamelib
