/*
 * Tests the service behind the setup wizard: when the wizard opens, how typed folder text becomes
 * a data or game directory, which folders are refused, and how the choices are stored. The earlier
 * cases put candidate paths to static functions and compare the answers. The later ones run
 * apply_paths() on a UtilService and then look at the files, the settings and the context, which
 * reads its paths from what that service publishes. A PackagedHome is set up before any path is
 * judged, because the rules depend on the home folder and on where the executable is.
 */
#include "launcher/application/options/setup_wizard_service.h"

#include <csignal>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include "base/error.h"
#include "base/path_util.h"
#include "base/scope_guard.h"
#include "launcher/app_context.h"
#include "launcher/core/util/util.h"
#include "launcher/models/translator.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/storage/config.h"
#include "tests/support/file_events.h"
#include "tests/support/packaged_home.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::PackagedHome;
using testing::read_text;
using testing::write_file;
using S = SetupWizardService;

TEST(SetupWizard, ShouldOpenTable) {
    PackagedHome wh;
    struct Case {
        std::string settings;
        std::vector<std::string> issues;
        bool expected;
    };
    // Storage issues open the wizard even after it was completed. Otherwise the completion key
    // settles it, and a stored "no" keeps the wizard closed just as "YES" does. Without that key
    // the other settings decide: lang and compact_sidebar alone still open it, and adding
    // ui_click_sound does not.
    const std::vector<Case> cases = {
        {"{}", {}, true},
        {R"({"lang": "uk_UA", "compact_sidebar": "yes"})", {}, true},
        {R"({"lang": "uk_UA", "compact_sidebar": "yes", "ui_click_sound": "x"})", {}, false},
        {R"({"setup_wizard_completed": "YES", "ui_click_sound": "x"})", {}, false},
        {R"({"setup_wizard_completed": "YES"})", {"launcher data: broken"}, true},
        {R"({"setup_wizard_completed": "no"})", {}, false},
        // The start-up Java rescan writes these by itself before the user did anything.
        {R"({"launcher_java_versions": [], "launcher_java_versions_last_scan": 1.5})", {}, true},
    };
    for (const auto& c : cases) {
        // The file is rewritten before a new Config is made on it, so no case inherits settings
        // from the one before.
        write_file(wh.root() / "config.json", c.settings);
        Config config(nullptr, wh.root() / "config.json");
        EXPECT_EQ(S::should_open(config, c.issues), c.expected) << c.settings;
    }
}

TEST(SetupWizard, AppStateCandidates) {
    PackagedHome wh;
    const fs::path current = wh.root() / "current";
    // The folders stand for the situations told apart: one with foreign files, one that already
    // holds launcher settings, one that carries the launcher's own name in another case, and one
    // with nothing in it. Only the first gets a subfolder added; the others are taken as they are.
    write_file(wh.root() / "busy" / "photo.jpg", "");
    write_file(wh.root() / "kept" / "config.json", "{}");
    write_file(wh.root() / "zaruvavivediz" / "other.txt", "");
    fs::create_directories(wh.root() / "empty");
    // Blank text keeps the current folder.
    EXPECT_EQ(S::resolve_app_state_candidate(current, "  "), current);
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "busy").string()),
              wh.root() / "busy" / "ZaruvAvivediz");
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "kept").string()),
              wh.root() / "kept");
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "zaruvavivediz").string()),
              wh.root() / "zaruvavivediz");
    // Relative text is resolved against the current folder, which need not exist:
    // root/current/../empty becomes root/empty.
    EXPECT_EQ(S::resolve_app_state_candidate(current, "../empty"), wh.root() / "empty");
    EXPECT_EQ(S::resolve_app_state_candidate(current, "~/x"), wh.home.home() / "x");

    const fs::path package = wh.root() / "Program Files" / "ZV";
    fs::create_directories(package);
    // The executable has to be placed before the next call, since a folder counts as part of the
    // package by its position relative to the program. Data inside the package is refused in
    // favour of the default folder.
    wh.home.set_executable(package / "zaruvavivediz");
    EXPECT_EQ(S::normalize_app_state_dir(current, (package / "data").string()),
              PathPolicy::default_app_state_dir());
}

