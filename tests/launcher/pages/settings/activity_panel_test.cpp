/*
 * Checks the rules that turn feedback operations into rows, bars and meta texts, then the activity
 * tab of a running application. The rule tests call displayed_operations, operation_fraction and
 * activity_meta_text directly and need no window. The other tests share one fixture: they write
 * through app->feedback, open the settings page on its activity tab and read the labels back from
 * the screen by object name. The panel learns of changes by polling, so what happens after the
 * page is open is waited for with pump_until, and the redraw count tells whether polling stopped.
 */
#include "launcher/pages/activity/activity_panel.h"

#include <QApplication>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include "launcher/pages/settings/settings_page.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

using zv::testing::pump_until;

// Sets just what the display rules are tested on; the other fields keep their defaults. Passing a
// parent id makes the operation a step of that parent.
FeedbackOperationInfo operation(std::int64_t id, std::string kind, std::string title,
                                std::optional<std::int64_t> parent = std::nullopt) {
    FeedbackOperationInfo info;
    info.id = id;
    info.kind = std::move(kind);
    info.title = std::move(title);
    info.parent_id = parent;
    return info;
}

// Keeps the order, so one comparison checks both which operations remain and where they stand.
std::vector<std::int64_t> ids(const std::vector<FeedbackOperationInfo>& operations) {
    std::vector<std::int64_t> out;
    for (const auto& o : operations) out.push_back(o.id);
    return out;
}

TEST(ActivityRules, LeavesAreShownAndDuplicatesFoldIntoTheLastOne) {
    // An install with its download step shows the step; once the step ends, the install.
    EXPECT_EQ(ids(displayed_operations(
                  {operation(1, "install", "Fabric"), operation(2, "download", "Libraries", 1)})),
              std::vector<std::int64_t>{2});
    EXPECT_EQ(ids(displayed_operations({operation(1, "install", "Fabric")})),
              std::vector<std::int64_t>{1});
    // Titles differing only in case and a trailing blank are one row, the later one, placed
    // where the later one stands.
    EXPECT_EQ(ids(displayed_operations({operation(1, "backup", "World One"),
                                        operation(2, "install", "Pack"),
                                        operation(3, "backup", "world one ")})),
              (std::vector<std::int64_t>{2, 3}));
    // An empty kind counts as "operation".
    EXPECT_EQ(ids(displayed_operations({operation(1, "", "x"), operation(2, "operation", "X")})),
              std::vector<std::int64_t>{2});
}

TEST(ActivityRules, BarsAndMetaTexts) {
    // Progress, total and the expected fraction. A total of 0 divides as 100, so 5 gives 0.05; 0.5
    // of 0.5 gives 0.5 and not 1, which fits a total raised to 1. Results stay between 0 and 1:
    // 150 of 100 is cut to 1, -3 is raised to 0, and a NaN progress gives 0.
    const struct {
        double progress, total, fraction;
    } bars[] = {{5, 0, 0.05},    {50, 200, 0.25}, {150, 100, 1.0},
                {0.5, 0.5, 0.5}, {-3, 100, 0.0},  {std::nan(""), 10, 0.0}};
    for (const auto& bar : bars) {
        EXPECT_DOUBLE_EQ(operation_fraction(bar.progress, bar.total), bar.fraction)
            << bar.progress << " of " << bar.total;
    }
    // The kind is trimmed and joined to the second text with a slash. A missing kind leaves the
    // second text alone, and two empty texts fall back to "event".
    EXPECT_EQ(activity_meta_text(std::string(" backup "), "finish"), "backup / finish");
    EXPECT_EQ(activity_meta_text(std::nullopt, "notify"), "notify");
    EXPECT_EQ(activity_meta_text(std::string(""), ""), "event");
}

// The settings are written in the constructor because preset has to come before world.start(),
// which a test calls in its body.
struct ActivityPanelTest : ::testing::Test {
    ActivityPanelTest() { world.preset(R"({"setup_wizard_completed": "yes"})"); }
    // Null while another page is current, so it is used after show_activity_page.
    SettingsPage* page(App& app) { return dynamic_cast<SettingsPage*>(app.current_page()); }
    // Pumps events first so that rows just built can appear. A panel that is not on screen gives
    // an empty list, the same as a panel without such labels, so a test that needs rows waits for
    // them.
    std::vector<std::string> texts(App& app, const std::string& name) {
        zv::testing::pump_events();
        std::vector<std::string> out;
        QWidget* panel = world.shown(app, "activity_panel");
        if (!panel) return out;
        // In the order they stand on screen, top first.
        std::vector<std::pair<int, std::string>> placed;
        // findChildren follows the object tree, which need not match the order on screen, so the
        // height of a label inside the panel becomes its sort key.
        for (auto* label : panel->findChildren<QLabel*>(QString::fromStdString(name))) {
            if (label->isVisible())
                placed.emplace_back(label->mapTo(panel, QPoint(0, 0)).y(),
                                    label->text().toStdString());
        }
        // Compares the height alone and is stable: labels on one level keep their tree order
        // instead of being sorted by their text.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [y, text] : placed) out.push_back(std::move(text));
        return out;
    }

    zv::testing::PageWorld world;
};

