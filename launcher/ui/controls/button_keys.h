#pragma once

class QAbstractButton;
class QWidget;

namespace zv::ui {

// The widget as a button that acts when pressed (push and tool buttons, the sidebar's pages
// among them), or null for every other widget: check boxes and switches leave Return to their
// dialog.
QAbstractButton* pressable_button(QWidget* widget);

// Return and Enter press the focused button as Space does; a held key presses it once.
void press_on_return(QAbstractButton* button);

}  // namespace zv::ui
