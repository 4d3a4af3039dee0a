/*
 * Drives the launch helpers through a real app window: the account selector, the dialog shown when
 * no account exists, the notices that follow a launch result, and the checks made before a launch.
 * Each test starts its own app through the fixture, opens a dialog, finds widgets by object name
 * and presses them with mouse or keys. Dialogs open and close through the event loop, so the tests
 * pump events until a widget appears or is gone before they go on. Choices come back through
 * callbacks into local variables, which have to outlive the dialog that holds them.
 */
#include "launcher/pages/launch/launch_actions.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

using zv::testing::pump_events;
using zv::testing::pump_until;
using Json = nlohmann::ordered_json;

// A game the registry counts as running, as a started build's process is counted.
struct RunningGame final : GameProcessHandle {
    // No value here means the process has not ended, so the registry goes on counting the game as
    // running until it is reset.
    std::optional<int> poll() override { return std::nullopt; }
};

// Holds one app per test. The game registry is static and outlives a test, so it is emptied on
// both sides: before the app starts, against leftovers, and afterwards, so that a game registered
// here does not count as running in the next test. world is declared before app, so app is
// destroyed first.
struct LaunchActionsTest : ::testing::Test {
    LaunchActionsTest() {
        Game::reset_registry();
        // The preset has to be in place before start(), because the app is created there and the
        // tests expect its ordinary pages.
        world.preset(R"({"setup_wizard_completed": "yes"})");
        app = world.start();
    }
    ~LaunchActionsTest() override { Game::reset_registry(); }

