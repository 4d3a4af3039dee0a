// Installing from the Modrinth tab through the dependency plan dialog: the real application,
// the Modrinth fake's projects, versions and jars, real files in the build's mods folder and
// the build's provenance record; for the refusal while the game runs, the real JVM of the
// fake game.

#include "launcher/pages/mods_manager/modrinth_dependency_dialog.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>

#include "launcher/pages/versions/versions_page.h"
#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/launcher/pages/mods_manager/modrinth_world.h"
#include "tests/launcher/pages/play_world.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/support/zip_builder.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::dependency_on;
using zv::testing::pump_events;
using zv::testing::pump_until;
using zv::testing::read_text;

struct DependencyDialogTest : ::testing::Test, zv::testing::ModrinthWorld {
    QWidget* dialog() { return world.shown(*app, "modrinth_dependency_dialog"); }
    // The section panels of the open dialog, top to bottom, by their title keys.
    std::vector<std::string> sections() {
        std::vector<std::pair<int, std::string>> found;
        QWidget* open = dialog();
        if (!open) return {};
        for (auto* panel : open->findChildren<QWidget*>()) {
            const QString name = panel->objectName();
            if (!name.startsWith("section.") || !panel->isVisible()) continue;
            found.emplace_back(panel->mapTo(open, QPoint(0, 0)).y(), name.mid(8).toStdString());
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& [y, name] : found) out.push_back(name);
        return out;
    }
    std::vector<std::string> lines(const std::string& section) {
        std::vector<std::string> out;
        QWidget* panel =
            dialog() ? dialog()->findChild<QWidget*>(QString::fromStdString("section." + section))
                     : nullptr;
        if (!panel) return out;
        for (auto* label : panel->findChildren<QLabel*>("modrinth_dependency_text"))
            out.push_back(label->text().toStdString());
        for (auto* box : panel->findChildren<QCheckBox*>())
            out.push_back(box->text().toStdString());
        return out;
    }
    std::vector<std::string> installed_order(const std::shared_ptr<Version>& build) {
        // The record keeps its files in the order the install wrote them.
        const auto record = nlohmann::ordered_json::parse(
            read_text(fs::path(*build->path()) / ".zaruvavivediz" / "modrinth-content.json"));
        std::vector<std::string> out;
        for (const auto& entry : record["files"])
            out.push_back(entry["project_id"].get<std::string>());
        return out;
    }
    void press(const std::string& id) {
        QPushButton* button = install_button(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool all_installs_disabled(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            QPushButton* button = install_button(id);
            if (!button || button->isEnabled()) return false;
        }
        return true;
    }
};

TEST_F(DependencyDialogTest, AConfirmedPlanInstallsTheTickedOptionalAndTheMainProjectLast) {
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar",
            json::array({dependency_on("beta"), dependency_on("gamma", {}, "optional")}));
    project("beta", "b1", "beta jar");
    project("gamma", "g1", "gamma jar");
    // Slow enough that the running install can be seen.
    fake.file("gamma-g1.jar", "gamma jar", std::chrono::milliseconds(800));
    search({results_page({hit("alpha", "Alpha"), hit("beta", "Beta"), hit("gamma", "Gamma")}, 3)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_FALSE(world.notice_shown(*app, app->trans("installing_mod", {{"name", "Alpha"}})))
        << "nothing is installed while the plan is asked about";
    EXPECT_EQ(sections(), (std::vector<std::string>{"modrinth_dependencies_to_install",
                                                    "modrinth_dependencies_optional"}));
    EXPECT_EQ(lines("modrinth_dependencies_to_install"),
              (std::vector<std::string>{app->trans("modrinth_dependency_install_line",
                                                   {{"name", "Beta"}, {"version", "b1.0"}})}));
    auto* optional = dialog()->findChild<QCheckBox*>("optional.gamma");
    ASSERT_NE(optional, nullptr);
    EXPECT_FALSE(optional->isChecked());
    EXPECT_FALSE(tab()->content_installing()) << "an open dialog is no install";
    EXPECT_TRUE(zv::testing::list_names(mods_dir(build)).empty() ||
                zv::testing::list_names(mods_dir(build)) == std::vector<std::string>{".backups"});
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(*app, "modrinth_dependency_dialog_optional"));

    QTest::mouseClick(optional, Qt::LeftButton, {}, QPoint(8, optional->height() / 2));
    ASSERT_TRUE(optional->isChecked());
    click("modrinth_dependencies_install");
    EXPECT_EQ(dialog(), nullptr) << "install closes the dialog first";
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("installing_modrinth_dependencies", {{"name", "Alpha"}}));
    }));
    EXPECT_TRUE(pump_until([&] {
        return all_installs_disabled({"alpha", "beta", "gamma"});
    })) << "no second install while the download runs";
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_installed", {{"name", "Alpha"}}));
    }));
    EXPECT_EQ(read_text(mods_dir(build) / "alpha-a1.jar"), "alpha jar");
    EXPECT_EQ(read_text(mods_dir(build) / "beta-b1.jar"), "beta jar");
    EXPECT_EQ(read_text(mods_dir(build) / "gamma-g1.jar"), "gamma jar");
    EXPECT_EQ(installed_order(build), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    // The rescan finds the provenance: every card reads installed.
    ASSERT_TRUE(pump_until([&] {
        return install_button("alpha") &&
               install_button("alpha")->text().toStdString() == app->trans("installed");
    }));
    EXPECT_TRUE(all_installs_disabled({"alpha", "beta", "gamma"}));
    EXPECT_FALSE(tab()->content_installing());
}

