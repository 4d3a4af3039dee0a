/*
 * Exercises the plain Minecraft loader strategy, the registry that hands strategies out, and the
 * id checks and directory holds around an install, all inside a temporary home. Tests that need
 * only the control flow put a counting lambda in place of the version installer, while the later
 * ones point a real game session at a fake file service and run whole installs. Results are judged
 * by exception texts, files on disk, a re-read build store and the calls recorded on the overlay.
 * User texts come out as a key with its values, so the assertions check which message was chosen
 * and not its wording.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "gamelib/errors.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/minecraft_loader.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/storage/versions.h"
#include "net/http_error.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the outcome of a call into one comparable string. A call that unexpectedly succeeds gives
// "no error", so it fails a message comparison instead of slipping through; anything not derived
// from std::exception passes on to the test.
std::string error_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// A small application for the strategies: its own game directory, feedback drawn on a
// recording overlay, both coordinators, and texts shown as "<key|value>".
struct LoaderApp {
    // The order of the members matters: mc, game and games are initialized from home, and home is
    // destroyed after them because it is declared first.
    testing::TempHome home;
    fs::path mc = home.root() / "mc";
    // The comma operator creates the directory before resolve runs, since a member initializer has
    // no room for a separate statement.
    GameDirectory game = (fs::create_directories(home.root() / "mc"), GameDirectory::resolve(mc));
    // Only a path at this point. It must not be created here, because one test checks that a
    // refused id leaves it missing.
    fs::path games = mc / "games";
    std::shared_ptr<testing::RecordingProgressOverlay> overlay =
        std::make_shared<testing::RecordingProgressOverlay>();
    std::shared_ptr<LoaderServices> services = std::make_shared<LoaderServices>();
    // The seconds each retry asked to wait, in order. Retries are recorded and not slept through,
    // so the tests stay fast.
    std::vector<double> pauses;
    int java_rescans = 0;

    LoaderApp() {
        FeedbackOptions options;
        options.render_interval = 0;
        services->feedback = std::make_shared<FeedbackService>(options);
        services->feedback->attach(overlay, nullptr);
        services->paths =
            PathsView(PathPublication::fixed(LauncherPaths::of(home.root() / "data", game)));
        services->instance_operations = std::make_shared<InstanceOperationCoordinator>();
        services->shared_resources = std::make_shared<SharedResourceCoordinator>();
        // Values are appended in the iteration order of the placeholders and their names are
        // dropped. The key java_runtime_unavailable_java with "Java 17" and "1.0-fake" becomes
        // "<java_runtime_unavailable_java|Java 17|1.0-fake>".
        services->translate = [](std::string_view key, const Placeholders& values) {
            std::string text = "<" + std::string(key);
            for (const auto& [name, value] : values) text += "|" + value;
            return text + ">";
        };
        // This callback and the next capture this, so the object must stay in place, neither
        // copied nor moved, while a loader can still use the services.
        services->retry_sleep = [this](double seconds) { pauses.push_back(seconds); };
        services->refresh_java_versions = [this] { ++java_rescans; };
    }
    // Builds the strategy directly, without the registry. Each call makes a new object, but they
    // share one services instance and so its coordinators and feedback.
    std::shared_ptr<MinecraftLoader> loader() {
        return std::make_shared<MinecraftLoader>(services, game, games);
    }
    // Keeps the text of "show" calls only. The result is a snapshot, so call it again after a
    // further step.
    std::vector<std::string> statuses() const {
        std::vector<std::string> shown;
        for (const auto& call : overlay->calls()) {
            if (call.method == "show") shown.push_back(call.status);
        }
        return shown;
    }
};

// Lookup ignores case and hands out the same object for both spellings, so state kept in a
// strategy is shared by its users.
TEST(LoaderRegistry, NamesFindOneSharedStrategyAndUnknownNamesAreRefused) {
    LoaderApp app;
    Launcher launcher(app.services);
    auto first = launcher.get_loader("Minecraft");
    EXPECT_EQ(first, launcher.get_loader("minecraft"));
    EXPECT_EQ(first->get_id(), "minecraft");
    EXPECT_EQ(first->get_name(), "Minecraft");
    // The refusal quotes the name as it was typed, so "OptiFine" keeps its capitals. The names are
    // called twice, once for the text and once for the exception type.
    for (const char* name : {"OptiFine", "curseforge", "modrinth", "didezuvivo"}) {
        EXPECT_EQ(error_text([&] { launcher.get_loader(name); }),
                  fmt::format("No loader class defined for '{}'.", name));
        EXPECT_THROW(launcher.get_loader(name), InvalidArgument);
    }
    auto ids = launcher.available_loader_ids();
    // Stops the test here when there are fewer than eight ids, because begin() + 8 below would run
    // past the end.
    ASSERT_GE(ids.size(), 8u);
    // The first eight ids keep the fixed order of loader_ids(); whatever follows them has to be
    // sorted.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 8), Launcher::loader_ids());
    EXPECT_TRUE(std::is_sorted(ids.begin() + 8, ids.end()));
    auto all = launcher.loaders();
    // An id can be listed without having a strategy: at least eight ids are available, but only
    // one loader is returned.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], first);

    // A strategy registered later joins under its id.
    int made = 0;
    // The factory counts its runs. Both spellings below must lead to one object, so it may run
    // only once.
    launcher.register_loader("modrinth", [&](std::shared_ptr<const LoaderServices> services) {
        ++made;
        return std::make_shared<MinecraftLoader>(std::move(services), app.game, app.games);
    });
    EXPECT_EQ(launcher.get_loader("Modrinth"), launcher.get_loader("modrinth"));
    EXPECT_EQ(made, 1);
}

TEST(LoaderVersionIds, EachRuleHasItsMessage) {
    LoaderApp app;
    auto loader = app.loader();
    struct Case {
        std::string id;
        std::string message;  // empty: accepted
    };
    // The length limit is tested on both sides: 180 characters pass and 181 do not. Reserved
    // device names are matched without regard to case and also before a dot, so "Con.1.21" is
    // refused for its "Con" part.
    for (const Case& c : std::vector<Case>{
             {std::string(180, 'a'), ""},
             {"1.21.1", ""},
             {std::string(181, 'a'), "Invalid version id: value is too long"},
             {"", "Invalid version id"},
             {" 1.21", "Invalid version id"},
             {"1.21 ", "Invalid version id"},
             {"1.21.", "Invalid version id: '1.21.'"},
             {"..", "Invalid version id: '..'"},
             {"a/b", "Invalid version id: 'a/b'"},
             {"a:b", "Invalid version id: 'a:b'"},
             {"a\tb", "Invalid version id: control characters are not allowed"},
             {"con", "Invalid version id: reserved file name"},
             {"Con.1.21", "Invalid version id: reserved file name"},
             {"LPT9", "Invalid version id: reserved file name"},
         }) {
        std::string got = error_text([&] { loader->_validated_version_id(c.id); });
        // An empty message in the table stands for acceptance, which error_text reports as "no
        // error".
        EXPECT_EQ(got, c.message.empty() ? "no error" : c.message) << c.id;
    }
    // The second argument replaces the words "version id" in the message, so callers can say which
    // id was wrong.
    EXPECT_EQ(error_text([&] { loader->_validated_version_id("", "Minecraft version id"); }),
              "Invalid Minecraft version id");
}

TEST(LoaderVersionIds, AGamePathIsRefusedBeforeAnythingIsCreated) {
    LoaderApp app;
    auto loader = app.loader();
    // Joined to the games directory, "a/../../b" would resolve to a sibling of that directory and
    // not to a folder inside it.
    for (const char* id : {"", "com1", "a/../../b"}) {
        EXPECT_THROW(loader->get_game_path(id), InvalidArgument) << id;
    }
    EXPECT_EQ(error_text([&] { loader->get_game_path("com1"); }),
              "Invalid version id: reserved file name");
    // The id has to be checked before any directory is made. This must be asserted before the next
    // call, which creates games as well as the build's folder.
    EXPECT_FALSE(fs::exists(app.games));
    EXPECT_EQ(loader->get_game_path("my_build"), app.games / "my_build");
    EXPECT_TRUE(fs::is_directory(app.games / "my_build"));
}

TEST(LoaderVersionIds, AVersionFolderThatIsALinkIsRefusedEvenInside) {
    LoaderApp app;
    auto loader = app.loader();
    fs::create_directories(app.mc / "versions/real");
    // The link's target lies inside the versions directory, so a check that the resolved path
    // stays inside would accept it. The refusal is for being a link at all.
    fs::create_directory_symlink(app.mc / "versions/real", app.mc / "versions/alias");
    EXPECT_EQ(error_text([&] { loader->_version_dir("alias"); }),
              "Invalid version id: symbolic links are not supported");
    // The returned path is the resolved one, hence the comparison with the canonical form.
    EXPECT_EQ(loader->_version_dir("real"), fs::canonical(app.mc / "versions/real"));

    // Version 1.0 has no folder yet, so the marker helpers have to cope with a missing one.
    // Success removes the incomplete marker and writes a second file holding "1".
    loader->_mark_install_incomplete("1.0");
    EXPECT_TRUE(loader->_has_incomplete_install_marker("1.0"));
    loader->_mark_install_successful("1.0");
    EXPECT_FALSE(loader->_has_incomplete_install_marker("1.0"));
    EXPECT_EQ(testing::read_text(app.mc / "versions/1.0/.zaruvavivediz-installed"), "1");
}

TEST(VanillaInstall, AnExistingVersionFolderIsTheWholeTestUnlessForced) {
    LoaderApp app;
    int runs = 0;
    // The stub writes no files; it only counts how often the real work would have started.
    app.services->version_installer = [&](const std::string&, const fs::path&,
                                          const gamelib::CallbackSet&) { ++runs; };
    auto loader = app.loader();
    fs::create_directories(app.mc / "versions/1.21.1");  // empty: still counts
    // The test opens this operation itself so that statuses reach the overlay, and therefore
    // finishes it itself at the end.
    InstallOperation op;
    op.feedback = app.services->feedback->begin_operation("Install", "install");
    loader->_install_minecraft_if_needed("1.21.1", false, op);
    EXPECT_EQ(runs, 0);
    // Forcing ignores the existing folder, and the status shown is then the repair text.
    loader->_install_minecraft_if_needed("1.21.1", true, op);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.statuses().back(), "<repairing_minecraft_version|1.21.1>");
    op.feedback.finish();
}

TEST(VanillaInstall, TransientFailuresAreRetriedWithPausesAndALastingOneRaisesAtOnce) {
    LoaderApp app;
    testing::LogCapture log;
    // The failures for successive runs. Once they are used up the installer succeeds.
    std::vector<std::exception_ptr> failures = {
        std::make_exception_ptr(
            net::NetworkError(net::NetworkError::Kind::transport, "u", "reset")),
        std::make_exception_ptr(net::HttpStatusError(503, "u", ""))};
    int runs = 0;
    app.services->version_installer = [&](const std::string&, const fs::path&,
                                          const gamelib::CallbackSet&) {
        // The counter goes up before the exception leaves, so failed runs count too: run one
        // throws the transport error, run two the 503, and run three returns with runs at 3.
        if (runs < static_cast<int>(failures.size())) std::rethrow_exception(failures[runs++]);
        ++runs;
    };
    auto loader = app.loader();
    loader->_install_minecraft_if_needed("1.21.1");
    EXPECT_EQ(runs, 3);
    // Two failures mean two waits of equal length; there is none after the successful run.
    EXPECT_EQ(app.pauses, (std::vector<double>{0.75, 0.75}));

    // The installer lambda holds failures and runs by reference, so refilling them sets up the
    // second case without a new stub. A malformed file would not get better by waiting, so one run
    // and no pause are expected.
    failures = {std::make_exception_ptr(gamelib::FormatError("bad version file"))};
    runs = 0;
    app.pauses.clear();
    EXPECT_THROW(loader->_install_minecraft_if_needed("1.20.1"), gamelib::FormatError);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(app.pauses.empty());
}

TEST(VanillaInstall, TheSharedDirectoryNestsOnOneCallAndRefusesAnother) {
    LoaderApp app;
    auto loader = app.loader();
    InstallOperation op;
    // The hold has to stay alive for the rest of the test; the refusals below depend on it.
    auto outer = loader->_shared_minecraft_operation("fabric_install", op);
    ASSERT_TRUE(outer);
    // Passing on the lease is what lets the inner operation nest in the outer one.
    op.shared = outer->lease();
    { auto inner = loader->_shared_minecraft_operation("minecraft_install", op); }
    std::string refused;
    // A different thread without the lease gets the translated busy text. The same request without
    // a lease is refused on the holding thread below as well, so the lease decides and not the
    // thread.
    std::thread([&] {
        refused = error_text([&] { loader->_shared_minecraft_operation("minecraft_install"); });
    }).join();
    EXPECT_EQ(refused, "<shared_minecraft_operation_busy>");
    try {
        loader->_shared_minecraft_operation("java_runtime");
        ADD_FAILURE();
    } catch (const Error& e) {
        // The user text wraps the original exception, which callers can still reach. If nothing
        // were nested, rethrow_if_nested would return quietly and this check would fail.
        EXPECT_THROW(std::rethrow_if_nested(e), SharedResourceBusy);
    }
}

TEST(VanillaInstall, ARunningGameKeepsItsDirectoryFromChanges) {
    LoaderApp app;
    auto loader = app.loader();
    // A process whose poll gives no exit code counts as still running.
    struct Alive : GameProcessHandle {
        std::optional<int> poll() override { return std::nullopt; }
    };
    fs::path dir = loader->get_game_path("build");
    auto process = std::make_shared<Alive>();
    // Registration goes through static calls and not through app, so it has to be released with
    // the same key and process.
    Game::register_process(Game::launch_key(dir), process);
    EXPECT_EQ(error_text([&] { loader->_ensure_instance_idle(dir, "Build"); }),
              "<instance_game_running|Build>");
    Game::release_process(Game::launch_key(dir), process);
    EXPECT_NO_THROW(loader->_ensure_instance_idle(dir, "Build"));

    auto hold = loader->_instance_operation(dir, "curseforge_install");
    EXPECT_TRUE(hold.lease);
    // While the hold lives, a second operation on the directory is refused unless it brings the
    // lease, in which case it gets that same lease back.
    EXPECT_THROW(loader->_instance_operation(dir, "launch"), InstanceOperationBusy);
    auto borrowed = loader->_instance_operation(dir, "launch", hold.lease);
    EXPECT_EQ(borrowed.lease, hold.lease);

    // The pack strategies' frame words the busy directory for the user.
    auto build = Version::create("build");
    // The id still leads to the held directory, while the message shows this display name.
    build->set_name("My Pack");
    EXPECT_EQ(
        error_text([&] { loader->_pack_instance_operation(*build, "modrinth_pack_install"); }),
        "<instance_operation_busy|My Pack>");
    EXPECT_EQ(loader->_pack_instance_operation(*build, "modrinth_pack_install", hold.lease).lease,
              hold.lease);
}

// The whole road against the fake game-files service.
struct FakeServiceApp : LoaderApp {
    testing::FakeGameFiles files;
    std::unique_ptr<Versions> store;
    // The base constructor has already built the services, so only the session and the store are
    // added. The store uses the same data directory and game as the published paths.
    FakeServiceApp() {
        gamelib::testing::serve_fake_version(files);
        services->session = gamelib::make_game_session(files.endpoints());
        store = std::make_unique<Versions>(home.root() / "data", game);
    }
};

TEST(VanillaInstall, ABuildInstallsThroughTheRegistryAndASecondInstallFetchesNothing) {
    FakeServiceApp app;
    Launcher launcher(app.services);
    auto loader = launcher.get_loader("minecraft");
    EXPECT_EQ(launcher.get_loader_versions("Minecraft"), std::vector<std::string>{"1.0-fake"});
    auto build = app.store->prepare(Version::create("My Build"));
    // The spaces are deliberate: install has to trim the version, as the loader value checked
    // below shows.
    build->set_version(" 1.0-fake ");
    int called = 0;
    InstallRequest request;
    request.callback = [&] { ++called; };
    loader->install(build, request);

    EXPECT_EQ(called, 1);
    EXPECT_EQ(build->path(), (app.games / "my_build").string());
    // A build without a mod loader names the game version itself as its loader.
    EXPECT_EQ(build->loader(), "1.0-fake");
    EXPECT_EQ(build->client(), "Minecraft");
    EXPECT_TRUE(fs::is_regular_file(app.mc / "versions/1.0-fake/1.0-fake.jar"));
    // A second store over the same directory reads what is on disk, which proves that install
    // saved the build and did not only change the object.
    Versions reread(app.home.root() / "data", app.game);
    ASSERT_TRUE(reread.get("my_build"));
    EXPECT_EQ(reread.get("my_build")->client(), "Minecraft");
    EXPECT_FALSE(app.services->feedback->is_busy());

    // Progress: the frame's own operation, the step, then the library's phrases translated.
    auto statuses = app.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "<installation_started>");
    EXPECT_NE(
        std::find(statuses.begin(), statuses.end(), "<installing_minecraft_version|1.0-fake>"),
        statuses.end());
    // Only the library's phrase is translated; the version id after it stays as it was.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "<installing> 1.0-fake"), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "<download_assets>"), statuses.end());
    EXPECT_EQ(app.overlay->trace().back(), "hide");

    // Clears the count of the first install, so any request seen afterwards belongs to the second.
    app.files.reset_requests();
    loader->install(build);
    EXPECT_EQ(app.files.requests(), 0);
}

TEST(VanillaInstall, AFailedInstallLeavesTheBuildUnsavedAndItsOperationFinished) {
    FakeServiceApp app;
    auto loader = app.loader();
    auto build = app.store->prepare(Version::create("Broken"));
    EXPECT_EQ(error_text([&] { loader->install(build); }), "Minecraft version is missing");
    build->set_version("9.9-unknown");
    // An unknown version surfaces as the library's own exception, and the operation that install
    // opened is closed on this path too.
    EXPECT_THROW(loader->install(build), gamelib::VersionNotFound);
    EXPECT_FALSE(app.services->feedback->is_busy());
    EXPECT_FALSE(Versions(app.home.root() / "data", app.game).get("broken"));

    // A caller's operation is reported into and left open for the caller.
    auto own = app.services->feedback->begin_operation("Pack", "install");
    InstallOperation op;
    // With an operation handed in, install does not finish it. The service is therefore still busy
    // after a successful install, until the caller calls finish.
    op.feedback = own;
    build->set_version("1.0-fake");
    InstallRequest request;
    request.operation = op;
    loader->install(build, request);
    EXPECT_TRUE(app.services->feedback->is_busy());
    own.finish();
}

TEST(VanillaInstall, TheManagedJavaIsInstalledOnceAndTheJavaListRescanned) {
    FakeServiceApp app;
    auto loader = app.loader();
    InstallOperation op;
    op.feedback = app.services->feedback->begin_operation("Java", "install");
    auto java = loader->get_version_java_path("1.0-fake", op);
    ASSERT_TRUE(java);
    EXPECT_TRUE(fs::is_regular_file(*java));
    EXPECT_EQ(app.java_rescans, 1);
    // The stage names the Java the runtime holds, never the runtime's id.
    const auto statuses = app.statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "<installing_java_runtime|Java 17>"),
              statuses.end());
    for (const auto& status : statuses)
        EXPECT_EQ(status.find("java-runtime-test"), std::string::npos) << status;
    // An installed runtime is found again at the same path, and the Java list is not rescanned
    // because nothing changed.
    EXPECT_EQ(loader->get_version_java_path("1.0-fake", op), java);
    EXPECT_EQ(app.java_rescans, 1);
    op.feedback.finish();

    // Both steps are needed: the catalog now offers nothing for Linux, and the folder is removed
    // because an installed runtime would simply be reused.
    app.files.put("/runtime/all.json", R"({"linux": {}})");
    fs::remove_all(app.mc / "runtime");
    EXPECT_EQ(error_text([&] { loader->_get_required_loader_java_path("1.0-fake"); }),
              "Unable to install required Java runtime for Minecraft 1.0-fake");
}

// No runtime on offer for this platform: a vanilla build still installs (it starts on the
// system's Java), and the mod-loader road refuses with a text that names the Java the version
// asks for.
TEST(VanillaInstall, ARuntimeNotOnOfferLetsAVanillaBuildInstallAndIsNamedByItsJava) {
    FakeServiceApp app;
    app.files.put("/runtime/all.json", R"({"linux": {}})");
    testing::LogCapture log;
    auto loader = app.loader();
    auto build = app.store->prepare(Version::create("No Runtime"));
    build->set_version("1.0-fake");
    loader->install(build);
    EXPECT_EQ(build->loader(), "1.0-fake");
    // The missing runtime is only logged here. The log may carry the runtime's id, unlike the
    // texts shown to the user.
    EXPECT_NE(log.text().find("Java runtime java-runtime-test (Java 17) is not offered for linux; "
                              "Minecraft 1.0-fake will start on the system's Java"),
              std::string::npos)
        << log.text();

    // The exception is kept as a pointer because shown_error works from one.
    std::exception_ptr error;
    try {
        loader->_get_required_loader_java_path("1.0-fake");
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    // The text for the user is chosen separately from what(), and it names the Java version as
    // well as the game version.
    EXPECT_EQ(shown_error(app.services->translate, error),
              "<java_runtime_unavailable_java|Java 17|1.0-fake>");
}

}  // namespace
}  // namespace zv
