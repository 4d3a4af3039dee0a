// The Java a Play starts the game on: the managed runtime made whole before the start, the
// system's Java where none is on offer (and said so), and a start that fails told with the Java
// tried and the system's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include <zip.h>

#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/util/util_bindings.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/resource_service.h"
#include "launcher/platform/system_service.h"
#include "launcher/storage/config.h"
#include "net/http_client.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/launcher/core/launch/game_launch_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::Launch;

constexpr const char* TEST_RUNTIME = "java-runtime-test";
constexpr const char* RUNTIME_README = "/runtime/objects/readme";

bool contains_text(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

fs::path runtime_java(const Launch& l) {
    return l.world.mc / "runtime" / TEST_RUNTIME / "linux" / TEST_RUNTIME / "bin/java";
}

// The installed-components service of the version catalog and the game components page.
InstalledComponentsService components_of(Launch& l) {
    auto versions = l.world.app.versions;
    auto launcher = l.world.app.launcher;
    return InstalledComponentsService(
        l.world.game, l.world.mc / "games", [versions] { return versions->all(); },
        [launcher](const std::string& id) { return launcher->get_loader(id); },
        l.world.app.shared_resources);
}

// A build made the way the version catalog makes one: through the installed-components
// service, which stores the managed runtime's Java as the build's own.
std::shared_ptr<Version> catalog_build(Launch& l, const std::string& name,
                                       const std::string& game_version = "1.0-fake") {
    auto versions = l.world.app.versions;
    InstalledComponentsService components = components_of(l);
    auto build = versions->prepare(
        Version::create(normalize_string(name),
                        {{"name", name}, {"version", game_version}, {"client", "minecraft"}}));
    components.install_game_build(build, {});
    l.dirs.push_back(*build->path());
    return build;
}

// The note an install leaves when the index says the runtime is not offered here.
fs::path not_offered_note(const Launch& l) {
    return l.world.mc / "runtime" / ".not-offered" / "linux" / TEST_RUNTIME;
}

bool started_on_runtime(const std::string& log, const fs::path& java) {
    return contains_text(
        log, "Launch Java: " + java.string() + " (managed runtime java-runtime-test, Java 17)");
}

// Plays `b`: the game starts on the managed runtime, which stands whole at its place.
void expect_play_on_the_runtime(Launch& l, const std::shared_ptr<Version>& b) {
    const std::size_t logged = l.world.log.text().size();
    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    EXPECT_TRUE(contains_text(l.finished_log(b), "\n\njvm="));
    EXPECT_EQ(gamelib::get_complete_executable_path(TEST_RUNTIME, l.world.mc), runtime_java(l));
    EXPECT_TRUE(started_on_runtime(l.world.log.text().substr(logged), runtime_java(l)))
        << l.world.log.text();
}

// The index holds no "java-runtime-test" for this machine.
void offer_no_runtime(Launch& l) {
    l.world.files.put("/runtime/all.json",
                      nlohmann::json{{"linux", nlohmann::json::object()}}.dump());
}

// One file of the runtime cannot be fetched, so the install fails and leaves a Java without its
// mode or listing. While the file stays away a Play is refused as the Java runtime that could
// not be installed, naming that file; once it is served again the next Play installs the rest
// and the game starts on it.
TEST(GameJava, ARuntimeCutShortIsCompletedByTheNextPlayAndTheGameStarts) {
    Launch l;
    auto b = l.build("Cut Short");
    l.world.files.fail(RUNTIME_README, 404);
    EXPECT_ANY_THROW(l.world.install(b));
    ASSERT_TRUE(fs::is_regular_file(runtime_java(l)));
    EXPECT_FALSE(fs::exists(runtime_java(l).parent_path().parent_path().parent_path() /
                            (std::string(TEST_RUNTIME) + ".sha1")));

    ActionResult refused = b->start();
    EXPECT_FALSE(refused.status);
    EXPECT_EQ(
        refused.text,
        l.world.app.trans(
            "version_java_runtime_failed",
            {{"version", "Cut Short"},
             {"java", "Java 17"},
             {"minecraft_version", "1.0-fake"},
             {"reason", l.world.app.trans("file_download_not_found",
                                          {{"file", "lib/readme.txt"},
                                           {"address", shown_address(l.world.files.url("/"))}})}}));

    l.world.files.put(RUNTIME_README, "runtime for tests\n");
    const int java_before = l.world.files.requests("/runtime/objects/java");
    const int readme_before = l.world.files.requests(RUNTIME_README);
    l.now += 10;
    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    std::string log = l.finished_log(b);
    EXPECT_TRUE(contains_text(log, "\n\njvm=")) << log;
    EXPECT_EQ(l.world.files.requests(RUNTIME_README), readme_before + 1);
    EXPECT_EQ(l.world.files.requests("/runtime/objects/java"), java_before)
        << "what was in place stays";
    EXPECT_TRUE(
        contains_text(l.world.log.text(), "Launch Java: " + runtime_java(l).string() +
                                              " (managed runtime java-runtime-test, Java 17)"))
        << l.world.log.text();
}

// The runtime folder is deleted after a good install: the next Play brings it back and the game
// starts on it, not on whatever Java the system has.
TEST(GameJava, ARuntimeDeletedAfterAGoodInstallIsBroughtBackByPlay) {
    Launch l;
    auto b = l.build("Deleted");
    l.world.install(b);
    ASSERT_TRUE(fs::is_regular_file(runtime_java(l)));
    fs::remove_all(l.world.mc / "runtime");

    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    l.finished_log(b);
    EXPECT_TRUE(fs::is_regular_file(runtime_java(l)));
    EXPECT_TRUE(
        contains_text(l.world.log.text(), "Launch Java: " + runtime_java(l).string() +
                                              " (managed runtime java-runtime-test, Java 17)"))
        << l.world.log.text();
    auto shown = l.world.statuses();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Installing Java 17"), shown.end());
}

// A plain install of a version whose folder stands completes a runtime cut short, instead of
// skipping it for the folder.
TEST(GameJava, APlainInstallCompletesARuntimeCutShort) {
    Launch l;
    auto b = l.build("Plain Install");
    l.world.files.fail(RUNTIME_README, 404);
    EXPECT_ANY_THROW(l.world.install(b));
    l.world.files.put(RUNTIME_README, "runtime for tests\n");
    l.world.install(b);
    EXPECT_TRUE(
        contains_text(l.world.log.text(), "Minecraft 1.0-fake already installed, skipping"));
    EXPECT_TRUE(fs::is_regular_file(runtime_java(l).parent_path().parent_path().parent_path() /
                                    (std::string(TEST_RUNTIME) + ".sha1")));
    auto java = gamelib::get_complete_executable_path(TEST_RUNTIME, l.world.mc);
    ASSERT_TRUE(java);
    EXPECT_EQ(*java, runtime_java(l));
}

// On a platform whose key has no runtime on offer (64-bit ARM Linux), the build starts on the
// system's Java, which the log names with its reason; when that start fails, the player reads
// which Java the game needs and which was tried. In both languages.
TEST(GameJava, APlatformWithoutTheRuntimeOnOfferSaysWhichJavaItTriedAndWhichTheGameNeeds) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        Launch l;
        l.world.app.config->set("lang", lang, false);
        l.world.home.set_arch(MachineArch::arm64);
        fs::create_directories(l.world.home.root() / "no-java");
        l.world.home.set_env("PATH", (l.world.home.root() / "no-java").string());
        auto b = l.build("Arm");

        ActionResult failed = b->start();
        EXPECT_FALSE(failed.status);
        const std::string expected =
            l.world.app.trans("version_start_failed_system_java",
                              {{"version", "Arm"},
                               {"java_version", "Java 17"},
                               {"java", "java"},
                               {"reason", l.world.app.trans("launch_java_not_found")}});
        EXPECT_EQ(failed.text, expected);
        EXPECT_NE(failed.text,
                  l.world.app.trans("version_integrity_check_failed", {{"version", "Arm"}}));
        const std::string log = l.world.log.text();
        EXPECT_TRUE(contains_text(
            log,
            "Java runtime java-runtime-test (Java 17) is not offered for linux-arm64; "
            "Minecraft 1.0-fake will start on the system's Java"))
            << log;
        EXPECT_TRUE(
            contains_text(log,
                          "Launch Java: java (not found on the path), the system's Java: 1.0-fake "
                          "needs Java 17 (runtime java-runtime-test), which is not installed for "
                          "linux-arm64"))
            << log;
        EXPECT_FALSE(fs::exists(l.world.mc / "runtime" / TEST_RUNTIME / "linux"))
            << "another machine's runtime is never installed";
    }
}

