// Plays from the builds list through the real application: the accounts page's offline form,
// the play button, the real JVM of the fake game served on 127.0.0.1, and the questions that
// come before a launch.

#include <algorithm>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/pages/versions/versions_page.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/pages/play_world.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_events;
using zv::testing::pump_until;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct VersionsLaunchTest : ::testing::Test, zv::testing::PlayWorld {
    void add_offline_profile_on_accounts_page(const std::string& name) {
        if (app->current_screen() != "ProfilesPage") app->show_profiles_page();
        // The shell's header is rebuilt when an avatar answer arrives, and its new button shows
        // a loop turn later: found and clicked in one step, retried until it is there.
        ASSERT_TRUE(pump_until([&] {
            auto* button = world.shown<QPushButton>(*app, "offline_account");
            if (!button) return false;
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }));
        QLineEdit* edit = nullptr;
        for (auto* found : app->window()->findChildren<QLineEdit*>()) {
            if (found->isVisible() && found->hasFocus()) edit = found;
        }
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QString::fromStdString(name));
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(pump_until([&] { return app->profiles->get_all_profiles().contains(name); }));
    }
    QToolButton* play_button(const std::string& key) {
        QWidget* row = world.shown(*app, "version_row." + key);
        if (!row) return nullptr;
        for (auto* button : row->findChildren<QToolButton*>(QString::fromStdString(key))) {
            if (button->property("action").toString() == "play") return button;
        }
        return nullptr;
    }
    VersionsPage* page() { return dynamic_cast<VersionsPage*>(app->current_page()); }
    // The row may have been made again: its Play now is the one meant.
    bool play_has_focus(const std::string& key) {
        QToolButton* now = play_button(key);
        return now && QApplication::focusWidget() == now;
    }
    // A build "Alpha" on the builds page of an active window, the keyboard on its Play.
    void focus_alphas_play(QPointer<QToolButton>& play) {
        start();
        add_offline("Steve");
        add_build("Alpha");
        app->window()->activateWindow();
        ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
        app->show_versions_page();
        play = zv::testing::pump_for([&] { return play_button("alpha"); });
        ASSERT_NE(play, nullptr);
        play->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == play; }));
    }
    std::string launch_log(const fs::path& dir) {
        fs::path file = dir / "logs" / std::string(Game::LAUNCH_DIAGNOSTICS_LOG);
        return fs::exists(file) ? testing::read_text(file) : std::string();
    }
};

TEST_F(VersionsLaunchTest, APlayedBuildRunsTheRealGameAndASecondPlayAsksFirst) {
    start();
    add_offline_profile_on_accounts_page("Steve");
    auto build = add_build("Alpha");
    const fs::path dir = hold(build);
    app->show_versions_page();
    QToolButton* play = play_button("alpha");
    ASSERT_NE(play, nullptr);

    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(page()->launch_pending("alpha"));
    EXPECT_FALSE(play->isEnabled()) << "disabled until the response arrives";
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(120000)));
    EXPECT_TRUE(play_button("alpha")->isEnabled());
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return world.notice_shown(*app, app->trans("version_starting", {{"version", "Alpha"}}));
    }));
    // The game writes its log line by line: wait for the arguments after the ones checked.
    ASSERT_TRUE(pump_until([&] { return has(launch_log(dir), "arg=--versionType\n"); },
                           std::chrono::milliseconds(20000)))
        << launch_log(dir);
    EXPECT_TRUE(has(launch_log(dir), "arg=--username\narg=Steve\n"));
    EXPECT_TRUE(has(launch_log(dir), "arg=--gameDir\narg=" + dir.string() + "\n"));
    EXPECT_TRUE(Game::is_game_dir_active(dir, GameDirectory{}));

    // The game still runs: a second play asks before a second copy of it.
    const std::string question =
        app->trans("version_already_running_confirm_message", {{"version", "Alpha"}});
    QTest::mouseClick(play_button("alpha"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return world.notice_shown(*app, question); }));
    EXPECT_FALSE(page()->launch_pending("alpha")) << "nothing starts before the answer";
    world.click(*app, "no");
    pump_events();
    EXPECT_FALSE(page()->launch_pending("alpha"));
}

