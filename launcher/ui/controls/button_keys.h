#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace zv::ui {

// The widget as a button that acts when pressed (push and tool buttons, the sidebar's pages
// among them), or null for every other widget: check boxes and switches leave Return to their
// dialog.
QAbstractButton* pressable_button(QWidget* widget);

// Return and Enter press the focused button as Space does; a held key presses it once.
void press_on_return(QAbstractButton* button);

// The keys that press a control (Space, Return, Enter, Select) count by the player's hold, not
// by Qt's repeat flag: some window systems send a held key's repeats as a release and a press
// that Qt flags only when it finds them together. A press within a moment of its key's release
// goes on with that hold, whatever its flag says. Once installed (every kit control that acts
// on these keys installs it; one for the process):
// - only the press that begins a hold reaches a control, so a held key presses once, and what
//   that press opened (a dialog, a page, a control that took the focus) gets nothing from the
//   hold until the key is released;
// - a field goes on taking a held Space (a multi-line one a held Return) only while the focus
//   stays where the hold began;
// - a control that is disabled, or hidden in a part still shown, while it has the focus keeps
//   the focus's place: a key there does nothing, Tab and Shift+Tab go on from it, and it takes
//   the focus back once shown and enabled again, so no key meant for it reaches its neighbour
//   (or, from a dialog, the page behind; or the sidebar, where Qt would wrap round to);
// - a held Space presses once, as it comes up, whatever flags the window system gave its
//   repeats; a held Return presses once, as it goes down.
void follow_press_keys();

// The disabled control whose place `widget` keeps for the focus (see follow_press_keys), or null.
QWidget* control_of_kept_place(const QWidget* widget);
// Whether `widget` keeps a place for the focus, its control there or gone meanwhile.
bool is_kept_place(const QWidget* widget);

// Keeps the focus at the place of `control`, disabled, as if it had been disabled under the
// focus: a list that made its row again hands the place on with this.
void keep_focus_place(QWidget* control);

// Whether the key press begins a hold of its key (see follow_press_keys); without the model
// installed, whether Qt did not flag it as a repeat.
bool begins_press(const QKeyEvent* event);

}  // namespace zv::ui
