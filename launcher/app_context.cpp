/*
 * Serves one application context: texts in the language in force, the UI loop, the current
 * screen's name, and the bundles of services that installs and launches work with. Code that may
 * outlive the context goes through its link and gets a substitute once that is closed: a null
 * service, a default text, a loop that refuses work. Sign-in and the launch monitor each have a
 * host class built on this. Loop and screen name are locked; the service fields are not.
 */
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

namespace {

std::string language_of(const std::shared_ptr<Config>& config) {
    if (!config) return std::string(settings::DEFAULT_LANG);
    return config->get_string(std::string(settings::LANG), std::string(settings::DEFAULT_LANG));
}

// What every context's loop becomes once it went away, and what a gone context serves from:
// every post is refused.
class ClosedLoop final : public LoopExecutor {
public:
    bool post(std::function<void()>) override { return false; }
    bool post_after(int, std::function<void()>) override { return false; }
    bool in_loop() const override { return false; }
};

// One value read from the context while it lives; `gone` once it is not.
template <class T, class Read>
T read_live(const std::shared_ptr<AppContextLink>& link, Read read, T gone = T()) {
    // With the link closed the reader is never called and `gone` comes back as it was passed in,
    // by default an empty T such as a null pointer or false.
    link->with([&](AppContext& app) { gone = read(app); });
    return gone;
}

std::shared_ptr<LoopExecutor> live_loop(const std::shared_ptr<AppContextLink>& link) {
    // Null means the context lives and never had a loop; a gone context gives a closed loop
    // instead. Callers rely on the difference, since work without a loop runs directly and work
    // for a closed one is dropped.
    return read_live<std::shared_ptr<LoopExecutor>>(
        link, [](AppContext& app) { return app.ui_loop(); }, std::make_shared<ClosedLoop>());
}

std::string live_trans(const std::shared_ptr<AppContextLink>& link, std::string_view key,
                       const Placeholders& placeholders) {
    // Stays unset when the context is gone, so an empty translation is still returned as it is.
    std::optional<std::string> text;
    link->with([&](AppContext& app) { text = app.trans(key, placeholders); });
    if (text) return *text;
    // The language setting can no longer be reached through the link, so the text comes in the
    // default language.
    return Translator::instance(std::string(settings::DEFAULT_LANG))->get(key, placeholders);
}

}  // namespace

void AppContextLink::close() {
    std::unique_lock lock(_mutex);
    // Cleared before the wait, so no new call can enter while the running ones finish. With two
    // calls inside, `_active` is 2 and the wait ends when the second leaves; waiting gives up the
    // mutex, which leaving calls need. Never close from inside `with`: that call counts itself and
    // the wait would not end. A repeated close finds nothing active and returns at once.
    _app = nullptr;
    _idle.wait(lock, [this] { return _active == 0; });
}

AppContext::~AppContext() { end_detached_calls(); }

void AppContext::end_detached_calls() { _link->close(); }

std::string AppContext::language() const { return language_of(config); }

std::string AppContext::trans(std::string_view key, const Placeholders& placeholders) const {
    return Translator::instance(language())->get(key, placeholders);
}

Translate AppContext::translate() const {
    return [this](std::string_view key, const Placeholders& placeholders) {
        return trans(key, placeholders);
    };
}

