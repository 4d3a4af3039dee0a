// The components page's install mode through the real application: the catalog's game
// versions from the fake game service on 127.0.0.1, installed as bare components.

#include <fmt/format.h>
#include <QLabel>
#include <QPushButton>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/pages/components/minecraft_components_page.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/play_world.h"

namespace zv::ui {
namespace {

using zv::testing::pump_events;
using zv::testing::pump_until;

struct ComponentInstallModeTest : ::testing::Test, zv::testing::PlayWorld {
    void SetUp() override { start(); }

    MinecraftComponentsPage* page() {
        return dynamic_cast<MinecraftComponentsPage*>(app->current_page());
    }
    // The action button of the option's row, when the row is built.
    QPushButton* action(const std::string& id) {
        pump_events();
        // Rows a rebuild replaced linger hidden until the loop deletes them.
        for (auto* row : page()->list()->findChildren<QWidget*>(
                 QString::fromStdString("catalog_option." + id))) {
            if (row->isVisible()) return row->findChild<QPushButton*>("catalog_option_action");
        }
        return nullptr;
    }
    bool dialog_open() {
        auto* dialog = world.shown<Overlay>(*app, "component_install_dialog");
        return dialog && dialog->is_open();
    }
    bool notice(const std::string& key, const Placeholders& values = {}) {
        return pump_until([&] { return world.notice_shown(*app, app->trans(key, values)); },
                          std::chrono::seconds(120));
    }
};

TEST_F(ComponentInstallModeTest, AnInstallPassesTheOperationGuardAndMarksTheOptionInstalled) {
    app->show_minecraft_components_page();
    world.click(*app, "minecraft_components_mode.install");
    ASSERT_TRUE(pump_until([&] { return action("1.0-fake") != nullptr; }));
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "catalog_tab.minecraft"); }),
              nullptr);
    EXPECT_EQ(world.shown(*app, "catalog_tab.didezuvivo"), nullptr) << "no maker tab";
    EXPECT_EQ(action("1.0-fake")->text().toStdString(),
              app->trans("minecraft_components_install_action"));
    EXPECT_TRUE(world.screenshot(*app, "component_install_mode"));
    // The way back to the installed list stays whole on screen in install mode.
    auto* installed = zv::testing::pump_for(
        [&] { return world.shown<QPushButton>(*app, "minecraft_components_mode.installed"); });
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->visibleRegion().boundingRect().size(), installed->size());

    // Another operation runs: the confirmed install starts nothing.
    OperationHandle elsewhere = app->feedback->begin_operation("Elsewhere", "install");
    QTest::mouseClick(action("1.0-fake"), Qt::LeftButton);
    ASSERT_TRUE(dialog_open());
    EXPECT_TRUE(world.screenshot(*app, "component_install_dialog"));
    world.click(*app, "minecraft_components_install_action");
    EXPECT_FALSE(dialog_open());
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice("installation_already_running"); }));
    EXPECT_FALSE(page()->operation_pending());
    elsewhere.finish(std::nullopt, false);
    ASSERT_TRUE(pump_until([&] { return !app->feedback->is_busy(); }));

    QTest::mouseClick(action("1.0-fake"), Qt::LeftButton);
    world.click(*app, "minecraft_components_install_action");
    EXPECT_TRUE(page()->operation_pending());
    EXPECT_TRUE(app->feedback->is_busy());
    ASSERT_TRUE(zv::testing::pump_until([&] {
        return notice("minecraft_components_install_complete", {{"version", "Minecraft 1.0-fake"}});
    }));
    EXPECT_FALSE(page()->operation_pending());
    // The rows come back from the page cache, the option marked once the rescan is in.
    ASSERT_TRUE(pump_until([&] {
        QPushButton* button = action("1.0-fake");
        return button &&
               button->text().toStdString() == app->trans("minecraft_components_installed");
    }));
    EXPECT_FALSE(action("1.0-fake")->isEnabled());
    QTest::mouseClick(action("1.0-fake")->parentWidget(), Qt::LeftButton);
    EXPECT_FALSE(dialog_open()) << "an installed option opens nothing";
    EXPECT_TRUE(std::filesystem::exists(app->paths->game_directory.version_dir("1.0-fake") /
                                        "1.0-fake.json"));
}

// The same mode in either language.
struct ComponentInstallLanguageTest : ComponentInstallModeTest,
                                      ::testing::WithParamInterface<const char*> {
    void SetUp() override {
        world.preset(fmt::format(
            R"({{"setup_wizard_completed": "yes", "default_max_ram_gb": 1, "lang": "{}"}})",
            GetParam()));
        start();
    }
};

// An install that fails tells the reason in the chosen language; the log keeps the raw words.
TEST_P(ComponentInstallLanguageTest, AFailedInstallTellsWhyInTheChosenLanguage) {
    app->show_minecraft_components_page();
    world.click(*app, "minecraft_components_mode.install");
    ASSERT_TRUE(pump_until([&] { return action("1.0-fake") != nullptr; }));
    files.fail("/v1/packages/1.0-fake-printing.json", 404);
    QTest::mouseClick(action("1.0-fake"), Qt::LeftButton);
    world.click(*app, "minecraft_components_install_action");
    const std::string reason =
        app->trans("network_error_status", {{"address", files.url("")}, {"status", "404"}});
    EXPECT_TRUE(notice("minecraft_components_install_failed",
                       {{"version", "Minecraft 1.0-fake"}, {"error", reason}}))
        << world.log.text();
    EXPECT_NE(world.log.text().find("HTTP status 404 for"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(app->paths->game_directory.version_dir("1.0-fake") /
                                         "1.0-fake.json"));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ComponentInstallLanguageTest,
                         ::testing::Values("en_US", "uk_UA"));

}  // namespace
}  // namespace zv::ui
