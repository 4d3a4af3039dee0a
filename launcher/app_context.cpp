#include "launcher/app_context.h"

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/application/launch/launch_workflow.h"
#include "launcher/core/api/didezuvivo_catalog_service.h"
#include "launcher/core/auth/auth_host.h"
#include "launcher/core/launch/launch_monitor.h"
#include "launcher/core/launch/launch_monitor_host.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/core/util/util.h"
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

std::shared_ptr<const LaunchServices> AppContext::launch_services() {
    auto services = std::make_shared<LaunchServices>();
    services->paths = paths;
    services->translate = [this](std::string_view key, const Placeholders& values) {
        return trans(key, values);
    };
    services->config = config;
    services->feedback = feedback;
    services->instance_operations = instance_operations;
    services->shared_resources = shared_resources;
    services->auth = auth;
    services->versions = versions;
    services->launcher = launcher;
    services->world_backups = world_backups;
    services->stop = [this] { stop(); };
    services->monitor = [this](LaunchMonitorInput input) {
        monitor_launch_process(*this, std::move(input));
    };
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

std::string AppContext::current_screen() const {
    std::lock_guard lock(_screen->mutex);
    return _screen->name;
}

void AppContext::set_current_screen(std::string name) {
    std::lock_guard lock(_screen->mutex);
    _screen->name = std::move(name);
}

std::function<std::string()> AppContext::screen_source() const {
    return [slot = _screen]() {
        std::lock_guard lock(slot->mutex);
        return slot->name;
    };
}

void AppContext::shutdown_feedback_once() {
    std::call_once(_feedback_shutdown, [this] {
        if (auto service = feedback) service->shutdown(false);
    });
}

std::set<std::string>& pending_pack_ids(AppContext& app) { return app.pending_didezuvivo_pack_ids; }

void mark_pending(AppContext& app, std::string_view pack_id) {
    add_pending_pack_id(pending_pack_ids(app), pack_id);
}

void unmark_pending(AppContext& app, std::string_view pack_id) {
    remove_pending_pack_id(pending_pack_ids(app), pack_id);
}

namespace {

class ContextAuthHost final : public AuthHost {
public:
    explicit ContextAuthHost(AppContext& app) : _app(app) {}

    std::shared_ptr<Profiles> profiles() const override { return _app.profiles; }
    std::shared_ptr<Config> config() const override { return _app.config; }
    std::shared_ptr<FeedbackService> feedback() const override { return _app.feedback; }
    std::shared_ptr<DeviceCodeDisplay> device_code_display() const override {
        return _app.device_code_display;
    }
    std::shared_ptr<net::HttpClient> http() const override { return _app.http; }
    net::Endpoints endpoints() const override { return _app.endpoints; }
    std::string trans(std::string_view key, const Placeholders& placeholders) const override {
        return _app.trans(key, placeholders);
    }
    bool on_ui_thread() const override { return _app.on_ui_thread(); }
    bool has_ui_loop() const override { return static_cast<bool>(_app.ui_loop()); }
    void run_task(std::function<void()> task) override { _app.run_task(std::move(task)); }
    void invoke_on_ui(std::function<void()> callback) override {
        _app.invoke_on_ui(std::move(callback));
    }
    void schedule_update() override { _app.schedule_update(); }

private:
    AppContext& _app;
};

}  // namespace

std::shared_ptr<AuthHost> make_auth_host(AppContext& app) {
    return std::make_shared<ContextAuthHost>(app);
}

namespace {

class ContextLaunchMonitorHost final : public LaunchMonitorHost {
public:
    explicit ContextLaunchMonitorHost(AppContext& app) : _app(app) {}

    std::shared_ptr<FeedbackService> feedback() const override { return _app.feedback; }
    std::shared_ptr<InstanceOperationCoordinator> instance_operations() const override {
        return _app.instance_operations;
    }
    std::string trans(std::string_view key, const Placeholders& placeholders) const override {
        return _app.trans(key, placeholders);
    }
    std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths) override {
        return util().open_mc_dir(paths);
    }
    void show_mods_manager_page(std::shared_ptr<Version> version) override {
        _app.show_mods_manager_page(std::move(version));
    }
    void run_task(std::function<void()> task) override { _app.run_task(std::move(task)); }
    void run_blocking(std::function<void()> work,
                      std::function<void(std::exception_ptr)> done) override {
        _app.run_blocking(std::move(work), std::move(done));
    }

private:
    AppContext& _app;
};

}  // namespace

std::shared_ptr<LaunchMonitorHost> make_launch_monitor_host(AppContext& app) {
    return std::make_shared<ContextLaunchMonitorHost>(app);
}

void monitor_launch_process(AppContext& app, LaunchMonitorInput input) {
    monitor_launch_process(make_launch_monitor_host(app), std::move(input));
}

}  // namespace zv
