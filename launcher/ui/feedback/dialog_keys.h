#pragma once

class QPushButton;
class QWidget;

namespace zv::ui {

// Keyboard for a dialog of the overlay host while the focus is inside it: Enter clicks
// `primary` (the default button, which also takes the focus), Escape clicks `dismiss`. Either
// may be null. The window's own Escape leaves modal dialogs open, so it is taken first here.
void bind_dialog_keys(QWidget* dialog, QPushButton* primary, QPushButton* dismiss);

}  // namespace zv::ui
