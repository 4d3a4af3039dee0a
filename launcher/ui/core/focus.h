#pragma once

#include <initializer_list>

#include <QString>

class QApplication;
class QKeyEvent;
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
// the player goes on. While the mouse leads it lights no field: see `mouse_leads`.
void focus_first_control(QWidget* root, std::initializer_list<QWidget*> others = {});

// Once the loop has shown `root`, it holds the focus itself, on none of its controls (unless
// one took it or a dialog holds it by then): a page the player did not ask for by a key takes
// none of the keys that followed. Tab goes on inside it.
void rest_focus_in(QWidget* root);

// Before `part` is replaced: takes the focus from the control inside it that holds it (so the
// focus does not wander to the next stop as the part is hidden) and answers that control's
// name; empty when none inside holds the focus.
QString take_focus_from(const QWidget* part);
// Gives the focus to the control named `name` inside `part` (a rebuilt copy of a part that
// held the focus), so a rebuild of the chrome leaves the keyboard where it was.
void refocus_named(QWidget* part, const QString& name);

// Whether the mouse leads: a press came after the last Tab. A page or tab switch then moves no
// focus mark: the control the player clicked keeps the focus, or the new part holds it.
bool mouse_leads();

// Whether `widget` is inside a dialog, a bottom sheet or a snackbar of the overlay host.
bool is_in_dialog(const QWidget* widget);

// The place of the focused control inside `part` (a list row about to be rebuilt): the row's
// key (its "zv_focus_key" property, else its name), the control's name and its role (its
// "action" property). Empty when none inside holds the focus.
struct FocusPlace {
    QString part;
    QString name;
    QString action;
    bool empty() const { return name.isEmpty() && action.isEmpty() && part.isEmpty(); }
};
FocusPlace focus_place_in(const QWidget* part);
// The place of `control` inside `part`; empty when it is not there.
FocusPlace focus_place_of(const QWidget* part, const QWidget* control);
QString focus_key_of(const QWidget* part);
// The control in that place inside `part` (a rebuilt row), enabled or not; null when it has
// none of that name and role.
QWidget* control_at(QWidget* part, const FocusPlace& place);
// The Tab stop of `part` nearest to `control` in the focus order, the earlier one first (the
// part itself when it is one and has no other); null when it has none.
QWidget* nearest_tab_stop(QWidget* part, const QWidget* control);

}  // namespace zv::ui