// Holds the scans of the kinds it is told to hold until released, on their workers.
class ScanGate {
public:
    void hold(const std::string& key) {
        std::lock_guard lock(_mutex);
        _held.insert(key);
    }
    void release(const std::string& key) {
        {
            std::lock_guard lock(_mutex);
            _held.erase(key);
        }
        _changed.notify_all();
    }
    void release_all() {
        {
            std::lock_guard lock(_mutex);
            _held.clear();
        }
        _changed.notify_all();
    }
    // The scans of the kind that have begun.
    int begun(const std::string& key) {
        std::lock_guard lock(_mutex);
        return _begun[key];
    }
    // Called by each scan on its worker.
    void pass(const std::string& key) {
        std::unique_lock lock(_mutex);
        ++_begun[key];
        _changed.wait(lock, [&] { return _held.count(key) == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::set<std::string> _held;
    std::map<std::string, int> _begun;
};

// The Modrinth tab opened while the kind's scan still runs (held until the tab is open): the
// scan goes on, the installed project then reads installed, and an install plans against what
// the folder holds, so a dependency installed in an older version is replaced, not doubled.
TEST_F(DependencyDialogTest, TheModrinthTabOpenedBeforeTheScanEndedWaitsForTheInstalledList) {
    auto gate = std::make_shared<ScanGate>();
    ui::AppOptions with = options();
    with.installed_scan = [gate](const std::string& key) { gate->pass(key); };
    app = world.start(std::move(with));
    struct Release {
        std::shared_ptr<ScanGate> gate;
        ~Release() { gate->release_all(); }
    } release_at_end{gate};
    auto build = add_build("Forged");
    project("beta", "b0", "beta jar 0");
    preinstall(build, "beta");
    project("look", "l1", "look zip", json::array(), "2024-01-01T00:00:00Z", "resourcepack");
    preinstall(build, "look", "resourcepacks");
    project("beta", "b1", "beta jar 1", json::array(), "2024-06-01T00:00:00Z");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("beta")}));
    search({results_page({hit("alpha", "Alpha"), hit("beta", "Beta"),
                          hit("look", "Look", {{"project_type", "resourcepack"}})},
                         3)});
    auto reads_installed = [&](const std::string& id) {
        return pump_until([&] {
            QPushButton* button = install_button(id);
            return button && button->text().toStdString() == app->trans("installed");
        });
    };

    gate->hold("mods");
    app->show_versions_page();
    app->show_mods_manager_page(build);
    ASSERT_TRUE(pump_until([&] { return gate->begun("mods") == 1; }));
    click("inner_tab.modrinth");
    ASSERT_TRUE(settled());
    ASSERT_FALSE(page()->is_loaded("mods")) << "the scan is still held";
    gate->release("mods");
    EXPECT_TRUE(reads_installed("beta"));
    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    click("modrinth_dependencies_install");
    EXPECT_TRUE(notice(app->trans("mod_installed", {{"name", "Alpha"}})));
    EXPECT_EQ(read_text(mods_dir(build) / "beta-b1.jar"), "beta jar 1");
    EXPECT_FALSE(fs::exists(mods_dir(build) / "beta-b0.jar")) << "one beta, or the game fails";
    EXPECT_EQ(read_text(mods_dir(build) / "alpha-a1.jar"), "alpha jar");

    // Resource packs too: their scan goes on once the Modrinth tab opens.
    gate->hold("resourcepacks");
    app->show_versions_page();
    app->show_mods_manager_page(build);
    click("inner_tab.installed");
    click("content_tab.resourcepacks");
    ASSERT_TRUE(pump_until([&] { return gate->begun("resourcepacks") == 1; }));
    click("inner_tab.modrinth");
    ASSERT_TRUE(settled());
    ASSERT_FALSE(page()->is_loaded("resourcepacks")) << "the scan is still held";
    gate->release("resourcepacks");
    EXPECT_TRUE(pump_until([&] { return page()->is_loaded("resourcepacks"); }))
        << "the scan went on under the Modrinth tab";
    EXPECT_TRUE(reads_installed("look"));
    ASSERT_EQ(page()->installed_items("resourcepacks").size(), 1u);
    EXPECT_EQ(page()->installed_items("resourcepacks")[0]["filename"], "look-l1.zip");
}

// Beta installed with its provenance, and Alpha, whose plan asks first (it needs Gamma), both
// in the search; the page open on the Modrinth tab, where Beta reads installed.
struct DeletedByHand {
    std::shared_ptr<Version> build;
    fs::path jar;
};
DeletedByHand open_with_beta_installed(DependencyDialogTest& t) {
    auto build = t.add_build("Forged");
    t.project("beta", "b1", "beta jar");
    t.preinstall(build, "beta");
    t.project("gamma", "g1", "gamma jar");
    t.project("alpha", "a1", "alpha jar", json::array({dependency_on("gamma")}));
    t.search({t.results_page({t.hit("alpha", "Alpha"), t.hit("beta", "Beta")}, 2)});
    EXPECT_NE(t.open(build), nullptr);
    t.to_modrinth();
    return {build, t.mods_dir(build) / "beta-b1.jar"};
}

