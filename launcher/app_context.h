#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/outcome.h"
#include "launcher/core/install/install_callback.h"
#include "launcher/models/translator.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/path_service.h"
#include "launcher/ui_loop.h"
#include "net/endpoints.h"

namespace zv {

namespace net {
class HttpClient;
}

class Auth;
class AuthHost;
class Config;
class DeviceCodeDisplay;
class DidezUvivoAPI;
class FeedbackService;
class Game;
class InstanceOperationCoordinator;
class JavaVersionsCache;
class LauncherReportService;
class ModrinthAPI;
class ModrinthCatalogService;
class ModrinthModsService;
class Launcher;
struct LaunchServices;
struct LoaderServices;
class Profiles;
class SharedResourceCoordinator;
class Version;
class VersionContentService;
class VersionOptionsService;
class Versions;
class WorldBackupService;

class AppContext;

// A handle on a context for threads that may outlive it (a game's monitor, a token refresh):
// it reaches the context while it lives and nothing after. The context's end waits for the
// calls in flight, so a call never sees it half gone. Callable from any thread.
class AppContextLink {
public:
    explicit AppContextLink(AppContext* app) : _app(app) {}

    // Runs `use` with the context and answers true, or answers false once it is gone.
    template <class Use>
    bool with(Use&& use);
    // From the context's end: later calls answer false; waits for those in flight.
    void close();

private:
    std::mutex _mutex;
    std::condition_variable _idle;
    AppContext* _app;  // guarded by _mutex
    int _active = 0;   // guarded by _mutex
};

// The core's view of the application object: the service container's fields and the
// functions the core calls. The window's App implements it; tests build their own.
class AppContext {
public:
    virtual ~AppContext();

    // The layout in force, read from the path service's publication on every access
    // (`app.paths->minecraft_dir`); the context keeps no copy of its own.
    PathsView paths;
    std::shared_ptr<Config> config;
    Logger log;  // calls reach the process-wide log
    std::shared_ptr<FeedbackService> feedback;
    // Absent: callers work without a lease or shared lock.
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    std::shared_ptr<SharedResourceCoordinator> shared_resources;
    // The cached Java list ("java_versions") and its rescan ("_refresh_java_versions").
    std::shared_ptr<JavaVersionsCache> java_versions;
    // The program's one HTTP client (net::make_client(endpoints) in main) and the one record of
    // outside addresses; services take them from here. Tests put their own in (127.0.0.1
    // servers, a test CA).
    std::shared_ptr<net::HttpClient> http;
    net::Endpoints endpoints;
    // The maker pack service's client (its caches are shared by every client).
    std::shared_ptr<DidezUvivoAPI> didezuvivo_api;
    // The maker packs whose first install runs now; see pending_pack_ids. UI loop only.
    std::set<std::string> pending_didezuvivo_pack_ids;
    // The accounts ("profiles.json") and Microsoft sign-in with token upkeep.
    std::shared_ptr<Profiles> profiles;
    std::shared_ptr<Auth> auth;
    // The page's side of the device-code dialog, links and clipboard; the window attaches it,
    // absent without a page.
    std::shared_ptr<DeviceCodeDisplay> device_code_display;
    // The on-disk content model of builds (mods, packs, Modrinth provenance).
    std::shared_ptr<VersionContentService> content;
    // The one Modrinth API client, and the search pages and install planning over it.
    std::shared_ptr<ModrinthAPI> modrinth;
    std::shared_ptr<ModrinthCatalogService> catalog;
    std::shared_ptr<ModrinthModsService> modrinth_mods;
    // The build store and the loader registry (made with `loader_services()`).
    std::shared_ptr<Versions> versions;
    std::shared_ptr<Launcher> launcher;
    // Makes the progress callback of one install for the operation it reports under.
    InstallCallbackFactory install_callback = default_install_callback_factory();
    // The world backups: the worlds tab's scans, backups, restores and deletions, and (as the
    // launch's WorldBackups face) the automatic pass before a launch; absent: it is skipped.
    std::shared_ptr<WorldBackupService> world_backups;
    // The error reports the warnings offer to send (absent: no report button).
    std::shared_ptr<LauncherReportService> reporter;
    // The build settings form's service (heap, JVM arguments, presets, copy marks).
    std::shared_ptr<VersionOptionsService> version_options;
    // The game launcher (made with `launch_services()`).
    std::shared_ptr<Game> game;

    // What the install strategies use of this context, holding the services themselves (never
    // the context), so a strategy outlives a restart safely.
    std::shared_ptr<const LoaderServices> loader_services() const;
    // What the game launcher uses of this context: its services, texts, `stop` and the launch
    // monitor. The functions reach this context through its link, never past its end.
    std::shared_ptr<const LaunchServices> launch_services();

