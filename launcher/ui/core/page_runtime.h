#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "launcher/ui/core/task.h"

class QObject;

namespace zv::ui {

class Page;
class Overlay;

// Starts the task on the page's loop (from any thread); raises std::runtime_error
// "Page.run_task is required." when the page's loop is gone.
TaskHandle run_task(Page& page, TaskFactory task);
TaskHandle run_task(const std::shared_ptr<LoopExecutor>& loop, TaskFactory task);

// Runs the callback on the loop: at once when called there (no handle), else as a loop task
// (its handle). Never on the calling worker: when the loop is gone the call is dropped with a
// DEBUG line. The loop form is the core's.
std::optional<TaskHandle> invoke_on_ui(Page& page, std::function<void()> callback);
using zv::invoke_on_ui;

// Repaint request from any thread; never raises.
void schedule_update(Page& page);

// Dialogs, sheets and snackbars (GUI thread).
void show_dialog(Page& page, Overlay* dialog);
// Closes that dialog, or without one the top dialog or sheet.
void close_dialog(Page& page, Overlay* dialog = nullptr);
// Removes a dialog that is closed but still on the stack; true when it was removed.
bool discard_closed_dialog(Page& page, Overlay* dialog);

// Non-visual services (the file picker), attached once.
void register_service(Page& page, QObject* service);
void unregister_service(Page& page, QObject* service);

// Shows the window, created hidden. Qt windows are ready at once; `on_painted`, when given, runs
// on the loop once the window's next paint has finished (shown, not only asked to show).
void show_window_when_ready(Page& page, std::function<void()> on_painted = {});

}  // namespace zv::ui