// Whether the card's main button reads the text of `key` (and is enabled only to install).
bool card_reads(DependencyDialogTest& t, const std::string& id, const std::string& key) {
    return pump_until([&] {
        QPushButton* button = t.install_button(id);
        return button && button->text().toStdString() == t.app->trans(key) &&
               button->isEnabled() == (key == "install");
    });
}

// A jar taken out of the folder by hand while the page is open: the next install's click reads
// the folder for its plan, and the card of the mod that is gone follows that read, offering the
// install again while the plan is asked about; the installed list follows it too.
TEST_F(DependencyDialogTest, AJarDeletedByHandIsOfferedAgainOnceAClickReadsTheFolder) {
    start();
    const DeletedByHand beta = open_with_beta_installed(*this);
    ASSERT_TRUE(card_reads(*this, "beta", "installed"));
    ASSERT_EQ(page()->installed_items("mods").size(), 1u);

    fs::remove(beta.jar);
    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(card_reads(*this, "beta", "install")) << "the card follows the click's read";
    EXPECT_TRUE(page()->installed_items("mods").empty());
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(*app, "modrinth_deleted_by_hand_offered"));
    click("cancel");

    // Installing it again from its card puts it back, and the card reads installed.
    press("beta");
    EXPECT_TRUE(notice(app->trans("mod_installed", {{"name", "Beta"}})));
    EXPECT_EQ(read_text(beta.jar), "beta jar");
    EXPECT_TRUE(card_reads(*this, "beta", "installed"));
}

// A new result page reads the folder again too: typing a search after the jar was taken out
// offers it again, without any install.
TEST_F(DependencyDialogTest, ANewResultPageShowsAJarDeletedByHandAsNotInstalled) {
    start();
    const DeletedByHand beta = open_with_beta_installed(*this);
    ASSERT_TRUE(card_reads(*this, "beta", "installed"));

    fs::remove(beta.jar);
    QLineEdit* field = search_field();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "be");
    ASSERT_TRUE(pump_until([&] { return search_targets().size() >= 2; }));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(card_reads(*this, "beta", "install"));
    EXPECT_TRUE(page()->installed_items("mods").empty());
    EXPECT_FALSE(fs::exists(mods_dir(beta.build) / "alpha-a1.jar"));
}

// The click's read of the folder held on its worker while the player leaves the page: its late
// result touches nothing, and no plan is shown.
TEST_F(DependencyDialogTest, AClicksReadThatEndsAfterThePageWasLeftTouchesNothing) {
    auto gate = std::make_shared<ScanGate>();
    ui::AppOptions with = options();
    with.installed_scan = [gate](const std::string& key) { gate->pass(key); };
    app = world.start(std::move(with));
    struct Release {
        std::shared_ptr<ScanGate> gate;
        ~Release() { gate->release_all(); }
    } release_at_end{gate};
    const DeletedByHand beta = open_with_beta_installed(*this);
    ASSERT_TRUE(card_reads(*this, "beta", "installed"));

    fs::remove(beta.jar);
    // The page's scan and the result page's read have passed; the click's read is held.
    ASSERT_TRUE(pump_until([&] { return gate->begun("mods") == 2; }));
    gate->hold("mods");
    press("alpha");
    ASSERT_TRUE(pump_until([&] { return gate->begun("mods") == 3; }));
    app->show_versions_page();
    ASSERT_TRUE(pump_until([&] { return page() == nullptr; }));
    gate->release("mods");
    // Long enough for the worker's read and its hand-back to the loop.
    EXPECT_FALSE(pump_until([&] { return dialog() != nullptr; }, std::chrono::milliseconds(500)));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(page(), nullptr);
    EXPECT_FALSE(fs::exists(mods_dir(beta.build) / "alpha-a1.jar"));
    EXPECT_FALSE(fs::exists(mods_dir(beta.build) / "gamma-g1.jar"));
}

// The same read, ended once its scan is no longer current while the page stays open: the player
// went to another content tab meanwhile. The list it would have changed is left as it was.
TEST_F(DependencyDialogTest, AClicksReadThatEndsAfterATabSwitchTouchesNoList) {
    auto gate = std::make_shared<ScanGate>();
    ui::AppOptions with = options();
    with.installed_scan = [gate](const std::string& key) { gate->pass(key); };
    app = world.start(std::move(with));
    struct Release {
        std::shared_ptr<ScanGate> gate;
        ~Release() { gate->release_all(); }
    } release_at_end{gate};
    const DeletedByHand beta = open_with_beta_installed(*this);
    ASSERT_TRUE(card_reads(*this, "beta", "installed"));
    ASSERT_EQ(page()->installed_items("mods").size(), 1u);

    fs::remove(beta.jar);
    ASSERT_TRUE(pump_until([&] { return gate->begun("mods") == 2; }));
    gate->hold("mods");
    press("alpha");
    ASSERT_TRUE(pump_until([&] { return gate->begun("mods") == 3; }));
    click("content_tab.resourcepacks");
    ASSERT_NE(page(), nullptr);
    gate->release("mods");
    ASSERT_TRUE(zv::testing::pump_until_workers_answered());
    ASSERT_NE(page(), nullptr) << "the page is still open";
    EXPECT_EQ(page()->installed_items("mods").size(), 1u)
        << "a read that is no longer current changes no list";
    EXPECT_FALSE(fs::exists(mods_dir(beta.build) / "alpha-a1.jar"));
}

