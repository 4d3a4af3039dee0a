/*
 * Drives LaunchWorkflow with steps made of lambdas and checks which of them run, in what order and
 * with what answer. A run settles the account, verifies the build and syncs it where needed, makes
 * the options and starts the game; a run that ends early releases the slot key through a callback.
 * Attempt supplies a real account store, feedback, a backup service and a runtime that count their
 * calls, and a clock the tests control, while its switches make single steps fail. The closing
 * tests check how a result becomes a response and how a version profile is captured and restored.
 */
#include "launcher/application/launch/launch_workflow.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "launcher/app_context.h"
#include "launcher/application/backups/world_backups_hook.h"
#include "launcher/core/auth/auth.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/domain/version_runtime.h"
#include "launcher/storage/profiles.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Backups that count their calls and may raise.
struct CountingBackups final : WorldBackups {
    bool on = true;
    bool raise = false;
    WorldBackupCounts counts;
    int calls = 0;
    bool enabled() override { return on; }
    // The call is counted before it may raise, so a failing backup still shows up as one call.
    WorldBackupCounts auto_backup_changed_worlds(const std::shared_ptr<Version>&,
                                                 const OperationHandle&, InstanceLease) override {
        ++calls;
        if (raise) throw std::runtime_error("disk full");
        return counts;
    }
};

// A sync strategy of the build's runtime, counted; it may raise.
struct SyncRuntime final : VersionRuntime {
    int syncs = 0;
    bool raise = false;
    void install(const std::shared_ptr<Version>&) override {}
    // The workflow's own sync must not be forced, even for a build marked with force_update. The
    // count goes up before the exception, so a failed sync counts as one.
    void sync_update(const std::shared_ptr<Version>&, bool force, InstanceLease) override {
        EXPECT_FALSE(force);
        ++syncs;
        if (raise) throw std::runtime_error("server unreachable");
    }
    ActionResult start(const std::shared_ptr<Version>&, bool,
                       const std::optional<std::string>&) override {
        return {};
    }
};

// An application with accounts (a real store and sign-in upkeep), feedback on a recording
// overlay, and steps that record the order they ran in.
struct Attempt {
    testing::TempHome home;
    testing::LogCapture log;
    AppContext app;
    std::shared_ptr<LaunchServices> services = std::make_shared<LaunchServices>();
    std::shared_ptr<CountingBackups> backups = std::make_shared<CountingBackups>();
    std::shared_ptr<SyncRuntime> runtime = std::make_shared<SyncRuntime>();
    std::shared_ptr<testing::RecordingProgressOverlay> overlay =
        std::make_shared<testing::RecordingProgressOverlay>();
    std::vector<std::string> steps;
    std::vector<std::string> released;
    bool verified = true;
    bool started = true;
    bool reveal = false;
    int saves = 0;
    // The clock the workflow reads, in seconds. During a run only the verify step moves it, by
    // 0.25, so the steps after it take 0 ms in the timing line.
    double now = 100.0;
    std::shared_ptr<Version> build = Version::create("My Build");

    Attempt() {
        app.profiles = std::make_shared<Profiles>(
            [](std::string_view key, const Placeholders&) { return std::string(key); },
            home.root() / "data");
        app.auth = std::make_shared<Auth>(make_auth_host(app));
        FeedbackOptions options;
        options.render_interval = 0;
        services->feedback = std::make_shared<FeedbackService>(options);
        services->feedback->attach(overlay, nullptr);
        services->auth = app.auth;
        services->world_backups = backups;
        // The angle brackets mark text that went through the translation, so a test can tell it
        // from raw text. The key k with version X becomes <k|version=X>, and a key without values
        // becomes <k>.
        services->translate = [](std::string_view key, const Placeholders& values) {
            std::string text = "<" + std::string(key);
            for (const auto& [name, value] : values) text += "|" + name + "=" + value;
            return text + ">";
        };
        build->set_name("My Build");
        build->set_version("1.20.1");
        build->set_loader("1.20.1");
        build->bind_runtime(runtime);
        // Persistence is replaced by a counter, so a save of the build shows up in saves and
        // writes nothing.
        build->bind_persistence([this](const std::shared_ptr<Version>&) { ++saves; });
    }