// Many events: the activity list takes the focus from the tab's Tab, and the paging keys,
// the arrows, Home and End move the page over the older entries.
TEST_F(ActivityPanelTest, TheListTakesTheFocusAndThePagingKeysScrollIt) {
    using zv::testing::press_key;
    auto app = world.start();
    app->window()->resize(800, 600);
    // Keyboard focus works in the active window, and the window system grants activation some time
    // after the request, hence the wait.
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    for (int i = 0; i < 40; ++i) app->feedback->info("Event " + std::to_string(i));
    app->show_activity_page();
    ASSERT_EQ(page(*app)->active_tab(), "activity");
    ASSERT_TRUE(pump_until([&] { return texts(*app, "activity_event_message").size() >= 40; }));
    auto* area = world.shown<QScrollArea>(*app, "settings_page");
    ASSERT_NE(area, nullptr);
    zv::testing::settle_events();
    QScrollBar* bar = area->verticalScrollBar();
    // The maximum is the content's height less one page. A maximum above pageStep therefore leaves
    // room for a full PageDown from 0, which would otherwise stop short at the end.
    ASSERT_GT(bar->maximum(), bar->pageStep()) << "more than two screens of events";

    ASSERT_TRUE(zv::testing::tab_to("activity_panel", 20));
    // Moving the focus to the panel may have scrolled the page, so the steps below get a known
    // start.
    bar->setValue(0);
    press_key(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    press_key(Qt::Key_Down);
    EXPECT_EQ(bar->value(), bar->pageStep() + bar->singleStep());
    // Undoes the two moves above: from pageStep + singleStep, Up takes off singleStep and PageUp
    // takes off pageStep, which leaves 0.
    press_key(Qt::Key_Up);
    press_key(Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
    press_key(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    press_key(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "activity_panel")
        << "the keys leave the focus where it is";
}

TEST_F(ActivityPanelTest, NothingToShowGivesTheTwoEmptyTexts) {
    auto app = world.start();
    app->show_activity_page();
    ASSERT_EQ(page(*app)->active_tab(), "activity");
    EXPECT_EQ(texts(*app, "activity_no_active_operations"),
              std::vector<std::string>{app->trans("activity_no_active_operations")});
    // The start-up itself may have noted something; the list shows it newest first then.
    if (app->feedback->snapshot(80).recent_activity.empty()) {
        EXPECT_EQ(texts(*app, "activity_empty"),
                  std::vector<std::string>{app->trans("activity_empty")});
    }
}

TEST_F(ActivityPanelTest, ARunningInstallShowsAndPollingStopsWhileTheTabIsHidden) {
    auto app = world.start();
    auto install = app->feedback->begin_operation("Installing Fabric", "install", "Downloading", 5,
                                                  0, true, false);
    app->show_activity_page();
    // Held across the tab switches below, so the redraw counts are those of one panel: the page
    // keeps the object while another tab is shown.
    ActivityPanel& panel = page(*app)->activity_panel();
    EXPECT_TRUE(panel.is_active());
    EXPECT_EQ(texts(*app, "activity_operation_title"),
              std::vector<std::string>{"Installing Fabric"});
    EXPECT_EQ(texts(*app, "activity_operation_status"), std::vector<std::string>{"Downloading"});
    auto* bar = zv::testing::pump_for(
        [&] { return world.shown<QProgressBar>(*app, "activity_operation_progress"); });
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 50) << "5 of a total of 0 (read as 100), in thousandths";

    // A change shows at the next poll, the newest event on top.
    install.update("Unpacking", 60, 100);
    ASSERT_TRUE(pump_until([&] {
        return texts(*app, "activity_operation_status") == std::vector<std::string>{"Unpacking"};
    }));
    auto messages = texts(*app, "activity_event_message");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Unpacking");
    EXPECT_EQ(texts(*app, "activity_event_meta").front(), "install / update");

    // Hidden: nothing is read or drawn, however long.
    world.click(*app, "settings_tab.launcher");
    EXPECT_FALSE(panel.is_active());
    // Taken before the notice is sent, so a redraw caused by it would show as a different count.
    // The wait is expected to time out, which costs the full 1.5 seconds on a passing run.
    const int drawn = panel.redraws();
    app->feedback->info("Noticed while hidden");
    EXPECT_FALSE(
        pump_until([&] { return panel.redraws() != drawn; }, std::chrono::milliseconds(1500)));

    // Shown again, the next snapshot brings the notice.
    world.click(*app, "settings_tab.activity");
    EXPECT_TRUE(panel.is_active());
    ASSERT_TRUE(pump_until([&] {
        auto now = texts(*app, "activity_event_message");
        return !now.empty() && now.front() == "Noticed while hidden";
    }));
    EXPECT_EQ(texts(*app, "activity_event_meta").front(), "notify");

    // An unchanged snapshot draws nothing.
    const int settled = panel.redraws();
    EXPECT_FALSE(
        pump_until([&] { return panel.redraws() != settled; }, std::chrono::milliseconds(1500)));

    // Leaving the page stops it too.
    app->show_home_page();
    // No events are pumped by the test in between: leaving the page has to stop the panel at once,
    // not on a later loop turn.
    EXPECT_FALSE(panel.is_active());
    install.finish(std::nullopt, false);
}

}  // namespace
}  // namespace zv::ui