// A Forge jar of one mod, as a mod's own build makes it.
std::string forge_jar(const fs::path& scratch, const std::string& mod_id, const std::string& name,
                      const std::string& version) {
    const fs::path at = scratch / (mod_id + "-" + version + ".jar");
    fs::create_directories(scratch);
    zv::testing::write_zip(at, {{"META-INF/mods.toml",
                                 "modLoader=\"javafml\"\n"
                                 "loaderVersion=\"[47,)\"\n"
                                 "license=\"MIT\"\n"
                                 "[[mods]]\n"
                                 "modId=\"" +
                                     mod_id +
                                     "\"\n"
                                     "version=\"" +
                                     version +
                                     "\"\n"
                                     "displayName=\"" +
                                     name + "\"\n"},
                                {"core/Main.class", "not really a class"}});
    return read_file(at);
}

// Needs Core, which needs Core Library 2.0.0, in the catalogue and its search.
void offer_needs_core(DependencyDialogTest& t, const fs::path& scratch) {
    t.project("core-library", "2.0.0", forge_jar(scratch, "corelibrary", "Core Library", "2.0.0"));
    t.project("needs-core", "n1", forge_jar(scratch, "needscore", "Needs Core", "1.0.0"),
              json::array({dependency_on("core-library")}));
    t.search({t.results_page({t.hit("needs-core", "Needs Core")}, 1)});
}

// Installs Needs Core from the open Modrinth tab: the plan names the hand-placed Core Library
// 1.0.0 as staying beside the one it installs, and the install leaves that jar as it was.
void install_needs_core_beside(DependencyDialogTest& t, const std::shared_ptr<Version>& build,
                               const fs::path& by_hand, const std::string& placed,
                               const std::string& screenshot) {
    ui::App& app = *t.app;
    t.press("needs-core");
    ASSERT_TRUE(pump_until([&] { return t.dialog() != nullptr; }));
    EXPECT_EQ(t.sections(), (std::vector<std::string>{"modrinth_dependencies_to_install",
                                                      "modrinth_dependencies_kept"}));
    EXPECT_EQ(t.lines("modrinth_dependencies_kept"),
              (std::vector<std::string>{
                  app.trans("modrinth_dependency_kept_line",
                            {{"file", "core-library-1.0.0.jar"}, {"name", "Core-library"}})}));
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(app, screenshot));
    t.click("modrinth_dependencies_install");
    EXPECT_TRUE(t.notice(app.trans("mod_installed", {{"name", "Needs Core"}})));
    EXPECT_EQ(read_file(by_hand), placed) << "the hand-placed jar is left as it was";
    EXPECT_TRUE(fs::exists(t.mods_dir(build) / "core-library-2.0.0.jar"));
    EXPECT_TRUE(fs::exists(t.mods_dir(build) / "needs-core-n1.jar"));
}

// A copy of a mod dropped into the folder by hand is no launcher's to replace: the plan names
// that file as staying beside the one it installs and warns of two copies, the player may
// still go on, and the install leaves the hand-placed jar as it was.
TEST_F(DependencyDialogTest, AHandPlacedCopyOfADependencyIsNamedAsStayingAndLeftAsItWas) {
    start();
    auto build = add_build("Forged");
    const fs::path scratch = fake.home.root() / "jars";
    const std::string placed = forge_jar(scratch, "corelibrary", "Core Library", "1.0.0");
    fs::create_directories(mods_dir(build));
    const fs::path by_hand = mods_dir(build) / "core-library-1.0.0.jar";
    zv::testing::write_file(by_hand, placed);
    offer_needs_core(*this, scratch);
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    install_needs_core_beside(*this, build, by_hand, placed, "modrinth_dependency_dialog_kept");
}

// The mod itself placed by hand: nothing else to confirm, and still the plan is shown first, in
// the chosen language; closing it installs nothing.
TEST_F(DependencyDialogTest, AHandPlacedCopyOfTheModItselfIsShownBeforeAnyInstall) {
    world.preset(R"({"setup_wizard_completed": "yes", "lang": "uk_UA"})");
    start();
    auto build = add_build("Forged");
    const fs::path scratch = fake.home.root() / "jars";
    const std::string placed = forge_jar(scratch, "solo", "Solo", "0.9");
    fs::create_directories(mods_dir(build));
    const fs::path by_hand = mods_dir(build) / "Solo_0.9.jar";
    zv::testing::write_file(by_hand, placed);
    project("solo", "s1", forge_jar(scratch, "solo", "Solo", "1.0"));
    search({results_page({hit("solo", "Solo")}, 1)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("solo");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_EQ(sections(), (std::vector<std::string>{"modrinth_dependencies_kept"}));
    auto* message = dialog()->findChild<QLabel*>("modrinth_dependencies_message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(),
              app->trans("modrinth_dependencies_check_message", {{"name", "Solo"}}));
    const auto kept = lines("modrinth_dependencies_kept");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], app->trans("modrinth_dependency_kept_line",
                                  {{"file", "Solo_0.9.jar"}, {"name", "Solo"}}));
    EXPECT_NE(kept[0].find("Solo_0.9.jar"), std::string::npos);
    EXPECT_NE(kept[0].find("запуститися"), std::string::npos) << kept[0];
    ASSERT_NE(dialog()->findChild<QPushButton*>("modrinth_dependencies_install"), nullptr)
        << "the player may still go on";
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(*app, "modrinth_dependency_dialog_kept_uk"));
    click("cancel");
    EXPECT_EQ(dialog(), nullptr);
    pump_events();
    EXPECT_FALSE(fs::exists(mods_dir(build) / "solo-s1.jar"));
    EXPECT_EQ(read_file(by_hand), placed);
}

