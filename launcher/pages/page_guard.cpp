/*
 * Takes a session token when built, then answers whether the page's tasks, that token and the view
 * are all still valid.
 */
#include "launcher/pages/page_guard.h"

namespace zv::ui {

LateResultGuard::LateResultGuard(const std::shared_ptr<PageSessionTasks>& tasks,
                                 const std::string& key, QWidget* view)
    : _tasks(tasks), _token(tasks ? tasks->begin(key) : std::nullopt), _view(view) {}

bool LateResultGuard::alive() const {
    auto tasks = _tasks.lock();
    return tasks && _token && tasks->is_current(*_token) && _view;
}

}  // namespace zv::ui