    QWidget* shown(const std::string& name) { return world.shown(*app, name); }
    // Goes through the app's own store and fails the test if the profile is refused. ASSERT_TRUE
    // only returns from this helper, not from the test that called it, and it needs the helper to
    // return void.
    void add_profile(const std::string& key, Json data) {
        ASSERT_TRUE(app->profiles->create_profile(key, data, true).status) << key;
    }
    // Puts a profile file in place, as an older launcher may have left it.
    void store_profiles(const Json& records) {
        // The file is written first, since the new Profiles object is built on that directory.
        // Json is an ordered type, so dump() keeps the records in the order the test lists them,
        // which the sorting test relies on. The translator passed in simply returns its key.
        const auto dir = util().paths().app_state_dir;
        zv::testing::write_file(dir / "profiles.json", records.dump(4));
        app->profiles = std::make_shared<Profiles>(
            [](std::string_view key, const Placeholders&) { return std::string(key); }, dir);
    }
    // The name serves both as the argument of create() and as the display name, so tests can
    // expect "Alpha" in messages. The returned pointer is the one the app's version list handed
    // back.
    std::shared_ptr<Version> build(const std::string& name) {
        auto version = Version::create(name);
        version->set_name(name);
        version->set_version("1.20.1");
        return app->versions->add(version);
    }
    // The profile keys of the selector's rows, top to bottom.
    std::vector<std::string> selector_rows() {
        // findChildren follows the object tree, which need not match what the user sees, so each
        // row is paired with its y position inside the dialog and the pairs are sorted. Hidden
        // rows are left out.
        std::vector<std::pair<int, std::string>> rows;
        QWidget* dialog = shown("launch_profile_select_dialog");
        if (!dialog) return {};
        for (auto* row : dialog->findChildren<QWidget*>()) {
            const std::string name = row->objectName().toStdString();
            // The prefix "profile_select." is 15 characters long, so substr(15) leaves the bare
            // key: "profile_select.bob" gives "bob". The final dot keeps out other widgets such as
            // "profile_select_kind".
            if (name.rfind("profile_select.", 0) == 0 && row->isVisible())
                rows.emplace_back(row->mapTo(dialog, QPoint(0, 0)).y(), name.substr(15));
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> keys;
        for (auto& [y, key] : rows) keys.push_back(key);
        return keys;
    }
    // Gives the account type text of one row, or an empty string when the row or its label is
    // absent, so a missing row shows up as a failed comparison and not as a null access.
    std::string row_kind(const std::string& key) {
        QWidget* row = shown("profile_select." + key);
        auto* label = row ? row->findChild<QLabel*>("profile_select_kind") : nullptr;
        return label ? label->text().toStdString() : "";
    }

    zv::testing::PageWorld world;
    std::unique_ptr<App> app;
};

TEST_F(LaunchActionsTest, TaskArgumentsAndStartOptionsCarryWhatTheClickGave) {
    auto version = build("Alpha");
    // Left-out arguments mean no permission for a second game and no chosen account.
    EXPECT_EQ(launch_task_args(version), (LaunchTaskArgs{version, false, std::nullopt}));
    EXPECT_EQ(launch_task_args(version, true), (LaunchTaskArgs{version, true, std::nullopt}));
    EXPECT_EQ(launch_task_args(version, false, "Steve"), (LaunchTaskArgs{version, false, "Steve"}));
    EXPECT_EQ(launch_start_options(), (LaunchStartOptions{false, std::nullopt}));
    EXPECT_EQ(launch_start_options(true, "Steve"), (LaunchStartOptions{true, "Steve"}));
    EXPECT_EQ(MISSING_PROFILE_REASON, "missing_profile");
    EXPECT_EQ(ASK_PROFILE_ON_LAUNCH_KEY, "ask_profile_on_launch");
}

TEST_F(LaunchActionsTest, OnlyAnExactYesAsksForTheAccount) {
    // An empty optional stands for a key that is absent from the config. The near misses show that
    // neither case, trailing space nor a JSON boolean is forgiven: only the string "yes" counts.
    const std::vector<std::pair<std::optional<Json>, bool>> cases = {
        {std::nullopt, false}, {Json("no"), false}, {Json("Yes"), false},
        {Json("yes "), false}, {Json(true), false}, {Json("yes"), true}};
    // One account must exist, because with none the selector call opens the "account needed"
    // dialog in place of the list.
    add_profile("Steve", {{"name", "Steve"}, {"access_token", "offline"}});
    auto version = build("Alpha");
    for (const auto& [value, asks] : cases) {
        if (value) {
            app->config->set("ask_profile_on_launch", *value);
        } else {
            // The app is shared by the whole loop, so the absent case has to take the key out and
            // not just skip setting it.
            app->config->remove("ask_profile_on_launch");
        }
        const std::string shown_as = value ? value->dump() : "absent";
        EXPECT_EQ(should_ask_profile_on_launch(*app), asks) << shown_as;
        bool called = false;
        // The return value tells the caller whether a dialog has taken over. On false nothing
        // opens and the launch may continue, while cancelling after true must leave the callback
        // uncalled.
        EXPECT_EQ(show_launch_profile_selector(*app, *version, [&](auto&) { called = true; }), asks)
            << shown_as;
        EXPECT_EQ(shown("launch_profile_select_dialog") != nullptr, asks) << shown_as;
        if (auto* cancel = world.shown<QPushButton>(*app, "cancel")) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        ASSERT_TRUE(pump_until([&] { return !shown("launch_profile_select_dialog"); }));
        EXPECT_FALSE(called);
    }
}

TEST_F(LaunchActionsTest, ResponsesShowANoticeAWarningTheAccountDialogOrNothing) {
    // An empty snackbar or warning means that none is expected. A case with both empty and
    // asks_for_account false must leave the screen untouched.
    struct Case {
        std::string name;
        std::optional<ActionResult> response;
        std::string snackbar, warning;
        bool asks_for_account;
    };
    // Two spaces count as no message, so a blank success stays silent. The last case is a failure
    // with text as well, but its reason "missing_profile" decides: the account dialog opens and
    // "No account" is not shown.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, "", "", false},
        {"empty", ActionResult{}, "", "", false},
        {"blank success", ActionResult{true, "  ", std::nullopt}, "", "", false},
        {"success", ActionResult{true, "Alpha started", std::nullopt}, "Alpha started", "", false},
        {"failure", ActionResult{false, "Alpha failed", std::nullopt}, "", "Alpha failed", false},
        {"no account", ActionResult{false, "No account", "missing_profile"}, "", "", true},
    };
    for (const auto& c : cases) {
        handle_launch_response(*app, c.response);
        pump_events();
        if (!c.snackbar.empty()) {
            EXPECT_TRUE(zv::testing::pump_until([&] {
                return world.notice_shown(*app, c.snackbar);
            })) << c.name;
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(zv::testing::pump_until([&] {
                return world.notice_shown(*app, c.warning);
            })) << c.name;
            QWidget* dialog = zv::testing::pump_for([&] { return shown("warning_dialog"); });
            ASSERT_NE(dialog, nullptr) << c.name;
            EXPECT_EQ(dialog->findChild<QPushButton*>("send_error_report"), nullptr)
                << "no report options: " << c.name;
            world.click(*app, "close");
        }
        EXPECT_EQ(shown("profile_required_dialog") != nullptr, c.asks_for_account) << c.name;
        if (c.asks_for_account) {
            EXPECT_FALSE(world.notice_shown(*app, "No account")) << "the text is not shown";
            world.click(*app, "close");
        }
        if (c.snackbar.empty() && c.warning.empty() && !c.asks_for_account) {
            EXPECT_EQ(shown("snackbar"), nullptr) << c.name;
            EXPECT_EQ(shown("warning_dialog"), nullptr) << c.name;
        }
        // The next case checks that dialogs are absent in this same window, so the ones from this
        // case have to be gone first.
        ASSERT_TRUE(pump_until([&] {
            return !shown("warning_dialog") && !shown("profile_required_dialog");
        })) << c.name;
    }
}