TEST(SetupWizard, GameDirectoryCandidates) {
    PackagedHome wh;
    const fs::path app = wh.root() / "app";
    write_file(app / "config.json", "{}");
    write_file(wh.root() / "busy" / "notes.txt", "");
    // A "versions" folder marks an existing game directory, so games-old is used directly although
    // it is not empty.
    write_file(wh.root() / "games-old" / "versions" / "x", "");
    fs::create_directories(wh.root() / "empty");
    struct Case {
        std::string raw;
        // The first part is the resolved folder, the second the text to store. The text is absent
        // for the default folder, stays relative for a relative path inside the data folder, and
        // is absolute elsewhere.
        NormalizedMinecraftDir expected;
    };
    // Naming the data folder itself also means its minecraft subfolder, so the game files do not
    // mix with the launcher's. A folder with foreign files gets two levels added: busy becomes
    // busy/ZaruvAvivediz/minecraft.
    const std::vector<Case> cases = {
        {"", {app / "minecraft", std::nullopt}},
        {"minecraft", {app / "minecraft", std::nullopt}},
        {app.string(), {app / "minecraft", std::nullopt}},
        {(wh.root() / "busy").string(),
         {wh.root() / "busy" / "ZaruvAvivediz" / "minecraft",
          (wh.root() / "busy" / "ZaruvAvivediz" / "minecraft").string()}},
        {(wh.root() / "games-old").string(),
         {wh.root() / "games-old", (wh.root() / "games-old").string()}},
        {(wh.root() / "empty").string(), {wh.root() / "empty", (wh.root() / "empty").string()}},
        {"inside/game", {app / "inside" / "game", "inside/game"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::normalize_minecraft_dir(app, c.raw), c.expected) << c.raw;
    }
    // The world backups default to a place below the game directory, not beside it.
    EXPECT_EQ(S::derived_paths(app),
              std::make_pair(app / "minecraft", app / "minecraft" / "backups" / "worlds"));
}

TEST(SetupWizard, StorageIssues) {
    PackagedHome wh;
    write_file(wh.root() / "plain", "x");
    // Neither level exists yet; the candidate passes because the test root above them can be
    // written to.
    const fs::path ok = wh.root() / "new" / "dir";
    EXPECT_TRUE(S::storage_issues(ok, wh.root() / "mc").empty());
    EXPECT_FALSE(fs::exists(ok)) << "checking creates nothing";
    // A problem with one folder does not bring up the other: the game candidate is fine here, so a
    // single line comes back, headed by the label that was passed in.
    EXPECT_EQ(S::storage_issues(wh.root() / "plain", ok, "Launcher data"),
              (std::vector<std::string>{"Launcher data: " + (wh.root() / "plain").string() +
                                        " exists and is not a directory"}));
    // The nearest existing parent is a regular file. The search does not go on past it to the
    // writable root, so the candidate is refused.
    EXPECT_EQ(
        S::check_storage_candidate(wh.root() / "plain" / "sub"),
        (wh.root() / "plain" / "sub").string() + " has no existing writable parent directory");

    const fs::path package = wh.root() / "Program Files" / "ZV";
    fs::create_directories(package);
    wh.home.set_executable(package / "zaruvavivediz");
    // Without labels given, the text starts with the built-in "minecraft data".
    EXPECT_EQ(S::storage_issues(ok, package / "mc"),
              (std::vector<std::string>{"minecraft data: unsafe package directory"}));
    // Creating a folder below a regular file has to fail, and the failure reaches the caller as an
    // exception rather than as an issue text.
    EXPECT_THROW(S::ensure_writable(wh.root() / "plain" / "x"), OsError);
}

TEST(SetupWizard, StorageReasonsNameTheFolderInTheChosenLanguage) {
    // The table is read before the test home replaces the program's location.
    Translator::instance("uk_UA");
    PackagedHome wh;
    const fs::path plain = write_file(wh.root() / "plain", "x");
    const Translate uk = [](std::string_view key, const Placeholders& values) {
        return Translator::instance("uk_UA")->get(key, values);
    };
    EXPECT_EQ(
        S::storage_issues(plain, wh.root() / "mc", "Тека даних", "Тека гри", uk),
        (std::vector<std::string>{"Тека даних: " + plain.string() + " існує, але це не тека"}));

    // The kernel's folder takes no file, not even from root: the reason names the folder,
    // never the errno wording or the probe file written to find out.
    const auto issue = S::check_storage_candidate("/sys/zaruvavivediz-storage-test", uk);
    ASSERT_TRUE(issue);
    // Which of the two reasons comes back depends on how the system mounts and guards /sys, so
    // both are accepted. Either names /sys, the nearest folder that exists, and not the candidate
    // below it.
    const std::set<std::string> reasons = {uk("os_error_access_denied", {{"path", "/sys"}}),
                                           uk("os_error_read_only", {{"path", "/sys"}})};
    EXPECT_TRUE(reasons.count(*issue)) << *issue;
    EXPECT_EQ(issue->find(std::string(WRITE_PROBE_PREFIX)), std::string::npos) << *issue;
    EXPECT_EQ(issue->find("Errno"), std::string::npos) << *issue;
}

// A folder whose name is no UTF-8 (a Latin-1 user name), or its text as the window shows it
// (U+FFFD for the byte), is told as such in the chosen language before anything is written
// there: no probe, and ensure_writable makes none of it.
TEST(SetupWizard, AFolderNameThatIsNoUtf8IsAnIssueAndNothingIsWrittenThere) {
    Translator::instance("uk_UA");
    PackagedHome wh;
    const Translate uk = [](std::string_view key, const Placeholders& values) {
        return Translator::instance("uk_UA")->get(key, values);
    };
    // The byte E9 starts a longer UTF-8 sequence, but a plain "r" follows it, so the name cannot
    // be decoded.
    const fs::path latin1 = wh.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    // EF BF BD is U+FFFD in UTF-8. This second folder is never created; it is what someone gets
    // who copies the displayed name.
    const fs::path shown = wh.root() / "zvus\xEF\xBF\xBDr";
    std::vector<fs::path> probed;
    PathPolicy::set_probe_observer([&](const fs::path& dir) { probed.push_back(dir); });
    // Reset also when an assertion ends the case early: the observer points into its locals.
    ScopeGuard unwatch([] { PathPolicy::set_probe_observer(nullptr); });

    // Both candidates lie below the badly named folder, so each gets its own issue. With no
    // translation passed in, the texts are the English ones.
    const auto issues = S::storage_issues(latin1 / "data", latin1 / "data" / "minecraft",
                                          "Launcher data", "Minecraft data");
    ASSERT_EQ(issues.size(), 2u);
    // Searching backwards from position 0 finds the text only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(issues[0].rfind("Launcher data: The name of the folder " + (shown / "data").string() +
                                  " is not UTF-8 text.",
                              0),
              0u)
        << issues[0];
    EXPECT_NE(issues[1].find("Choose a folder whose whole path is UTF-8"), std::string::npos)
        << issues[1];
    EXPECT_EQ(S::check_storage_candidate(shown, uk),
              uk("storage_issue_not_utf8", {{"path", shown.string()}}));
    // The raw name is reported in its displayed form, so both spellings give the same message.
    EXPECT_EQ(S::check_storage_candidate(latin1, uk),
              uk("storage_issue_not_utf8", {{"path", shown.string()}}));
    EXPECT_TRUE(probed.empty());
    PathPolicy::set_probe_observer(nullptr);

    EXPECT_THROW(S::ensure_writable(latin1 / "data"), NotUtf8Error);
    EXPECT_THROW(S::ensure_writable(shown / "data"), NotUtf8Error);
    // The checks above looked at "data" below this folder; it must not have been created on the
    // way to the exception.
    EXPECT_TRUE(fs::is_empty(latin1));
    EXPECT_FALSE(fs::exists(shown));
}

