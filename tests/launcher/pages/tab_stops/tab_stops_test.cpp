// The window as a player who uses the keyboard meets it: every Tab stop acts and shows where
// it is, the mouse-only roads have keys, and a switch of page or tab leaves the focus on the
// new page.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/pages/setup/setup_wizard_page.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/button_keys.h"
#include "launcher/core/util/util.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/patterns/version_card.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/pages/mods_manager/modrinth_world.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"

namespace zv::ui {
namespace {

using zv::testing::pump_events;
using zv::testing::pump_until;

const nlohmann::json OFFLINE_STEVE = {
    {"name", "Steve"}, {"access_token", "offline"}, {"refresh_token", "offline"}};

// The largest gap between two colours' channels.
int colour_gap(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// Whether the focused picture of a control shows the theme's focus ring near its left edge and
// near its top edge, where the same control without the focus does not.
bool ring_shows(const QImage& focused, const QImage& plain) {
    const QColor ring = to_qcolor(current_theme()->primary_light());
    auto found = [&](bool across) {
        const int length = across ? focused.width() : focused.height();
        for (int i = 0; i < std::min(length / 3, 12); ++i) {
            const QPoint at =
                across ? QPoint(i, focused.height() / 2) : QPoint(focused.width() / 2, i);
            if (colour_gap(focused.pixelColor(at), ring) <= 24 &&
                colour_gap(plain.pixelColor(at), focused.pixelColor(at)) > 24)
                return true;
        }
        return false;
    };
    return focused.size() == plain.size() && found(true) && found(false);
}

std::string name_of(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) return name + " in " + w->objectName().toStdString();
    }
    return name;
}

// What a press may change, as the player sees it: the page shown, its dialogs, notices and
// open lists, every shown control's text, value and state, where the focus is, and what the
// launcher stored.
std::string screen_print(App& app) {
    std::string out = "page=" + std::to_string(reinterpret_cast<std::uintptr_t>(app.current_page()));
    out += "|focus=" + std::to_string(reinterpret_cast<std::uintptr_t>(QApplication::focusWidget()));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) out += "|window " + top->objectName().toStdString();
    for (QWidget* w : app.window()->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        out += '|' + name_of(w);
        if (auto* label = qobject_cast<QLabel*>(w)) out += '=' + label->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            out += '=' + button->text().toStdString() + (button->isChecked() ? "+" : "-") +
                   (button->isEnabled() ? "e" : "d");
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            out += '=' + edit->text().toStdString() + (edit->hasSelectedText() ? "s" : "") +
                   std::to_string(edit->cursorPosition());
        if (auto* text = qobject_cast<QPlainTextEdit*>(w))
            out += '=' + std::to_string(text->textCursor().position()) +
                   (text->textCursor().hasSelection() ? "s" : "");
        if (auto* combo = qobject_cast<QComboBox*>(w)) out += '=' + std::to_string(combo->currentIndex());
        if (auto* slider = qobject_cast<QAbstractSlider*>(w))
            out += '=' + std::to_string(slider->value());
        if (auto* card = qobject_cast<VersionCardWidget*>(w)) out += card->launching() ? "=l" : "=i";
    }
    for (const char* file : {"config.json", "versions.json", "profiles.json"}) {
        const auto path = util().paths().app_state_dir / file;
        if (std::filesystem::exists(path))
            out += std::string("|file ") + file + '=' + zv::testing::read_text(path);
    }
    return out;
}

// What a press reached between two prints, in the player's terms: the page, a dialog or an
// open list (a window of its own) that opened. A switch pressed from either of its states
// reaches the same.
std::set<std::string> reached_between(const std::string& before, const std::string& after) {
    auto parts = [](const std::string& print) {
        std::multiset<std::string> out;
        std::size_t from = 0;
        while (from <= print.size()) {
            const std::size_t to = std::min(print.find('|', from), print.size());
            out.insert(print.substr(from, to - from));
            from = to + 1;
        }
        return out;
    };
    const auto a = parts(before);
    const auto b = parts(after);
    std::vector<std::string> differ;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                  std::back_inserter(differ));
    std::set<std::string> names;
    for (const auto& part : differ) {
        const std::string name = part.substr(0, part.find('='));
        // A notice is no place a key goes to, and comes when its work ends.
        const bool overlay =
            name.rfind("zv::ui::Overlay in ", 0) == 0 && name != "zv::ui::Overlay in snackbar";
        if (name == "page" || name.rfind("window", 0) == 0 || overlay) names.insert(name);
    }
    return names;
}