// A copy dropped into the folder while the page is open, after its scan read the folder empty
// (as the page's own folder button leads the player to do): the plan reads the folder at the
// click, as the install meets it, so the copy is named as staying and left as it was.
TEST_F(DependencyDialogTest, AJarAddedAfterThePageReadTheFolderIsNamedAsStaying) {
    start();
    auto build = add_build("Forged");
    const fs::path scratch = fake.home.root() / "jars";
    offer_needs_core(*this, scratch);
    ASSERT_NE(open(build), nullptr);
    ASSERT_TRUE(page()->is_loaded("mods"));
    ASSERT_TRUE(page()->installed_items("mods").empty());
    const std::string placed = forge_jar(scratch, "corelibrary", "Core Library", "1.0.0");
    const fs::path by_hand = mods_dir(build) / "core-library-1.0.0.jar";
    zv::testing::write_file(by_hand, placed);
    to_modrinth();

    install_needs_core_beside(*this, build, by_hand, placed,
                              "modrinth_dependency_dialog_kept_late");
}

TEST_F(DependencyDialogTest, ABlockedPlanOffersOnlyCloseAndInstallsNothing) {
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("missing")}));
    search({results_page({hit("alpha", "Alpha")}, 1)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_EQ(sections(), (std::vector<std::string>{"modrinth_dependencies_blocked"}));
    auto* message = dialog()->findChild<QLabel*>("modrinth_dependencies_message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(),
              app->trans("modrinth_dependencies_message", {{"name", "Alpha"}}));
    const auto blocked = dialog()
                             ->findChild<QWidget*>("section.modrinth_dependencies_blocked")
                             ->findChild<QLabel*>("modrinth_dependency_text");
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->text().toStdString(),
              app->trans("modrinth_dependency_resolution_failed", {{"name", "missing"}}));
    EXPECT_NE(blocked->styleSheet().indexOf(QString::fromStdString(current_theme()->error().css())),
              -1)
        << "blocking issues in the error colour";
    EXPECT_EQ(dialog()->findChild<QPushButton*>("modrinth_dependencies_install"), nullptr);
    EXPECT_EQ(dialog()->findChild<QPushButton*>("cancel"), nullptr);
    ASSERT_NE(dialog()->findChild<QPushButton*>("close"), nullptr);
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(*app, "modrinth_dependency_dialog_blocked"));

    click("close");
    EXPECT_EQ(dialog(), nullptr);
    pump_events();
    EXPECT_FALSE(fs::exists(mods_dir(build) / "alpha-a1.jar"));
    EXPECT_TRUE(install_button("alpha")->isEnabled());
}