    void add_offline(const std::string& name, bool make_default = true) {
        Json data = {{"id", Profiles::generate_offline_player_uuid(name)},
                     {"name", name},
                     {"access_token", "offline"},
                     {"refresh_token", "offline"}};
        ASSERT_TRUE(app.profiles->create_profile(name, data).status);
        if (make_default) app.profiles->set_default_profile(name);
    }

    // Builds a new workflow over the same services and build, so a second run meets what the first
    // one left, such as the pin. steps and released keep growing from run to run; only the sync
    // count starts again from zero.
    LaunchWorkflowResult run(std::optional<std::string> profile_key = std::nullopt) {
        LaunchWorkflow workflow(
            services,
            [this](const std::shared_ptr<Version>&, const OperationHandle& op, InstanceLease) {
                steps.push_back("verify");
                if (reveal) op.update("repairing", 10, 100);
                now += 0.25;
                return verified;
            },
            [this](const std::shared_ptr<Version>&, const Json& profile) {
                steps.push_back("options:" + profile.value("name", ""));
                return Json{{"username", profile.value("name", "")}};
            },
            [this](const std::string& loader, const std::string& game, const Json& options,
                   const std::string& key, const std::shared_ptr<Version>&) {
                steps.push_back("launch:" + loader + ":" + game + ":" +
                                options.value("username", "") + ":" + key);
                return started;
            },
            [this](const std::string& key) { released.push_back(key); }, [this] { return now; });
        runtime->syncs = 0;
        LaunchPreparationRequest request{build, "/games/my_build", 99.5, profile_key, nullptr};
        return workflow.run(request);
    }
};

TEST(LaunchWorkflow, AccountsDecideBeforeAnythingRuns) {
    Attempt none;
    auto missing = none.run();
    EXPECT_FALSE(missing.status);
    EXPECT_EQ(missing.message_key, "no_default_profile");
    EXPECT_EQ(missing.reason, "missing_profile");
    EXPECT_TRUE(none.steps.empty());
    // The slot is released although no step ran, so a launch refused for its account does not keep
    // the key.
    EXPECT_EQ(none.released, std::vector<std::string>{"/games/my_build"});
    EXPECT_FALSE(none.services->feedback->is_busy());
    // A named key that is not stored counts as no account too.
    none.add_offline("Steve");
    // Steve is the default account by now, yet asking for Alex does not fall back to him.
    EXPECT_EQ(none.run("Alex").reason, "missing_profile");

    Attempt marked;
    Json ms = {{"id", "0123"},          {"name", "Notch"},         {"access_token", "at"},
               {"refresh_token", "rt"}, {"reauth_required", true}, {"xuid", "1"}};
    ASSERT_TRUE(marked.app.profiles->create_profile("Notch", ms).status);
    marked.app.profiles->set_default_profile("Notch");
    auto reauth = marked.run();
    EXPECT_FALSE(reauth.status);
    EXPECT_EQ(reauth.message_key, "profile_reauth_required");
    EXPECT_EQ(reauth.reason, std::nullopt);
    EXPECT_TRUE(marked.steps.empty());

    // The chosen key wins over the default.
    Attempt chosen;
    chosen.add_offline("Steve");
    chosen.add_offline("Alex", false);
    EXPECT_TRUE(chosen.run("Alex").status);
    // The verify step is at index 0, so the account name handed to the options step is found at
    // index 1.
    EXPECT_EQ(chosen.steps[1], "options:Alex");
}