// Whether the widget is one of the sidebar's or the header's, or inside them.
bool in_chrome(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->objectName() == "sidebar" || w->objectName() == "header") return true;
    }
    return false;
}

// A stop told apart from the others of its page: its kind and name, its label or tooltip.
std::string identity_of(const QWidget* stop) {
    std::string out = name_of(stop) + '|' + stop->toolTip().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(stop))
        out += '|' + button->text().toStdString();
    return out;
}

// A stop that has nothing to do in the state it is in: the current choice of its row (the tab
// shown), a list with nothing to pick, text to read that is empty.
bool has_to_act(const QWidget* stop) {
    if (stop->property("active").toBool() || stop->property("zv_active").toBool()) return false;
    if (auto* combo = qobject_cast<const QComboBox*>(stop)) return combo->count() > 0;
    if (auto* edit = qobject_cast<const QLineEdit*>(stop))
        return !edit->isReadOnly() || !edit->text().isEmpty();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(stop))
        return !text->isReadOnly() || !text->document()->isEmpty();
    return true;
}

// The window's shell as shown: a restart of the launcher builds a new one.
QWidget* shell_of(App& app) {
    for (QWidget* row : app.window()->findChildren<QWidget*>("shell_row"))
        if (row->isVisible()) return row;
    return nullptr;
}

// Whether the stop takes typed text.
bool types(const QWidget* stop) {
    if (auto* edit = qobject_cast<const QLineEdit*>(stop)) return !edit->isReadOnly();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(stop)) return !text->isReadOnly();
    return false;
}

// Whether the stop is pressed with Space (a button, a switch, a list to open), not typed into
// or moved.
bool clicks_on_space(const QWidget* stop) {
    return !types(stop) && !qobject_cast<const QLineEdit*>(stop) &&
           !qobject_cast<const QPlainTextEdit*>(stop) && !qobject_cast<const QAbstractSlider*>(stop);
}

// Presses the stop as its kind is pressed: a key that clicks, a letter typed, a step moved,
// the text that can only be read selected.
void press_stop(QWidget* stop) {
    if (types(stop)) {
        QTest::keyClicks(stop, "7");
    } else if (qobject_cast<QLineEdit*>(stop)) {
        // Tab has selected it all: the cursor goes to its end.
        QTest::keyClick(stop, Qt::Key_End);
    } else if (qobject_cast<QPlainTextEdit*>(stop)) {
        QTest::keyClick(stop, Qt::Key_A, Qt::ControlModifier);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(stop)) {
        QTest::keyClick(stop, slider->value() < slider->maximum() ? Qt::Key_Right : Qt::Key_Left);
    } else {
        QTest::keyClick(stop, Qt::Key_Space);
    }
}

// Closes what a press opened: lists, windows of their own (a file chooser), dialogs, notices.
void close_what_opened(App& app) {
    for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) {
        QApplication::activePopupWidget()->close();
        pump_events();
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
    }
    if (Page* page = app.page()) {
        for (int i = 0; i < 20 && !page->overlays()->stack().empty(); ++i) {
            page->overlays()->close(page->overlays()->stack().back());
            pump_events();
        }
    }
    pump_events();
}

struct TabStopsTest : ::testing::Test {
    TabStopsTest() { world.preset(R"({"setup_wizard_completed": "yes"})"); }