// The build's own Java is missing, or is a plain file that cannot be executed: the text names
// that Java, the system's reason and the Java the game needs. In both languages.
TEST(GameJava, AJavaThatIsMissingOrNotExecutableIsToldWithItsReason) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        Launch l;
        l.world.app.config->set("lang", lang, false);
        auto b = l.build("Own Java");
        l.world.install(b);
        struct Case {
            fs::path java;
            const char* reason_key;
            const char* logged;
            const char* state;
        };
        const fs::path plain = testing::write_file(l.world.home.root() / "jdk/bin/java", "");
        fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
        for (const Case& c :
             {Case{l.world.home.root() / "no-such-java", "launch_java_not_found",
                   "No such file or directory", "not found"},
              Case{plain, "launch_java_not_executable", "Permission denied", "not executable"}}) {
            SCOPED_TRACE(c.java.string());
            b->set_option("executablePath", c.java.string());
            l.now += 10;
            ActionResult failed = b->start();
            EXPECT_FALSE(failed.status);
            EXPECT_EQ(failed.text,
                      l.world.app.trans("version_start_failed_needs_java",
                                        {{"version", "Own Java"},
                                         {"java_version", "Java 17"},
                                         {"java", c.java.string()},
                                         {"reason", l.world.app.trans(c.reason_key)}}));
            EXPECT_TRUE(contains_text(l.world.log.text(), "Failed to start Minecraft process: "));
            EXPECT_TRUE(contains_text(l.world.log.text(), c.logged)) << l.world.log.text();
            EXPECT_TRUE(contains_text(l.world.log.text(), "Launch Java: " + c.java.string() + " (" +
                                                              c.state + ") (chosen for the build)"))
                << l.world.log.text();
        }
        // The slot of a failed start is free at once.
        b->remove_option("executablePath");
        ActionResult again = b->start();
        EXPECT_TRUE(again.status) << again.text;
        l.finished_log(b);
    }
}

// A file of a whole runtime replaced by a folder, or by a link to a file outside: the forced
// repair of the game version (the strongest a player can ask for) puts the file back in place,
// leaves the outside alone, and the next Play starts on the runtime.
TEST(GameJava, TheForcedRepairPutsBackARuntimeFileReplacedByAFolderOrALink) {
    Launch l;
    auto b = l.build("Repaired");
    l.world.install(b);
    const fs::path home_dir = runtime_java(l).parent_path().parent_path();
    const fs::path outside = testing::write_file(l.world.home.root() / "outside/java", "mine");
    InstalledComponentsService components = components_of(l);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    for (const Case& c : std::vector<Case>{
             {"file as a folder",
              [&] {
                  fs::remove(home_dir / "lib/readme.txt");
                  testing::write_file(home_dir / "lib/readme.txt/inner", "x");
              }},
             {"java as a link outside",
              [&] {
                  fs::remove(runtime_java(l));
                  fs::create_symlink(outside, runtime_java(l));
              }},
         }) {
        SCOPED_TRACE(c.name);
        c.plant();
        auto component = components.get_component("1.0-fake");
        ASSERT_TRUE(component);
        EXPECT_NO_THROW(components.reinstall_component(*component, {}));
        EXPECT_EQ(gamelib::get_complete_executable_path(TEST_RUNTIME, l.world.mc), runtime_java(l));
        EXPECT_EQ(testing::read_text(home_dir / "lib/readme.txt"), "runtime for tests\n");
        EXPECT_EQ(testing::read_text(outside), "mine");
        l.now += 10;
        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        l.finished_log(b);
    }
}

