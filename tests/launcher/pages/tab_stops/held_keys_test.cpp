// A key held down as an X11 display sends it: one press, then repeats that come as a release
// and a press together, which Qt flags only when it finds them in its queue in time. Through
// the real application, its window's input path and the pages' own dialogs.
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QDateTime>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "tests/launcher/pages/mods_manager/modrinth_world.h"
#include "tests/support/fake_maker_service.h"

namespace zv::ui {
namespace {

using nlohmann::json;
using zv::testing::dependency_on;
using zv::testing::pump_events;
using zv::testing::pump_until;

// Between two repeats of a held key on a desktop.
constexpr int REPEAT_MS = 40;

QWindow* window_of(App& app) { return app.window()->windowHandle(); }

// One repeat of a held key as the display sends it: a release and a press with one time, so
// however long the window takes over the release, the press comes as the same instant.
void send_repeat(App& app, Qt::Key key, bool flagged) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    const auto stamp = static_cast<ulong>(QDateTime::currentMSecsSinceEpoch());
    for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
        QKeyEvent event(type, key, Qt::NoModifier, text, flagged);
        event.setTimestamp(stamp);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::sendEvent(window_of(app), &event);
    }
    QCoreApplication::processEvents();
}

// The key goes down through the window, as the display sends it, then repeats every 40 ms as
// an unflagged release and press until `opened` has held for `after` repeats (at most 60
// repeats); it stays down.
void hold_key(App& app, Qt::Key key, const std::function<bool()>& opened, int after = 8) {
    QTest::keyPress(window_of(app), key);
    int repeats = 0;
    int since_opened = 0;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(REPEAT_MS);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        send_repeat(app, key, false);
        if (opened()) ++since_opened;
        if (since_opened >= after || ++repeats >= 60) loop.quit();
    });
    timer.start();
    loop.exec();
}

// As long as a finger takes to come back to a key.
void a_moment() {
    QEventLoop loop;
    QTimer::singleShot(2 * REPEAT_MS, &loop, &QEventLoop::quit);
    loop.exec();
}

// The finger comes up; a press after that is a press of its own.
void release_key(App& app, Qt::Key key) {
    QTest::keyRelease(window_of(app), key);
    a_moment();
}

// A held key as a display that flags only its first repeats sends it: the press, `flagged`
// repeats that Qt flags, `plain` repeats that come as an unflagged release and press, 40 ms
// apart, and the finger's release. `midway` is asked before the plain repeats begin.
void hold_flagged_then_plain(App& app, Qt::Key key, int flagged, int plain,
                             const std::function<void()>& midway) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    auto send = [&](bool press, bool repeat) {
        QTest::simulateEvent(window_of(app), press, key, Qt::NoModifier, text, repeat);
    };
    auto pause = [] {
        QEventLoop loop;
        QTimer::singleShot(REPEAT_MS, &loop, &QEventLoop::quit);
        loop.exec();
    };
    send(true, false);
    for (int i = 0; i < flagged; ++i) {
        pause();
        send_repeat(app, key, true);
    }
    midway();
    for (int i = 0; i < plain; ++i) {
        pause();
        send_repeat(app, key, false);
    }
    pause();
    send(false, false);
    pause();
}

void press_key(App& app, Qt::Key key) {
    QTest::keyPress(window_of(app), key);
    QTest::keyRelease(window_of(app), key);
    pump_events();
}

struct HeldKeysTest : ::testing::Test, zv::testing::ModrinthWorld {
    // The application goes before the fake it talks to (its open connections with it).
    ~HeldKeysTest() override { app.reset(); }

    // The game's version list, for the new build page's Minecraft tab.
    zv::testing::FakeMakerService game;

    void start() {
        game.answer(
            "/mc/game/version_manifest_v2.json",
            json({{"latest", {{"release", "1.20.4"}, {"snapshot", "1.20.4"}}},
                  {"versions",
                   {{{"id", "1.20.4"}, {"type", "release"}, {"url", game.url("/v/1.20.4.json")}}}}})
                .dump());
        ui::AppOptions with = options();
        with.endpoints->version_manifest = game.url("/mc/game/version_manifest_v2.json");
        app = world.start(with);
        app->window()->activateWindow();
        ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    }
    QWidget* shown(const std::string& name) { return world.shown(*app, name); }
    // The control the player has put the keyboard on, once it is there.
    QWidget* focus_on(const std::function<QWidget*()>& find) {
        QWidget* found = zv::testing::pump_for(find);
        if (!found) return nullptr;
        found->setFocus(Qt::TabFocusReason);
        pump_until([&] { return QApplication::focusWidget() == found; });
        return QApplication::focusWidget() == found ? found : nullptr;
    }
};