    std::unique_ptr<App> start() {
        auto app = world.start();
        app->window()->activateWindow();
        EXPECT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
        return app;
    }
    std::shared_ptr<Version> add_build(App& app, const std::string& name) {
        auto version = Version::create(name);
        version->set_name(name);
        version->set_version("1.21.1");
        version->set_client(std::string("fabric"));
        return app.versions->add(version);
    }
    static QWidget* focused() { return QApplication::focusWidget(); }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* at = focused();
        ASSERT_NE(at, nullptr) << "nothing holds the focus";
        QTest::keyClick(at, key, modifiers);
        pump_events();
    }
    // Presses Tab until the focus reaches the control that `wanted` names; null when a whole
    // round of the window's stops goes by without it.
    static QWidget* tab_to(App& app, const std::function<bool(QWidget*)>& wanted) {
        if (!focused()) QTest::keyClick(app.window(), Qt::Key_Tab);
        std::set<QWidget*> seen;
        for (int i = 0; i < 300; ++i) {
            QWidget* at = focused();
            if (!at) return nullptr;
            if (wanted(at)) return at;
            if (!seen.insert(at).second) return nullptr;
            QTest::keyClick(at, Qt::Key_Tab);
            pump_events();
            // A sidebar built again meanwhile (an avatar that answered) hands the focus on to
            // its copy at the next loop turn.
            pump_until([] { return focused() != nullptr; }, std::chrono::milliseconds(500));
        }
        return nullptr;
    }
    static QWidget* tab_to(App& app, const std::string& name) {
        return tab_to(app, [&](QWidget* w) { return w->objectName().toStdString() == name; });
    }
    // The whole round of Tab stops from the stop `begin` puts the focus on, each with its
    // pictures with the focus and just after the focus left it, and then each pressed as its
    // kind is pressed, on a page opened afresh by `begin` whenever a press has left it; stops
    // whose check failed are named in `faults`.
    // A stop met again on a later page (the sidebar's, the header's) is pressed once: `pressed`
    // holds those pressed already.
    static std::vector<std::string> walk_stops(App& app, const std::function<void()>& begin,
                                               std::set<std::string>& pressed) {
        std::vector<std::string> faults;
        // What an earlier page's work left open (a late warning) goes first.
        close_what_opened(app);
        begin();
        if (!focused()) QTest::keyClick(app.window(), Qt::Key_Tab);
        QWidget* first = focused();
        if (!first) return {"no control takes the focus"};
        std::vector<std::string> names;
        std::set<QWidget*> seen;
        for (QWidget* at = first; at && seen.insert(at).second;) {
            QPointer<QWidget> stop = at;
            names.push_back(name_of(stop));
            const QImage with_focus = stop->grab().toImage();
            QTest::keyClick(stop, Qt::Key_Tab);
            pump_events();
            if (!stop) break;  // a stop that is rebuilt as it is left: the page's own affair
            if (focused() == stop) {
                faults.push_back(name_of(stop) + " keeps the Tab key");
                break;
            }
            if (stop->isVisible() && !ring_shows(with_focus, stop->grab().toImage()))
                faults.push_back(name_of(stop) + " shows no focus ring");
            at = focused();
        }
        // Each stop pressed: something the player sees or the launcher keeps changes.
        bool fresh = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (fresh) {
                close_what_opened(app);
                begin();
                if (!focused()) {
                    // A press that started the launcher anew (a saved setting) left no window
                    // active.
                    app.window()->activateWindow();
                    pump_until([&] { return app.window()->isActiveWindow(); });
                    QTest::keyClick(app.window(), Qt::Key_Tab);
                }
                for (std::size_t step = 0; step < i && focused(); ++step) {
                    QTest::keyClick(focused(), Qt::Key_Tab);
                    pump_events();
                }
            }
            QPointer<QWidget> stop = focused();
            if (!stop || !stop->isVisible()) {
                // A press that started the launcher anew may still be at it: once more.
                if (!fresh) {
                    fresh = true;
                    --i;
                    continue;
                }
                faults.push_back("nothing shown holds the focus where " + names[i] + " was");
                break;
            }
            if (!pressed.insert(identity_of(stop)).second || !has_to_act(stop)) {
                QTest::keyClick(stop, Qt::Key_Tab);
                pump_events();
                fresh = !focused() || i + 1 >= names.size() || name_of(focused()) != names[i + 1];
                continue;
            }
            const ShellPage* page = app.current_page();
            QPointer<QWidget> shell = shell_of(app);
            const std::string role = stop->property("action").toString().toStdString();
            const std::string before = screen_print(app);
            // A button's own action runs (the current tab's is to stay as it is).
            bool clicked = false;
            QMetaObject::Connection heard;
            if (auto* button = qobject_cast<QAbstractButton*>(stop.data()))
                heard = QObject::connect(button, &QAbstractButton::clicked, button,
                                         [&clicked] { clicked = true; });
            press_stop(stop);
            if (!pump_until([&] { return clicked || screen_print(app) != before; },
                            std::chrono::seconds(3)))
                faults.push_back(names[i] + " does nothing when pressed");
            QObject::disconnect(heard);
            // What was typed goes again, before anything stores it.
            if (stop && types(stop) && stop->hasFocus()) QTest::keyClick(stop, Qt::Key_Backspace);
            zv::testing::pump_until_workers_answered(std::chrono::seconds(10));
            zv::testing::settle_events();
            const std::set<std::string> one_press = reached_between(before, screen_print(app));
            close_what_opened(app);
            fresh = !stop || !stop->isVisible() || app.current_page() != page ||
                    shell_of(app) != shell;
            // Pressed by a key that clicks, three times as a quick player does: the same change
            // as once, and the keys stay where the press left them.
            // (A stop still disabled by the work its press began has nothing to take yet.)
            if (!fresh && clicks_on_space(stop) && stop->isEnabled()) {
                stop->setFocus(Qt::TabFocusReason);
                pump_events();
                const bool chrome = in_chrome(stop);
                const std::string again = screen_print(app);
                zv::testing::press_key_times(app.window(), Qt::Key_Space, 3,
                                             std::chrono::milliseconds(100));
                zv::testing::pump_until_workers_answered(std::chrono::seconds(10));
                zv::testing::settle_events();
                // Less is no fault: a change begun by the first press may still run. What a
                // dialog the presses opened (or one that came late) does with the next ones is
                // the dialog's own.
                const std::set<std::string> three_presses = reached_between(again, screen_print(app));
                auto dialog = [](const std::string& name) {
                    return name.rfind("zv::ui::Overlay in ", 0) == 0;
                };
                std::vector<std::string> more;
                std::set_difference(three_presses.begin(), three_presses.end(), one_press.begin(),
                                    one_press.end(), std::back_inserter(more));
                const bool in_dialog = std::any_of(one_press.begin(), one_press.end(), dialog) ||
                                       std::any_of(more.begin(), more.end(), dialog);
                if (!more.empty() && !in_dialog)
                    faults.push_back(names[i] + (role.empty() ? "" : " (" + role + ")") +
                                     " pressed three times reaches " +
                                     ::testing::PrintToString(three_presses) + ", once " +
                                     ::testing::PrintToString(one_press));
                QWidget* now = focused();
                if (now && !chrome && in_chrome(now) && now != stop &&
                    control_of_kept_place(now) != stop)
                    faults.push_back(names[i] + " pressed three times leaves the focus on " +
                                     name_of(now));
                close_what_opened(app);
                fresh = !stop || !stop->isVisible() || app.current_page() != page ||
                        shell_of(app) != shell;
            }
            if (fresh) continue;
            stop->setFocus(Qt::TabFocusReason);
            pump_events();
            QTest::keyClick(stop, Qt::Key_Tab);
            pump_events();
            // A stop whose press rebuilt what follows it: the next one is found afresh.
            fresh = !focused() || i + 1 >= names.size() || name_of(focused()) != names[i + 1];
        }
        return faults;
    }

    zv::testing::PageWorld world;
};