// The catalog's build names the managed runtime's Java as its own. Deleted, then with its Java
// set to 0644, the runtime is brought back by each Play and the game starts on it; the stored
// option stays as it was.
TEST(GameJava, ACatalogBuildsManagedJavaIsMendedByEachPlay) {
    Launch l;
    auto b = catalog_build(l, "Catalog");
    ASSERT_EQ(b->executable_path(), runtime_java(l).string());
    ActionResult first = b->start();
    ASSERT_TRUE(first.status) << first.text << l.world.log.text();
    l.finished_log(b);
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    for (const Case& c :
         {Case{"runtime deleted", [&] { fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME); }},
          Case{"java 0644", [&] {
                   fs::permissions(runtime_java(l), fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);
               }}}) {
        SCOPED_TRACE(c.name);
        c.spoil();
        l.now += 10;
        const std::size_t logged = l.world.log.text().size();
        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        EXPECT_TRUE(contains_text(l.finished_log(b), "\n\njvm="));
        EXPECT_TRUE(gamelib::can_run_java(runtime_java(l)));
        EXPECT_TRUE(contains_text(l.world.log.text().substr(logged),
                                  "Launch Java: " + runtime_java(l).string() +
                                      " (managed runtime java-runtime-test, Java 17)"))
            << l.world.log.text();
        EXPECT_EQ(b->executable_path(), runtime_java(l).string());
    }
}

// The shared game directory's "runtime" folder moved to another disk and linked back: its whole
// runtime plays, and nothing is fetched for it.
TEST(GameJava, ALinkedRuntimeFolderWhoseRuntimeIsWholePlays) {
    Launch l;
    auto b = l.build("Linked");
    l.world.install(b);
    const fs::path moved = l.world.home.root() / "other-disk" / "runtime";
    fs::create_directories(moved.parent_path());
    fs::rename(l.world.mc / "runtime", moved);
    fs::create_directory_symlink(moved, l.world.mc / "runtime");
    const int before = l.world.files.requests();
    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    l.finished_log(b);
    EXPECT_EQ(l.world.files.requests(), before);
    EXPECT_TRUE(contains_text(l.world.log.text(), "(managed runtime java-runtime-test, Java 17)"))
        << l.world.log.text();
}

// A runtime the index said is not offered here, at the install: later Plays start on the
// system's Java with the same notice as online, with every service closed or with an index
// that takes the request and never answers, which each Play asks once within its short bound.
TEST(GameJava, ARuntimeNotOfferedStartsOnTheSystemsJavaWhateverTheNetwork) {
    struct Case {
        const char* name;
        bool hold;  // the service takes requests and never answers; else it is closed
    };
    for (const Case& c : {Case{"index hanging", true}, Case{"services closed", false}}) {
        SCOPED_TRACE(c.name);
        Launch l;
        offer_no_runtime(l);
        auto b = l.build("Not Offered");
        l.world.install(b);
        EXPECT_FALSE(fs::exists(runtime_java(l)));
        const int asked = l.world.files.requests("/runtime/all.json");
        if (c.hold)
            l.world.files.hold();
        else
            l.world.files.stop();
        ActionResult started = b->start();
        EXPECT_EQ(l.world.files.requests("/runtime/all.json"), asked + (c.hold ? 1 : 0));
        l.world.files.release();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        EXPECT_TRUE(contains_text(l.finished_log(b), "\n\njvm="));
        EXPECT_TRUE(contains_text(
            l.world.log.text(),
            "Java runtime java-runtime-test (Java 17) is not offered for linux; Minecraft "
            "1.0-fake will start on the system's Java"))
            << l.world.log.text();
    }
}

// A runtime not offered here whose answer was not kept (installed before it was kept, or the
// note removed): a Play asks the index once and starts on the system's Java; so does the next
// Play, whose note never stands in for the index.
TEST(GameJava, APlayAsksTheIndexAtMostOnce) {
    Launch l;
    offer_no_runtime(l);
    auto b = l.build("Asked Once");
    l.world.install(b);
    fs::remove_all(l.world.mc / "runtime" / ".not-offered");
    for (int asked : {1, 1}) {
        SCOPED_TRACE(asked);
        const int before = l.world.files.requests("/runtime/all.json");
        l.now += 10;
        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        l.finished_log(b);
        EXPECT_EQ(l.world.files.requests("/runtime/all.json"), before + asked);
    }
}

// An offered runtime gone while the index cannot be had: the player reads that Java 17 could
// not be installed, with the service's address and why, in the chosen language; the index is
// asked once.
TEST(GameJava, AnOfferedRuntimeThatCannotBeHadIsToldWithItsJavaAndTheAddress) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        for (bool closed : {false, true}) {
            SCOPED_TRACE(std::string(lang) + (closed ? " closed" : " 404"));
            Launch l;
            l.world.app.config->set("lang", lang, false);
            auto b = l.build("Offline");
            l.world.install(b);
            fs::remove_all(l.world.mc / "runtime");
            const std::string address = shown_address(l.world.files.url("/"));
            const int asked = l.world.files.requests("/runtime/all.json");
            std::string reason;
            if (closed) {
                l.world.files.stop();
                reason = l.world.app.trans("network_error_transport", {{"address", address}});
            } else {
                l.world.files.fail("/runtime/all.json", 404);
                reason = l.world.app.trans("network_error_status",
                                           {{"address", address}, {"status", "404"}});
            }
            ActionResult refused = b->start();
            EXPECT_FALSE(refused.status);
            EXPECT_EQ(refused.text, l.world.app.trans("version_java_runtime_failed",
                                                      {{"version", "Offline"},
                                                       {"java", "Java 17"},
                                                       {"minecraft_version", "1.0-fake"},
                                                       {"reason", reason}}));
            if (!closed) {
                EXPECT_EQ(l.world.files.requests("/runtime/all.json"), asked + 1);
            }
        }
    }
}

