/*
 * Runs SetupWizardService against real files under a temporary home and pins down its decisions.
 * The first tests feed raw user input through the path rules and compare the directories chosen;
 * the storage test checks which choices are refused and with what text. The last two run
 * apply_paths as a whole and look at the files, settings and facade paths it leaves behind.
 */
#include "launcher/application/setup_wizard_service.h"

#include "base/error.h"
#include "launcher/app_context.h"
#include "launcher/core/util.h"
#include "launcher/storage/config.h"
#include "tests/support/packaged_home.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::PackagedHome;
using testing::read_text;
using testing::write_file;
using S = SetupWizardService;

// The completion mark is not the only sign of an earlier setup: ui_click_sound beside lang and
// compact_sidebar keeps the wizard closed, while those two alone do not. Storage issues win over a
// stored "YES". The last row holds "no" without issues and still expects a closed wizard.
TEST(SetupWizard, ShouldOpenTable) {
    PackagedHome wh;
    struct Case {
        std::string settings;
        std::vector<std::string> issues;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"{}", {}, true},
        {R"({"lang": "uk_UA", "compact_sidebar": "yes"})", {}, true},
        {R"({"lang": "uk_UA", "compact_sidebar": "yes", "ui_click_sound": "x"})", {}, false},
        {R"({"setup_wizard_completed": "YES", "ui_click_sound": "x"})", {}, false},
        {R"({"setup_wizard_completed": "YES"})", {"launcher data: broken"}, true},
        {R"({"setup_wizard_completed": "no"})", {}, false},
    };
    for (const auto& c : cases) {
        write_file(wh.root() / "config.json", c.settings);
        Config config(nullptr, wh.root() / "config.json");
        EXPECT_EQ(S::should_open(config, c.issues), c.expected) << c.settings;
    }
}

TEST(SetupWizard, AppStateCandidates) {
    PackagedHome wh;
    const fs::path current = wh.root() / "current";
    write_file(wh.root() / "busy" / "photo.jpg", "");
    write_file(wh.root() / "kept" / "config.json", "{}");
    // This folder holds a foreign file just as busy does, but its name matches the launcher's
    // folder name apart from case, so no second level is added.
    write_file(wh.root() / "zaruvavivediz" / "other.txt", "");
    fs::create_directories(wh.root() / "empty");
    EXPECT_EQ(S::resolve_app_state_candidate(current, "  "), current);
    // busy holds only a photo, so a subfolder is added to keep launcher files apart; kept already
    // has a config.json and is taken as it stands.
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "busy").string()),
              wh.root() / "busy" / "ZaruvAvivediz");
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "kept").string()),
              wh.root() / "kept");
    EXPECT_EQ(S::resolve_app_state_candidate(current, (wh.root() / "zaruvavivediz").string()),
              wh.root() / "zaruvavivediz");
    // Relative input starts from current, not from the working directory, so current/../empty
    // collapses to its sibling empty. It does not matter that current was never created.
    EXPECT_EQ(S::resolve_app_state_candidate(current, "../empty"), wh.root() / "empty");
    EXPECT_EQ(S::resolve_app_state_candidate(current, "~/x"), wh.home.home() / "x");

    const fs::path package = wh.root() / "Program Files" / "ZV";
    fs::create_directories(package);
    // With the executable here, package becomes the program's own directory, and a data folder
    // inside it is replaced by the default one.
    wh.home.set_executable(package / "zaruvavivediz");
    EXPECT_EQ(S::normalize_app_state_dir(current, (package / "data").string()),
              PathPolicy::default_app_state_dir());
}

TEST(SetupWizard, GameDirectoryCandidates) {
    PackagedHome wh;
    const fs::path app = wh.root() / "app";
    write_file(app / "config.json", "{}");
    write_file(wh.root() / "busy" / "notes.txt", "");
    write_file(wh.root() / "games-old" / "versions" / "x", "");
    fs::create_directories(wh.root() / "empty");
    struct Case {
        std::string raw;
        // The second member is the text to store in the settings; nullopt stands for the default
        // app/minecraft, which needs no stored value.
        NormalizedMinecraftDir expected;
    };
    // Naming the launcher folder itself gives its minecraft subfolder, which keeps game files
    // apart from launcher data. games-old is accepted because of its versions folder, whereas busy
    // gets two levels added. Absolute choices are stored in full, but inside/game is stored as
    // typed and resolved against app.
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
    EXPECT_EQ(S::derived_paths(app),
              std::make_pair(app / "minecraft", app / "minecraft" / "backups" / "worlds"));
}

