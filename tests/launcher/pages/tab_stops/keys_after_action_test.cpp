// What the player's next keys reach after a Save pressed by the keyboard: quick presses of the
// same key go on pressing Save (or nothing), never what the focus would fall on were it left
// to Qt (the sidebar's Home, and then the home page's build card and its game).
#include <functional>

#include <QApplication>
#include <QWindow>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/patterns/version_card.h"
#include "tests/launcher/pages/mods_manager/modrinth_world.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

using zv::testing::pump_events;
using zv::testing::pump_until;

std::string described(const QWidget* widget) {
    if (!widget) return "nothing";
    std::string out = widget->metaObject()->className();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) return out + " " + w->objectName().toStdString();
    }
    return out;
}

struct SaveKeysTest : ::testing::Test, zv::testing::ModrinthWorld {
    void begin() {
        start();
        app->window()->activateWindow();
        ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    }
    QWidget* shown(const std::string& name) { return world.shown(*app, name); }
    // Whether a game start began anywhere: a card that launches, or its notice.
    bool game_started(const std::string& name) {
        for (auto* card : app->window()->findChildren<VersionCardWidget*>())
            if (card->launching()) return true;
        return world.notice_shown(*app, app->trans("version_starting", {{"version", name}}));
    }
    // The focus on `control`, or on the place it keeps for the focus.
    static bool keys_on(const QWidget* control) {
        QWidget* focus = QApplication::focusWidget();
        return control && focus && (focus == control || control_of_kept_place(focus) == control);
    }
};

TEST_F(SaveKeysTest, ThreeQuickPressesOfSaveLeaveTheKeysOnSave) {
    begin();
    auto build = add_build("Alpha");
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* save;
        Qt::Key key;
        // The page once one press of Save has done its work.
        const char* screen;
    };
    auto build_settings = [&](const char* tab) {
        return [&, tab] {
            ASSERT_NE(open(build), nullptr);
            click("content_tab.settings");
            click(std::string("tab.") + tab);
        };
    };
    const Case cases[] = {
        {"the build's general settings, Return", build_settings("general"), "footer_save_button",
         Qt::Key_Return, "ModsManagerPage"},
        {"the build's general settings, Space", build_settings("general"), "footer_save_button",
         Qt::Key_Space, "ModsManagerPage"},
        {"the build's runtime settings, Return", build_settings("runtime"), "footer_save_button",
         Qt::Key_Return, "ModsManagerPage"},
        {"the build's runtime settings, Space", build_settings("runtime"), "footer_save_button",
         Qt::Key_Space, "ModsManagerPage"},
        {"the build's arguments, Return", build_settings("arguments"), "footer_save_button",
         Qt::Key_Return, "ModsManagerPage"},
        {"the build's arguments, Space", build_settings("arguments"), "footer_save_button",
         Qt::Key_Space, "ModsManagerPage"},
        // Save starts the launcher anew on its home page.
        {"the launcher settings, Return", [&] { app->show_settings_page(); }, "save_settings",
         Qt::Key_Return, "Home"},
        {"the launcher settings, Space", [&] { app->show_settings_page(); }, "save_settings",
         Qt::Key_Space, "Home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        zv::testing::pump_until_workers_answered();
        ASSERT_TRUE(zv::testing::tab_to(c.save, 200)) << "Tab never reaches Save";
        const ShellPage* before = app->current_page();
        zv::testing::press_key_times(app->window(), c.key, 3, std::chrono::milliseconds(100));
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        zv::testing::settle_events();
        ASSERT_TRUE(pump_until([&] { return app->current_screen() == c.screen; }));
        if (std::string(c.screen) != "Home") {
            EXPECT_EQ(app->current_page(), before);
        }
        EXPECT_FALSE(game_started("Alpha"));
        EXPECT_EQ(app->page()->overlays()->top_dialog(), nullptr) << "a dialog opened";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a list opened";
        QWidget* save = shown(c.save);
        if (save) {
            EXPECT_TRUE(keys_on(save)) << "the focus is on " << described(QApplication::focusWidget());
        } else {
            // A page without Save (the one a restart opens) holds the keys itself, no control.
            QWidget* focus = QApplication::focusWidget();
            QWidget* area = shown("page_scroll");
            EXPECT_TRUE(focus && area && (focus == area || area->isAncestorOf(focus)) &&
                        !(focus->focusPolicy() & Qt::TabFocus))
                << "the focus is on " << described(focus);
        }
        while (app->page()->overlays()->pop_top()) pump_events();
    }
}

}  // namespace
}  // namespace zv::ui