// A text the fake service serves at `path`, fetched over its loopback address.
std::string served_text(Launch& l, const std::string& path) {
    const gamelib::GameSession session = gamelib::make_game_session(l.world.files.endpoints());
    return gamelib::fetch_text(l.world.files.url(path), session);
}

// Serves "2.0-fake" beside "1.0-fake": the printing game (or `client_jar` in its place) asking
// for the runtime `runtime` with Java `java`. When `offered`, the index holds that runtime with
// the test runtime's files.
void serve_second_version(Launch& l, const std::string& runtime, int java, bool offered,
                          const std::string& client_jar = {}) {
    auto& files = l.world.files;
    const std::string first_text = served_text(l, "/v1/packages/1.0-fake-printing.json");
    nlohmann::json second = nlohmann::json::parse(first_text);
    second["id"] = "2.0-fake";
    second["javaVersion"] = {{"component", runtime}, {"majorVersion", java}};
    if (!client_jar.empty()) {
        second["downloads"]["client"] =
            gamelib::testing::serve(files, "/data/client-2.0.jar", client_jar).record();
    }
    const auto second_file =
        gamelib::testing::serve(files, "/v1/packages/2.0-fake.json", second.dump());
    nlohmann::json manifest = {{"latest", {{"release", "2.0-fake"}, {"snapshot", "2.0-fake"}}},
                               {"versions",
                                {{{"id", "1.0-fake"},
                                  {"type", "release"},
                                  {"url", files.url("/v1/packages/1.0-fake-printing.json")},
                                  {"sha1", digest_hex(DigestAlgorithm::sha1, first_text)}},
                                 {{"id", "2.0-fake"},
                                  {"type", "release"},
                                  {"url", second_file.url},
                                  {"sha1", second_file.sha1}}}}};
    files.put("/mc/game/version_manifest_v2.json", manifest.dump());
    if (!offered) return;
    nlohmann::json index = nlohmann::json::parse(served_text(l, "/runtime/all.json"));
    nlohmann::json offer = index["linux"][TEST_RUNTIME][0];
    offer["manifest"] =
        gamelib::testing::serve(files, "/runtime/" + runtime + "/manifest.json",
                                served_text(l, "/runtime/java-runtime-test/manifest.json"))
            .record();
    offer["version"]["name"] = std::to_string(java) + ".0.99";
    index["linux"][runtime] = nlohmann::json::array({offer});
    files.put("/runtime/all.json", index.dump());
}

// An offered runtime that cannot be installed, told by what stopped it: the service answered 200
// with a captive portal's page in place of its index, or one file of the runtime failed (not
// found, an error status) while the index and manifest answered. The player reads which Java
// could not be had, with the address or the file and why. In both languages.
TEST(GameJava, ARuntimeThatCannotBeInstalledIsToldByWhatStoppedIt) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        Launch l;
        l.world.app.config->set("lang", lang, false);
        auto b = catalog_build(l, "Stopped");
        fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
        const std::string address = shown_address(l.world.files.url("/"));
        const std::string index = served_text(l, "/runtime/all.json");
        AppContext& trans = l.world.app;
        struct Case {
            const char* name;
            std::function<void()> spoil;
            std::string reason;
        };
        const Case cases[] = {
            {"a page for the index",
             [&] {
                 l.world.files.put("/runtime/all.json",
                                   "<!DOCTYPE html><html><head><title>Sign in to the network"
                                   "</title></head><body><form action=\"/login\"></form></body>"
                                   "</html>");
             },
             trans.trans("java_runtime_index_unreadable", {{"address", address}})},
            {"a file not found",
             [&] {
                 l.world.files.put("/runtime/all.json", index);
                 l.world.files.fail("/runtime/objects/java", 404);
             },
             trans.trans("file_download_not_found", {{"file", "bin/java"}, {"address", address}})},
            {"a file with an error status",
             [&] { l.world.files.fail("/runtime/objects/java", 503); },
             trans.trans("file_download_failed_reason",
                         {{"file", "bin/java"},
                          {"reason", trans.trans("network_error_status",
                                                 {{"address", address}, {"status", "503"}})}})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.spoil();
            l.now += 10;
            ActionResult refused = b->start();
            EXPECT_FALSE(refused.status);
            EXPECT_EQ(refused.text,
                      trans.trans("version_java_runtime_failed", {{"version", "Stopped"},
                                                                  {"java", "Java 17"},
                                                                  {"minecraft_version", "1.0-fake"},
                                                                  {"reason", c.reason}}));
        }
    }
}

// The Java list's scanner of the application, counted.
struct CountedJavaScan {
    std::shared_ptr<int> scans = std::make_shared<int>(0);
    std::shared_ptr<JavaVersionsCache> cache;
};

// The launcher of `l` with the application's cached Java list, whose rescans are counted.
CountedJavaScan with_java_list(Launch& l) {
    CountedJavaScan counted;
    const LauncherPaths paths = LauncherPaths::of(l.world.home.root() / "data", l.world.game);
    counted.cache =
        std::make_shared<JavaVersionsCache>(l.world.app.config, [paths, scans = counted.scans] {
            ++*scans;
            GamelibJavaRuntimeLister runtimes;
            return discover_java(paths, &runtimes);
        });
    l.world.app.java_versions = counted.cache;
    auto services = std::make_shared<LoaderServices>(*l.world.app.loader_services());
    services->retry_sleep = [](double) {};
    l.world.app.launcher = std::make_shared<Launcher>(services);
    register_mod_loaders(*l.world.app.launcher);
    l.remake();
    return counted;
}

