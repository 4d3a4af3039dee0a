#pragma once

#include <QPointer>

class QPushButton;
class QWidget;

namespace zv::ui {

// Enter presses `done` and Escape presses `cancel` (each only while enabled) when the focus is
// in `scope` or any control inside it. Escape is taken before the window's shortcut, which
// leaves modal dialogs open. The binding lives as long as `scope`.
void bind_dialog_keys(QWidget* scope, QPointer<QPushButton> done, QPointer<QPushButton> cancel);

}  // namespace zv::ui