TEST_F(LaunchActionsTest, TheProfileRequiredDialogLeadsToTheAccountsPageAndEscapeClosesIt) {
    show_profile_required_dialog(*app);
    ASSERT_NE(zv::testing::pump_for([&] { return shown("profile_required_dialog"); }), nullptr);
    auto* microsoft =
        zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "microsoft_account"); });
    ASSERT_NE(microsoft, nullptr);
    EXPECT_TRUE(microsoft->isDefault()) << "the primary action is the default button";
    // Collects the x position of each button, mapped to the dialog because pos() would be relative
    // to whatever parent the button has. The two comparisons below then prove the order from left
    // to right.
    std::vector<std::string> order;
    QWidget* dialog = shown("profile_required_dialog");
    for (const char* key : {"microsoft_account", "offline_account", "close"}) {
        auto* button = zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, key); });
        ASSERT_NE(button, nullptr) << key;
        order.push_back(std::to_string(button->mapTo(dialog, QPoint(0, 0)).x()));
    }
    EXPECT_LT(std::stoi(order[0]), std::stoi(order[1]));
    EXPECT_LT(std::stoi(order[1]), std::stoi(order[2]));
    EXPECT_TRUE(world.screenshot(*app, "launch_profile_required_dialog"));

    // Qt passes a key that the focused widget ignores on to its parents, which is how Escape
    // reaches the dialog from a button. The Microsoft button is the fallback when nothing has the
    // focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : microsoft,
                    Qt::Key_Escape);
    ASSERT_TRUE(pump_until([&] { return !shown("profile_required_dialog"); }));
    EXPECT_NE(app->current_screen(), "ProfilesPage");

    // Opened a second time, as Escape closed the first one without leaving the page. The offline
    // button must do three things: change to the accounts page, close this dialog and open the
    // form there.
    show_profile_required_dialog(*app);
    world.click(*app, "offline_account");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "ProfilesPage"; }));
    EXPECT_EQ(shown("profile_required_dialog"), nullptr);
    EXPECT_TRUE(pump_until([&] { return shown("form_dialog") != nullptr; }))
        << "the accounts page starts the offline form";
}

