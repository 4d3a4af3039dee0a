#pragma once

class QPushButton;
class QWidget;

namespace zv::ui {

// Enter presses `confirm` and Escape presses `dismiss` while the focus is anywhere inside
// `dialog` (a disabled button is not pressed). Escape is taken before the window's own
// shortcut, which leaves modal dialogs open. Bind once the dialog's controls exist.
void bind_version_dialog_keys(QWidget* dialog, QPushButton* confirm, QPushButton* dismiss);

}  // namespace zv::ui
