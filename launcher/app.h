#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "launcher/pages/versions/versions_page_dialogs.h"
#include "launcher/platform/system_service.h"
#include "launcher/state.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/forms/form_dialog.h"
#include "launcher/ui/patterns/version_card.h"

class QBoxLayout;
class QWidget;

namespace zv {
class InstalledComponentsService;
class JavaRuntimeService;
class JavaVersionsCache;
class Version;
struct InstalledComponent;
}  // namespace zv

namespace zv::ui {

class Alert;
class CurseForgeImportModal;
class ModpackInstallModal;
class Page;
class ProgressOverlay;
class ShellWindow;
class Footer;
class Header;
class Sidebar;
struct SetupStorageCheck;

// What the page switcher expects of a screen: its root control, built once per switch, and
// the optional moments around it. A page's constructor sets the header and footer.
class ShellPage {
public:
    virtual ~ShellPage() = default;
    virtual QWidget* view() = 0;
    // Once, after the page is on screen.
    virtual void after_show() {}
    // Once, when the page is replaced or the application restarts: release what it started.
    virtual void before_hide() {}
    // The class name that current_screen() reports ("Home", "VersionSettingsPage").
    virtual std::string screen_name() const = 0;
};

class App;

// The version component dialog as the build settings page holds it: shown on demand, disposed
// when the page hides (later loads and callbacks are dropped then).
class ComponentDialog {
public:
    virtual ~ComponentDialog() = default;
    virtual void show() = 0;
    virtual void dispose() = 0;
};

// What a component dialog is made for: the build, the components service of its page and the
// callback that hears of an installed component (on the UI loop).
struct ComponentDialogRequest {
    std::shared_ptr<Version> version;
    std::shared_ptr<InstalledComponentsService> service;
    std::function<void(const InstalledComponent&)> on_installed;
};
using ComponentDialogFactory =
    std::function<std::unique_ptr<ComponentDialog>(App& app, ComponentDialogRequest request)>;

// Seams of the application object; the defaults are the real ones.
struct AppOptions {
    // Ends the process: the real one flushes the log and calls std::_Exit.
    std::function<void(int status)> exit_process{};
    // The pause of a forced-exit thread before it ends the process.
    std::function<void(std::chrono::milliseconds)> sleep{};
    // Finds the Java runtimes; empty: the facade's scan.
    std::function<std::vector<JavaEntry>()> java_scanner{};
    // Outside addresses and the one HTTP client; absent: the real addresses, a new client.
    std::optional<net::Endpoints> endpoints{};
    std::shared_ptr<net::HttpClient> http{};
    // Refreshes the Microsoft accounts once per process after start.
    bool refresh_accounts = true;
    // The warm-up's release check (when the settings ask for it).
    bool release_check = true;
    // Makes the version component dialog; empty: the real one.
    ComponentDialogFactory component_dialog{};
    // Told on the thread that lists installed components for a page, at each listing (tests
    // check that it is never the UI loop's).
    std::function<void()> components_listed{};
    // Told on the worker that reads a build's installed content of a kind ("mods",
    // "resourcepacks", "shaders"), before it reads (tests hold a scan there).
    std::function<void(const std::string& key)> installed_scan{};
};

// The composition root of the running launcher: it builds the service container, the window
// with its chrome and the first page, switches pages and owns restart and shutdown. GUI thread
// only, except stop(), which any thread may call.
class App : public UiAppContext {
public:
    static constexpr int WINDOW_WIDTH = 1280;
    static constexpr int WINDOW_HEIGHT = 800;
    // The one smallest window, whatever page is shown: pages fit it or scroll inside it.
    static constexpr int MIN_WINDOW_WIDTH = 800;
    static constexpr int MIN_WINDOW_HEIGHT = 600;
    static constexpr std::chrono::milliseconds STOP_EXIT_DELAY{1500};
    static constexpr std::chrono::milliseconds UNSCHEDULED_EXIT_DELAY{100};
    static constexpr std::chrono::milliseconds DISCONNECT_EXIT_DELAY{200};

