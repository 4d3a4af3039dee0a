/*
 * Routes work from any thread to the event loop of the attached page. attach_page stores the page
 * and its loop together under the mutex, and the other methods take their own shared copy of the
 * loop, so it stays alive during the call. On the loop's thread callbacks and repaints run at
 * once; from elsewhere they are posted.
 */
#include "launcher/ui/core/ui_app_context.h"

#include <stdexcept>

#include "launcher/platform/logger.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

void UiAppContext::attach_page(Page* page) {
    std::lock_guard lock(_mutex);
    _page = page;
    _loop = page ? page->loop() : nullptr;
    if (page) page->set_app(this);
}

std::shared_ptr<QtLoop> UiAppContext::loop() const {
    std::lock_guard lock(_mutex);
    return _loop;
}

bool UiAppContext::on_ui_thread() const {
    auto current = loop();
    return current && current->in_loop();
}

// Always posts, even from the UI thread, and throws when the loop refuses, unlike invoke_on_ui,
// which drops the call.
UiTask UiAppContext::run_task(std::function<void()> task) {
    auto current = loop();
    auto handle = std::make_shared<PostedUiTask>();
    if (!current || !current->post([handle, task = std::move(task)]() { handle->run(task); })) {
        throw std::runtime_error("Page.run_task is required.");
    }
    return handle;
}

void UiAppContext::invoke_on_ui(std::function<void()> callback) {
    if (!callback) return;
    auto current = loop();
    if (current && current->in_loop()) {
        callback();
        return;
    }
    if (!current || !current->post(std::move(callback))) {
        Logger::debug("UI call dropped: the UI loop is gone");
    }
}

void UiAppContext::schedule_update() {
    auto current = loop();
    if (!current) return;
    if (current->in_loop()) {
        if (_page) _page->update();
        return;
    }
    // The page may be deleted before the posted call runs; the QPointer then reads null.
    QPointer<Page> page;
    {
        std::lock_guard lock(_mutex);
        page = _page;
    }
    if (!current->post([page]() {
            if (page) page->update();
        })) {
        Logger::debug("Repaint dropped: the UI loop is gone");
    }
}

}  // namespace zv::ui