// "An account is needed" answers the key on the button that has the focus: reached by Tab or
// Shift+Tab, Close closes on Return or Space and starts no sign-in.
TEST_F(LaunchActionsTest, TheProfileRequiredDialogPressesTheFocusedButtonOnly) {
    using zv::testing::press_key;
    struct Case {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    };
    // The keys are counted from microsoft_account. Two Tabs pass offline_account and land on
    // close, while one Shift+Tab steps back from the first button and wraps round to close.
    const Case cases[] = {
        {"Tab, Tab, Return",
         {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, {}}}},
        {"Shift+Tab, Return", {{Qt::Key_Tab, Qt::ShiftModifier}, {Qt::Key_Return, {}}}},
        {"Shift+Tab, Space", {{Qt::Key_Tab, Qt::ShiftModifier}, {Qt::Key_Space, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show_profile_required_dialog(*app);
        QWidget* dialog = zv::testing::pump_for([&] { return shown("profile_required_dialog"); });
        ASSERT_NE(dialog, nullptr);
        // The key sequences only make sense from a known start, so the focus is checked before a
        // key is pressed.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), "microsoft_account") << "its default first";
        for (const auto& [key, modifiers] : c.keys) press_key(key, modifiers);
        EXPECT_TRUE(pump_until([&] { return !shown("profile_required_dialog"); }));
        EXPECT_NE(app->current_screen(), "ProfilesPage") << "no sign-in starts";
    }
}

// A warning or a question takes the focus from the control behind it: the Space meant for
// the page presses the dialog's own focused button (Close, No), and the page stays.
TEST_F(LaunchActionsTest, AWarningOrAQuestionTakesTheFocusFromThePageBehind) {
    // Optional, so that "not answered yet" differs from "answered no". It sits outside the loop
    // because the confirm callback writes to it by reference and it is read after the loop.
    std::optional<bool> answer;
    struct Case {
        const char* dialog;
        const char* focused;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"warning_dialog", "close", [&] { app->feedback->warning("Something went wrong."); }},
        {"confirm_dialog", "no",
         [&] { app->feedback->confirm("Delete?", "Sure?", [&](bool yes) { answer = yes; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        app->show_home_page();
        // QPointer turns null if the button is deleted, so the comparison after the dialog closes
        // never reads a dangling pointer.
        QPointer<QPushButton> behind =
            zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "sidebar.dest.1"); });
        ASSERT_NE(behind, nullptr);
        behind->setFocus(Qt::TabFocusReason);
        // Taken after the home page is shown and before the dialog opens. If the sidebar button
        // still had the focus, the Space below would press it and change this value.
        const std::string screen = app->current_screen();
        c.open();
        ASSERT_NE(zv::testing::pump_for([&] { return shown(c.dialog); }), nullptr);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), c.focused);
        zv::testing::press_key(Qt::Key_Space);
        EXPECT_TRUE(pump_until([&] { return !shown(c.dialog); }));
        EXPECT_EQ(app->current_screen(), screen) << "the page behind took no key";
        EXPECT_EQ(behind.data(), QApplication::focusWidget()) << "the focus goes back where it was";
    }
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);

    // With no dialog open the key is the page's: Return presses the focused sidebar button.
    const std::string screen = app->current_screen();
    QPointer<QPushButton> page_button = world.shown<QPushButton>(*app, "sidebar.dest.1");
    ASSERT_NE(page_button, nullptr);
    page_button->setFocus(Qt::TabFocusReason);
    zv::testing::press_key(Qt::Key_Return);
    // This gives the loop above its force: the same sidebar button does change the screen when a
    // key reaches it, so an unchanged screen there means that the dialog took the key.
    EXPECT_TRUE(pump_until([&] { return app->current_screen() != screen; }));
}

TEST_F(LaunchActionsTest, TheSelectorOrdersDefaultsFirstThenNamesAndAnswersTheChosenKey) {
    app->config->set("ask_profile_on_launch", "yes");
    auto version = build("Alpha");
    std::string chosen;
    // True even with no accounts: the call has opened a dialog, here the one asking for an
    // account, so the launch must not go on by itself.
    EXPECT_TRUE(show_launch_profile_selector(*app, *version, [&](auto& key) { chosen = key; }));
    ASSERT_NE(zv::testing::pump_for([&] { return shown("profile_required_dialog"); }), nullptr)
        << "no profiles: add one first";
    world.click(*app, "close");
    ASSERT_TRUE(pump_until([&] { return !shown("profile_required_dialog"); }));

    // Stored order; "zed" and "Zed" differ only in case and keep it. Two defaults (an older
    // file may hold them) both come first.
    store_profiles({{"zed", {{"name", "zed"}, {"access_token", "offline"}, {"type", "microsoft"}}},
                    {"Zed", {{"name", "Zed"}}},
                    {"bob", {{"name", "Bob"}, {"access_token", "offline"}, {"default", true}}},
                    {"anna", {{"name", "anna"}, {"type", "Offline"}}},
                    {"key-only", {{"name", ""}}},
                    {"Ada", {{"name", "Ada"}, {"default", true}}}});
    EXPECT_TRUE(show_launch_profile_selector(*app, *version, [&](auto& key) { chosen = key; }));
    ASSERT_NE(zv::testing::pump_for([&] { return shown("launch_profile_select_dialog"); }),
              nullptr);
    // Ada and bob are the defaults, sorted by name although the file has bob first. The others
    // compare without regard to case, since plain byte order would put "Zed" before "anna". An
    // empty name falls back to the key, which places "key-only" between anna and zed.
    EXPECT_EQ(selector_rows(),
              (std::vector<std::string>{"Ada", "bob", "anna", "key-only", "zed", "Zed"}));
    const std::string offline = app->trans("offline_account");
    const std::string microsoft = app->trans("microsoft_account");
    const std::string suffix = " • " + app->trans("default");
    // Either field is enough to make an account offline, and the type is matched without regard to
    // case. "zed" has type microsoft but the token "offline", and the token wins.
    EXPECT_EQ(row_kind("anna"), offline) << "type Offline";
    EXPECT_EQ(row_kind("bob"), offline + suffix);
    EXPECT_EQ(row_kind("Ada"), microsoft + suffix);
    EXPECT_EQ(row_kind("zed"), offline) << "the token says offline";
    EXPECT_EQ(row_kind("Zed"), microsoft) << "neither type nor token says offline";
    auto* message = zv::testing::pump_for([&] { return shown("launch_profile_select_text"); });
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(message)->text().toStdString(),
              app->trans("launch_profile_select_message", {{"version", "Alpha"}}));
    EXPECT_TRUE(world.screenshot(*app, "launch_profile_selector"));

    QTest::mouseClick(shown("profile_select.anna"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !shown("launch_profile_select_dialog"); }));
    EXPECT_EQ(chosen, "anna");

    // Cleared because "anna" is still in it from the click. Without this the check after Escape
    // could not tell a cancel from a choice.
    chosen.clear();
    show_launch_profile_selector(*app, *version, [&](auto& key) { chosen = key; });
    ASSERT_NE(zv::testing::pump_for([&] { return shown("launch_profile_select_dialog"); }),
              nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(pump_until([&] { return !shown("launch_profile_select_dialog"); }));
    EXPECT_TRUE(chosen.empty()) << "Escape cancels";
}

