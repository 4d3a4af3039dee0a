#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "launcher/ui/core/page_tasks.h"

namespace zv::ui {

// Lets a late result (a worker's answer, a download's callback) touch a page only while that
// page is still shown: its session key is current and its view still exists. Copyable, so
// a callback can carry it to any thread; checked on the UI loop.
class LateResultGuard {
public:
    LateResultGuard() = default;
    LateResultGuard(const std::shared_ptr<PageSessionTasks>& tasks, const std::string& key,
                    QWidget* view);

    bool alive() const;

private:
    std::weak_ptr<PageSessionTasks> _tasks;
    std::optional<SessionTaskToken> _token;
    QPointer<QWidget> _view;
};

}  // namespace zv::ui