TEST_F(HeldKeysTest, AReturnHeldOnWhatOpensADialogDoesNothingInItUntilReleased) {
    start();
    auto alpha = add_build("Alpha", "fabric");
    auto forged = add_build("Forged");
    project("alpha-mod", "a1", "alpha jar", json::array({dependency_on("beta-lib")}));
    project("beta-lib", "b1", "beta jar");
    search({results_page({hit("alpha-mod", "Alpha Mod")}, 1)});
    auto no_jars = [&] {
        return !std::filesystem::exists(mods_dir(forged)) ||
               zv::testing::list_names(mods_dir(forged)) == std::vector<std::string>{".backups"} ||
               zv::testing::list_names(mods_dir(forged)).empty();
    };
    std::size_t builds = 0;
    struct Case {
        const char* name;
        std::function<QWidget*()> opener;
        const char* dialog;
        std::function<bool()> nothing_done;
        // Where the fresh press goes, when not where the dialog started (a control named so).
        const char* then_on = nullptr;
    };
    const Case cases[] = {
        {"the copy dialog of a build's Copy",
         [&]() -> QWidget* {
             app->show_versions_page();
             return focus_on([&]() -> QWidget* {
                 QWidget* row = shown("version_row.alpha");
                 if (!row) return nullptr;
                 for (auto* button : row->findChildren<QToolButton*>("alpha"))
                     if (button->property("action").toString() == "copy") return button;
                 return nullptr;
             });
         },
         "version_copy_dialog", [&] { return app->versions->all().size() == builds; }},
        {"the install dialog of Minecraft 1.20.4",
         [&]() -> QWidget* {
             app->show_version_create_page();
             click("catalog_tab.minecraft");
             return focus_on([&]() -> QWidget* {
                 QWidget* row = shown("catalog_option.1.20.4");
                 return row ? row->findChild<QPushButton*>("catalog_option_action") : nullptr;
             });
         },
         "version_create_install_dialog",
         [&] { return app->versions->all().size() == builds && !app->feedback->is_busy(); },
         // Its Install would go on to the game's files the fake does not serve.
         "cancel"},
        {"the dependency plan of a mod's Install",
         [&]() -> QWidget* {
             if (!open(forged)) return nullptr;
             to_modrinth();
             return focus_on([&]() -> QWidget* { return install_button("alpha-mod"); });
         },
         "modrinth_dependency_dialog",
         [&] {
             return no_jars() &&
                    !world.notice_shown(*app, app->trans("installing_modrinth_dependencies",
                                                         {{"name", "Alpha Mod"}}));
         }},
        {"the offline profile form",
         [&]() -> QWidget* {
             app->show_profiles_page();
             return focus_on([&] { return shown("offline_account"); });
         },
         "form_dialog",
         [&] {
             return app->profiles->get_all_profiles().empty() &&
                    !world.notice_shown(*app, app->trans("profile_name_empty"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        builds = app->versions->all().size();
        QWidget* opener = c.opener();
        ASSERT_NE(opener, nullptr);
        hold_key(*app, Qt::Key_Return, [&] { return shown(c.dialog) != nullptr; });
        QWidget* dialog = shown(c.dialog);
        EXPECT_NE(dialog, nullptr) << "the held key went through the dialog";
        EXPECT_TRUE(c.nothing_done());
        release_key(*app, Qt::Key_Return);
        if (dialog) {
            // Released and pressed again, the key is the dialog's.
            if (c.then_on) {
                auto* target = dialog->findChild<QWidget*>(c.then_on);
                ASSERT_NE(target, nullptr);
                target->setFocus(Qt::TabFocusReason);
                a_moment();
            }
            press_key(*app, Qt::Key_Return);
            EXPECT_TRUE(pump_until([&] { return shown(c.dialog) == nullptr; }));
        }
        // What the press went on to (a copy, a failed install) ends, and its notices go.
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        ASSERT_TRUE(pump_until([&] { return !app->feedback->is_busy(); }));
        while (app->page()->overlays()->pop_top()) pump_events();
    }
    EXPECT_NE(alpha, nullptr);
}

TEST_F(HeldKeysTest, AReturnHeldInTheOfflineFormMakesTheProfileOnceAndOpensNothingMore) {
    start();
    app->show_profiles_page();
    ASSERT_NE(focus_on([&] { return shown("offline_account"); }), nullptr);
    press_key(*app, Qt::Key_Return);
    QWidget* form = zv::testing::pump_for([&] { return shown("form_dialog"); });
    ASSERT_NE(form, nullptr);
    auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(name, nullptr) << "the form starts on its field";
    QTest::keyClicks(name, "Alex");
    a_moment();
    hold_key(*app, Qt::Key_Return, [&] { return app->profiles->get_all_profiles().size() == 1; });
    release_key(*app, Qt::Key_Return);
    EXPECT_EQ(app->profiles->get_all_profiles().size(), 1u);
    EXPECT_EQ(shown("form_dialog"), nullptr) << "the form opened again";
    EXPECT_FALSE(world.notice_shown(*app, app->trans("profile_name_empty")));
}

TEST_F(HeldKeysTest, ASpaceHeldOnAButtonPressesItOnceAndTypesNothingIntoWhatItOpened) {
    start();
    add_build("Alpha", "fabric");
    app->show_versions_page();
    QWidget* copy = focus_on([&]() -> QWidget* {
        QWidget* row = shown("version_row.alpha");
        if (!row) return nullptr;
        for (auto* button : row->findChildren<QToolButton*>("alpha"))
            if (button->property("action").toString() == "copy") return button;
        return nullptr;
    });
    ASSERT_NE(copy, nullptr);
    // A button acts as the key comes up: the first repeat's release opens the dialog.
    hold_key(*app, Qt::Key_Space, [&] { return shown("version_copy_dialog") != nullptr; });
    QWidget* dialog = shown("version_copy_dialog");
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "Alpha (Copy)") << "the held Space typed into it";
    release_key(*app, Qt::Key_Space);
    // Held where the player types, it types on: over the name, which starts selected.
    hold_key(*app, Qt::Key_Space, [] { return true; }, 3);
    release_key(*app, Qt::Key_Space);
    EXPECT_EQ(name->text().toStdString(), "    ");
}

// Qt buttons act as Space comes up; a display that stops flagging a hold's repeats must not
// leave the button without that release (nothing done, the button drawn pressed).
TEST_F(HeldKeysTest, ASpaceHeldWhoseFirstRepeatsAreFlaggedActsOnceAsItComesUp) {
    start();
    auto build = add_build("Forged");
    project("alpha-mod", "a1", "alpha jar");
    preinstall(build, "alpha-mod");
    const auto jar = mods_dir(build) / "alpha-mod-a1.jar";
    ASSERT_TRUE(std::filesystem::exists(jar));
    auto form_count = [&] {
        int open = 0;
        for (auto* form : app->window()->findChildren<QWidget*>("form_dialog"))
            if (form->isVisible()) ++open;
        return open;
    };
    struct Case {
        const char* name;
        std::function<QWidget*()> opener;
        // Whether the press acted, and acted once.
        std::function<bool()> acted;
        std::function<bool()> once;
    };
    const Case cases[] = {
        {"the offline profile button",
         [&]() -> QWidget* {
             app->show_profiles_page();
             return focus_on([&] { return shown("offline_account"); });
         },
         [&] { return form_count() > 0; },
         [&] {
             auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
             return form_count() == 1 && name && name->text().isEmpty() &&
                    app->profiles->get_all_profiles().empty();
         }},
        {"a mod's switch",
         [&]() -> QWidget* {
             if (!open(build)) return nullptr;
             return focus_on([&]() -> QWidget* {
                 QWidget* card = shown("installed_card.alpha-mod-a1.jar");
                 return card ? card->findChild<QPushButton*>("card_toggle") : nullptr;
             });
         },
         [&] { return std::filesystem::exists(mods_dir(build) / "alpha-mod-a1.jar.disabled"); },
         // A second press would have switched it on again.
         [&] { return !std::filesystem::exists(jar); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QAbstractButton> button = qobject_cast<QAbstractButton*>(c.opener());
        ASSERT_NE(button, nullptr);
        hold_flagged_then_plain(*app, Qt::Key_Space, 4, 12, [&] {
            EXPECT_FALSE(c.acted()) << "acted before the key came up";
        });
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        EXPECT_TRUE(pump_until([&] { return c.acted(); })) << "the hold pressed nothing";
        EXPECT_TRUE(pump_until([&] { return c.once(); }));
        if (button) {
            EXPECT_FALSE(button->isDown()) << "the button is still drawn pressed";
        }
        while (app->page()->overlays()->pop_top()) pump_events();
    }
}

}  // namespace
}  // namespace zv::ui