// A build whose own Java is another managed runtime's (the test runtime's Java 17, chosen in
// its settings, for a game version that asks for Java 21): the game starts on that runtime and
// the log names it with its Java; deleted, it is installed again under its own Java's name and
// the Java list is scanned again; deleted with every service closed, the player reads which
// Java could not be had. In both languages.
TEST(GameJava, ABuildOnAnotherManagedRuntimeNamesThatRuntimeAndItsJava) {
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        Launch l;
        l.world.app.config->set("lang", lang, false);
        serve_second_version(l, "java-runtime-second", 21, true);
        CountedJavaScan java_list = with_java_list(l);
        auto first = catalog_build(l, "First");
        auto b = catalog_build(l, "Second", "2.0-fake");
        ASSERT_NE(b->executable_path(), runtime_java(l).string());
        b->set_option("executablePath", runtime_java(l).string());
        b->save();

        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        l.finished_log(b);
        EXPECT_TRUE(
            contains_text(l.world.log.text(), "Launch Java: " + runtime_java(l).string() +
                                                  " (managed runtime java-runtime-test, Java 17)"))
            << l.world.log.text();

        fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
        const int scans = *java_list.scans;
        const std::size_t shown = l.world.statuses().size();
        l.now += 10;
        started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        l.finished_log(b);
        const auto statuses = l.world.statuses();
        const std::vector<std::string> mended(statuses.begin() + shown, statuses.end());
        const std::string installing =
            l.world.app.trans("installing_java_runtime", {{"java", "Java 17"}});
        EXPECT_NE(std::find(mended.begin(), mended.end(), installing), mended.end());
        EXPECT_EQ(std::find(mended.begin(), mended.end(),
                            l.world.app.trans("installing_java_runtime", {{"java", "Java 21"}})),
                  mended.end());
        EXPECT_EQ(*java_list.scans, scans + 1);
        const auto listed = java_list.cache->list();
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const JavaEntry& entry) {
            return fs::path(entry.path) == fs::canonical(runtime_java(l));
        }));

        fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
        l.world.files.stop();
        l.now += 10;
        ActionResult refused = b->start();
        EXPECT_FALSE(refused.status);
        EXPECT_EQ(refused.text,
                  l.world.app.trans(
                      "version_java_runtime_failed",
                      {{"version", "Second"},
                       {"java", "Java 17"},
                       {"minecraft_version", "2.0-fake"},
                       {"reason",
                        l.world.app.trans("network_error_transport",
                                          {{"address", shown_address(l.world.files.url("/"))}})}}));
        EXPECT_EQ(first->executable_path(), runtime_java(l).string());
    }
}

// The member `name` of a zip archive's bytes.
std::string zip_member(const std::string& archive, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        if (source) zip_source_free(source);
        throw std::runtime_error("not a zip archive");
    }
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    std::string data;
    if (zip_stat(zip, name.c_str(), 0, &stat) == 0 && (file = zip_fopen(zip, name.c_str(), 0))) {
        data.resize(stat.size);
        if (zip_fread(file, data.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            data.clear();
        zip_fclose(file);
    }
    zip_close(zip);
    if (data.empty()) throw std::runtime_error("no member " + name);
    return data;
}

// A machine whose runtime for the game is not on offer and whose own Java is older than the
// game asks for: the game's classes are of a newer Java, so the real JVM refuses them at once,
// and the warning says which Java was found beside the one the game needs. In both languages.
TEST(GameJava, AnOlderSystemJavaIsNamedBesideTheJavaTheGameNeeds) {
    const fs::path system_java = gamelib::testing::real_java();
    const int found = gamelib::java_number_of(java_release_version(system_java));
    ASSERT_GT(found, 0) << "the JDK states no version";
    const int needed = found + 4;
    // The printing game's class, marked as made for the newer Java.
    std::string main_class =
        zip_member(gamelib::testing::compile_jar({{"fake/Main.java", testing::PRINTING_MAIN_JAVA}},
                                                 {"fake/Main.class"}),
                   "fake/Main.class");
    main_class[6] = static_cast<char>(((44 + needed) >> 8) & 0xff);
    main_class[7] = static_cast<char>((44 + needed) & 0xff);
    const std::string newer_jar = gamelib::testing::zip_bytes({{"fake/Main.class", main_class}});
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        Launch l;
        l.world.app.config->set("lang", lang, false);
        auto alerts = std::make_shared<testing::RecordingAlertRenderer>();
        l.world.app.feedback->attach(l.world.overlay, alerts);
        l.world.home.set_env("PATH", system_java.parent_path().string());
        // The monitor looks once the game has ended, not after its whole start-up window.
        l.services->monitor = [inner = l.services->monitor](LaunchMonitorInput input) {
            input.sleep = [process = input.process](double) { process->wait(); };
            inner(std::move(input));
        };
        serve_second_version(l, "java-runtime-newer", needed, false, newer_jar);
        auto b = catalog_build(l, "Newer Game", "2.0-fake");

        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        EXPECT_TRUE(contains_text(l.finished_log(b), "UnsupportedClassVersionError"));
        const std::string needed_java = "Java " + std::to_string(needed);
        const std::string found_java = "Java " + std::to_string(found);
        EXPECT_TRUE(contains_text(l.world.log.text(),
                                  "needs " + needed_java +
                                      " (runtime java-runtime-newer), which is not installed for "
                                      "linux; it is " +
                                      found_java))
            << l.world.log.text();
        // The crash alert comes through the feedback service after the game has ended.
        const auto is_warning = [](const testing::AlertCall& call) {
            return call.method == "alert" && call.is_warning;
        };
        ASSERT_TRUE(alerts->wait_for(
            [&](const std::vector<testing::AlertCall>& calls) {
                return std::any_of(calls.begin(), calls.end(), is_warning);
            },
            std::chrono::seconds(60)));
        std::vector<testing::AlertCall> warnings;
        for (const auto& call : alerts->calls())
            if (is_warning(call)) warnings.push_back(call);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(
            contains_text(warnings[0].text, l.world.app.trans("launch_diagnostic_system_java_older",
                                                              {{"java", system_java.string()},
                                                               {"java_version", needed_java},
                                                               {"found_java", found_java}})))
            << warnings[0].text;
    }
}