// Play is disabled while its game starts; the player's next Return stays on it instead of
// going to the icon beside it (Copy, which would open its dialog and be pressed by the third).
TEST_F(VersionsLaunchTest, ReturnThreeTimesOnPlayStartsOneGameAndOpensNothingBeside) {
    QPointer<QToolButton> play;
    ASSERT_NO_FATAL_FAILURE(focus_alphas_play(play));
    // The game's files are held on their way: the start stays in flight.
    files.hold();
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 3, std::chrono::milliseconds(100));
    EXPECT_TRUE(page()->launch_pending("alpha"));
    EXPECT_EQ(app->page()->overlays()->top_dialog(), nullptr) << "a dialog opened";
    for (auto* other : world.shown(*app, "version_row.alpha")->findChildren<QToolButton*>())
        EXPECT_FALSE(other->hasFocus()) << other->property("action").toString().toStdString()
                                        << " took the keys meant for Play";
    EXPECT_EQ(app->versions->all().size(), 1u);
    files.release();
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(120000)));
    EXPECT_EQ(app->versions->all().size(), 1u);
    EXPECT_TRUE(pump_until([&] { return play_has_focus("alpha"); }))
        << "the focus did not come back to Play";
}

// The list made again while Play is disabled (the build's record changed meanwhile): the
// place stays Play's in the new row, and no key reaches the icon beside it.
TEST_F(VersionsLaunchTest, AListMadeAgainWhilePlayIsDisabledKeepsItsPlace) {
    QPointer<QToolButton> play;
    ASSERT_NO_FATAL_FAILURE(focus_alphas_play(play));
    files.hold();
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 1, std::chrono::milliseconds(100));
    ASSERT_TRUE(page()->launch_pending("alpha"));
    ASSERT_FALSE(play->isEnabled());
    page()->rebuild_versions_list();
    zv::testing::settle_events();
    QWidget* row = world.shown(*app, "version_row.alpha");
    ASSERT_NE(row, nullptr);
    for (auto* other : row->findChildren<QToolButton*>())
        EXPECT_FALSE(other->hasFocus())
            << other->property("action").toString().toStdString() << " took the place of Play";
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 2, std::chrono::milliseconds(100));
    EXPECT_EQ(app->page()->overlays()->top_dialog(), nullptr) << "a dialog opened";
    files.release();
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(120000)));
    EXPECT_EQ(app->versions->all().size(), 1u);
    EXPECT_TRUE(pump_until([&] { return play_has_focus("alpha"); }))
        << "the focus did not come back to Play";
}

// While its game starts, a Play pressed by the keyboard keeps the focus's place; Tab and
// Shift+Tab from there go on to the controls after and before Play, as from Play itself.
TEST_F(VersionsLaunchTest, TabAndShiftTabFromPlaysKeptPlaceGoToItsNeighbours) {
    start();
    add_offline("Steve");
    add_build("Alpha");
    add_build("Beta");
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    app->show_versions_page();
    ASSERT_NE(zv::testing::pump_for([&] { return play_button("beta"); }), nullptr);
    zv::testing::pump_until_workers_answered();
    // A control told apart from the others of the window, whatever row made it.
    auto identity = [](const QWidget* w) {
        if (!w) return std::string("nothing");
        std::string out = w->objectName().toStdString() + "/" +
                          w->property("action").toString().toStdString();
        for (const QWidget* up = w->parentWidget(); up; up = up->parentWidget())
            if (up->objectName().startsWith("version_row."))
                return out + " in " + up->objectName().toStdString();
        return out;
    };
    struct Case {
        const char* build;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {{"alpha", Qt::NoModifier}, {"beta", Qt::ShiftModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // The game is not installed (any more): the start installs it, and what it asks the
        // game's service for is held on its way, so it stays in flight.
        std::filesystem::remove_all(app->paths->minecraft_dir / "versions");
        IntegrityChecker::clear_installed_cache();
        files.hold();
        QPointer<QToolButton> play = play_button(c.build);
        ASSERT_NE(play, nullptr);
        play->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == play; }));
        zv::testing::press_key(Qt::Key_Tab, c.modifiers);
        const std::string neighbour = identity(QApplication::focusWidget());
        play = play_button(c.build);
        ASSERT_NE(play, nullptr);
        play->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == play; }));
        zv::testing::press_key_times(app->window(), Qt::Key_Return, 1,
                                     std::chrono::milliseconds(100));
        ASSERT_TRUE(page()->launch_pending(c.build));
        ASSERT_TRUE(play_button(c.build) && !play_button(c.build)->isEnabled());
        zv::testing::press_key(Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(identity(QApplication::focusWidget()), neighbour);
        files.release();
        ASSERT_TRUE(pump_until([&] { return !page()->launch_pending(c.build); },
                               std::chrono::milliseconds(120000)));
    }
}

