#pragma once

#include <functional>

class QWidget;

namespace zv::ui {

using ClickHandler = std::function<void()>;
// A click handler as the kit connects it: it receives the clicked control.
using WrappedClickHandler = std::function<void(QWidget* source)>;

// The click-sound step: the control's page, that page's click-sound service, play_click.
// A missing link anywhere means no sound and no error; a null control does nothing.
void play_click_sound(const QWidget* source);

// The sound step first, then the handler. An empty handler stays empty.
WrappedClickHandler wrap_click_handler(ClickHandler handler);

}  // namespace zv::ui