// The player scrolled the results, pressed Install on a card and closed the plan it asked about
// (Cancel or Escape): the list is where it was.
TEST_F(DependencyDialogTest, ClosingThePlanLeavesTheResultsWhereThePlayerHadThem) {
    start();
    app->window()->resize(800, 600);
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    auto build = add_build("Forged");
    project("lib", "l1", "lib jar");
    std::vector<json> hits;
    for (int i = 0; i < 16; ++i) {
        const std::string id = fmt::format("mod{:02}", i);
        project(id, id + ".1", id + " jar", json::array({dependency_on("lib")}));
        hits.push_back(hit(id, fmt::format("Mod {:02}", i)));
    }
    search({results_page(hits, 16)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    LazyListViewWidget* list = tab()->results();
    ASSERT_NE(list, nullptr);
    for (const char* close_key : {"cancel", "escape"}) {
        SCOPED_TRACE(close_key);
        list->scroll_to_index(6);
        ASSERT_TRUE(pump_until([&] { return list->settled() && install_button("mod06"); }));
        const int scrolled = list->scroll_offset();
        ASSERT_GT(scrolled, 0);
        press("mod06");
        ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
        if (std::string(close_key) == "cancel") {
            click("cancel");
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        ASSERT_TRUE(pump_until([&] { return dialog() == nullptr; }));
        pump_events();
        EXPECT_EQ(list->scroll_offset(), scrolled);
    }
}

// "Installing …" says that an install has begun: not for a plan that is refused, and for a plan
// with nothing to ask only once it is being installed.
TEST_F(DependencyDialogTest, TheInstallingNoticeShowsOnlyWhenTheInstallBegins) {
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("missing")}));
    project("solo", "s1", "solo jar");
    search({results_page({hit("alpha", "Alpha"), hit("solo", "Solo")}, 2)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_FALSE(world.notice_shown(*app, app->trans("installing_mod", {{"name", "Alpha"}})));
    click("close");
    pump_events();
    // Every notice shown, in order.
    auto said = [&] {
        std::vector<std::string> out;
        for (const auto& event : app->feedback->recent_activity(0))
            if (event.event == "notify") out.push_back(event.message);
        return out;
    };
    const std::string installing_alpha = app->trans("installing_mod", {{"name", "Alpha"}});
    for (const auto& text : said()) EXPECT_NE(text, installing_alpha);

    press("solo");
    const std::string installed = app->trans("mod_installed", {{"name", "Solo"}});
    ASSERT_TRUE(pump_until([&] {
        const auto texts = said();
        return std::find(texts.begin(), texts.end(), installed) != texts.end();
    }));
    const auto texts = said();
    const auto begun =
        std::find(texts.begin(), texts.end(), app->trans("installing_mod", {{"name", "Solo"}}));
    ASSERT_NE(begun, texts.end());
    EXPECT_LT(begun - texts.begin(),
              std::find(texts.begin(), texts.end(), installed) - texts.begin());
    EXPECT_EQ(read_text(mods_dir(build) / "solo-s1.jar"), "solo jar");
}

TEST_F(DependencyDialogTest, EverySectionShowsInItsOrderWithItsLinesAndLinks) {
    start();
    auto build = add_build("Forged");
    project("delta", "d0", "delta jar 0");
    project("eps", "e1", "eps jar");
    preinstall(build, "delta");
    preinstall(build, "eps");
    // A newer delta: the installed one is replaced; eps is current.
    project("delta", "d1", "delta jar 1", json::array(), "2024-06-01T00:00:00Z");
    project("beta", "b1", "beta jar");
    project("gamma", "g1", "gamma jar");
    json embedded = dependency_on("eta", {}, "embedded");
    project("omega", "o1", "omega jar",
            json::array({dependency_on("beta"), dependency_on("delta"), dependency_on("eps"),
                         dependency_on("gamma", {}, "optional"),
                         dependency_on("zeta", {}, "optional"), embedded}));
    search({results_page({hit("omega", "Omega")}, 1)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("omega");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    EXPECT_EQ(sections(), (std::vector<std::string>{
                              "modrinth_dependencies_to_install",
                              "modrinth_dependencies_to_replace",
                              "modrinth_dependencies_satisfied",
                              "modrinth_dependencies_optional",
                              "modrinth_dependencies_optional_unavailable",
                              "modrinth_dependencies_embedded",
                          }));
    EXPECT_EQ(lines("modrinth_dependencies_to_replace"),
              (std::vector<std::string>{
                  app->trans("modrinth_dependency_replace_line",
                             {{"name", "Delta"}, {"current", "d0.0"}, {"new", "d1.0"}})}));
    EXPECT_EQ(lines("modrinth_dependencies_satisfied"),
              (std::vector<std::string>{app->trans("modrinth_dependency_install_line",
                                                   {{"name", "Eps"}, {"version", "e1.0"}})}));
    EXPECT_EQ(lines("modrinth_dependencies_optional_unavailable"),
              (std::vector<std::string>{
                  app->trans("modrinth_dependency_resolution_failed", {{"name", "zeta"}})}));
    // Zeta's record failed to load and it has no slug: a box holds the link's place.
    QWidget* unavailable =
        dialog()->findChild<QWidget*>("section.modrinth_dependencies_optional_unavailable");
    EXPECT_EQ(unavailable->findChild<QWidget*>("modrinth_link"), nullptr);
    QWidget* box = unavailable->findChild<QWidget*>("modrinth_link_placeholder");
    ASSERT_NE(box, nullptr);
    QWidget* link = dialog()
                        ->findChild<QWidget*>("section.modrinth_dependencies_to_install")
                        ->findChild<QWidget*>("modrinth_link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(box->size(), link->size());
    EXPECT_EQ(link->toolTip().toStdString(), app->trans("modrinth_dependency_open"));
    ASSERT_NE(dialog()->findChild<QPushButton*>("cancel"), nullptr);
    // The content scrolls: each section in view once, for review.
    auto* content = dialog()->findChild<QScrollArea*>("modrinth_dependency_content");
    ASSERT_NE(content, nullptr);
    int shot = 0;
    for (const auto& section : sections()) {
        content->ensureWidgetVisible(
            dialog()->findChild<QWidget*>(QString::fromStdString("section." + section)), 0, 0);
        EXPECT_TRUE(zv::testing::PageWorld::screenshot(
            *app, "modrinth_dependency_section_" + std::to_string(++shot)))
            << section;
    }

    click("cancel");
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(fs::exists(mods_dir(build) / "omega-o1.jar"));
    EXPECT_TRUE(fs::exists(mods_dir(build) / "delta-d0.jar")) << "cancel replaces nothing";
}

// The plan takes the keys when it opens: the focus starts on its Install and Tab stays inside;
// Escape cancels and installs nothing, Return on Install installs.
TEST_F(DependencyDialogTest, ThePlanHoldsTheKeysEscapeCancelsAndReturnInstalls) {
    using zv::testing::press_key;
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("beta")}));
    project("beta", "b1", "beta jar");
    search({results_page({hit("alpha", "Alpha"), hit("beta", "Beta")}, 2)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), "modrinth_dependencies_install");
    for (int i = 0; i < 6; ++i) {
        press_key(Qt::Key_Tab);
        ASSERT_TRUE(dialog()->isAncestorOf(QApplication::focusWidget())) << "Tab " << i;
    }
    press_key(Qt::Key_Escape);
    EXPECT_EQ(dialog(), nullptr);
    pump_events();
    EXPECT_FALSE(fs::exists(mods_dir(build) / "alpha-a1.jar"));

    press("alpha");
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(zv::testing::tab_to("modrinth_dependencies_install"));
    press_key(Qt::Key_Return);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_installed", {{"name", "Alpha"}}));
    }));
    EXPECT_EQ(read_text(mods_dir(build) / "alpha-a1.jar"), "alpha jar");
    EXPECT_EQ(read_text(mods_dir(build) / "beta-b1.jar"), "beta jar");
}