// A start that fails while Play keeps the place: its alert opens over the list and Play comes
// back under it. Once the alert is closed by Escape the keyboard is on Play again, so Return
// plays once more without a Tab.
TEST_F(VersionsLaunchTest, PlayEnabledAgainUnderADialogHasTheKeysOnceTheDialogCloses) {
    QPointer<QToolButton> play;
    ASSERT_NO_FATAL_FAILURE(focus_alphas_play(play));
    files.hold();
    files.fail("/mc/game/version_manifest_v2.json", 500);
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 1, std::chrono::milliseconds(100));
    ASSERT_TRUE(page()->launch_pending("alpha"));
    files.release();
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(60000)));
    Overlay* alert = zv::testing::pump_for([&] { return app->page()->overlays()->top_dialog(); });
    ASSERT_NE(alert, nullptr) << "the failed start is told in a dialog";
    ASSERT_TRUE(play_button("alpha")->isEnabled());
    EXPECT_FALSE(play_has_focus("alpha")) << "the dialog has the keys while it is open";

    zv::testing::press_key_times(app->window(), Qt::Key_Escape, 1, std::chrono::milliseconds(100));
    ASSERT_EQ(app->page()->overlays()->top_dialog(), nullptr);
    EXPECT_TRUE(pump_until([&] { return play_has_focus("alpha"); }))
        << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    files.hold();
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 1, std::chrono::milliseconds(100));
    EXPECT_TRUE(page()->launch_pending("alpha")) << "Return did not reach Play";
    files.release();
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(60000)));
}

// Rows built on the way up join the window's Tab chain at its end, after the rows below them
// that were built before; Tab from such a row's last icon still goes on to the next row's card,
// and Shift+Tab from that card back to the icon.
TEST_F(VersionsLaunchTest, TabGoesFromRowToRowOfRowsBuiltOnTheWayUp) {
    start();
    for (int i = 0; i < 60; ++i) add_build("Build " + std::to_string(i));
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    app->show_versions_page();
    LazyListViewWidget* list = page()->list();
    ASSERT_TRUE(pump_until([&] { return list->item_widget(0) && list->settled(); }));
    list->set_scroll_offset(list->max_scroll_offset());
    ASSERT_TRUE(pump_until([&] { return list->settled(); }));
    const std::vector<int> below = list->built_indices();
    list->set_scroll_offset(list->max_scroll_offset() - list->viewport()->height());
    ASSERT_TRUE(pump_until([&] { return list->settled(); }));
    // The last row built now whose next row was built before it.
    int row = -1;
    for (int index : list->built_indices()) {
        const bool old = std::find(below.begin(), below.end(), index) != below.end();
        const bool next_old = std::find(below.begin(), below.end(), index + 1) != below.end();
        if (!old && next_old) row = index;
    }
    ASSERT_GE(row, 0);
    // The row's card itself (no action), or its icon of that action.
    auto control = [&](int index, const char* action) -> QWidget* {
        QWidget* card = list->item_widget(index);
        if (!card || !*action) return card;
        for (auto* button : card->findChildren<QToolButton*>())
            if (button->property("action").toString() == action) return button;
        return nullptr;
    };
    struct Case {
        int from;
        const char* from_action;
        Qt::KeyboardModifiers modifiers;
        int to;
        const char* to_action;
    };
    const Case cases[] = {
        {row, "open_directory", Qt::NoModifier, row + 1, ""},
        {row + 1, "", Qt::ShiftModifier, row, "open_directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.from_action);
        QWidget* from = control(c.from, c.from_action);
        ASSERT_NE(from, nullptr);
        from->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == from; }));
        zv::testing::press_key(Qt::Key_Tab, c.modifiers);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, control(c.to, c.to_action))
            << (focus ? focus->objectName().toStdString() + "/" +
                            focus->property("action").toString().toStdString()
                      : std::string("nothing"));
    }
}

TEST_F(VersionsLaunchTest, AskingForAnAccountWithoutOneShowsTheDialogAndStartsNothing) {
    start();
    app->config->set("ask_profile_on_launch", "yes");
    auto build = add_build("Alpha");
    app->show_versions_page();
    QTest::mouseClick(play_button("alpha"), Qt::LeftButton);
    ASSERT_NE(zv::testing::pump_for([&] { return world.shown(*app, "profile_required_dialog"); }),
              nullptr);
    EXPECT_TRUE(world.screenshot(*app, "builds_list_profile_required"));
    EXPECT_FALSE(page()->launch_pending("alpha"));
    world.click(*app, "close");
    pump_events();
    EXPECT_EQ(world.shown(*app, "profile_required_dialog"), nullptr);
    EXPECT_FALSE(fs::exists(*build->path())) << "nothing was installed or started";
    EXPECT_FALSE(app->feedback->is_busy());
}

