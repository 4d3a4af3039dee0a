#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/launcher/ui/keyboard.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::testing {

// What a player does after a click on a dropdown of a scrolling page.
enum class MoveOn { scroll_elsewhere, click_background, pointer_leaves };

inline const char* name_of(MoveOn road) {
    switch (road) {
        case MoveOn::scroll_elsewhere:
            return "scrolled elsewhere";
        case MoveOn::click_background:
            return "clicked the background";
        case MoveOn::pointer_leaves:
            return "the pointer left it";
    }
    return "";
}

// The dropdown clicked open and left with Escape, nothing picked; then `steps` wheel steps with
// the pointer lower down the page, a click on the page's background, or the pointer moved off
// it; then the pointer back over the dropdown. False (with the reason reported) when the road could
// not be walked.
inline bool click_then_move_on(QWidget* window, QScrollArea* area, QComboBox* combo, MoveOn road,
                               int steps) {
    if (!open_list(combo)) {
        ADD_FAILURE() << "the list did not open";
        return false;
    }
    press_key(Qt::Key_Escape);
    if (QApplication::focusWidget() != combo) {
        ADD_FAILURE() << "nothing picked, the focus stays on the dropdown";
        return false;
    }
    const QRect page(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    if (road == MoveOn::scroll_elsewhere) {
        QScrollBar* bar = area->verticalScrollBar();
        const int scrolled = bar->value();
        const QPoint lower(page.center().x(), page.bottom() - 10);
        for (int i = 0; i < steps; ++i) {
            QWidget* under = wheel_at(window, lower, -1);
            if (under == combo || combo->isAncestorOf(under)) {
                ADD_FAILURE() << "the pointer lower down is over the dropdown";
                return false;
            }
            pump_events();
        }
        EXPECT_NE(bar->value(), scrolled) << "the page scrolled";
    } else if (road == MoveOn::pointer_leaves) {
        const QPoint on = combo->mapTo(window, combo->rect().center());
        move_at(window, on);
        QWidget* under = move_at(window, QPoint(page.center().x(), page.bottom() - 10));
        if (under == combo || combo->isAncestorOf(under)) {
            ADD_FAILURE() << "the pointer lower down is over the dropdown";
            return false;
        }
        pump_events();
    } else {
        QWidget* under = click_at(window, QPoint(page.left() + 2, page.bottom() - 10));
        if (under->focusPolicy() != Qt::NoFocus) {
            ADD_FAILURE() << "the background takes no focus";
            return false;
        }
        pump_events();
    }
    // The pointer back up, over the dropdown.
    area->ensureWidgetVisible(combo);
    settle_events();
    return true;
}

}  // namespace zv::testing