TEST_F(TabStopsTest, ClickableControlsAreTabStopsThatActOnSpaceAndReturn) {
    auto app = start();
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    auto build = add_build(*app, "Alpha");
    struct Case {
        const char* name;
        std::function<void(App&)> open;
        std::string stop;
        Qt::Key key;
        std::function<bool(App&)> done;
    };
    auto content_tab = [](App& app) -> std::string {
        auto* page = dynamic_cast<ModsManagerPage*>(app.current_page());
        return page ? page->current_content_key() : "";
    };
    const Case cases[] = {
        {"the sidebar's account row, Space", [](App& a) { a.show_home_page(); }, "sidebar.account",
         Qt::Key_Space, [](App& a) { return a.current_screen() == "ProfilesPage"; }},
        {"the sidebar's account row, Return", [](App& a) { a.show_versions_page(); },
         "sidebar.account", Qt::Key_Return,
         [](App& a) { return a.current_screen() == "ProfilesPage"; }},
        {"a build's row, Return", [](App& a) { a.show_versions_page(); }, "version_row.alpha",
         Qt::Key_Return, [](App& a) { return a.current_screen() == "ModsManagerPage"; }},
        {"the builds page's New build, Return", [](App& a) { a.show_versions_page(); },
         "add_version", Qt::Key_Return,
         [](App& a) { return a.current_screen() == "VersionCreatePage"; }},
        {"the content tab Settings, Space", [build](App& a) { a.show_mods_manager_page(build); },
         "content_tab.settings", Qt::Key_Space,
         [&](App& a) { return content_tab(a) == "settings"; }},
        {"the content tab Delete, Return", [build](App& a) { a.show_mods_manager_page(build); },
         "content_tab.delete", Qt::Key_Return, [&](App& a) { return content_tab(a) == "delete"; }},
        {"the content tab Diagnostics, Space", [build](App& a) { a.show_mods_manager_page(build); },
         "content_tab.diagnostics", Qt::Key_Space,
         [&](App& a) { return content_tab(a) == "diagnostics"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(*app);
        pump_events();
        // The page's lists come from workers: a row made again mid-walk would take the Tab back.
        zv::testing::pump_until_workers_answered(std::chrono::seconds(10));
        pump_events();
        ASSERT_NE(tab_to(*app, c.stop), nullptr) << "Tab never reaches " << c.stop;
        press(c.key);
        EXPECT_TRUE(pump_until([&] { return c.done(*app); }));
    }
}

TEST_F(TabStopsTest, TheHomeCardOfABuildIsATabStopThatSpaceTaps) {
    auto app = start();
    add_build(*app, "Alpha");
    app->show_home_page();
    pump_events();
    QWidget* card = tab_to(*app, [](QWidget* w) { return qobject_cast<VersionCardWidget*>(w); });
    ASSERT_NE(card, nullptr) << "Tab never reaches the build's card";
    auto* widget = qobject_cast<VersionCardWidget*>(card);
    // With the focus it shows its action, as under the pointer.
    EXPECT_EQ(widget->shown(), VersionCardWidget::Shown::action);
    press(Qt::Key_Space);
    EXPECT_TRUE(widget->launching());
}

TEST_F(TabStopsTest, EveryTabStopOfEachMainPageActsAndShowsTheFocusRing) {
    auto app = start();
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    auto build = add_build(*app, "Alpha");
    struct Case {
        const char* name;
        std::function<void(App&)> open;
    };
    auto content = [build](const char* tab) {
        return [build, tab](App& a) {
            a.show_mods_manager_page(build);
            auto* page = dynamic_cast<ModsManagerPage*>(a.current_page());
            if (page && std::string(tab) != "mods") page->_switch_content_tab(tab);
        };
    };
    auto build_settings = [](const char* tab) {
        return [tab](App& a) {
            a.show_version_settings_page("alpha");
            auto* page = dynamic_cast<VersionSettingsPage*>(a.current_page());
            if (page) page->show_tab(tab);
        };
    };
    const Case cases[] = {
        {"home", [](App& a) { a.show_home_page(); }},
        {"first-run setup", [](App& a) { a.show_page(std::make_unique<SetupWizardPage>(a)); }},
        {"new build", [](App& a) { a.show_version_create_page(); }},
        {"game components", [](App& a) { a.show_minecraft_components_page(); }},
        {"modpacks", [](App& a) { a.show_modpacks_page(); }},
        {"builds", [](App& a) { a.show_versions_page(); }},
        {"accounts", [](App& a) { a.show_profiles_page(std::nullopt); }},
        {"settings", [](App& a) { a.show_settings_page(); }},
        {"settings, backups", [](App& a) { a.show_settings_page("backups"); }},
        {"settings, Java", [](App& a) { a.show_settings_page("java_performance"); }},
        {"build settings", [](App& a) { a.show_version_settings_page("alpha"); }},
        {"build settings, runtime", build_settings("runtime")},
        {"build settings, arguments", build_settings("arguments")},
        {"content, mods", content("mods")},
        {"content, settings", content("settings")},
        {"content, diagnostics", content("diagnostics")},
        {"content, delete", content("delete")},
        {"content, backups", content("backups")},
    };
    std::set<std::string> pressed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> faults = walk_stops(*app, [&] {
            c.open(*app);
            pump_events();
            // A page built by a worker's answer settles first.
            zv::testing::pump_until_workers_answered();
            pump_events();
            QTest::keyClick(focused() ? focused() : app->window(), Qt::Key_Tab);
            pump_events();
        }, pressed);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
}

TEST_F(TabStopsTest, ASwitchOfPageOrTabLeavesTheFocusOnTheNewPagesFirstControl) {
    auto app = start();
    auto build = add_build(*app, "Alpha");
    auto inside = [](const char* name) {
        return [name](App& a) {
            QWidget* area = zv::testing::PageWorld::shown(a, name);
            return area && focused() && area->isAncestorOf(focused());
        };
    };
    struct Case {
        const char* name;
        std::function<void(App&)> open;
        std::string stop;
        std::function<bool(App&)> where;
    };
    const Case cases[] = {
        {"the sidebar's Builds", [](App& a) { a.show_home_page(); }, "sidebar.dest.1",
         inside("page_scroll")},
        {"the sidebar's Settings", [](App& a) { a.show_versions_page(); }, "sidebar.dest.3",
         inside("settings_page")},
        {"the content tab Delete", [build](App& a) { a.show_mods_manager_page(build); },
         "content_tab.delete", inside("tab_content")},
        // Nothing to press in it yet: the focus stays on its tab.
        {"the content tab Backups", [build](App& a) { a.show_mods_manager_page(build); },
         "content_tab.backups",
         [](App&) { return focused() && focused()->objectName() == "content_tab.backups"; }},
        {"the settings tab Backups", [](App& a) { a.show_settings_page(); }, "settings_tab.backups",
         inside("settings_tab_body.backups")},
        {"the build settings tab Runtime", [](App& a) { a.show_version_settings_page("alpha"); },
         "tab.runtime", inside("tab_runtime")},
        // The sidebar is built again, wider: the keyboard stays on its toggle.
        {"the sidebar's toggle", [](App& a) { a.show_home_page(); }, "sidebar.toggle",
         [](App& a) {
             return a.config->get_string("compact_sidebar", "yes") == "no" && focused() &&
                    focused()->objectName() == "sidebar.toggle" && focused()->isVisible();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(*app);
        pump_events();
        ASSERT_NE(tab_to(*app, c.stop), nullptr) << "Tab never reaches " << c.stop;
        press(Qt::Key_Space);
        ASSERT_TRUE(pump_until([&] { return c.where(*app); }))
            << "the focus is on " << (focused() ? name_of(focused()) : std::string("nothing"));
        // The first control of what opened: Shift+Tab leaves it.
        QWidget* first = focused();
        press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_FALSE(c.where(*app)) << name_of(first) << " is not the first control";
    }
}

TEST_F(TabStopsTest, TheWizardsLanguageChangeLeavesTheFocusOnItsNewLanguageDropdown) {
    auto app = start();
    app->show_page(std::make_unique<SetupWizardPage>(*app));
    pump_events();
    auto language = [](QWidget* w) {
        return qobject_cast<QComboBox*>(w) && w->parentWidget() &&
               w->parentWidget()->objectName() == "setup_language";
    };
    QPointer<QWidget> combo = tab_to(*app, language);
    ASSERT_NE(combo, nullptr) << "Tab never reaches the language";
    // An arrow on the closed list picks the other language at once.
    press(Qt::Key_Up);
    ASSERT_TRUE(pump_until([&] { return app->config->get_string("lang", "") == "uk_UA"; }));
    EXPECT_TRUE(pump_until([&] {
        QWidget* now = focused();
        return now && now != combo.data() && language(now) && now->isVisible();
    })) << "the focus is on "
        << (focused() ? name_of(focused()) : std::string("nothing"));
}

struct ModrinthTabStopsTest : ::testing::Test, zv::testing::ModrinthWorld {};

TEST_F(ModrinthTabStopsTest, TheResultsAndTheirOpenPageIconsActAndShowTheFocusRing) {
    start();
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    auto build = add_build("Forged");
    search({results_page({hit("sodium", "Sodium"), hit("iris", "Iris")}, 2)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    ASSERT_EQ(cards().size(), 2u);
    QWidget* link = TabStopsTest::tab_to(*app, "card_open_site");
    ASSERT_NE(link, nullptr) << "Tab never reaches a result's open-page icon";
    bool opened = true;
    std::set<std::string> pressed;
    const std::vector<std::string> faults = TabStopsTest::walk_stops(*app, [&] {
        if (opened) {
            opened = false;
            return;
        }
        ASSERT_NE(open(build), nullptr);
        to_modrinth();
        ASSERT_NE(TabStopsTest::tab_to(*app, "card_open_site"), nullptr);
    }, pressed);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace zv::ui