struct TestApp : AppContext {};

TEST(SetupWizard, ApplyPathsMovesLauncherData) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.publication();
    // A copy is taken before the move, because app.paths gives the new folder afterwards and the
    // old files are still needed for the checks below.
    const fs::path current = app.paths->app_state_dir;
    write_file(current / "config.json", R"({"lang": "en_US"})");
    write_file(current / "profiles.json", "{}");
    write_file(current / "profile-token.key", "k");
    write_file(current / "versions.json", "{}");
    app.config = std::make_shared<Config>(nullptr, current / "config.json");

    const fs::path moved = wh.root() / "moved";
    // The game folder is left empty and the backups folder blank, so both follow the moved data
    // folder.
    S::apply_paths(facade, app.config, moved.string(), "", "  ", "uk_UA");

    EXPECT_EQ(facade.app_state_dir(), moved.string());
    EXPECT_EQ(facade.minecraft_dir(), (moved / "minecraft").string());
    for (auto name : {"profiles.json", "versions.json", "profile-token.key"}) {
        EXPECT_TRUE(fs::exists(moved / name)) << name;
    }
    // The token key must arrive readable and writable by its owner alone.
    EXPECT_EQ(testing::file_mode(moved / "profile-token.key"), 0600u);
    // The old folder keeps a storage.json that names the new one.
    EXPECT_EQ(nlohmann::json::parse(read_text(current / "storage.json"))["app_state_dir"],
              moved.string());
    // The settings are read again from the new file, so the checks cover what was written and not
    // just what is in memory.
    Config written(nullptr, moved / "config.json");
    EXPECT_EQ(written.get("lang"), "uk_UA");
    EXPECT_EQ(written.get("setup_wizard_completed"), "yes");
    EXPECT_EQ(written.get("setup_wizard_version"), 1);
    // A default folder is not stored as a setting.
    EXPECT_FALSE(written.contains("minecraft_game_dir"));
    EXPECT_FALSE(written.contains("world_backups_dir")) << "blank backups means the default";
    EXPECT_TRUE(fs::is_directory(moved / "minecraft" / "backups" / "worlds"));
    EXPECT_EQ(Config(nullptr, current / "config.json").get("lang"), "en_US")
        << "the old files stay";
}