// A note that the runtime is not offered here never stands in for an answer of the index: each
// Play with a note asks it. While the index cannot say otherwise (it offers nothing, answers an
// error status, cannot be reached, or answers with a page that is no index), the note stays and
// the game starts on the system's Java; once the index offers the runtime, the Play installs it,
// drops the note, and the game starts on it.
TEST(GameJava, ANotOfferedNoteStaysOnlyUntilTheIndexOffersTheRuntime) {
    const char* INDEX = "/runtime/all.json";
    struct Case {
        const char* name;
        std::function<void(testing::FakeGameFiles&)> answer;
        bool closed;
    };
    for (const Case& c : std::vector<Case>{
             {"empty list", [&](auto& files) { files.put(INDEX, "[]"); }, false},
             {"empty object", [&](auto& files) { files.put(INDEX, "{}"); }, false},
             {"no key for the platform",
              [&](auto& files) { files.put(INDEX, R"({"windows-x64": {}, "gamecore": {}})"); },
              false},
             {"503", [&](auto& files) { files.fail(INDEX, 503); }, false},
             {"HTML page",
              [&](auto& files) {
                  files.put(INDEX,
                            "<!DOCTYPE html><html><body>Sign in to the network</body></html>");
              },
              false},
             {"closed port", [](auto& files) { files.stop(); }, true},
         }) {
        SCOPED_TRACE(c.name);
        Launch l;
        const std::string offered =
            net::HttpClient().get(l.world.files.url(INDEX)).raise_for_status().body;
        offer_no_runtime(l);
        auto b = catalog_build(l, "Noted");
        ASSERT_TRUE(fs::is_regular_file(not_offered_note(l)));

        c.answer(l.world.files);
        const int asked = l.world.files.requests(INDEX);
        const std::size_t logged = l.world.log.text().size();
        ActionResult started = b->start();
        ASSERT_TRUE(started.status) << started.text << l.world.log.text();
        l.finished_log(b);
        if (!c.closed) {
            EXPECT_EQ(l.world.files.requests(INDEX), asked + 1);
        }
        EXPECT_TRUE(fs::is_regular_file(not_offered_note(l)));
        EXPECT_FALSE(fs::exists(runtime_java(l)));
        EXPECT_TRUE(contains_text(
            l.world.log.text().substr(logged),
            "Java runtime java-runtime-test (Java 17) is not offered for linux; Minecraft "
            "1.0-fake will start on the system's Java"))
            << l.world.log.text();
        if (c.closed) continue;

        l.world.files.put(INDEX, offered);
        l.now += 10;
        expect_play_on_the_runtime(l, b);
        EXPECT_FALSE(fs::exists(not_offered_note(l)));
    }
}

// Whatever road installs the runtime whole once the index offers it, the note goes with it: a
// Play, a plain install, the catalog's install of another build (whose version install through
// the game library brings the runtime) and the forced repair of the game version.
TEST(GameJava, EveryWholeInstallOfTheRuntimeDropsTheNote) {
    struct Case {
        const char* road;
        std::function<void(Launch&, const std::shared_ptr<Version>&)> install;
    };
    for (const Case& c : std::vector<Case>{
             {"play",
              [](Launch&l, const std::shared_ptr<Version>&b) {
                  ActionResult started = b->start();
                  ASSERT_TRUE(started.status) << started.text;
                  l.finished_log(b);
              }},
             {"plain install",
              [](Launch&l, const std::shared_ptr<Version>&b) { l.world.install(b); }},
             {"catalog install of another build",
              [](Launch&l, const std::shared_ptr<Version>&) {
                  fs::remove_all(l.world.mc / "versions" / "1.0-fake");
                  catalog_build(l, "Another");
              }},
             {"forced repair",
              [](Launch&l, const std::shared_ptr<Version>&) {
                  InstalledComponentsService components = components_of(l);
                  auto component = components.get_component("1.0-fake");
                  ASSERT_TRUE(component);
                  components.reinstall_component(*component, {});
              }},
         }) {
        SCOPED_TRACE(c.road);
        Launch l;
        const std::string offered =
            net::HttpClient().get(l.world.files.url("/runtime/all.json")).body;
        offer_no_runtime(l);
        auto b = catalog_build(l, "Noted");
        ASSERT_TRUE(fs::is_regular_file(not_offered_note(l)));
        l.world.files.put("/runtime/all.json", offered);
        c.install(l, b);
        EXPECT_EQ(gamelib::get_complete_executable_path(TEST_RUNTIME, l.world.mc), runtime_java(l));
        EXPECT_FALSE(fs::exists(not_offered_note(l)));
    }
}

// A whole runtime that lost one file, or its Java's executable bit: the Play mends it in place,
// fetching the lost file alone (nothing at all for the bit), and the game starts on it.
TEST(GameJava, APlayMendsARuntimeByFetchingOnlyWhatItLost) {
    struct Case {
        const char* name;
        std::function<void(const Launch&)> spoil;
        int readme_fetched;
    };
    for (const Case& c : std::vector<Case>{
             {"a file removed",
              [](const Launch& l) {
                  fs::remove(runtime_java(l).parent_path().parent_path() / "lib/readme.txt");
              },
              1},
             {"java 0644",
              [](const Launch& l) {
                  fs::permissions(runtime_java(l), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
              },
              0},
         }) {
        SCOPED_TRACE(c.name);
        Launch l;
        auto b = catalog_build(l, "Mended");
        c.spoil(l);
        const int java_before = l.world.files.requests("/runtime/objects/java");
        const int readme_before = l.world.files.requests(RUNTIME_README);
        expect_play_on_the_runtime(l, b);
        EXPECT_EQ(l.world.files.requests("/runtime/objects/java"), java_before);
        EXPECT_EQ(l.world.files.requests(RUNTIME_README), readme_before + c.readme_fetched);
    }
}

// The same with every service closed: the Play is refused, and the runtime stays as it was,
// every other file, its listing and its Java included, so that nothing need be fetched again.
TEST(GameJava, AnOfflineRepairLeavesTheRuntimeAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const Launch&)> spoil;
    };
    for (const Case& c : std::vector<Case>{
             {"a file removed",
              [](const Launch& l) {
                  fs::remove(runtime_java(l).parent_path().parent_path() / "lib/readme.txt");
              }},
             {"java 0644",
              [](const Launch& l) {
                  fs::permissions(runtime_java(l), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
              }},
         }) {
        SCOPED_TRACE(c.name);
        Launch l;
        auto b = catalog_build(l, "Offline Repair");
        c.spoil(l);
        const fs::path runtime = l.world.mc / "runtime" / TEST_RUNTIME;
        const auto before = testing::describe_tree(runtime);
        ASSERT_TRUE(before.count("linux/" + std::string(TEST_RUNTIME) + ".sha1"));
        l.world.files.stop();
        ActionResult refused = b->start();
        EXPECT_FALSE(refused.status);
        EXPECT_EQ(testing::describe_tree(runtime), before);
    }
}

