#include "launcher/app_context.h"

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/application/feedback_service.h"
#include "launcher/application/java_versions_cache.h"
#include "launcher/core/loaders/loader_services.h"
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

std::shared_ptr<const LoaderServices> AppContext::loader_services() const {
    auto services = std::make_shared<LoaderServices>();
    services->paths = paths;
    services->translate = [config = config](std::string_view key, const Placeholders& values) {
        std::string lang = config ? config->get_string(std::string(settings::LANG),
                                                       std::string(settings::DEFAULT_LANG))
                                  : std::string(settings::DEFAULT_LANG);
        return Translator::instance(lang)->get(key, values);
    };
    services->feedback = feedback;
    services->instance_operations = instance_operations;
    services->shared_resources = shared_resources;
    if (auto cache = java_versions) {
        services->refresh_java_versions = [cache] { cache->refresh_java_versions(); };
    }
    services->install_callback = install_callback;
    services->session =
        http ? gamelib::make_game_session(endpoints, http) : gamelib::make_game_session(endpoints);
    return services;
}

namespace {

// What a context serves from once its loop went away: every post is refused.
class ClosedLoop final : public LoopExecutor {
public:
    bool post(std::function<void()>) override { return false; }
    bool post_after(int, std::function<void()>) override { return false; }
    bool in_loop() const override { return false; }
};

}  // namespace

std::shared_ptr<LoopExecutor> AppContext::ui_loop() const {
    std::lock_guard lock(_loop_mutex);
    return _ui_loop;
}

void AppContext::attach_ui_loop(std::shared_ptr<LoopExecutor> loop) {
    std::lock_guard lock(_loop_mutex);
    if (!loop && _ui_loop) loop = std::make_shared<ClosedLoop>();
    _ui_loop = std::move(loop);
}

bool AppContext::on_ui_thread() const {
    auto loop = ui_loop();
    return loop && loop->in_loop();
}

TaskHandle AppContext::run_task(std::function<void()> task) {
    return post_task(ui_loop(), std::move(task));
}

void AppContext::run_blocking(std::function<void()> work,
                              std::function<void(std::exception_ptr)> done) {
    zv::run_blocking(ui_loop(), std::move(work), std::move(done));
}

void AppContext::invoke_on_ui(std::function<void()> callback) {
    zv::invoke_on_ui(ui_loop(), std::move(callback));
}

std::function<void()> AppContext::repaint_request() const { return {}; }

void AppContext::schedule_update() {
    std::function<void()> repaint;
    try {
        repaint = repaint_request();
    } catch (const std::exception& e) {
        Logger::debug("Repaint skipped: " + exception_text(e));
        return;
    }
    if (!repaint) return;
    auto guarded = [repaint = std::move(repaint)]() {
        try {
            repaint();
        } catch (...) {
            Logger::debug("Repaint failed: " + exception_text(std::current_exception()));
        }
    };
    auto loop = ui_loop();
    if (!loop || loop->in_loop()) {
        guarded();
        return;
    }
    if (!loop->post(std::move(guarded))) Logger::debug("Repaint dropped: the UI loop is gone");
}

void AppContext::stop() { shutdown_feedback_once(); }

void AppContext::restart() { throw Error("App.restart is not available without a window."); }

void AppContext::show_mods_manager_page(std::shared_ptr<Version>) {}

void AppContext::shutdown_feedback_once() {
    std::call_once(_feedback_shutdown, [this] {
        if (auto service = feedback) service->shutdown(false);
    });
}

}  // namespace zv