    // Text for a translation key in the language the "lang" setting names (read on every call,
    // default "en_US"). Called from worker threads as well as from the UI loop.
    virtual std::string trans(std::string_view key, const Placeholders& placeholders = {}) const;
    // The language code in force.
    std::string language() const;
    // `trans` as a function for the services that take one; it reaches this context, so it
    // is for use while the context lives.
    Translate translate() const;

    // UI loop. One implementation for every context, over the loop attached to it (the
    // window's event loop, the headless test loop). A context without a loop (the default)
    // has no task runner: `run_task` raises "Page.run_task is required." and the functions
    // built on it run their work directly. Once a loop was attached, UI work never runs on a
    // worker: when the loop is gone it is dropped with a DEBUG line. Callable from any thread.

    // The attached loop, or null.
    std::shared_ptr<LoopExecutor> ui_loop() const;
    // True on the thread that runs the UI loop.
    bool on_ui_thread() const;
    // Posts `task` onto the UI loop from any thread and answers its handle. The task's errors
    // are logged, never passed on.
    TaskHandle run_task(std::function<void()> task);
    // Runs `work` on a new detached worker thread (one per call) and then, on the UI loop,
    // `done` with the error the work raised or a null pointer. The worker holds the loop, not
    // this context; the work must hold shared_ptr to what it uses.
    void run_blocking(std::function<void()> work, std::function<void(std::exception_ptr)> done);
    // On the UI loop runs `callback` at once; from another thread posts it through `run_task`
    // without waiting; without a loop runs it at once here.
    void invoke_on_ui(std::function<void()> callback);
    // Asks the current page to repaint from any thread; never raises.
    void schedule_update();

    // The typed form of `run_blocking`: `then` receives the work's value or error on the loop.
    template <class Work, class Then>
    void run_blocking_with(Work work, Then then);

    // Shell. Shuts the feedback service down once and ends the process (the window's App);
    // a second call does nothing. Callable from workers.
    virtual void stop();
    // Rebuilds the service container in the same window; raises where there is none.
    virtual void restart();
    // Shows the content manager of a build; called on the UI loop. Nothing without a window.
    virtual void show_mods_manager_page(std::shared_ptr<Version> version);

    // The class name of the page shown now (such as "VersionSettingsPage"), empty without a
    // window or while no page is shown. The window's page switcher sets it on the UI loop; any
    // thread reads it. `screen_source` reads the same value without holding this context, for
    // workers that may outlive it.
    std::string current_screen() const;
    void set_current_screen(std::string name);
    std::function<std::string()> screen_source() const;
    // The handle that detached threads hold instead of this context.
    std::shared_ptr<AppContextLink> link() const { return _link; }

protected:
    // Ends the link before a derived class's own parts go, so no detached call reaches a
    // context half destroyed; the base destructor does it too, too late for an override.
    void end_detached_calls();
    // Shuts `feedback` down without touching the display, once per context.
    void shutdown_feedback_once();
    // Serves the UI-loop functions from `loop`. Null after a loop means the loop is gone (calls
    // are dropped), not that there never was one.
    void attach_ui_loop(std::shared_ptr<LoopExecutor> loop);
    // A function that repaints the current page, holding what it uses (it may run after this
    // context is replaced); empty when there is nothing to repaint.
    virtual std::function<void()> repaint_request() const;

private:
    struct ScreenSlot {
        mutable std::mutex mutex;
        std::string name;  // guarded by mutex
    };

    std::once_flag _feedback_shutdown;
    std::shared_ptr<ScreenSlot> _screen = std::make_shared<ScreenSlot>();
    mutable std::mutex _loop_mutex;
    std::shared_ptr<LoopExecutor> _ui_loop;  // guarded by _loop_mutex
    std::shared_ptr<AppContextLink> _link = std::make_shared<AppContextLink>(this);
};

template <class Use>
bool AppContextLink::with(Use&& use) {
    AppContext* app = nullptr;
    {
        std::lock_guard lock(_mutex);
        if (!_app) return false;
        app = _app;
        ++_active;
    }
    struct Leave {
        AppContextLink* link;
        ~Leave() {
            std::lock_guard lock(link->_mutex);
            if (--link->_active == 0) link->_idle.notify_all();
        }
    } leave{this};
    use(*app);
    return true;
}

// Sign-in's view of this context: its services and UI-loop functions, read on every call while
// the context lives (through its link; afterwards there are none and UI calls are dropped).
std::shared_ptr<AuthHost> make_auth_host(AppContext& app);

template <class Work, class Then>
void AppContext::run_blocking_with(Work work, Then then) {
    zv::run_blocking_with(ui_loop(), std::move(work), std::move(then));
}

// The ids of the maker packs being installed, so the home page does not offer them again.
// UI loop only. Marking trims the id and ignores an empty one.
std::set<std::string>& pending_pack_ids(AppContext& app);
void mark_pending(AppContext& app, std::string_view pack_id);
void unmark_pending(AppContext& app, std::string_view pack_id);

}  // namespace zv