std::shared_ptr<const LoaderServices> AppContext::loader_services() const {
    // The pointers are copied as they stand now: a service put into the context later does not
    // reach a bundle already handed out.
    auto services = std::make_shared<LoaderServices>();
    services->paths = paths;
    // Goes to the translator directly, past any override of `trans`; the language is read again on
    // each call, so a changed setting shows in an install under way.
    services->translate = [config = config](std::string_view key, const Placeholders& values) {
        return Translator::instance(language_of(config))->get(key, values);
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
    // A launch and its monitor may outlive this context: they reach it through its link.
    services->translate = [link = _link](std::string_view key, const Placeholders& values) {
        return live_trans(link, key, values);
    };
    services->config = config;
    services->feedback = feedback;
    services->instance_operations = instance_operations;
    services->shared_resources = shared_resources;
    services->auth = auth;
    services->versions = versions;
    services->launcher = launcher;
    services->world_backups = world_backups;
    services->stop = [link = _link] { link->with([](AppContext& app) { app.stop(); }); };
    // The host is made from the link alone, so one asked for after the context ended still
    // answers, with null services and a closed loop.
    services->monitor = [link = _link](LaunchMonitorInput input) {
        monitor_launch_process(make_launch_monitor_host(link), std::move(input));
    };
    return services;
}

std::shared_ptr<LoopExecutor> AppContext::ui_loop() const {
    // Guards only the copy of the pointer: callers then use the loop without the lock, and their
    // copy keeps it alive if another is attached meanwhile.
    std::lock_guard lock(_loop_mutex);
    return _ui_loop;
}

void AppContext::attach_ui_loop(std::shared_ptr<LoopExecutor> loop) {
    std::lock_guard lock(_loop_mutex);
    // The closed loop is not null, so later UI work is refused by its `post` instead of being run
    // directly as in a context that never had a loop.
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
    // The `zv::` is needed: inside the class the plain name finds this member and hides the free
    // function.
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
    // A closed loop answers false to both `in_loop` and `post`, so its repaint ends in the log
    // line below.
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
    // The function shares the slot, so it stays valid after the context and then goes on giving
    // the last name set.
    return [slot = _screen]() {
        std::lock_guard lock(slot->mutex);
        return slot->name;
    };
}

void AppContext::shutdown_feedback_once() {
    // Callers arriving together wait until the first has finished. A call made while `feedback` is
    // null uses up the once as well, so a service set later is not shut down by this; if the
    // shutdown raises, the next call tries again.
    std::call_once(_feedback_shutdown, [this] {
        if (auto service = feedback) service->shutdown(false);
    });
}

// Gives the context's own set, not a copy, so the reference must not be kept past the context.
std::set<std::string>& pending_pack_ids(AppContext& app) { return app.pending_didezuvivo_pack_ids; }

void mark_pending(AppContext& app, std::string_view pack_id) {
    add_pending_pack_id(pending_pack_ids(app), pack_id);
}

void unmark_pending(AppContext& app, std::string_view pack_id) {
    remove_pending_pack_id(pending_pack_ids(app), pack_id);
}

namespace {

// Holds nothing of the context but its link. Each getter asks anew, so one call may give a service
// and the next null: keep the returned pointer and test it rather than asking twice.
class ContextAuthHost final : public AuthHost {
public:
    explicit ContextAuthHost(std::shared_ptr<AppContextLink> link) : _link(std::move(link)) {}

    std::shared_ptr<Profiles> profiles() const override {
        return read_live<std::shared_ptr<Profiles>>(_link,
                                                    [](AppContext& app) { return app.profiles; });
    }
    std::shared_ptr<Config> config() const override {
        return read_live<std::shared_ptr<Config>>(_link,
                                                  [](AppContext& app) { return app.config; });
    }
    std::shared_ptr<FeedbackService> feedback() const override {
        return read_live<std::shared_ptr<FeedbackService>>(
            _link, [](AppContext& app) { return app.feedback; });
    }
    std::shared_ptr<DeviceCodeDisplay> device_code_display() const override {
        return read_live<std::shared_ptr<DeviceCodeDisplay>>(
            _link, [](AppContext& app) { return app.device_code_display; });
    }
    std::shared_ptr<net::HttpClient> http() const override {
        return read_live<std::shared_ptr<net::HttpClient>>(
            _link, [](AppContext& app) { return app.http; });
    }
    net::Endpoints endpoints() const override {
        return read_live<net::Endpoints>(_link, [](AppContext& app) { return app.endpoints; });
    }
    std::string trans(std::string_view key, const Placeholders& placeholders) const override {
        return live_trans(_link, key, placeholders);
    }
    bool on_ui_thread() const override {
        // The link is left before the loop is asked; the shared pointer keeps the loop alive
        // meanwhile.
        auto loop = live_loop(_link);
        return loop && loop->in_loop();
    }
    // A gone context counts as having had a loop, so UI work is dropped, never run here.
    bool has_ui_loop() const override { return static_cast<bool>(live_loop(_link)); }
    void run_task(std::function<void()> task) override {
        post_task(live_loop(_link), std::move(task));
    }
    void invoke_on_ui(std::function<void()> callback) override {
        zv::invoke_on_ui(live_loop(_link), std::move(callback));
    }
    void schedule_update() override {
        // Runs wholly inside the link, as finding the page to repaint needs the context itself.
        _link->with([](AppContext& app) { app.schedule_update(); });
    }

private:
    std::shared_ptr<AppContextLink> _link;
};

}  // namespace

std::shared_ptr<AuthHost> make_auth_host(AppContext& app) {
    return std::make_shared<ContextAuthHost>(app.link());
}

namespace {

class ContextLaunchMonitorHost final : public LaunchMonitorHost {
public:
    explicit ContextLaunchMonitorHost(std::shared_ptr<AppContextLink> link)
        : _link(std::move(link)) {}

    std::shared_ptr<FeedbackService> feedback() const override {
        return read_live<std::shared_ptr<FeedbackService>>(
            _link, [](AppContext& app) { return app.feedback; });
    }
    std::shared_ptr<InstanceOperationCoordinator> instance_operations() const override {
        return read_live<std::shared_ptr<InstanceOperationCoordinator>>(
            _link, [](AppContext& app) { return app.instance_operations; });
    }
    std::string trans(std::string_view key, const Placeholders& placeholders) const override {
        return live_trans(_link, key, placeholders);
    }
    // Goes to the `util()` facade and not the context, so it does not depend on the context still
    // living.
    std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths) override {
        return util().open_mc_dir(paths);
    }
    std::optional<std::string> open_launcher_file(const std::string& path) override {
        return util().open_launcher_file(path);
    }
    bool reports_offered() const override {
        return read_live<bool>(_link, [](AppContext& app) { return app.reporter != nullptr; });
    }
    void show_mods_manager_page(std::shared_ptr<Version> version) override {
        // Runs on the calling thread, so the caller must already be on the UI loop; `version` is
        // moved from only if the context lives.
        _link->with([&](AppContext& app) { app.show_mods_manager_page(std::move(version)); });
    }
    void run_task(std::function<void()> task) override {
        post_task(live_loop(_link), std::move(task));
    }
    void run_blocking(std::function<void()> work,
                      std::function<void(std::exception_ptr)> done) override {
        zv::run_blocking(live_loop(_link), std::move(work), std::move(done));
    }

private:
    std::shared_ptr<AppContextLink> _link;
};

}  // namespace

std::shared_ptr<LaunchMonitorHost> make_launch_monitor_host(std::shared_ptr<AppContextLink> link) {
    return std::make_shared<ContextLaunchMonitorHost>(std::move(link));
}

std::shared_ptr<LaunchMonitorHost> make_launch_monitor_host(AppContext& app) {
    return make_launch_monitor_host(app.link());
}

void monitor_launch_process(AppContext& app, LaunchMonitorInput input) {
    monitor_launch_process(make_launch_monitor_host(app), std::move(input));
}

}  // namespace zv
