#pragma once

#include <chrono>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "tests/launcher/ui/qt_env.h"

namespace zv::testing {

// A key pressed by the player: it goes to the control that has the focus.
inline void press_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) focus = QApplication::activeWindow();
    if (!focus) return;
    // A dropdown's open list is a window of its own, over the window of its dropdown.
    QPointer<QWidget> owner =
        focus->window()->windowType() == Qt::Popup && focus->window()->parentWidget()
            ? focus->window()->parentWidget()->window()
            : nullptr;
    QTest::keyClick(focus, key, modifiers);
    pump_events();
    if (!owner || (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)) return;
    // The list closes once it has shown the pick. The offscreen platform then leaves no
    // window active, where a desktop gives the focus back to the window the list belonged to.
    pump_until([] { return !QApplication::activePopupWidget(); });
    pump_events();
    if (owner && !owner->isActiveWindow()) {
        owner->activateWindow();
        pump_until([&] { return !owner || owner->isActiveWindow(); });
    }
}

// The key pressed and released `times` times, `apart` from each other, through the window
// system's side of `window`, the loop turning meanwhile: a player's quick repeated presses.
inline void press_key_times(QWidget* window, Qt::Key key, int times,
                            std::chrono::milliseconds apart) {
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(window->windowHandle(), key);
        QEventLoop pause;
        QTimer::singleShot(apart, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

// Presses Tab until the control named `name` has the focus, at most `limit` times.
inline bool tab_to(const std::string& name, int limit = 12) {
    for (int i = 0; i < limit; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->objectName().toStdString() == name) return true;
        press_key(Qt::Key_Tab);
    }
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->objectName().toStdString() == name;
}

// Opens the dropdown's list as a click on it does.
inline bool open_list(QComboBox* combo) {
    if (!combo) return false;
    QTest::mouseClick(combo, Qt::LeftButton);
    return pump_until([&] { return combo->view()->isVisible(); });
}

}  // namespace zv::testing