TEST(SetupWizard, StorageIssues) {
    PackagedHome wh;
    write_file(wh.root() / "plain", "x");
    const fs::path ok = wh.root() / "new" / "dir";
    // Neither directory exists yet; an existing writable ancestor is enough to pass.
    EXPECT_TRUE(S::storage_issues(ok, wh.root() / "mc").empty());
    EXPECT_FALSE(fs::exists(ok)) << "checking creates nothing";
    EXPECT_EQ(S::storage_issues(wh.root() / "plain", ok, "Launcher data"),
              (std::vector<std::string>{"Launcher data: " + (wh.root() / "plain").string() +
                                        " exists and is not a directory"}));
    EXPECT_EQ(
        S::check_storage_candidate(wh.root() / "plain" / "sub"),
        (wh.root() / "plain" / "sub").string() + " has no existing writable parent directory");

    const fs::path package = wh.root() / "Program Files" / "ZV";
    fs::create_directories(package);
    wh.home.set_executable(package / "zaruvavivediz");
    EXPECT_EQ(S::storage_issues(ok, package / "mc"),
              (std::vector<std::string>{"minecraft data: unsafe package directory"}));
    EXPECT_THROW(S::ensure_writable(wh.root() / "plain" / "x"), OsError);
}

struct TestApp : AppContext {};

TEST(SetupWizard, ApplyPathsMovesLauncherData) {
    PackagedHome wh;
    UtilService facade;
    TestApp app;
    app.paths = facade.paths();
    const fs::path current = app.paths.app_state_dir;
    write_file(current / "config.json", R"({"lang": "en_US"})");
    write_file(current / "profiles.json", "{}");
    write_file(current / "profile-token.key", "k");
    write_file(current / "versions.json", "{}");
    app.config = std::make_shared<Config>(nullptr, current / "config.json");

    const fs::path moved = wh.root() / "moved";
    S::apply_paths(app.paths.app_state_dir, app.config, moved.string(), "", "  ", "uk_UA", &facade);

    EXPECT_EQ(facade.app_state_dir(), moved.string());
    EXPECT_EQ(facade.minecraft_dir(), (moved / "minecraft").string());
    for (auto name : {"profiles.json", "versions.json", "profile-token.key"}) {
        EXPECT_TRUE(fs::exists(moved / name)) << name;
    }
    EXPECT_EQ(testing::file_mode(moved / "profile-token.key"), 0600u);
    // storage.json is written in the old directory and points to the new one.
    EXPECT_EQ(nlohmann::json::parse(read_text(current / "storage.json"))["app_state_dir"],
              moved.string());
    // A fresh Config reads back what reached the disk, not what an object in memory holds.
    Config written(nullptr, moved / "config.json");
    EXPECT_EQ(written.get("lang"), "uk_UA");
    EXPECT_EQ(written.get("setup_wizard_completed"), "yes");
    EXPECT_EQ(written.get("setup_wizard_version"), 1);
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
    app.paths = facade.paths();
    app.config = std::make_shared<Config>(nullptr, app.paths.app_state_dir / "config.json");
    const fs::path game = wh.root() / "games";
    // nullopt leaves the launcher directory where it is. The relative backups path is resolved
    // against the chosen game directory, giving games/saves-backup, and is stored in full.
    S::apply_paths(app.paths.app_state_dir, app.config, std::nullopt, game.string(), "saves-backup",
                   "de_DE", &facade);
    EXPECT_EQ(facade.minecraft_dir(), game.string());
    EXPECT_EQ(app.config->get("minecraft_game_dir"), game.string());
    EXPECT_EQ(app.config->get("world_backups_dir"), (game / "saves-backup").string());
    // de_DE was passed, yet no lang key is stored, unlike uk_UA in the test above.
    EXPECT_FALSE(app.config->contains("lang"));
    EXPECT_EQ(app.config->get("setup_wizard_completed"), "yes");
}

}  // namespace
}  // namespace zv
