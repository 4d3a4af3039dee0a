#include "launcher/ui/core/page_runtime.h"

#include <stdexcept>

#include <QEvent>
#include <QPointer>
#include <QTimer>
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

namespace {

// Watches one widget for its next paint; the callback runs a loop turn later, when the whole
// paint pass (its children, the flush to the screen) is done.
class PaintWatch : public QObject {
public:
    static constexpr const char* NAME = "paint_watch";

    PaintWatch(QWidget* widget, std::function<void()> on_painted)
        : QObject(widget), _on_painted(std::move(on_painted)) {
        setObjectName(NAME);
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(_on_painted));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _on_painted;
};

}  // namespace

void show_window_when_ready(Page& page, std::function<void()> on_painted) {
    QWidget* window = page.window();
    if (!window) return;
    // An earlier watch that never saw its paint gives way to this one.
    for (auto* old : window->findChildren<QObject*>(PaintWatch::NAME, Qt::FindDirectChildrenOnly)) {
        window->removeEventFilter(old);
        old->deleteLater();
    }
    if (on_painted) new PaintWatch(window, std::move(on_painted));
    window->show();
    window->update();
    page.update();
}

}  // namespace zv::ui