TEST(SetupWizard, ApplyPathsInPlaceStoresGameAndBackups) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.publication();
    app.config = std::make_shared<Config>(nullptr, app.paths->app_state_dir / "config.json");
    const fs::path game = wh.root() / "games";
    // No data folder is given, so the launcher data stays where it is. The relative backups text
    // is resolved against the chosen game folder: saves-backup ends up as games/saves-backup.
    S::apply_paths(facade, app.config, std::nullopt, game.string(), "saves-backup", "de_DE");
    EXPECT_EQ(facade.minecraft_dir(), game.string());
    EXPECT_EQ(app.config->get("minecraft_game_dir"), game.string());
    EXPECT_EQ(app.config->get("world_backups_dir"), (game / "saves-backup").string());
    // "de_DE" leaves the language unset, yet the setup still counts as completed.
    EXPECT_FALSE(app.config->contains("lang"));
    EXPECT_EQ(app.config->get("setup_wizard_completed"), "yes");
}

// A settings write that fails (here: a file-size limit, as a full disk would) reaches the
// wizard as an error, and the setup is not marked completed, neither in the file nor in memory.
// The first case fails at the game directory's setting, the second only at the completion.
TEST(SetupWizard, ApplyPathsRaisesWhenTheSettingsCannotBeWritten) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.publication();
    const fs::path file = app.paths->app_state_dir / "config.json";
    const std::string before = "{\n    \"lang\": \"en_US\"\n}";
    // With a game folder there is a setting to write before the completion; with empty text the
    // completion is the first write.
    for (const std::string& game : {(wh.root() / "games").string(), std::string()}) {
        write_file(file, before);
        app.config = std::make_shared<Config>(nullptr, file);
        // EXPECT_EXIT runs this in a child process, so the size limit, the ignored signal and any
        // change to the settings object vanish with the child.
        auto apply_under_a_size_limit = [&] {
            // By default this signal kills the process when a write exceeds the limit. Ignored, it
            // lets the write fail with an error that the code under test can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // The old settings take 23 bytes and fit into 64. With the completion and version
            // entries added in the same layout they would need 91.
            rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                S::apply_paths(facade, app.config, std::nullopt, game, "");
            } catch (const OsError&) {
                // The exit code tells the outcome: 0 for the expected error with nothing marked, 1
                // for no error, 2 for a changed file, 3 for a completion left in memory and 4 for
                // another exception. _Exit runs no destructors or exit handlers, so the child does
                // not clean up the home the parent still uses.
                if (read_text(file) != before) std::_Exit(2);
                std::_Exit(app.config->contains("setup_wizard_completed") ? 3 : 0);
            } catch (...) {
                std::_Exit(4);
            }
            std::_Exit(1);
        };
        EXPECT_EXIT(apply_under_a_size_limit(), ::testing::ExitedWithCode(0), "") << game;
        // The parent looks at the file too, since files written by the child outlive it.
        EXPECT_EQ(read_text(file), before);
    }
    // Without the limit the same choices go through.
    S::apply_paths(facade, app.config, std::nullopt, "", "");
    EXPECT_EQ(Config(nullptr, file).get("setup_wizard_completed"), "yes");
}