// The plan opened from a result's Install with the keyboard: once it closes, by Escape or by
// its Install, the keyboard is back on that result's card (its Install, or, once the mod is
// in, the place of its disabled Install), so the next Tab and Return go on from there.
TEST_F(DependencyDialogTest, ClosingThePlanGivesTheFocusBackToTheResultThatOpenedIt) {
    using zv::testing::press_key;
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("beta")}));
    project("beta", "b1", "beta jar");
    search({results_page({hit("beta", "Beta"), hit("alpha", "Alpha")}, 2)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    auto focus_name = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("(none)");
    };
    auto focus_card = [] {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (w->objectName().startsWith("search_card."))
                return w->objectName().mid(12).toStdString();
        }
        return std::string("(none)");
    };

    QPushButton* install = install_button("alpha");
    ASSERT_NE(install, nullptr);
    // Reached from the button before it, as the player's Tab reaches it.
    QWidget* before = install->previousInFocusChain();
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(zv::testing::tab_to("card_install"));
    ASSERT_EQ(focus_card(), "alpha");
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    press_key(Qt::Key_Escape);
    ASSERT_EQ(dialog(), nullptr);
    ASSERT_TRUE(pump_until(
        [&] { return install_button("alpha") && install_button("alpha")->isEnabled(); }));
    zv::testing::settle_events();
    pump_events();
    EXPECT_EQ(focus_name(), "card_install");
    EXPECT_EQ(focus_card(), "alpha");

    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(zv::testing::tab_to("modrinth_dependencies_install"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_installed", {{"name", "Alpha"}}));
    }));
    ASSERT_TRUE(pump_until([&] {
        return install_button("alpha") && !install_button("alpha")->isEnabled() &&
               install_button("alpha")->text().toStdString() == app->trans("installed");
    }));
    zv::testing::settle_events();
    pump_events();
    EXPECT_EQ(focus_card(), "alpha");
    // Its Install being done, the place of the focus stays the Install's, and Shift+Tab goes on
    // to the card's other button before it.
    QWidget* kept = control_of_kept_place(QApplication::focusWidget());
    EXPECT_TRUE(kept && kept->objectName() == "card_install");
    press_key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus_card(), "alpha");
    EXPECT_EQ(focus_name(), "card_open_site") << "the card's other button, its Install being done";
}

// The cards are made again once the plan's Install is done: Tab from the kept place of the
// card's Install goes on to the next result (not round to the sidebar), and Shift+Tab back
// through the results to the search field above them.
TEST_F(DependencyDialogTest, TabAndShiftTabFromADoneInstallsKeptPlaceGoThroughTheResultsInOrder) {
    using zv::testing::press_key;
    start();
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("beta")}));
    project("beta", "b1", "beta jar");
    project("gamma", "g1", "gamma jar");
    search({results_page({hit("alpha", "Alpha"), hit("beta", "Beta"), hit("gamma", "Gamma")}, 3)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    auto focus_place = [] {
        QWidget* focus = QApplication::focusWidget();
        if (QWidget* kept = control_of_kept_place(focus)) focus = kept;
        std::string out = focus ? focus->objectName().toStdString() : "(none)";
        for (QWidget* w = focus; w; w = w->parentWidget()) {
            if (w->objectName().startsWith("search_card."))
                return w->objectName().mid(12).toStdString() + "/" + out;
            if (w->objectName() == "modrinth_search_field") return std::string("search field");
        }
        return out;
    };

    QPushButton* install = install_button("alpha");
    ASSERT_NE(install, nullptr);
    install->setFocus(Qt::TabFocusReason);
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(zv::testing::tab_to("modrinth_dependencies_install"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] {
        return install_button("alpha") && !install_button("alpha")->isEnabled() &&
               install_button("beta") && !install_button("beta")->isEnabled();
    }));
    zv::testing::settle_events();
    pump_events();
    ASSERT_TRUE(is_kept_place(QApplication::focusWidget()));
    ASSERT_EQ(focus_place(), "alpha/card_install");
    // Each key from where the one before it left the focus.
    const std::pair<Qt::KeyboardModifiers, const char*> steps[] = {
        {Qt::NoModifier, "beta/card_open_site"},    {Qt::NoModifier, "gamma/card_open_site"},
        {Qt::ShiftModifier, "beta/card_open_site"}, {Qt::ShiftModifier, "alpha/card_open_site"},
        {Qt::ShiftModifier, "search field"},
    };
    for (const auto& [modifiers, place] : steps) {
        press_key(Qt::Key_Tab, modifiers);
        EXPECT_EQ(focus_place(), place);
    }
}

