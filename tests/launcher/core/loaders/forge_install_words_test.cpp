// What a Forge install tells the player: its steps and its failures, in both languages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/models/translator.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/failure_text.h"
#include "tests/support/recording_displays.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string FORGE_MAVEN = "/forge-maven/net/minecraftforge/forge/";

std::string forge_installer_path(const std::string& build) {
    const std::string maven_version = std::string(testing::FORGE.game) + "-" + build;
    return FORGE_MAVEN + maven_version + "/forge-" + maven_version + "-installer.jar";
}

// The lambda keeps the pointer, not a copy of the text, so `lang` must outlive it; the callers
// here pass string literals. The translator is looked up again on each call.
Translate table(const char* lang) {
    return [lang](std::string_view key, const Placeholders& values) {
        return Translator::instance(lang)->get(key, values);
    };
}

// A processor that prints its arguments and, given "--fail", exits with status 1.
const char* STEP_JAVA = R"(package fake.step;
public class Step {
    public static void main(String[] args) {
        System.out.println("step says: " + String.join(" ", args));
        if (args.length > 0 && args[0].equals("--fail")) System.exit(1);
    }
}
)";

// Serves a modern Forge installer for `build`, with its digest: one client processor that
// runs `args`.
void serve_modern_forge(testing::LoaderWorld& world, const std::string& build, const json& args) {
    // Compiled once per process and shared by later calls, as the jar depends on neither `build`
    // nor `args`.
    static const std::string step = gamelib::testing::compile_jar(
        {{"fake/step/Step.java", STEP_JAVA}}, {"fake/step/Step.class"}, "fake.step.Step");
    gamelib::testing::Served jar =
        gamelib::testing::serve(world.files, "/step-maven/fake/step/1.0/step-1.0.jar", step);
    // The served file's own record becomes the library's download entry. Its `path` is set to the
    // Maven layout of `fake:step:1.0`: group `fake`, artifact `step`, version `1.0`.
    json artifact = jar.record();
    artifact["path"] = "fake/step/1.0/step-1.0.jar";
    json version = world.profile(testing::FORGE);
    // The build is part of the id, so two builds served in one world don't share a version id.
    version["id"] = std::string(testing::FORGE.game) + "-forge-" + build;
    // The processor names its jar by the same coordinates as the library entry; if the two
    // differed, the processor's jar would have no download to come from. The additional braces
    // make `processors` and `libraries` arrays of one object each.
    json profile = {
        {"spec", 1},
        {"minecraft", testing::FORGE.game},
        {"json", "/version.json"},
        {"processors", {{{"jar", "fake:step:1.0"}, {"args", args}}}},
        {"libraries", {{{"name", "fake:step:1.0"}, {"downloads", {{"artifact", artifact}}}}}}};
    const std::string body = gamelib::testing::zip_bytes(
        {{"install_profile.json", profile.dump()}, {"version.json", version.dump()}});
    // The digest is taken from the very bytes that are served, so the install gets past its
    // checksum and reaches the processor.
    world.secure.put(forge_installer_path(build), body);
    world.secure.put(forge_installer_path(build) + ".sha512",
                     digest_hex(DigestAlgorithm::sha512, body));
}

// The maven lists the world's build and these.
void list_forge_builds(testing::LoaderWorld& world, const std::vector<std::string>& builds) {
    // The world's own build goes in first, so replacing the metadata doesn't drop it: with 52.0.2
    // and 52.0.3 given, the list has three versions.
    std::string xml = "<metadata><versioning><versions><version>" +
                      std::string(testing::FORGE.game) + "-" + testing::FORGE.loader + "</version>";
    for (const auto& build : builds)
        xml += "<version>" + std::string(testing::FORGE.game) + "-" + build + "</version>";
    world.secure.put(FORGE_MAVEN + "maven-metadata.xml",
                     xml + "</versions></versioning></metadata>");
}

// Calls the loader's install step directly instead of `install`, so no build or store record is
// needed and the result is the text of that step's error.
std::string forge_failure(testing::LoaderWorld& world, const std::string& build) {
    return testing::failure([&] {
        world.launcher->get_loader("forge")->_install_mod_loader(testing::FORGE.game, "forge",
                                                                 build);
    });
}

