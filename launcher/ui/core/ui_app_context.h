#pragma once

#include <functional>
#include <mutex>

#include <QPointer>

#include "launcher/app_context.h"

namespace zv::ui {

class Page;

// AppContext's UI loop is the window's Qt event loop; the window's App derives from it.
// Callable from any thread. UI work never runs on a worker: when the loop is gone (the window
// is closing), calls are dropped with a DEBUG line.
class UiAppContext : public AppContext {
public:
    // GUI thread: the page whose loop serves the calls; it also gets this as its app.
    void attach_page(Page* page);
    Page* page() const;

protected:
    std::function<void()> repaint_request() const override;

private:
    mutable std::mutex _mutex;
    QPointer<Page> _page;  // guarded
};

}  // namespace zv::ui
