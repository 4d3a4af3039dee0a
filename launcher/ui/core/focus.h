#pragma once

#include <initializer_list>

class QApplication;
class QKeyEvent;
class QString;
class QWidget;

namespace zv::ui {

// The focus mark: while the player moves through the window with Tab and Shift+Tab, the
// control that holds the keyboard focus is drawn with a ring and a tint of the theme's focus
// colours, whatever its own look; a mouse press hides it until the next Tab. A control may
// name the corner radius of its ring (property "zv_focus_radius", pixels) and the insets of the
// box it draws in its area (property "zv_focus_insets", a QRect read as left, top, right,
// bottom). One set of marks per application: a second install replaces the first.
void install_focus_marks(QApplication& app);

// Whether the key presses the focused control as a click would: Space, Return, Enter or Select,
// with no modifier but the keypad's.
bool is_press_key(const QKeyEvent* event);

// Whether Tab stops at `widget` on its way through `root`: a control inside `root` (not `root`
// itself) that takes Tab, enabled and not hidden inside `root`.
bool is_tab_stop_in(const QWidget* root, const QWidget* widget);

// The first control inside `root` (or `root` itself) that Tab stops at, in the window's focus
// order; null when none. Controls hidden inside `root` or disabled do not count.
QWidget* first_tab_stop(QWidget* root);

// Once the loop has shown what was just put into `root`, gives its first Tab stop the focus
// (or, when it has none, the first stop of the first of `others` that has one), unless the
// focus has found a place of its own by then: a control of `root` that took it after this call,
// or a control of an open dialog. So a page or tab opened by a key leaves the keyboard where
// the player goes on.
void focus_first_control(QWidget* root, std::initializer_list<QWidget*> others = {});

// Before `part` is replaced: takes the focus from the control inside it that holds it (so the
// focus does not wander to the next stop as the part is hidden) and answers that control's
// name; empty when none inside holds the focus.
QString take_focus_from(const QWidget* part);
// Gives the focus to the control named `name` inside `part` (a rebuilt copy of a part that
// held the focus), so a rebuild of the chrome leaves the keyboard where it was.
void refocus_named(QWidget* part, const QString& name);

}  // namespace zv::ui
