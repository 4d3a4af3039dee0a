#include "launcher/ui/core/ui_app_context.h"

#include "launcher/ui/core/page.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

void UiAppContext::attach_page(Page* page) {
    {
        std::lock_guard lock(_mutex);
        _page = page;
    }
    attach_ui_loop(page ? page->loop() : nullptr);
    if (page) page->set_app(this);
}

Page* UiAppContext::page() const {
    std::lock_guard lock(_mutex);
    return _page;
}

std::function<void()> UiAppContext::repaint_request() const {
    QPointer<Page> page;
    {
        std::lock_guard lock(_mutex);
        page = _page;
    }
    if (!page) return {};
    return [page]() {
        if (page) page->update();
    };
}

}  // namespace zv::ui
