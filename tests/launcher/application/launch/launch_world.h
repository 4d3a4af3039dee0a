/*
 * Builds a complete launcher in a temporary home, so that tests can install and start a game
 * served by a fake file service. The constructor fills one AppContext step by step, and later
 * services are made from what earlier steps put there. A test then adds an account, stores a
 * build, installs it and reads back the statuses shown on the recording overlay. The helper at the
 * end swaps the served client for a program that prints its arguments, which lets a test see the
 * command line a launch produced.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/app_context.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A launcher with its own home: the fake game-files service serving "1.0-fake" (whose game is
// the real JVM), the build store, accounts, feedback on a recording overlay, both coordinators
// and the loader registry, as the application would hold them.
struct LaunchWorld {
    // Members are initialised in this order and destroyed in reverse: the home must exist before
    // the paths below are formed, and the context goes before the file service and the home it
    // works on.
    TempHome home;
    LogCapture log;
    FakeGameFiles files;
    std::filesystem::path mc = home.root() / "mc";
    // The comma expression creates the folder first, so that resolve() already finds it on disk.
    GameDirectory game = (std::filesystem::create_directories(mc), GameDirectory::resolve(mc));
    std::shared_ptr<RecordingProgressOverlay> overlay =
        std::make_shared<RecordingProgressOverlay>();
    AppContext app;

    LaunchWorld() {
        gamelib::testing::serve_fake_version(files);
        // This cache is reached without an instance, so it does not belong to one world. Clearing
        // it here and in the destructor keeps entries from passing between tests in the same
        // process.
        IntegrityChecker::clear_installed_cache();
        app.paths =
            PathsView(PathPublication::fixed(LauncherPaths::of(home.root() / "data", game)));
        app.endpoints = files.endpoints();
        app.config = std::make_shared<Config>(Config::in_dir(home.root() / "data"));
        FeedbackOptions options;
        options.render_interval = 0;
        app.feedback = std::make_shared<FeedbackService>(options);
        app.feedback->attach(overlay, nullptr);
        app.instance_operations = std::make_shared<InstanceOperationCoordinator>();
        app.shared_resources = std::make_shared<SharedResourceCoordinator>();
        // The translation function returns the key itself, so texts from the profiles do not
        // depend on a language table.
        app.profiles = std::make_shared<Profiles>(
            [](std::string_view key, const Placeholders&) { return std::string(key); },
            home.root() / "data");
        // The host is made from the context as filled so far, so this stays below the paths,
        // endpoints, config, feedback and profiles.
        app.auth = std::make_shared<Auth>(make_auth_host(app));
        app.versions = std::make_shared<Versions>(home.root() / "data", game);
        // The overrides below are made on a copy, not on the object the context hands out, and
        // reach the launcher through that copy.
        auto loader_services = std::make_shared<LoaderServices>(*app.loader_services());
        // Retries follow one another at once, because the delay is taken and ignored.
        loader_services->retry_sleep = [](double) {};
        // An index that never answers holds a start this long (the program waits 5 s).
        loader_services->session.runtime_index_short_bound = std::chrono::seconds(2);
        app.launcher = std::make_shared<Launcher>(loader_services);
        register_mod_loaders(*app.launcher);
    }
    ~LaunchWorld() { IntegrityChecker::clear_installed_cache(); }

    // Each call also makes its account the default, so after several calls the last name is the
    // one in force.
    void add_offline(const std::string& name) {
        nlohmann::ordered_json data = {{"id", Profiles::generate_offline_player_uuid(name)},
                                       {"name", name},
                                       {"access_token", "offline"},
                                       {"refresh_token", "offline"}};
        app.profiles->create_profile(name, data);
        app.profiles->set_default_profile(name);
    }

    // A stored vanilla build of the fake game, not installed yet.
    std::shared_ptr<Version> vanilla(const std::string& name) {
        auto build = Version::create(name);
        build->set_name(name);
        build->set_version("1.0-fake");
        build->set_loader("1.0-fake");
        build->set_client("minecraft");
        // The folder is only named here, after the version id; install() is what fills it.
        build->set_path((mc / "games" / build->version_id()).string());
        return app.versions->add(build);
    }

    void install(const std::shared_ptr<Version>& build) {
        // The loader is looked up in the registry filled by register_mod_loaders(), so this works
        // only on a fully constructed world.
        app.launcher->get_loader("minecraft")->install(build);
        // Whatever the installation left in the cache is dropped, so that it cannot stand in for a
        // check of the files in a later launch.
        IntegrityChecker::clear_installed_cache();
    }

    std::vector<std::string> statuses() const {
        // Calls other than "show" are skipped; order and repeats are kept.
        std::vector<std::string> shown;
        for (const auto& call : overlay->calls())
            if (call.method == "show") shown.push_back(call.status);
        return shown;
    }
};

}  // namespace zv::testing

namespace zv::testing {

// The fake game's entry point for launches: prints its JVM and game arguments, one per line,
// and stays up while "<gameDir>/hold" exists (at most 20 s).
inline const char* PRINTING_MAIN_JAVA = R"(package fake;
import java.lang.management.ManagementFactory;
import java.nio.file.*;
public class Main {
    public static void main(String[] args) throws Exception {
        for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments())
            System.out.println("jvm=" + a);
        String dir = ".";
        for (int i = 0; i < args.length; i++) {
            System.out.println("arg=" + args[i]);
            if (args[i].equals("--gameDir") && i + 1 < args.length) dir = args[i + 1];
        }
        System.out.println("cwd=" + Paths.get("").toAbsolutePath());
        System.err.println("stderr line");
        Path hold = Paths.get(dir, "hold");
        for (int i = 0; i < 400 && Files.exists(hold); i++) Thread.sleep(50);
    }
}
)";

// Serves "1.0-fake" again with the printing game as its client jar.
inline void serve_printing_game(FakeGameFiles& files) {
    // Call this before the build is installed: it changes what the service offers, not a client
    // jar that was already downloaded. The ordinary version description is the base, and its
    // client download is the entry replaced.
    nlohmann::json version = gamelib::testing::serve_fake_version(files);
    std::string jar = gamelib::testing::compile_jar({{"fake/Main.java", PRINTING_MAIN_JAVA}},
                                                    {"fake/Main.class"});
    version["downloads"]["client"] =
        gamelib::testing::serve(files, "/data/client-printing.jar", jar).record();
    // The changed description is served under its own path, and the manifest below takes both its
    // URL and its hash from this one result, so the two agree.
    auto file =
        gamelib::testing::serve(files, "/v1/packages/1.0-fake-printing.json", version.dump());
    nlohmann::json manifest = {
        {"latest", {{"release", "1.0-fake"}, {"snapshot", "1.0-fake"}}},
        {"versions",
         {{{"id", "1.0-fake"}, {"type", "release"}, {"url", file.url}, {"sha1", file.sha1}}}}};
    files.put("/mc/game/version_manifest_v2.json", manifest.dump());
}

}  // namespace zv::testing