// A build the maven lists whose installer is not there (the archive and every digest answer
// 404) is told as such, with its address, after the archive itself was asked for; one whose
// archive is there without a digest is still refused as untrusted.
TEST(ForgeInstallWords, AMissingInstallerIsNotFoundAndOneWithoutADigestIsUntrusted) {
    // Each language gets a new world, so nothing downloaded or counted in the first pass carries
    // over to the second.
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        testing::LoaderWorld world;
        world.serve_family(testing::FORGE);
        world.services->translate = table(lang);
        list_forge_builds(world, {"52.0.2", "52.0.3"});
        // These bytes are no archive either, yet the expected error is the missing checksum: the
        // digest is asked about before the content is judged.
        world.secure.put(forge_installer_path("52.0.3"), "an installer nobody vouches for");
        const std::string missing = world.secure.url(forge_installer_path("52.0.2"));
        const std::string untrusted = world.secure.url(forge_installer_path("52.0.3"));
        // The expected texts come from the same table as the world's, which checks the key and its
        // values; the English literals further down pin the wording itself.
        const Translate say = table(lang);

        EXPECT_EQ(forge_failure(world, "52.0.2"),
                  say("loader_installer_not_found",
                      {{"loader", "Forge"}, {"version", "52.0.2"}, {"url", missing}}));
        // Shows that the archive's own address was asked, so "not found" isn't concluded from the
        // absent digests alone.
        EXPECT_GT(world.secure.requests(forge_installer_path("52.0.2")), 0);
        // One note per algorithm, strongest first, joined by "; " with none before the first. In
        // English this gives "sha512: not published; sha256: not published; sha1: not published".
        std::string notes;
        for (const char* algorithm : {"sha512", "sha256", "sha1"})
            notes += (notes.empty() ? "" : "; ") +
                     say("loader_checksum_not_published", {{"algorithm", algorithm}});
        EXPECT_EQ(forge_failure(world, "52.0.3"),
                  say("loader_checksum_missing", {{"url", untrusted}, {"notes", notes}}));
        if (std::string(lang) == "en_US") {
            EXPECT_EQ(forge_failure(world, "52.0.2"),
                      "The installer of Forge 52.0.2 was not found at its address: " + missing);
            EXPECT_EQ(forge_failure(world, "52.0.3"),
                      "No trusted checksum is published for " + untrusted +
                          " (sha512: not published; sha256: not published; sha1: not published)");
        } else {
            // The notes are translated separately from the sentence around them, so this catches
            // English ones inside a Ukrainian message.
            EXPECT_EQ(forge_failure(world, "52.0.3").find("not published"), std::string::npos);
        }
    }
}

