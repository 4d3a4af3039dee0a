#include "launcher/ui/core/page_runtime.h"

#include <stdexcept>

#include <QPointer>
#include <QWidget>

#include "launcher/platform/logger.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

TaskHandle run_task(const std::shared_ptr<LoopExecutor>& loop, TaskFactory task) {
    return start_task(loop, std::move(task));
}

TaskHandle run_task(Page& page, TaskFactory task) {
    return start_task(page.loop(), std::move(task));
}

std::optional<TaskHandle> invoke_on_ui(Page& page, std::function<void()> callback) {
    return zv::invoke_on_ui(page.loop(), std::move(callback));
}

void schedule_update(Page& page) {
    auto loop = page.loop();
    if (loop->in_loop()) {
        page.update();
        return;
    }
    QPointer<Page> guarded(&page);
    if (!loop->post([guarded]() {
            if (guarded) guarded->update();
        })) {
        Logger::debug("Repaint dropped: the UI loop is gone");
    }
}

void show_dialog(Page& page, Overlay* dialog) {
    if (!dialog) return;
    // A closed copy left on the stack is replaced, so the stack never holds it twice.
    page.overlays()->open(dialog);
}

void close_dialog(Page& page, Overlay* dialog) {
    OverlayHost* host = page.overlays();
    if (!dialog) {
        host->pop_top();
        return;
    }
    host->close(dialog);
}

bool discard_closed_dialog(Page& page, Overlay* dialog) {
    if (!dialog || dialog->is_open()) return false;
    return page.overlays()->remove(dialog);
}

void register_service(Page& page, QObject* service) { page.add_service(service); }

void unregister_service(Page& page, QObject* service) { page.remove_service(service); }

void show_window_when_ready(Page& page) {
    QWidget* window = page.window();
    if (!window) return;
    window->show();
    page.update();
}

}  // namespace zv::ui