TEST(SetupWizard, ApplyPathsResolvesAndProbesTheGameDirectoryOnce) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.publication();
    app.config = std::make_shared<Config>(nullptr, app.paths->app_state_dir / "config.json");
    const fs::path real = wh.root() / "real-games";
    // The folder must exist before the watch below is placed on it. The watch sits on the real
    // folder, so files created through the link are seen as well.
    fs::create_directories(real);
    fs::create_symlink(real, wh.root() / "games-link");
    // The write probes made directly inside the folder from now on.
    zv::testing::FileEventCounter counter(real, IN_CREATE, [](const std::string& name) {
        // Other files and folders created there are ignored; only names with the probe prefix
        // count.
        return name.starts_with(WRITE_PROBE_PREFIX);
    });

    S::apply_paths(facade, app.config, std::nullopt, (wh.root() / "games-link").string(), "");
    EXPECT_EQ(counter.count(), 1) << "one probe between the setting and the published layout";

    // What the text named then is what every reader gets, without resolving it again.
    fs::remove(wh.root() / "games-link");
    // The link now leads to the test root. Resolving the stored text again would give that folder,
    // so the checks below hold only if the first result was kept.
    fs::create_symlink(wh.root(), wh.root() / "games-link");
    EXPECT_EQ(app.paths->minecraft_dir, real);
    EXPECT_EQ(app.paths->game_directory.path(), real);
    EXPECT_EQ(app.paths->game_directory.identity_key(), path_identity(real));
}

TEST(SetupWizard, AppContextPathsFollowApplyPathsWithoutACopy) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.publication();
    const fs::path moved = wh.root() / "moved";
    // A null config is accepted here: the folders move without any settings to update.
    S::apply_paths(facade, nullptr, moved.string(), "", "");
    // app.paths was assigned once, before the move, and still gives the new folder, because it
    // reads the published layout instead of holding its own copy.
    EXPECT_EQ(app.paths->app_state_dir, moved);
    EXPECT_EQ(app.paths->minecraft_dir, moved / "minecraft");
    EXPECT_EQ(app.paths->game_directory.path(), moved / "minecraft");
    EXPECT_EQ(app.paths.layout()->app_state_dir, facade.app_state_dir());
}

}  // namespace
}  // namespace zv