TEST_F(LaunchActionsTest, ManyAccountsScrollInsideTheSelectorAndTheLastOneCanBeChosen) {
    app->config->set("ask_profile_on_launch", "yes");
    auto version = build("Alpha");
    Json records = Json::object();
    for (int i = 0; i < 30; ++i) {
        // Two digits keep the sorted order equal to the number order, so Player29 is the last row.
        // Unpadded, "Player9" would sort after "Player29".
        const std::string name = fmt::format("Player{:02}", i);
        records[name] = {{"name", name}, {"access_token", "offline"}};
    }
    store_profiles(records);
    std::string chosen;
    show_launch_profile_selector(*app, *version, [&](auto& key) { chosen = key; });
    QWidget* dialog = zv::testing::pump_for([&] { return shown("launch_profile_select_dialog"); });
    ASSERT_NE(dialog, nullptr);
    auto* list = app->window()->findChild<QScrollArea*>("profile_select_list");
    ASSERT_NE(list, nullptr);
    QWidget* cancel = zv::testing::pump_for([&] { return shown("cancel"); });
    ASSERT_NE(cancel, nullptr);
    // The button is mapped to window coordinates and its whole rectangle must fit, so a list that
    // grew with its 30 rows and pushed the button out would fail here.
    const QRect window = app->window()->rect();
    EXPECT_TRUE(window.contains(QRect(cancel->mapTo(app->window(), QPoint(0, 0)), cancel->size())))
        << "the dialog's action stays inside the window";

    QScrollBar* bar = list->verticalScrollBar();
    // A maximum of 0 would mean that the rows all fit, and the scrolling below would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0) << "the list scrolls";
    bar->setValue(bar->maximum());
    zv::testing::pump_events();
    QWidget* last = zv::testing::pump_for([&] { return shown("profile_select.Player29"); });
    ASSERT_NE(last, nullptr);
    // Measured against the viewport, the visible part of the list, after events were pumped so
    // that the scroll has taken effect. A row cut off at the edge fails, and the click that
    // follows needs the row in view.
    const QRect in_view(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(list->viewport()->rect().contains(in_view)) << "scrolled into view";
    EXPECT_TRUE(world.screenshot(*app, "launch_profile_selector_many"));
    QTest::mouseClick(last, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !shown("launch_profile_select_dialog"); }));
    EXPECT_EQ(chosen, "Player29");
}

