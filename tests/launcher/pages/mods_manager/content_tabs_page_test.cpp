// The three tab bodies inside the real content manager: the page shows their one view per tab,
// takes it out when another tab is shown and puts it back, so what the user chose stays.

#include "launcher/pages/mods_manager/mods_manager_page.h"

#include "launcher/application/backups/world_backup_service.h"
#include "launcher/ui/controls/controls.h"
#include "tests/launcher/pages/mods_manager/content_tabs_fixture.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

struct ContentTabsPageTest : ::testing::Test {
    ContentTabsPageTest() { world.start(); }
    void switch_to(const std::string& key) {
        ASSERT_TRUE(world.click_first("content_tab." + key)) << key;
        zv::testing::pump_events();
    }
    zv::testing::ContentTabsWorld world;
};

TEST_F(ContentTabsPageTest, TheTabsKeepTheirStateAcrossTabSwitchesAndDeleteTheBuild) {
    zv::testing::write_file(world.build_dir() / "saves" / "Alpha" / "level.dat", "level");
    world.app->show_mods_manager_page(world.build);
    ASSERT_EQ(world.app->current_screen(), "ModsManagerPage");

    // Entering the backups tab lists the worlds; the view the user left is the one that comes
    // back (entering the tab only clears the selection for its next rebuild).
    switch_to("backups");
    ASSERT_TRUE(pump_until([&] { return world.first("world_card.Alpha") != nullptr; }));
    ASSERT_TRUE(world.click_first("world_card.Alpha"));
    ASSERT_TRUE(pump_until([&] { return world.first("world_backups_create_now") != nullptr; }));
    switch_to("screenshots");
    EXPECT_TRUE(pump_until([&] { return world.first("screenshots_empty") != nullptr; }));
    EXPECT_EQ(world.first("world_backups_create_now"), nullptr);
    switch_to("backups");
    EXPECT_TRUE(pump_until([&] { return world.first("world_backups_create_now") != nullptr; }));
    ASSERT_TRUE(world.click_first("world_backups_back_to_worlds"));
    EXPECT_TRUE(pump_until([&] { return world.first("world_card.Alpha") != nullptr; }));

    // The delete tab's switches keep their positions while the user looks elsewhere.
    switch_to("delete");
    auto* backups = static_cast<SwitchWidget*>(world.first("version_delete_backups_switch"));
    ASSERT_NE(backups, nullptr);
    QTest::mouseClick(backups, Qt::LeftButton, {}, backups->rect().center());
    switch_to("mods");
    switch_to("delete");
    backups = static_cast<SwitchWidget*>(world.first("version_delete_backups_switch"));
    ASSERT_NE(backups, nullptr);
    EXPECT_TRUE(backups->isChecked());

    world.app->world_backups->create_backup(*world.build, world.build_dir() / "saves" / "Alpha");
    ASSERT_TRUE(world.click_first("delete_version_action"));
    ASSERT_TRUE(world.answer(true));
    ASSERT_TRUE(pump_until([&] { return world.app->current_screen() == "VersionsPage"; }));
    EXPECT_FALSE(fs::exists(world.build_dir()));
    EXPECT_FALSE(fs::exists(world.app->world_backups->version_backup_dir(*world.build)));
}

}  // namespace
}  // namespace zv::ui