// A runtime that stands whole only in its active generation (installed in isolation while the
// normal folder could not be replaced, which then went): with every service closed, the Play
// of the catalog's build starts on that generation's Java and asks nothing.
TEST(GameJava, ARuntimeWholeOnlyInItsGenerationPlaysOffline) {
    Launch l;
    auto b = catalog_build(l, "Isolated");
    fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
    // The service's isolated install, with the normal folder refused as a running game's is.
    JavaRuntimeLibrary library =
        JavaRuntimeLibrary::of(l.world.game, gamelib::make_game_session(l.world.files.endpoints()));
    auto install = library.install;
    library.install = [&, install](const std::string& name, const fs::path& root,
                                   const gamelib::CallbackSet& callbacks,
                                   const gamelib::RuntimeInstallOptions& options) {
        if (root == l.world.mc)
            throw PermissionError(EACCES, root / "runtime" / name, "Permission denied");
        install(name, root, callbacks, options);
    };
    JavaRuntimeService service(l.world.game, std::move(library));
    auto java = service.ensure_runtime("1.0-fake", "1.0-fake");
    ASSERT_TRUE(java);
    ASSERT_TRUE(contains_text(java->string(), "/runtime/.generations/"));
    ASSERT_FALSE(fs::exists(runtime_java(l)));

    l.world.files.stop();
    const int asked = l.world.files.requests();
    const std::size_t logged = l.world.log.text().size();
    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    EXPECT_TRUE(contains_text(l.finished_log(b), "\n\njvm="));
    EXPECT_EQ(l.world.files.requests(), asked);
    EXPECT_TRUE(started_on_runtime(l.world.log.text().substr(logged), *java)) << l.world.log.text();
}

// Plays `b` (named `name`, of the fake game): refused as the test runtime that could not be
// installed, for `reason`.
void expect_refused_for_the_runtime(Launch& l, const std::shared_ptr<Version>& b,
                                    const std::string& name, const std::string& reason) {
    ActionResult refused = b->start();
    EXPECT_FALSE(refused.status);
    EXPECT_EQ(refused.text,
              l.world.app.trans("version_java_runtime_failed", {{"version", name},
                                                                {"java", "Java 17"},
                                                                {"minecraft_version", "1.0-fake"},
                                                                {"reason", reason}}));
}

// The runtime's manifest served anew, changed by `change`, and offered in its place.
void serve_runtime_manifest(Launch& l, const std::function<void(nlohmann::json&)>& change) {
    const std::string path = "/runtime/" + std::string(TEST_RUNTIME) + "/manifest.json";
    nlohmann::json manifest = nlohmann::json::parse(served_text(l, path));
    change(manifest);
    nlohmann::json index = nlohmann::json::parse(served_text(l, "/runtime/all.json"));
    index["linux"][TEST_RUNTIME][0]["manifest"] =
        gamelib::testing::serve(l.world.files, path, manifest.dump()).record();
    l.world.files.put("/runtime/all.json", index.dump());
}

