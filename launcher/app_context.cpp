#include "launcher/app_context.h"

#include <thread>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/application/feedback_service.h"
#include "launcher/storage/config.h"
#include "launcher/storage/settings.h"

namespace zv {

std::string AppContext::language() const {
    if (!config) return std::string(settings::DEFAULT_LANG);
    return config->get_string(std::string(settings::LANG), std::string(settings::DEFAULT_LANG));
}

std::string AppContext::trans(std::string_view key, const Placeholders& placeholders) const {
    return Translator::instance(language())->get(key, placeholders);
}

void PostedUiTask::cancel() {
    std::lock_guard lock(_mutex);
    if (!_started) _cancelled = true;
}

bool PostedUiTask::cancelled() const {
    std::lock_guard lock(_mutex);
    return _cancelled;
}

bool PostedUiTask::done() const {
    std::lock_guard lock(_mutex);
    return _done;
}

void PostedUiTask::add_done_callback(std::function<void()> callback) {
    {
        std::lock_guard lock(_mutex);
        if (!_done) {
            _callbacks.push_back(std::move(callback));
            return;
        }
    }
    try {
        callback();
    } catch (const std::exception& e) {
        Logger::debug("UI task callback skipped: " + exception_text(e));
    }
}

void PostedUiTask::run(const std::function<void()>& body) {
    bool skip = false;
    {
        std::lock_guard lock(_mutex);
        if (_started || _done) return;
        _started = true;
        skip = _cancelled;
    }
    if (!skip) {
        try {
            body();
        } catch (...) {
            Logger::error("UI task failed: " + exception_text(std::current_exception()));
        }
    }
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(_mutex);
        _done = true;
        callbacks.swap(_callbacks);
    }
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
            Logger::debug("UI task callback skipped: " + exception_text(std::current_exception()));
        }
    }
}

bool AppContext::on_ui_thread() const { return false; }

UiTask AppContext::run_task(std::function<void()>) { throw Error("Page.run_task is required."); }

void AppContext::run_blocking(std::function<void()> work,
                              std::function<void(std::exception_ptr)> done) {
    // The application object outlives its workers (the process ends through _Exit).
    std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        if (done) invoke_on_ui([done = std::move(done), error] { done(error); });
    }).detach();
}

void AppContext::invoke_on_ui(std::function<void()> callback) {
    if (!on_ui_thread()) {
        try {
            run_task(callback);
            return;
        } catch (const std::exception& e) {
            Logger::debug("UI scheduling skipped: " + exception_text(e));
        }
    }
    callback();
}

void AppContext::schedule_update() {}

void AppContext::stop() { shutdown_feedback_once(); }

void AppContext::restart() { throw Error("App.restart is not available without a window."); }

void AppContext::show_mods_manager_page(std::shared_ptr<Version>) {}

void AppContext::shutdown_feedback_once() {
    std::call_once(_feedback_shutdown, [this] {
        if (auto service = feedback) service->shutdown(false);
    });
}

}  // namespace zv
