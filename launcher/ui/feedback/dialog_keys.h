#pragma once

class QAbstractButton;
class QWidget;

namespace zv::ui {

// The keyboard of a dialog of the overlay host while the focus is inside it. Return and Enter
// press the focused button; from a field, a check box or a closed dropdown they press
// `primary` (the dialog's default button). Escape presses `dismiss`, the dialog's own dismiss
// action. An open dropdown list picks or closes itself and nothing more; multi-line text keeps
// its new lines. Either button may be null. `dialog` is the dialog or a control inside it;
// when the dialog is open already, the focus goes to its first field, else to `primary`, else
// to `dismiss`.
void bind_dialog_keys(QWidget* dialog, QAbstractButton* primary, QAbstractButton* dismiss);

}  // namespace zv::ui