TEST_F(LaunchActionsTest, TheSelectorsRowsAreReachedByTabAndChosenWithReturnOrSpace) {
    app->config->set("ask_profile_on_launch", "yes");
    auto version = build("Alpha");
    store_profiles({{"anna", {{"name", "anna"}, {"access_token", "offline"}}},
                    {"bob", {{"name", "bob"}, {"access_token", "offline"}}}});
    // Each key gets a freshly opened dialog and its own empty chosen, so the result of Return
    // cannot pass for that of Space.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        std::string chosen;
        show_launch_profile_selector(*app, *version, [&](auto& picked) { chosen = picked; });
        ASSERT_NE(zv::testing::pump_for([&] { return shown("launch_profile_select_dialog"); }),
                  nullptr);
        QWidget* bob = shown("profile_select.bob");
        ASSERT_NE(bob, nullptr);
        // Tab goes round the dialog's own stops until it comes to the row.
        for (int tabs = 0; tabs < 8 && QApplication::focusWidget() != bob; ++tabs)
            zv::testing::press_key(Qt::Key_Tab);
        // The loop gives up after eight Tabs, so an unreachable row fails here and does not hang
        // the test.
        ASSERT_EQ(QApplication::focusWidget(), bob) << "the row is a Tab stop of the dialog";
        zv::testing::press_key(key);
        ASSERT_TRUE(pump_until([&] { return !shown("launch_profile_select_dialog"); }));
        EXPECT_EQ(chosen, "bob") << "the focused row, not the dialog's default";
    }
}

// True from check_before_launch means the launch may go on now. False means it stops here, and the
// retry callback runs later only if the user confirms or picks an account. The steps build on each
// other: the game registered midway stays registered to the end.
TEST_F(LaunchActionsTest, ChecksBeforeALaunchStopWhenBusyAskBeforeASecondGameAndRepeatAfterIt) {
    auto version = build("Alpha");
    std::vector<std::pair<bool, std::optional<std::string>>> retries;
    LaunchRetry again = [&](bool duplicate, const std::optional<std::string>& key) {
        retries.emplace_back(duplicate, key);
    };
    EXPECT_TRUE(check_before_launch(*app, version, false, std::nullopt, again));

    {
        // A running operation stops the launch even with a second game allowed and an account
        // chosen. It has to be finished before the next checks, which would otherwise stop for the
        // same reason.
        OperationHandle busy = app->feedback->begin_operation("install", "install");
        EXPECT_FALSE(check_before_launch(*app, version, true, "Steve", again));
        pump_events();
        EXPECT_TRUE(zv::testing::pump_until(
            [&] { return world.notice_shown(*app, app->trans("installation_already_running")); }));
        busy.finish(std::nullopt, false);
    }

    // The registry is keyed by game directory, so the key is derived from this version and the
    // app's own game path. With another key the version would not count as running.
    Game::register_process(
        Game::launch_key(Game::version_game_dir(*version, app->paths->game_directory)),
        std::make_shared<RunningGame>());
    EXPECT_TRUE(check_before_launch(*app, version, true, "Steve", again))
        << "a second game was allowed";
    EXPECT_FALSE(check_before_launch(*app, version, false, "Steve", again));
    pump_events();
    const std::string question =
        app->trans("version_already_running_confirm_message", {{"version", "Alpha"}});
    ASSERT_TRUE(zv::testing::pump_until([&] { return world.notice_shown(*app, question); }));
    world.click(*app, "no");
    // Waits for the question to go and then pumps once more, so a retry queued by the "no" button
    // would have arrived before the list is checked.
    pump_until([&] { return !world.notice_shown(*app, question); });
    pump_events();
    EXPECT_TRUE(retries.empty()) << "declining does nothing";

    EXPECT_FALSE(check_before_launch(*app, version, false, "Steve", again));
    pump_events();
    world.click(*app, "yes");
    ASSERT_TRUE(pump_until([&] { return !retries.empty(); }));
    // The call was made with (false, "Steve") and comes back as (true, no account): the permission
    // is raised and the account is dropped. Passed on to the check again, that pair reaches the
    // account choice, as the last step shows.
    EXPECT_EQ(retries.front(), (std::pair<bool, std::optional<std::string>>{true, std::nullopt}))
        << "confirmed: again with a second game and no account";

    // The account choice keeps the duplicate permission it was asked with.
    retries.clear();
    add_profile("Steve", {{"name", "Steve"}, {"access_token", "offline"}});
    app->config->set("ask_profile_on_launch", "yes");
    // The game still counts as running, but true skips that question, so the selector opens
    // directly. Picking Steve turns (true, no account) into (true, "Steve"). Had the permission
    // been lost, the repeat would ask about the second game again.
    EXPECT_FALSE(check_before_launch(*app, version, true, std::nullopt, again));
    QTest::mouseClick(shown("profile_select.Steve"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !retries.empty(); }));
    EXPECT_EQ(retries.front(),
              (std::pair<bool, std::optional<std::string>>{true, std::string("Steve")}));
}

}  // namespace
}  // namespace zv::ui