// A link the runtime's manifest does not name as one, planted where the runtime keeps a folder
// or a file and aimed at a folder or file of the player's (a JDK of their own, say): the Play
// removes the link, leaves what it led to exactly as it was (bytes and modes), installs the
// runtime whole in its place, and the game starts on it. `lib` as a link is met with a manifest
// that lists only the files in it, not the folder itself.
TEST(GameJava, APlayReplacesALinkTheRuntimeDoesNotNameAndLeavesWhatItLedToAlone) {
    struct Case {
        const char* name;
        const char* place;  // below runtime/java-runtime-test/linux
        bool folder;        // the link leads to a folder of the player's, else to a file
        bool lib_unlisted;  // the manifest names lib/'s files but not lib
    };
    const std::string home = TEST_RUNTIME;
    for (const Case& c : std::vector<Case>{
             {"the Java home", TEST_RUNTIME, true, false},
             {"the platform folder", "", true, false},
             {"lib, listed only by its files", "java-runtime-test/lib", true, true},
             {"bin/java", "java-runtime-test/bin/java", false, false},
         }) {
        SCOPED_TRACE(c.name);
        Launch l;
        if (c.lib_unlisted)
            serve_runtime_manifest(
                l, [](nlohmann::json& manifest) { manifest["files"].erase("lib"); });
        auto b = catalog_build(l, "Linked Away");
        const fs::path platform = l.world.mc / "runtime" / TEST_RUNTIME / "linux";
        const fs::path place = std::string(c.place).empty() ? platform : platform / c.place;
        const fs::path mine = l.world.home.root() / "mine";
        fs::path target = mine / "java";
        if (c.folder) {
            target = mine / "jdk";
            testing::write_file(target / "bin/java", "mine");
            fs::permissions(target / "bin/java", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
            testing::write_file(target / "release", "JAVA_VERSION=\"21\"\n");
            testing::write_file(target / "lib/mine.so", "mine");
            testing::write_file(target / "readme.txt", "mine");
            testing::write_file(target / ".version", "mine\n");
        } else {
            testing::write_file(target, "mine");
        }
        fs::remove_all(place);
        fs::create_symlink(target, place);
        const auto before = testing::describe_tree(mine);

        expect_play_on_the_runtime(l, b);
        EXPECT_EQ(testing::describe_tree(mine), before);
        EXPECT_FALSE(fs::is_symlink(place));
        EXPECT_TRUE(gamelib::can_run_java(runtime_java(l)));
        EXPECT_EQ(
            testing::read_text(runtime_java(l).parent_path().parent_path() / "lib/readme.txt"),
            "runtime for tests\n");
    }
}

// A runtime file changed since its install while its listing stands: cut short with its time
// kept (its size tells), or one byte changed with its size kept (its time tells). The Play's
// check finds it and its digest, the Play fetches that file alone, and the game starts on the
// runtime. A runtime whose files are as listed is taken on their times and sizes: nothing is
// asked and no file is read, so a listing whose digests are all wrong but whose times and
// sizes are the files' own still plays.
TEST(GameJava, APlayFetchesARuntimeFileChangedSinceItsInstallAndNothingForAWholeRuntime) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& readme, const fs::path& listing)> spoil;
        int readme_fetched;
    };
    const auto keep_time = [](const fs::path& file, const std::function<void()>& change) {
        const auto time = fs::last_write_time(file);
        change();
        fs::last_write_time(file, time);
    };
    for (const Case& c : std::vector<Case>{
             {"cut short, its time kept",
              [&](const fs::path&readme, const fs::path&) {
                  keep_time(readme, [&] { fs::resize_file(readme, 7); });
              },
              1},
             {"a byte changed, its size kept",
              [&](const fs::path&readme, const fs::path&) {
                  const auto time = fs::last_write_time(readme);
                  testing::write_file(readme, "Runtime for tests\n");
                  fs::last_write_time(readme, time + std::chrono::seconds(1));
              },
              1},
             {"nothing changed, the listing's digests wrong",
              [&](const fs::path&, const fs::path&listing) {
                  std::string text = testing::read_text(listing);
                  const std::string separator(gamelib::RUNTIME_LISTING_SEPARATOR);
                  for (auto at = text.find(separator); at != std::string::npos;
                       at = text.find(separator, at + 1))
                      text.replace(at + separator.size(), 40, std::string(40, '0'));
                  keep_time(listing, [&] { testing::write_file(listing, text); });
              },
              0},
         }) {
        SCOPED_TRACE(c.name);
        Launch l;
        auto b = catalog_build(l, "Changed");
        const fs::path readme = runtime_java(l).parent_path().parent_path() / "lib/readme.txt";
        c.spoil(readme, gamelib::runtime_listing_path(TEST_RUNTIME, l.world.mc));
        const int asked = l.world.files.requests();
        const int java_before = l.world.files.requests("/runtime/objects/java");
        const int readme_before = l.world.files.requests(RUNTIME_README);
        expect_play_on_the_runtime(l, b);
        EXPECT_EQ(l.world.files.requests("/runtime/objects/java"), java_before);
        EXPECT_EQ(l.world.files.requests(RUNTIME_README), readme_before + c.readme_fetched);
        if (c.readme_fetched == 0) {
            EXPECT_EQ(l.world.files.requests(), asked);
        }
        EXPECT_EQ(testing::read_text(readme), "runtime for tests\n");
    }
}

// A note that the runtime was not offered, and an index that now offers it but one of whose
// files then fails (not found, an error status): the Play is refused as the runtime that could
// not be installed, naming that file, and the game does not start on the system's Java.
TEST(GameJava, ANotedRuntimeNowOfferedWhoseFileFailsIsToldAsNotInstalled) {
    for (int status : {404, 503}) {
        SCOPED_TRACE(status);
        Launch l;
        const std::string offered = served_text(l, "/runtime/all.json");
        offer_no_runtime(l);
        auto b = catalog_build(l, "Noted");
        ASSERT_TRUE(fs::is_regular_file(not_offered_note(l)));
        l.world.files.put("/runtime/all.json", offered);
        l.world.files.fail("/runtime/objects/java", status);
        const std::string address = shown_address(l.world.files.url("/"));
        AppContext& trans = l.world.app;
        const std::string reason =
            status == 404
                ? trans.trans("file_download_not_found",
                              {{"file", "bin/java"}, {"address", address}})
                : trans.trans("file_download_failed_reason",
                              {{"file", "bin/java"},
                               {"reason", trans.trans("network_error_status",
                                                      {{"address", address}, {"status", "503"}})}});
        const std::size_t logged = l.world.log.text().size();
        expect_refused_for_the_runtime(l, b, "Noted", reason);
        EXPECT_FALSE(contains_text(l.world.log.text().substr(logged), "Launch Java:"))
            << l.world.log.text();
    }
}

// Without a note, an index that answers an empty list offers nothing: the Play starts the game
// on the system's Java, says so, and keeps the note; it is no index that could not be used.
TEST(GameJava, AnIndexAnsweringAnEmptyListOffersNothing) {
    Launch l;
    auto b = catalog_build(l, "Empty Index");
    fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
    ASSERT_FALSE(fs::exists(not_offered_note(l)));
    l.world.files.put("/runtime/all.json", "[]");
    ActionResult started = b->start();
    ASSERT_TRUE(started.status) << started.text << l.world.log.text();
    EXPECT_TRUE(contains_text(l.finished_log(b), "\n\njvm="));
    EXPECT_TRUE(contains_text(l.world.log.text(),
                              "Java runtime java-runtime-test (Java 17) is not offered for linux; "
                              "Minecraft 1.0-fake will start on the system's Java"))
        << l.world.log.text();
    EXPECT_TRUE(fs::is_regular_file(not_offered_note(l)));
}

// A manifest naming one path as a file and as the folder of another entry: the Play is refused
// as the runtime that could not be installed, told by that path, and nothing of it is made.
TEST(GameJava, AManifestNamingAPathAsAFileAndAFolderIsToldByThatPath) {
    Launch l;
    auto b = catalog_build(l, "Both");
    serve_runtime_manifest(l, [](nlohmann::json& manifest) {
        manifest["files"]["bin"] = manifest["files"]["lib/readme.txt"];
    });
    fs::remove_all(l.world.mc / "runtime" / TEST_RUNTIME);
    l.now += 10;
    expect_refused_for_the_runtime(
        l, b, "Both", "Java runtime manifest names bin both as a folder and as a file (bin/java)");
    EXPECT_FALSE(fs::exists(l.world.mc / "runtime" / TEST_RUNTIME));
}

}  // namespace
}  // namespace zv