    explicit App(AppOptions options = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    QWidget* window() const;
    const AppState& state() const { return _state; }
    Sidebar* navigation() const { return _navigation.get(); }
    Header* header() const { return _header_bar.get(); }
    Footer* footer() const { return _footer_bar.get(); }
    ProgressOverlay* progressbar() const { return _progressbar.get(); }
    ShellPage* current_page() const { return _current_page.get(); }

    // The dialogs the builds list opens; set where the dialogs are made.
    VersionsPageDialogs versions_page_dialogs;

    // The card pattern every home-page card is built with.
    const VersionCard& version_card() const { return _version_card; }
    // A new form dialog over this window (open() shows it).
    std::unique_ptr<FormDialog> form_modal(std::string title, std::vector<FormDialog::Field> fields,
                                           FormDialog::Submit on_submit,
                                           FormDialogOptions options = {});
    // The components of the shared game directory, over the build store and the loader registry;
    // its deletes hold the shared game directory as installs do. A caller that already holds a
    // Java runtime service passes it, so one page keeps one.
    std::shared_ptr<InstalledComponentsService> make_components_service(
        std::shared_ptr<JavaRuntimeService> runtime = nullptr);
    // A new version component dialog for a build.
    std::unique_ptr<ComponentDialog> component_modal(ComponentDialogRequest request);
    // A new install dialog of a Modrinth modpack, or of a CurseForge export, over this window
    // (show() opens it).
    std::unique_ptr<ModpackInstallModal> modpack_install_modal(
        std::string modpack_slug, std::optional<std::string> title = std::nullopt);
    std::unique_ptr<CurseForgeImportModal> curseforge_import_modal();

    // Repaints and shows the window.
    void run();

    void show_page(std::unique_ptr<ShellPage> page);
    void show_home_page();
    // `focus_build`: the build whose row takes the keyboard (the one an install made, or the
    // neighbour of one deleted), instead of the list's first row.
    void show_versions_page(const std::string& focus_build = {});
    void show_version_create_page();
    void show_minecraft_components_page();
    void show_modpacks_page();
    void show_settings_page(const std::string& initial_tab = "launcher");
    // The launcher settings on their activity tab.
    void show_activity_page();
    void show_profiles_page(std::optional<std::string> initial_action = std::nullopt);
    void show_version_settings_page(const std::string& version_key);
    void show_mods_manager_page(std::shared_ptr<Version> version) override;

    void refresh_sidebar();
    void refresh_shell();
    void set_sidebar_collapsed(bool collapsed);
    int get_sidebar_width() const;
    // The search for Java runtimes on this computer (blocking: run it on a worker).
    std::function<std::vector<JavaEntry>()> java_scanner() const { return _options.java_scanner; }
    // The hook each scan of a build's installed content calls on its worker; may be empty.
    std::function<void(const std::string& key)> installed_scan() const {
        return _options.installed_scan;
    }

    // True while an operation runs, after the warning "installation_already_running": a
    // restart would forget that operation, so nothing meant for one may be stored.
    bool restart_refused();
    // Replaces the services and the window's contents. Work the old pages left on workers
    // ends first, with the loop turning (at most STOP_EXIT_DELAY): then the rebuild comes on a
    // later loop turn, and a second restart asked meanwhile joins it.
    void restart() override;
    void stop() override;
    // The window was closed or its display went away.
    void disconnect();
    // The display connection broke and the toolkit is ending the process now: the disconnect's
    // log line and pending settings, with no time left for its forced exit.
    void display_lost() noexcept;

private:
    void build_services();
    void configure_window();
    void start_logo_decode();
    void build_ui_services();
    void build_shell();
    void decide_setup_wizard(SetupStorageCheck check);
    void warm_up();
    void rebuild_after_restart();
    void dispose_current_page();
    bool begin_shutdown();
    void force_exit_after(std::chrono::milliseconds delay);
    // Writes the settings a page changed without saving yet (a field waiting for its typing
    // pause): the process ends before that pause would.
    void save_pending_settings() noexcept;
    void replace_sidebar_control();
    void replace_header();
    void show_placeholder(const std::string& screen, const std::string& title);

    AppOptions _options;
    std::unique_ptr<ShellWindow> _window;
    std::shared_future<QImage> _logo_picture;
    Page* _page = nullptr;
    AppState _state;
    std::unique_ptr<Sidebar> _navigation;
    std::unique_ptr<Header> _header_bar;
    std::unique_ptr<Footer> _footer_bar;
    std::shared_ptr<Alert> _alert;
    std::shared_ptr<ProgressOverlay> _progressbar;
    VersionCard _version_card;
    std::unique_ptr<ShellPage> _current_page;
    std::vector<std::unique_ptr<ShellPage>> _retired;
    std::vector<TaskHandle> _startup_tasks;
    // Whether the first-run wizard is due and what storage issues it found: decided before any
    // worker of the container can write the settings.
    bool _setup_wizard_due = false;
    std::vector<std::string> _setup_wizard_issues;
    std::filesystem::path _setup_wizard_dir;
    std::atomic<bool> _terminating{false};
    bool _restart_pending = false;
    // The first page after a restart: the key that asked for it (Save) presses nothing there.
    bool _rest_focus_next_page = false;

    QBoxLayout* _main_layout = nullptr;
    QBoxLayout* _content_area = nullptr;
    QWidget* _shell_row = nullptr;
    QWidget* _sidebar = nullptr;
    QWidget* _header = nullptr;
    QWidget* _page_area = nullptr;
    QWidget* _footer = nullptr;
};

}  // namespace zv::ui
