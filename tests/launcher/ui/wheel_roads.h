#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include "tests/launcher/ui/keyboard.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::testing {

// What a player does after a click on a dropdown or a slider of a scrolling page.
enum class MoveOn { scroll_elsewhere, click_background, pointer_leaves };

inline constexpr MoveOn EVERY_MOVE_ON[] = {MoveOn::scroll_elsewhere, MoveOn::click_background,
                                           MoveOn::pointer_leaves};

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

// After the player's click on `control`: `steps` wheel steps with the pointer lower down the
// page, a click on the page's background, or the pointer moved off it; then the pointer back
// over the control. False (with the reason reported) when the road could not be walked.
inline bool move_on(QWidget* window, QScrollArea* area, QWidget* control, MoveOn road, int steps) {
    const QRect page(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    auto on_control = [&](QWidget* under) {
        return under == control || control->isAncestorOf(under);
    };
    if (road == MoveOn::scroll_elsewhere) {
        QScrollBar* bar = area->verticalScrollBar();
        const int scrolled = bar->value();
        const QPoint lower(page.center().x(), page.bottom() - 10);
        for (int i = 0; i < steps; ++i) {
            if (on_control(wheel_at(window, lower, -1))) {
                ADD_FAILURE() << "the pointer lower down is over the control";
                return false;
            }
            pump_events();
        }
        EXPECT_NE(bar->value(), scrolled) << "the page scrolled";
    } else if (road == MoveOn::pointer_leaves) {
        move_at(window, control->mapTo(window, control->rect().center()));
        if (on_control(move_at(window, QPoint(page.center().x(), page.bottom() - 10)))) {
            ADD_FAILURE() << "the pointer lower down is over the control";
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
    // The pointer back up, over the control.
    area->ensureWidgetVisible(control);
    settle_events();
    return true;
}

// The dropdown clicked open and left with Escape, nothing picked; then the road of `move_on`.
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
    return move_on(window, area, combo, road, steps);
}

// The slider's handle clicked where it stands: the slider has the focus, its value stays.
inline bool click_handle(QWidget* window, QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    const int value = slider->value();
    click_at(window, slider->mapTo(window, handle.center()));
    pump_events();
    if (QApplication::focusWidget() != slider || slider->value() != value) {
        ADD_FAILURE() << "a click on the handle focuses the slider and keeps its value";
        return false;
    }
    return true;
}

// The slider's handle clicked; then the road of `move_on`.
inline bool click_then_move_on(QWidget* window, QScrollArea* area, QSlider* slider, MoveOn road,
                               int steps) {
    return click_handle(window, slider) && move_on(window, area, slider, road, steps);
}

}  // namespace zv::testing