TEST(LaunchWorkflow, StepOrderFollowsTheKindOfBuild) {
    struct Case {
        const char* name;
        bool maker_pack, force_update, verified, sync_raises;
        std::vector<std::string> steps;
        int syncs;
        std::string key;
    };
    // Loader, game version, user name and slot key, in the order the launch step joins them.
    // Attempt gives the build the same text as loader and as game version.
    const std::string launch = "launch:1.20.1:1.20.1:Steve:/games/my_build";
    // Syncs are counted but not written to steps, so the failing cases show where they belong. A
    // failed verify leaves a forced build with 0 syncs, so its sync comes after the verify; a
    // failed sync leaves a maker pack with no steps at all, so its sync comes first.
    const Case cases[] = {
        {"plain build",
         false,
         false,
         true,
         false,
         {"verify", "options:Steve", launch},
         0,
         "version_starting"},
        {"forced build syncs after verifying",
         false,
         true,
         true,
         false,
         {"verify", "options:Steve", launch},
         1,
         "version_starting"},
        {"failed verify skips the sync",
         false,
         true,
         false,
         false,
         {"verify"},
         0,
         "version_integrity_check_failed"},
        {"maker pack syncs first",
         true,
         false,
         true,
         false,
         {"verify", "options:Steve", launch},
         1,
         "version_starting"},
        {"failed pack sync skips the verify",
         true,
         false,
         true,
         true,
         {},
         1,
         "version_sync_failed"},
        {"forced build whose sync fails",
         false,
         true,
         true,
         true,
         {"verify"},
         1,
         "version_sync_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attempt a;
        a.add_offline("Steve");
        a.build->set_force_update(c.force_update);
        if (c.maker_pack) {
            a.build->set_client("didezuvivo");
            a.build->set_is_remote(true);
            a.build->set_remote_pack_id("pack-1");
        }
        a.verified = c.verified;
        a.runtime->raise = c.sync_raises;
        auto result = a.run();
        EXPECT_EQ(a.runtime->syncs, c.syncs);
        EXPECT_EQ(a.steps, c.steps);
        EXPECT_EQ(result.message_key, c.key);
        EXPECT_EQ(result.status, c.key == "version_starting");
        if (c.key == "version_sync_failed") {
            EXPECT_EQ(result.message_args.at("error"), "server unreachable");
        }
        // An outcome other than a started game releases the slot exactly once. After a start
        // nothing is released here, because the key stays taken while the game runs.
        if (c.key != "version_starting") {
            EXPECT_EQ(a.released, std::vector<std::string>{"/games/my_build"});
        } else {
            EXPECT_TRUE(a.released.empty());
        }
        EXPECT_FALSE(a.services->feedback->is_busy());
    }
}

TEST(LaunchWorkflow, SyncCountsAndTimingLine) {
    Attempt a;
    a.add_offline("Steve");
    LaunchWorkflowResult result = a.run();
    EXPECT_TRUE(result.status);
    EXPECT_EQ(a.runtime->syncs, 0);
    std::string text = a.log.text();
    // The request says the launch began at 99.5 and the clock stands at 100.0, which gives 500 ms
    // for the account. The verify adds 250 ms, and the total is 100.25 - 99.5 = 750 ms. These
    // values are exact in binary, so rounding cannot change the line.
    EXPECT_NE(text.find("Launch timing: ver=1.20.1 loader=1.20.1 auth=500ms verify=250ms sync=0ms "
                        "opts=0ms launch=0ms total=750ms"),
              std::string::npos)
        << text;

    Attempt forced;
    forced.add_offline("Steve");
    forced.build->set_force_update(true);
    forced.run();
    EXPECT_EQ(forced.runtime->syncs, 1);
}

TEST(LaunchWorkflow, AFailedStartReleasesTheSlotAndAStartedOneKeepsIt) {
    Attempt failed;
    failed.add_offline("Steve");
    failed.started = false;
    auto result = failed.run();
    EXPECT_FALSE(result.status);
    // A plain false carries no cause, so the answer is the general integrity message. A start that
    // returns a LaunchStartFailure gets a more exact one, as the test with the Java cases shows.
    EXPECT_EQ(result.message_key, "version_integrity_check_failed");
    EXPECT_EQ(result.message_args.at("version"), "My Build");
    EXPECT_EQ(failed.released.size(), 1u);

    // An error of the options step passes to the caller after the operation ended.
    Attempt raising;
    raising.add_offline("Steve");
    LaunchWorkflow workflow(
        raising.services,
        [](const std::shared_ptr<Version>&, const OperationHandle&, InstanceLease) { return true; },
        [](const std::shared_ptr<Version>&, const Json&) -> Json {
            throw std::runtime_error("bad options");
        },
        [](const std::string&, const std::string&, const Json&, const std::string&,
           const std::shared_ptr<Version>&) { return true; },
        [&](const std::string& key) { raising.released.push_back(key); });
    // The exception is not turned into a result, but the slot has to be released on its way out,
    // or the key would stay taken with no game running.
    EXPECT_THROW(workflow.run({raising.build, "k", 0, std::nullopt, nullptr}), std::runtime_error);
    EXPECT_EQ(raising.released, std::vector<std::string>{"k"});
    EXPECT_FALSE(raising.services->feedback->is_busy());
}

// Files that passed their check and a process that did not start: the answer names the Java
// tried, the system's reason in the chosen language, and the Java the game needs when it names
// one; the slot is released as for any failed start.
TEST(LaunchWorkflow, AStartThatFailsIsToldWithTheJavaAndTheSystemsReason) {
    struct Case {
        LaunchStartFailure failure;
        const char* key;
        const char* reason;
    };
    // ENOENT, EACCES and ENOEXEC have translated texts, seen by their angle brackets; E2BIG has
    // none, so the system's own words pass through. The message key follows the last two fields: a
    // named Java version picks the needs_java key, but the flag after it wins, as the case with
    // Java 17 and true gives the system_java key.
    const Case cases[] = {
        {{"/j/bin/java", ENOENT, "No such file or directory", "", false},
         "version_start_failed",
         "<launch_java_not_found>"},
        {{"/j/bin/java", EACCES, "Permission denied", "Java 21", false},
         "version_start_failed_needs_java",
         "<launch_java_not_executable>"},
        {{"/j/bin/java", ENOEXEC, "Exec format error", "Java 21", false},
         "version_start_failed_needs_java",
         "<launch_java_wrong_system>"},
        {{"java", ENOENT, "No such file or directory", "Java 17", true},
         "version_start_failed_system_java",
         "<launch_java_not_found>"},
        {{"/j/bin/java", E2BIG, "Argument list too long", "", false},
         "version_start_failed",
         "Argument list too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.reason);
        Attempt a;
        a.add_offline("Steve");
        LaunchWorkflow workflow(
            a.services,
            [](const std::shared_ptr<Version>&, const OperationHandle&, InstanceLease) {
                return true;
            },
            [](const std::shared_ptr<Version>&, const Json&) { return Json::object(); },
            [&](const std::string&, const std::string&, const Json&, const std::string&,
                const std::shared_ptr<Version>&) { return LaunchStart(c.failure); },
            [&](const std::string& key) { a.released.push_back(key); });
        auto result = workflow.run({a.build, "k", 0, std::nullopt, nullptr});
        EXPECT_FALSE(result.status);
        EXPECT_EQ(result.message_key, c.key);
        EXPECT_EQ(result.message_args.at("version"), "My Build");
        EXPECT_EQ(result.message_args.at("java"), c.failure.java);
        EXPECT_EQ(result.message_args.at("reason"), c.reason);
        if (!c.failure.java_version.empty()) {
            EXPECT_EQ(result.message_args.at("java_version"), c.failure.java_version);
        }
        EXPECT_EQ(a.released, std::vector<std::string>{"k"});
    }
}

TEST(LaunchWorkflow, WorldBackupsNeverStopALaunch) {
    struct Case {
        bool on, raise;
        WorldBackupCounts counts;
        const char* logged;  // empty: no backup line
    };
    // The first count is the backups made and the second the ones that failed: {2, 0, 1} has to
    // log 2 created and {0, 3, 0} has to log 3 failed. The third count appears in neither expected
    // line.
    const Case cases[] = {
        {false, false, {}, ""},
        {true, false, {2, 0, 1}, "Created 2 world backup(s) before launching My Build"},
        {true, false, {0, 3, 0}, "Failed to create 3 world backup(s) before launching My Build"},
        {true, true, {}, "World backup step failed before launching My Build: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Attempt a;
        a.add_offline("Steve");
        a.backups->on = c.on;
        a.backups->raise = c.raise;
        a.backups->counts = c.counts;
        EXPECT_TRUE(a.run().status);
        // When backups are switched off the service is only asked whether it is enabled; the
        // backup call itself is not made.
        EXPECT_EQ(a.backups->calls, c.on ? 1 : 0);
        std::string text = a.log.text();
        if (*c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("world backup"), std::string::npos);
        }
        // The launch still succeeds, so the log is where the failure shows, and the text of the
        // exception has to be in it.
        if (c.raise) {
            EXPECT_NE(text.find("disk full"), std::string::npos);
        }
    }
    // Without the service the step is skipped.
    Attempt bare;
    bare.add_offline("Steve");
    bare.services->world_backups = nullptr;
    EXPECT_TRUE(bare.run().status);
}

TEST(LaunchWorkflow, AMakerPackIsPinnedOnceAndNoticesFollowTheSheet) {
    Attempt a;
    a.add_offline("Steve");
    a.build->set_client("didezuvivo");
    a.build->set_is_remote(true);
    ASSERT_TRUE(a.run().status);
    EXPECT_TRUE(a.build->is_home_pinned());
    EXPECT_EQ(a.saves, 1);
    a.now += 10;
    ASSERT_TRUE(a.run().status);
    // The build was pinned and saved by the first launch, so the second finds nothing to change
    // and the count stays at 1.
    EXPECT_EQ(a.saves, 1);

    // A hidden launch shows nothing; one a step revealed ends with the success notice.
    Attempt plain;
    plain.add_offline("Steve");
    auto alerts = std::make_shared<testing::RecordingAlertRenderer>();
    plain.services->feedback->attach(nullptr, alerts);
    plain.run();
    EXPECT_TRUE(alerts->trace().empty());
    // With reveal set, the verify step reports progress on its operation, and that update is what
    // brings the hidden launch into view.
    plain.reveal = true;
    plain.run();
    auto trace = alerts->trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace.back().find("<installation_complete>"), std::string::npos) << trace.back();
}

TEST(LaunchWorkflow, TheResponseCarriesTheTranslatedTextAndTheReason) {
    // Adds the version only when the values hold one, so the two answers below cover a message
    // with values and one without. The reason is not translated and has to come through as it was.
    auto translate = [](std::string_view key, const Placeholders& values) {
        return std::string(key) + (values.count("version") ? ":" + values.at("version") : "");
    };
    LaunchWorkflowResult missing{false, "no_default_profile", {}, "missing_profile"};
    EXPECT_EQ(missing.as_response(translate),
              (ActionResult{false, "no_default_profile", "missing_profile"}));
    LaunchWorkflowResult started{true, "version_starting", {{"version", "X"}}, std::nullopt};
    EXPECT_EQ(started.as_response(translate),
              (ActionResult{true, "version_starting:X", std::nullopt}));
}

TEST(VersionProfileSnapshot, RestoresTheSameFieldsTwiceAndIgnoresLaterChanges) {
    auto build = Version::create("Pack");
    build->set_name("Pack");
    build->set_loader("fabric-loader-0.17.3-1.21.1");
    // Inner braces around one string make a json array, so this equals the Json::array({"-Xmx4G"})
    // used in the checks.
    build->set_options(Json{{"jvmArguments", {"-Xmx4G"}}, {"gpuMode", "dgpu"}});
    auto snapshot = capture_version_profile(*build);
    // A snapshot that shared its data with the build would now read -Xmx8G; the old value shows
    // that the capture made a copy.
    build->set_option("jvmArguments", Json::array({"-Xmx8G"}));
    EXPECT_EQ(snapshot["options"]["jvmArguments"], Json::array({"-Xmx4G"}));

    // The second round shows that a restore leaves the snapshot whole. If the build were handed
    // the snapshot's own data, setting gpuMode to igpu would change the snapshot too, and the
    // restore would bring back igpu. In the first round the build still has -Xmx8G, so that round
    // also proves that jvmArguments is restored.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        build->set_loader("broken");
        build->set_option("gpuMode", "igpu");
        restore_version_profile(*build, snapshot);
        EXPECT_EQ(build->loader(), "fabric-loader-0.17.3-1.21.1");
        EXPECT_EQ(build->option("jvmArguments"), Json::array({"-Xmx4G"}));
        EXPECT_EQ(build->option("gpuMode"), "dgpu");
    }
}

}  // namespace
}  // namespace zv
