/*
 * Installs a loader over a fake game and plays the result, running the same tests for fabric and
 * quilt. SetUp puts the fake game version on a local server and points the session at it;
 * serve_profile then adds the loader jar, its profile and a one-entry build list, so it has to run
 * before an install can succeed. One test follows the good path down to a running main class. The
 * other serves the profile again with one thing wrong at a time and checks that the disk stays
 * untouched.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/mod_loader.h"
#include "gamelib/session.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A loader entry point in the manner of the real ones: it marks itself, then starts the game's
// own main class.
const char* KNOT_JAVA = R"(package fake.loader;
public class Knot {
    public static void main(String[] args) throws Exception {
        System.setProperty("zv.loader", "knot:" + System.getProperty("FabricMcEmu").trim());
        Class.forName("fake.Main").getMethod("main", String[].class).invoke(null, (Object) args);
    }
}
)";

// Compiled once per process and then shared, so the bytes that are served and the bytes expected
// on disk after an install are the same string.
const std::string& loader_jar() {
    static const std::string jar =
        testing::compile_jar({{"fake/loader/Knot.java", KNOT_JAVA}}, {"fake/loader/Knot.class"});
    return jar;
}

// The group is kept with slashes because it is used first as a directory path; serve_profile turns
// it into the dotted form for the library name.
struct Family {
    const char* id;
    const char* api;
    const char* maven_group;
};

class MetaLoaderInstallTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        testing::serve_fake_version(files);
        net::Endpoints endpoints = files.endpoints();
        endpoints.fabric_meta = files.url("/fabric-meta");
        endpoints.quilt_meta = files.url("/quilt-meta");
        session = make_game_session(endpoints);
        session.install_java_runtime = false;
        callbacks.set_status = [this](const std::string& text) { statuses.push_back(text); };
    }

    // Adds the prefix that SetUp gave the endpoints: for fabric, "/versions/loader/1.0-fake"
    // becomes "/fabric-meta/v2/versions/loader/1.0-fake".
    std::string meta_path(const std::string& rest) const {
        return std::string("/") + GetParam().id + "-meta" + GetParam().api + rest;
    }

    // The profile JSON the service answers, shaped as the real ones are.
    json serve_profile(const std::string& loader) {
        std::string group = GetParam().maven_group;
        std::string artifact = std::string(GetParam().id) + "-loader";
        std::string path = "/" + std::string(GetParam().id) + "-maven/";
        std::string jar_path =
            group + "/" + artifact + "/" + loader + "/" + artifact + "-" + loader + ".jar";
        // For fabric 0.17.3 this is
        // /fabric-maven/net/fabricmc/fabric-loader/0.17.3/fabric-loader-0.17.3.jar. The group must
        // still have its slashes here, so the loop that puts in dots comes after.
        testing::Served jar = testing::serve(files, path + jar_path, loader_jar());
        for (char& c : group)
            if (c == '/') c = '.';
        // The library entry gives only a repository base and a name, so the installer has to work
        // out the jar's path from "group:artifact:version". The JVM argument has a space on both
        // sides of the class name; it must reach Java as one argument, since splitting it would
        // leave the property empty.
        json profile = {{"id", std::string(GetParam().id) + "-loader-" + loader + "-1.0-fake"},
                        {"inheritsFrom", "1.0-fake"},
                        {"releaseTime", "2026-01-01T00:00:00+0000"},
                        {"time", "2026-01-01T00:00:00+0000"},
                        {"type", "release"},
                        {"mainClass", "fake.loader.Knot"},
                        {"arguments",
                         {{"game", json::array()},
                          {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                        {"libraries",
                         {{{"name", group + ":" + artifact + ":" + loader},
                           {"url", files.url(path)},
                           {"sha1", jar.sha1},
                           {"size", jar.size}}}}};
        files.put(meta_path("/versions/loader/1.0-fake/" + loader + "/profile/json"),
                  profile.dump());
        // An install that names no loader build picks one from this list, which has a single
        // stable entry.
        files.put(meta_path("/versions/loader/1.0-fake"),
                  json::array({{{"loader", {{"version", loader}, {"stable", true}}}}}).dump());
        // Returned so that a test can change a field and serve the profile again.
        return profile;
    }

    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    GameSession session;
    CallbackSet callbacks;
    std::vector<std::string> statuses;
    // Initialised from home, so it must stay declared after it.
    fs::path mc = home.root() / "mc";
};

TEST_P(MetaLoaderInstallTest, InstallsTheProfileOverTheGameAndRunsTheLoaderMainClass) {
    serve_profile("0.17.3");
    auto family = get_mod_loader(GetParam().id);
    // The empty loader version leaves the choice to the installer; 0.17.3 is the one build on
    // offer.
    std::string id = family->install("1.0-fake", mc, "", callbacks, std::nullopt, session);
    EXPECT_EQ(id, std::string(GetParam().id) + "-loader-0.17.3-1.0-fake");
    EXPECT_EQ(statuses.back(), "Installation complete");

    json stored = json::parse(read_file(mc / "versions" / id / (id + ".json")));
    EXPECT_EQ(stored["id"], id);
    EXPECT_EQ(stored["inheritsFrom"], "1.0-fake");
    // The profile only inherits from the game, so the parent version has to be installed along
    // with it.
    EXPECT_TRUE(fs::is_regular_file(mc / "versions/1.0-fake/1.0-fake.json"));
    std::string group = GetParam().maven_group;
    std::string artifact = std::string(GetParam().id) + "-loader";
    EXPECT_EQ(
        read_file(mc / "libraries" / group / artifact / "0.17.3" / (artifact + "-0.17.3.jar")),
        loader_jar());

    // Really starts the game: the "loader" entry shows that Knot ran and trimmed its property, the
    // greeting that it passed control and arguments on to the game's own main class.
    auto log = testing::play_installed(mc, id, "Alex");
    EXPECT_EQ(log["loader"], "knot:net.minecraft.client.main.Main");
    EXPECT_EQ(log["greeting"], "hello Alex");
    EXPECT_EQ(log["--version"], id);

    // A second install of the same build fetches nothing.
    files.reset_requests();
    // Naming the build spares the lookup in the build list.
    family->install("1.0-fake", mc, "0.17.3", callbacks, std::nullopt, session);
    EXPECT_EQ(files.requests(), 1);  // the profile itself
}

TEST_P(MetaLoaderInstallTest, RefusesAProfileForAnotherBuildAndWritesNothing) {
    json profile = serve_profile("0.17.3");
    // The id names the directory and file the profile is stored under, so one that differs from
    // the requested build must be refused before it becomes a path.
    profile["id"] = "../../evil";
    files.put(meta_path("/versions/loader/1.0-fake/0.17.3/profile/json"), profile.dump());
    auto family = get_mod_loader(GetParam().id);
    EXPECT_THROW(family->install("1.0-fake", mc, "0.17.3", callbacks, std::nullopt, session),
                 FormatError);
    // With the bad id gone, this refusal cannot come from it; the parent now names another game
    // version.
    profile.erase("id");
    profile["inheritsFrom"] = "1.2.3";
    files.put(meta_path("/versions/loader/1.0-fake/0.17.3/profile/json"), profile.dump());
    EXPECT_THROW(family->install("1.0-fake", mc, "0.17.3", callbacks, std::nullopt, session),
                 FormatError);
    files.put(meta_path("/versions/loader/1.0-fake/0.17.3/profile/json"), "[1, 2]");
    EXPECT_THROW(family->install("1.0-fake", mc, "0.17.3", callbacks, std::nullopt, session),
                 FormatError);
    // Here the caller's own argument is bad, not the service's answer, hence the different
    // exception.
    EXPECT_THROW(family->install("1.0-fake", mc, "../x", callbacks, std::nullopt, session),
                 InvalidArgument);
    // Checked after all four refusals: not even the parent game was installed before the profile
    // was judged.
    EXPECT_FALSE(fs::exists(mc / "versions"));
}

// The last argument names each test after its family id, which works because GoogleTest wants
// plain alphanumeric names there.
INSTANTIATE_TEST_SUITE_P(Families, MetaLoaderInstallTest,
                         ::testing::Values(Family{"fabric", "/v2", "net/fabricmc"},
                                           Family{"quilt", "/v3", "org/quiltmc"}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace zv::gamelib