// The plan's Install pressed twice in quick succession: the mods go in once, and the second
// Return stays where the card's Install was (done, disabled) instead of pressing the card's
// open-page icon beside it.
TEST_F(DependencyDialogTest, ReturnTwiceOnThePlansInstallInstallsOnceAndOpensNothing) {
    using zv::testing::press_key;
    start();
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    auto build = add_build("Forged");
    project("alpha", "a1", "alpha jar", json::array({dependency_on("beta")}));
    project("beta", "b1", "beta jar");
    search({results_page({hit("beta", "Beta"), hit("alpha", "Alpha")}, 2)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    QPushButton* install = install_button("alpha");
    ASSERT_NE(install, nullptr);
    install->previousInFocusChain()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(zv::testing::tab_to("card_install"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(zv::testing::tab_to("modrinth_dependencies_install"));
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 2, std::chrono::milliseconds(120));
    ASSERT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_installed", {{"name", "Alpha"}}));
    }));
    ASSERT_TRUE(pump_until([&] {
        return install_button("alpha") && !install_button("alpha")->isEnabled();
    }));
    ASSERT_TRUE(zv::testing::pump_until_workers_answered());
    zv::testing::settle_events();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(read_text(mods_dir(build) / "alpha-a1.jar"), "alpha jar");
    EXPECT_EQ(read_text(mods_dir(build) / "beta-b1.jar"), "beta jar");
    EXPECT_EQ(installed_order(build), (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_FALSE(world.notice_shown(*app, app->trans("modrinth_dependency_open_failed")))
        << "the second Return opened the mod's page";
    QWidget* kept = control_of_kept_place(QApplication::focusWidget());
    EXPECT_TRUE(kept && kept->objectName() == "card_install" && card("alpha") &&
                card("alpha")->isAncestorOf(kept))
        << "the focus is on "
        << (QApplication::focusWidget()
                ? QApplication::focusWidget()->objectName().toStdString()
                : std::string("nothing"));
}

// The game of the build runs (the real JVM of the fake game) while its content manager
// installs: a mod that would replace one is refused, a new mod goes in at once.
struct InstallWhileRunningTest : ::testing::Test, zv::testing::ModrinthCatalogue {
    zv::testing::PlayWorld play;
};

TEST_F(InstallWhileRunningTest, ReplacingAModIsRefusedAndAddingOneIsAllowed) {
    ui::AppOptions options = play.world.options();
    options.endpoints->modrinth_api = fake.endpoints.modrinth_api;
    options.endpoints->modrinth_site = fake.endpoints.modrinth_site;
    options.endpoints->ca_file = fake.endpoints.ca_file;
    play.start(std::move(options));
    App& app = *play.app;
    play.add_offline("Steve");
    auto build = play.add_build("Runner");
    play.hold(build);
    app.show_versions_page();
    dynamic_cast<VersionsPage*>(app.current_page())->handle_play(build);
    ASSERT_TRUE(
        pump_until([&] { return Game::is_game_dir_active(*build, app.paths->game_directory); },
                   std::chrono::seconds(60)))
        << play.world.log.text();
    // The build's loader is changed while its game still runs.
    build->set_client("forge");
    build->set_loader("forge-47.2.0");
    build->set_version("1.20.1");
    build = app.versions->add(build);
    const fs::path mods = fs::path(*build->path()) / "mods";

    project("old", "v1", "old jar");
    fs::create_directories(mods);
    {
        auto plan = app.modrinth_mods->build_dependency_plan(hit("old", "Old"), *build, "mod",
                                                             std::nullopt, {});
        ModrinthContentInstaller(app.content, app.modrinth_mods, app.instance_operations, app.http)
            .install(*build, plan.install_order_with_optional(), "mods", mods);
    }
    // A mod that needs a newer old: its plan replaces the installed one.
    project("old", "v2", "old jar 2", json::array(), "2024-06-01T00:00:00Z");
    project("needy", "y1", "needy jar", json::array({dependency_on("old")}));
    project("new", "n1", "new jar");
    search({results_page({hit("needy", "Needy"), hit("new", "New")}, 2)});

    app.show_mods_manager_page(build);
    auto* page = dynamic_cast<ModsManagerPage*>(app.current_page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pump_until([&] { return !page->is_loading(); }));
    QTest::mouseClick(play.world.shown(app, "inner_tab.modrinth"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !page->modrinth_tab()->state().loading(); }));
    auto install = [&](const std::string& id) {
        QWidget* found = play.world.shown(app, "search_card." + id);
        ASSERT_NE(found, nullptr) << id;
        QTest::mouseClick(found->findChild<QPushButton*>("card_install"), Qt::LeftButton);
    };
    const std::string running =
        "Error: " + app.trans("instance_game_running", {{"version", "Runner"}});

    install("needy");
    ASSERT_TRUE(pump_until(
        [&] { return play.world.shown(app, "modrinth_dependencies_install") != nullptr; }));
    play.world.click(app, "modrinth_dependencies_install");
    ASSERT_TRUE(pump_until([&] { return play.world.notice_shown(app, running); }));
    EXPECT_EQ(read_text(mods / "old-v1.jar"), "old jar");
    EXPECT_FALSE(fs::exists(mods / "old-v2.jar"));
    EXPECT_FALSE(fs::exists(mods / "needy-y1.jar")) << "all or nothing";
    play.world.click(app, "close");
    ASSERT_TRUE(pump_until([&] { return !page->modrinth_tab()->content_installing(); }));

    install("new");
    ASSERT_TRUE(pump_until([&] {
        return play.world.notice_shown(app, app.trans("mod_installed", {{"name", "New"}}));
    }));
    EXPECT_EQ(read_text(mods / "new-n1.jar"), "new jar");
    EXPECT_TRUE(Game::is_game_dir_active(*build, app.paths->game_directory));
}

}  // namespace
}  // namespace zv::ui
