#pragma once

#include <memory>
#include <mutex>

#include <QPointer>

#include "launcher/app_context.h"

namespace zv::ui {

class Page;
class QtLoop;

// AppContext's UI-loop functions over the window's Qt event loop; the window's App derives
// from it. Callable from any thread. UI work never runs on a worker: when the loop is gone
// (the window is closing), calls are dropped with a DEBUG line.
class UiAppContext : public AppContext {
public:
    // GUI thread: the page whose loop serves the calls; it also gets this as its app.
    void attach_page(Page* page);
    Page* page() const { return _page; }

    bool on_ui_thread() const override;
    UiTask run_task(std::function<void()> task) override;
    void invoke_on_ui(std::function<void()> callback) override;
    void schedule_update() override;

private:
    std::shared_ptr<QtLoop> loop() const;

    mutable std::mutex _mutex;
    std::shared_ptr<QtLoop> _loop;  // guarded
    QPointer<Page> _page;           // GUI thread only
};

}  // namespace zv::ui