// The install's steps read whole in the chosen language, the names of the loader and the
// processor as they are; a processor that fails is told in that language, its output once.
TEST(ForgeInstallWords, StepsAndAFailedProcessorAreSaidInTheChosenLanguageWithTheOutputOnce) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        testing::LoaderWorld world;
        world.serve_family(testing::FORGE);
        world.services->translate = table(lang);
        // Keeps the calls made to it, so the steps can be compared once the install is over.
        auto overlay = std::make_shared<testing::RecordingProgressOverlay>();
        world.services->feedback->attach(overlay, nullptr);
        list_forge_builds(world, {"52.0.4", "52.0.5"});
        serve_modern_forge(world, "52.0.4", {"--ok"});
        // The step prints its arguments before it exits with 1, so this build yields both a status
        // and some output to look for.
        serve_modern_forge(world, "52.0.5", {"--fail", "on purpose"});
        const Translate say = table(lang);

        // The whole install this time, with a build bound to the store, since the steps are shown
        // to the player along the way. Both arguments are made by lambdas called on the spot; the
        // request pins 52.0.4, the build whose processor succeeds.
        world.launcher->get_loader("forge")->install(
            [&] {
                auto build = world.store->prepare(Version::create("Forge Build"));
                build->set_version(testing::FORGE.game);
                return build;
            }(),
            [] {
                InstallRequest request;
                request.loader_version = "52.0.4";
                return request;
            }());
        std::vector<std::string> shown;
        for (const auto& call : overlay->calls())
            if (call.method == "show") shown.push_back(call.status);
        // Each step must be among those shown; their order and any further steps are left open.
        for (const std::string& step :
             {say("downloading_loader_installer", {{"loader", "Forge"}}),
              say("installing_loader_libraries", {{"loader", "Forge"}}),
              say("running_loader_processor",
                  {{"loader", "Forge"}, {"processor", "fake:step:1.0"}})}) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), step), shown.end()) << step;
        }
        // No English word of the steps is left in the Ukrainian window.
        for (const auto& line : shown) {
            // Leaves at the first line in the English pass, where these words are expected. The
            // space before each word keeps the check to words of a sentence, so a file name such
            // as `forge-installer.jar` wouldn't count.
            if (std::string(lang) != "uk_UA") break;
            EXPECT_EQ(line.find(" installer"), std::string::npos) << line;
            EXPECT_EQ(line.find(" libraries"), std::string::npos) << line;
            EXPECT_EQ(line.find(" processor"), std::string::npos) << line;
        }

        const std::string error = forge_failure(world, "52.0.5");
        const std::string sentence =
            say("loader_processor_failed",
                {{"loader", "Forge"}, {"processor", "fake:step:1.0"}, {"status", "1"}});
        // The translated sentence comes first and the technical details follow from " command="
        // on, so only the start is compared.
        EXPECT_TRUE(error.starts_with(sentence + " command=")) << error;
        // The step joins its two arguments, "--fail" and "on purpose", with a space.
        const std::string output = "step says: --fail on purpose";
        const std::size_t first = error.find(output);
        ASSERT_NE(first, std::string::npos) << error;
        // The search resumes one character past the first hit, so any repeat of the output in the
        // message fails the test.
        EXPECT_EQ(error.find(output, first + 1), std::string::npos) << error;
        EXPECT_NE(error.find("stdout=" + output), std::string::npos) << error;
    }
}

// The NeoForge, Fabric and Quilt installs' own failures read in the chosen language too: an
// installer that exits with an error (its output kept once) and one whose digest does not
// match.
TEST(LoaderInstallWords, TheOtherLoadersFailuresAreSaidInTheChosenLanguage) {
    struct Case {
        // A reference, so the family has to outlive the case; the ones used here are constants of
        // the `testing` namespace.
        const testing::Family& family;
        const char* named;  // as the sentence names the loader
    };
    // NeoForge is named by its display name in the sentence, Fabric and Quilt by their lower-case
    // ids.
    for (const Case& c : {Case{testing::NEOFORGE, "NeoForge"}, Case{testing::FABRIC, "fabric"},
                          Case{testing::QUILT, "quilt"}}) {
        for (const char* lang : {"en_US", "uk_UA"}) {
            SCOPED_TRACE(std::string(c.family.id) + " " + lang);
            testing::LoaderWorld world;
            const std::string url = world.serve_family(c.family);
            world.services->translate = table(lang);
            const Translate say = table(lang);
            // Called twice per world, first with an installer that fails and then with a digest
            // that doesn't match.
            auto install = [&] {
                return testing::failure([&] {
                    world.launcher->get_loader(c.family.id)
                        ->_install_mod_loader(c.family.game, c.family.id, c.family.loader);
                });
            };

            // The fake installer exits with 1 while this file is there. It is removed before the
            // second call, so that one can fail only over the digest.
            testing::write_file(world.mc / "fail-installer", "");
            const std::string failed = install();
            EXPECT_TRUE(failed.starts_with(
                say("loader_installer_failed", {{"loader", c.named}, {"status", "1"}}) +
                " command="))
                << failed;
            // Equal first and last positions mean that the installer's output isn't repeated.
            EXPECT_EQ(failed.find("installer broke"), failed.rfind("installer broke")) << failed;
            fs::remove(world.mc / "fail-installer");

            world.secure.put(url.substr(url.find("/", 8)) + ".sha512", std::string(128, 'e'));
            EXPECT_EQ(install(), say("installer_checksum_mismatch", {{"algorithm", "sha512"}}));
        }
    }
}

}  // namespace
}  // namespace zv