// With the keyboard: Play, "An account is needed", Offline profile, a name and Return. Once the
// form closes the keyboard is on the accounts page's own Offline profile button, where the
// player went, not on the sidebar.
TEST_F(VersionsLaunchTest, AnOfflineProfileMadeFromTheAccountQuestionLeavesTheKeyboardOnItsPage) {
    using zv::testing::press_key;
    start();
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    add_build("Alpha");
    app->show_versions_page();
    QToolButton* play = zv::testing::pump_for([&] { return play_button("alpha"); });
    ASSERT_NE(play, nullptr);
    play->setFocus(Qt::TabFocusReason);
    press_key(Qt::Key_Return);
    QWidget* question =
        zv::testing::pump_for([&] { return world.shown(*app, "profile_required_dialog"); });
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(zv::testing::tab_to("offline_account"));
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "ProfilesPage"; }));
    auto* edit = zv::testing::pump_for(
        []() -> QLineEdit* { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); });
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "Steve");
    press_key(Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return app->profiles->get_all_profiles().contains("Steve"); }));
    zv::testing::settle_events();
    pump_events();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), "offline_account");
    EXPECT_EQ(focus, world.shown(*app, "offline_account")) << "the page's own, on screen";
}

TEST_F(VersionsLaunchTest, WithTwoAccountsTheSelectorPutsTheDefaultFirstAndLaunchesTheChoice) {
    start();
    add_offline_profile_on_accounts_page("Zoe");
    add_offline_profile_on_accounts_page("Adam");
    ASSERT_TRUE(app->profiles->set_default_profile("Zoe"));
    app->config->set("ask_profile_on_launch", "yes");
    auto build = add_build("Alpha");
    const fs::path dir = hold(build);
    app->show_versions_page();
    QTest::mouseClick(play_button("alpha"), Qt::LeftButton);
    QWidget* dialog =
        zv::testing::pump_for([&] { return world.shown(*app, "launch_profile_select_dialog"); });
    ASSERT_NE(dialog, nullptr);
    QWidget* zoe = zv::testing::pump_for([&] { return world.shown(*app, "profile_select.Zoe"); });
    QWidget* adam = zv::testing::pump_for([&] { return world.shown(*app, "profile_select.Adam"); });
    ASSERT_NE(zoe, nullptr);
    ASSERT_NE(adam, nullptr);
    EXPECT_LT(zoe->mapTo(dialog, QPoint()).y(), adam->mapTo(dialog, QPoint()).y())
        << "the default comes first, before an earlier name";
    EXPECT_FALSE(page()->launch_pending("alpha")) << "nothing starts before the choice";

    QTest::mouseClick(adam, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !world.shown(*app, "launch_profile_select_dialog"); }));
    ASSERT_TRUE(pump_until([&] { return has(launch_log(dir), "arg=--username\narg=Adam\n"); },
                           std::chrono::milliseconds(120000)))
        << launch_log(dir);
    ASSERT_TRUE(pump_until([&] { return !page()->launch_pending("alpha"); },
                           std::chrono::milliseconds(20000)));
}

TEST_F(VersionsLaunchTest, AResponseAfterThePageWasLeftIsShownWithoutTouchingIt) {
    start();
    add_offline_profile_on_accounts_page("Steve");
    auto build = add_build("Alpha");
    const fs::path dir = hold(build);
    app->show_versions_page();
    QTest::mouseClick(play_button("alpha"), Qt::LeftButton);
    ASSERT_TRUE(page()->launch_pending("alpha"));
    // Two switches free the list page while its launch still runs.
    app->show_home_page();
    app->show_profiles_page();
    // The notice is a snackbar that goes after a few seconds, and a slow game may write its log
    // later than that: it is looked for all along.
    bool told = false;
    auto watch = [&] {
        told = told ||
               world.notice_shown(*app, app->trans("version_starting", {{"version", "Alpha"}}));
    };
    ASSERT_TRUE(pump_until(
        [&] {
            watch();
            return has(launch_log(dir), "arg=--username\narg=Steve\n");
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(pump_until([&] {
        watch();
        return !app->feedback->is_busy();
    }));
    EXPECT_TRUE(pump_until([&] {
        watch();
        return told;
    }));
    EXPECT_EQ(app->current_screen(), "ProfilesPage");
}

}  // namespace
}  // namespace zv::ui
