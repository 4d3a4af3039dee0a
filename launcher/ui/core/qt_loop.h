#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/ui/core/task.h"

class QObject;

namespace zv::ui {

// The window's event loop as a LoopExecutor: queued calls name `context`, so they are dropped
// once it is deleted. Created on the GUI thread; post() may be called from any thread.
class QtLoop final : public LoopExecutor, public std::enable_shared_from_this<QtLoop> {
public:
    static std::shared_ptr<QtLoop> create(QObject* context);
    ~QtLoop() override;

    bool post(std::function<void()> fn) override;
    bool post_after(int ms, std::function<void()> fn) override;
    bool in_loop() const override;

private:
    QtLoop(QObject* context);
    static void run_guarded(const std::function<void()>& fn);

    mutable std::mutex _mutex;
    QObject* _context;  // guarded; nulled when the context is destroyed
    std::thread::id _loop_thread;
};

}  // namespace zv::ui
