#include "launcher/app.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QBoxLayout>
#include <QGuiApplication>
#include <QScreen>

#include "base/background.h"
#include "base/durable_write.h"
#include "base/exception_text.h"
#include "launcher/app_pages.h"
#include "launcher/app_updater.h"
#include "launcher/app_window.h"
#include "launcher/application/backups/version_deletion.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/ui_sound.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/version_runtime.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/core/loaders/didezuvivo_loader.h"
#include "launcher/core/loaders/interrupted_imports.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/core/util/util.h"
#include "launcher/pages/accounts/profiles_page.h"
#include "launcher/pages/components/minecraft_components_page.h"
#include "launcher/pages/home/home_page.h"
#include "launcher/pages/modpacks/modpacks_page.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/pages/settings/settings_page.h"
#include "launcher/pages/setup/setup_wizard_page.h"
#include "launcher/pages/version_create/version_create_page.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/pages/versions/versions_page.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/settings.h"
#include "launcher/storage/unreadable_store.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/qt_language.h"
#include "launcher/ui/core/qt_loop.h"
#include "launcher/ui/feedback/alert.h"
#include "launcher/ui/feedback/progress_overlay.h"
#include "launcher/ui/feedback/report_setup.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/modals/curseforge_import_dialog.h"
#include "launcher/ui/modals/device_code_dialog.h"
#include "launcher/ui/modals/modpack_install_dialog.h"
#include "launcher/ui/modals/version_component_dialog.h"
#include "launcher/ui/modals/version_copy_dialog.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/navigation/sidebar.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"
#include "net/http_client.h"

namespace zv::ui {

namespace {

void real_exit(int status) {
    Logger::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

void real_sleep(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

// The longest the end waits, from its start, for work the pages began on workers (a build's
// settings being written, say), and the longest a restart waits for it.
constexpr std::chrono::milliseconds WORK_END_LIMIT = App::STOP_EXIT_DELAY;

QtLoop* window_loop(Page* page) { return page ? page->loop().get() : nullptr; }

// Work the pages began gets the bound; a write that has begun lands whatever the bound.
void finish_loop_work(QtLoop* loop) {
    if (loop) {
        loop->finish_work(WORK_END_LIMIT);
    } else {
        finish_durable_writes();
    }
}

void finish_window_work(Page* page) noexcept {
    try {
        finish_loop_work(window_loop(page));
    } catch (...) {
    }
}

// The version component dialog behind the build settings page's seam.
class VersionComponentDialogHost : public ComponentDialog {
public:
    VersionComponentDialogHost(App& app, ComponentDialogRequest request)
        : _modal(app, std::move(request.version), std::move(request.service),
                 std::move(request.on_installed)) {}
    void show() override { _modal.show(); }
    // The page that opened it is going: its dialog goes with it.
    void dispose() override {
        _modal.close();
        _modal.dispose();
    }

private:
    VersionComponentModal _modal;
};

// Replaces a control in a layout slot; the old one goes at the next loop turn, since its own
// click may be what got us here.
void replace_in(QBoxLayout* layout, int index, QWidget*& current, QWidget* fresh) {
    if (current) {
        layout->removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    layout->insertWidget(index, fresh, fresh->sizePolicy().horizontalStretch());
    current = fresh;
}

// The builds' folders: the layout's, or the facade's where the layout names none.
std::filesystem::path games_folder(const PathsView& paths) {
    std::filesystem::path dir = paths->games_dir;
    if (dir.empty()) dir = util().games_path();
    return dir;
}

}  // namespace

App::App(AppOptions options) : _options(std::move(options)) {
    if (!_options.exit_process) _options.exit_process = real_exit;
    if (!_options.sleep) _options.sleep = real_sleep;
    if (!_options.java_scanner) _options.java_scanner = [] { return util().get_all_java(); };
    if (!_options.component_dialog) {
        _options.component_dialog = [](App& app, ComponentDialogRequest request) {
            return std::make_unique<VersionComponentDialogHost>(app, std::move(request));
        };
    }

    // The list keeps each dialog object while its dialog is open.
    versions_page_dialogs.curseforge_import = [](App& app) {
        std::shared_ptr<CurseForgeImportModal> modal = app.curseforge_import_modal();
        modal->show();
        return OpenedDialog{modal, modal->dialog()};
    };
    versions_page_dialogs.copy_version = [](App& app, const std::shared_ptr<Version>& version) {
        auto modal = std::make_shared<VersionCopyModal>(app, version);
        modal->show();
        return OpenedDialog{modal, modal->dialog()};
    };
    if (_options.endpoints) endpoints = *_options.endpoints;
    http = _options.http;
    start_logo_decode();
    _window = std::make_unique<ShellWindow>();
    auto* window_layout = new QVBoxLayout(_window.get());
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->setSpacing(0);
    _page = new Page(_window.get());
    attach_page(_page);

    build_services();
    auto storage_check = start_setup_storage_check(*this);
    configure_window();
    // Closing is never prevented: the close button ends the launcher.
    _window->set_on_close([this] { disconnect(); });
    build_ui_services();
    // Before the Java rescan: it writes the settings on its own thread within a second.
    decide_setup_wizard(storage_check.get());
    java_versions->start_up_check();
    build_shell();
    warm_up();
}

App::~App() {
    // A write a page began lands before the next application reads the same files.
    finish_window_work(_page);
    end_detached_calls();
    if (feedback) feedback->shutdown(false);
    if (_window) _window->set_on_close({});
    attach_page(nullptr);
    _current_page.reset();
    _retired.clear();
}

QWidget* App::window() const { return _window.get(); }

void App::start_logo_decode() {
    // Decoded while the services and the first page are built; the sidebar takes it up.
    _logo_picture = {};
    if (auto logo = util().get_resource_path({"logo.ico"})) {
        _logo_picture = Sidebar::decode_logo(logo->string());
    }
}

void App::build_services() {
    // Before the state: its updater shares the one client.
    if (!http) http = net::make_client(endpoints);
    _state = StateStore::build(*this);
    config = _state.config;
    feedback = _state.feedback;
    instance_operations = _state.instance_operations;
    shared_resources = _state.shared_resources;
    content = _state.content;
    auth = _state.auth;
    profiles = _state.profiles;
    versions = _state.versions;
    // The avatar fetches of the sidebar go through the facade, over the same addresses.
    _state.util->set_network(endpoints, http);
    _state.util->set_translate(settings::translate_with(config));
    set_remote_image_client(http);
    _page->set_ui_sound(_state.ui_sound);
    java_versions = std::make_shared<JavaVersionsCache>(config, _options.java_scanner);
    launcher = std::make_shared<Launcher>(loader_services());
    register_mod_loaders(*launcher);
    register_didezuvivo_loader(*launcher, DidezUvivoRecords::of(versions));
    register_modrinth_loader(*launcher, http, endpoints);
    register_curseforge_loader(*launcher, http, endpoints);
    didezuvivo_api = std::make_shared<DidezUvivoAPI>(http, endpoints);
    // The catalogue and the planner need the client, so they are made here with the others
    // that do, over one Modrinth client.
    modrinth = std::make_shared<ModrinthAPI>(http, endpoints);
    catalog = std::make_shared<ModrinthCatalogService>(modrinth);
    modrinth_mods = std::make_shared<ModrinthModsService>(modrinth, endpoints.modrinth_site);
    device_code_display = std::make_shared<QtDeviceCodeDisplay>(_page);
    world_backups = std::make_shared<WorldBackupService>(
        paths->game_directory, config, loader_services()->translate, instance_operations);
    // Before any page lists the builds: a deletion a kill cut short gives its build's backups
    // back or finishes.
    VersionDeletion(versions, world_backups).recover(instance_operations.get());
    // An import a kill cut short left its folder without a record; its name is free again.
    recover_interrupted_imports(*versions, games_folder(paths), instance_operations.get());
    version_options = std::make_shared<VersionOptionsService>();
    game = std::make_shared<Game>(launch_services());
    versions->bind_runtime(std::make_shared<GameVersionRuntime>(launcher, game));
}

void App::configure_window() {
    UtilService& facade = *_state.util;
    _window->setWindowTitle(QString::fromStdString(facade.launcher_name()));
    if (auto icon = facade.get_resource_path({"logo.ico"})) {
        _window->set_icon_file(QString::fromStdString(icon->string()));
    }
    // The design size, kept within the screen, centred on it.
    QSize size(WINDOW_WIDTH, WINDOW_HEIGHT);
    QSize least(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) least = least.boundedTo(screen->availableGeometry().size());
    // Set once and for all: the layout then never raises it to what a page asks.
    _window->setMinimumSize(least);
    if (screen) {
        const QRect available = screen->availableGeometry();
        size = size.boundedTo(available.size());
        _window->resize(size);
        // From the top-left corner: QRect::center() rounds down, a pixel off a full screen.
        _window->move(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                                   (available.height() - size.height()) / 2));
    } else {
        _window->resize(size);
    }
    // After the size: the image is scaled for it while the rest is built.
    std::optional<QString> background;
    if (auto path = facade.get_background_path()) {
        background = QString::fromStdString(path->string());
    }
    _window->set_background(background, to_qcolor(_state.theme->bg_primary()));
}

void App::build_ui_services() {
    SidebarSources sidebar;
    sidebar.config = config;
    sidebar.product_name = _state.util->launcher_name();
    if (auto logo = _state.util->get_resource_path({"logo.ico"}))
        sidebar.logo_path = logo->string();
    sidebar.logo_picture = _logo_picture;
    sidebar.trans = [this](const std::string& key) { return trans(key); };
    sidebar.open_profiles = [this] { show_profiles_page(); };
    sidebar.set_collapsed = [this](bool collapsed) { set_sidebar_collapsed(collapsed); };
    sidebar.account = [store = profiles]() -> std::optional<SidebarAccount> {
        auto profile = store ? store->get_default_profile() : std::nullopt;
        if (!profile) return std::nullopt;
        auto text = [&](const char* name) {
            auto it = profile->find(name);
            return it != profile->end() && it->is_string() ? it->get<std::string>() : "";
        };
        std::string key = text("id").empty() ? text("name") : text("id");
        return SidebarAccount{key, text("name")};
    };
    sidebar.cached_avatar = [](const std::string& key) { return util().get_cached_skin_url(key); };
    // The answer redraws the chrome on the loop while this window lives.
    sidebar.prefetch = [loop = ui_loop(), window = QPointer<QWidget>(_window.get()), this](
                           const std::string& key, std::function<void()>) {
        util().prefetch_skin(key, [loop, window, this](const std::string&) {
            zv::invoke_on_ui(loop, [window, this] {
                if (window) refresh_shell();
            });
        });
    };
    _navigation = std::make_unique<Sidebar>(std::move(sidebar));
    _header_bar = std::make_unique<Header>(
        [this] { show_home_page(); },
        [this]() -> QWidget* { return _progressbar ? _progressbar->open_button_slot() : nullptr; },
        [this]() -> QWidget* { return _progressbar ? _progressbar->open_button() : nullptr; });
    _footer_bar = std::make_unique<Footer>(
        FooterSources{.open_settings = [this] { show_settings_page(); },
                      .open_profiles = [this] { show_profiles_page(); },
                      .trans = [this](const std::string& key) { return trans(key); }});
    reporter = make_report_service(*this);
    AlertSources sources;
    sources.reporter = reporter;
    sources.sidebar_width = [this] { return get_sidebar_width(); };
    sources.support_chat_url = endpoints.support_chat_url;
    // The accounts' opener first: it takes web links only.
    sources.open_url = [this](const std::string& url) {
        return auth && auth->device_ui().open_url(url);
    };
    _alert = std::make_shared<Alert>(*this, std::move(sources));
    _main_layout = nullptr;
    _content_area = nullptr;
    _sidebar = nullptr;
    _page_area = nullptr;
    _header = nullptr;
    _footer = nullptr;
    if (_shell_row) {
        _shell_row->hide();
        _shell_row->deleteLater();
        _shell_row = nullptr;
    }
    _progressbar = std::make_shared<ProgressOverlay>(*this);
    feedback->attach(_progressbar, _alert);
}

void App::build_shell() {
    // Labels by key: a language chosen on the settings page shows at the next page switch.
    _navigation->set_destinations({
        {std::string(icons::HOME_OUTLINED), std::string(icons::HOME), trans("home_title"),
         [this] { show_home_page(); }, "main", "home_title"},
        {std::string(icons::LAYERS_OUTLINED), std::string(icons::LAYERS), trans("builds_title"),
         [this] { show_versions_page(); }, "main", "builds_title"},
        {std::string(icons::WEBHOOK_OUTLINED), std::string(icons::WEBHOOK), trans("modpacks_title"),
         [this] { show_modpacks_page(); }, "main", "modpacks_title"},
        {std::string(icons::SETTINGS_OUTLINED), std::string(icons::SETTINGS),
         trans("settings_title"), [this] { show_settings_page(); }, "main", "settings_title"},
    });
    // A due wizard replaces the first page at once: the home page would be built for nothing.
    // A due wizard replaces the first page at once: the home page would be built for nothing.
    if (!_setup_wizard_due) show_home_page();
    if (auto error = _state.util->minecraft_dir_error()) {
        feedback->warning(trans("minecraft_game_dir_unavailable",
                                {{"path", _state.util->minecraft_dir()}, {"error", *error}}));
    }
    // One line per list that could not be read, with where its original file is kept.
    std::string unreadable;
    for (const auto& store : _state.unreadable_stores) {
        if (!unreadable.empty()) unreadable += "\n";
        if (store.os_error != 0) {
            const auto words = unreadable_store_words(translate(), store.os_error, store.kept);
            unreadable += trans("store_unreadable_config_os", {{"path", store.kept.string()},
                                                               {"reason", words.reason},
                                                               {"remedy", words.remedy}});
            continue;
        }
        const Placeholders at = {{"path", store.kept.string()}};
        unreadable += store.list == "versions"   ? trans("store_unreadable_versions", at)
                      : store.list == "profiles" ? trans("store_unreadable_profiles", at)
                                                 : trans("store_unreadable_config", at);
    }
    if (!unreadable.empty()) feedback->warning(unreadable);
    maybe_show_setup_wizard(*this, {_setup_wizard_due, _setup_wizard_issues, _setup_wizard_dir});
}

void App::decide_setup_wizard(SetupStorageCheck check) {
    SetupWizardDecision decision = ::zv::ui::decide_setup_wizard(*this, std::move(check));
    _setup_wizard_due = decision.open;
    _setup_wizard_issues = std::move(decision.issues);
    _setup_wizard_dir = std::move(decision.app_state_dir);
}

void App::warm_up() {
    if (_options.refresh_accounts && auth) {
        // Counted: tokens it stores as the window goes must land before the process ends.
        run_counted(ui_loop(), "account-refresh",
                    [auth = auth] { auth->refresh_all_online_profiles(); });
    }
    if (_options.release_check && _state.updater && config &&
        settings::release_check_enabled(*config)) {
        _startup_tasks.push_back(start_task(ui_loop(), [this, updater = _state.updater] {
            return check_for_updates_async(*this, updater);
        }));
    }
}

std::unique_ptr<FormDialog> App::form_modal(std::string title,
                                            std::vector<FormDialog::Field> fields,
                                            FormDialog::Submit on_submit,
                                            FormDialogOptions options) {
    return std::make_unique<FormDialog>(*this, std::move(title), std::move(fields),
                                        std::move(on_submit), std::move(options));
}

std::unique_ptr<ComponentDialog> App::component_modal(ComponentDialogRequest request) {
    return _options.component_dialog(*this, std::move(request));
}

std::unique_ptr<ModpackInstallModal> App::modpack_install_modal(std::string modpack_slug,
                                                                std::optional<std::string> title) {
    return std::make_unique<ModpackInstallModal>(*this, std::move(modpack_slug), std::move(title));
}

std::unique_ptr<CurseForgeImportModal> App::curseforge_import_modal() {
    return std::make_unique<CurseForgeImportModal>(*this);
}

void App::run() {
    _page->update();
    // Told once the window has painted: showing only asks for the paint.
    show_window_when_ready(*_page, [] { Logger::info("Launcher window shown"); });
}

void App::dispose_current_page() {
    if (!_current_page) return;
    auto page = std::move(_current_page);
    set_current_screen("");
    page->before_hide();
    // Kept until the next switch: its own handler may be what is switching away from it.
    _retired.push_back(std::move(page));
}

void App::show_page(std::unique_ptr<ShellPage> page) {
    std::vector<std::unique_ptr<ShellPage>> earlier;
    earlier.swap(_retired);
    dispose_current_page();
    _current_page = std::move(page);
    set_current_screen(_current_page->screen_name());
    QWidget* stack = PageContainer({_current_page->view()});
    stack->setObjectName("page_area");
    QWidget* area = PageArea(stack, "page_scroll");

    if (!_main_layout) {
        use_qt_language(language());
        _shell_row = new QWidget;
        _shell_row->setObjectName("shell_row");
        _main_layout = new QHBoxLayout(_shell_row);
        _main_layout->setContentsMargins(0, 0, 0, 0);
        _main_layout->setSpacing(0);
        auto* column = new QWidget;
        column->setObjectName("content_area");
        _content_area = new QVBoxLayout(column);
        _content_area->setContentsMargins(0, 0, 0, 0);
        _content_area->setSpacing(0);
        _sidebar = _navigation->view();
        _main_layout->addWidget(_sidebar);
        _main_layout->addWidget(column, 1);
        _header = _header_bar->view();
        _content_area->addWidget(_header);
        _content_area->addWidget(area, 1);
        _page_area = area;
        _footer = _footer_bar->view();
        _content_area->addWidget(_footer);
        _window->layout()->addWidget(_shell_row);
    } else {
        replace_sidebar_control();
        replace_header();
        replace_in(_content_area, 1, _page_area, area);
        _content_area->setStretch(1, 1);
    }
    _page->update();
    _current_page->after_show();
    // The control that led here is gone with the old page or the rebuilt chrome.
    if (std::exchange(_rest_focus_next_page, false)) {
        rest_focus_in(_page_area);
    } else {
        focus_first_control(_page_area, {_header, _footer});
    }
}

void App::replace_header() {
    const QString focused = take_focus_from(_header);
    // The page's actions and the ring outlive the bar that showed them.
    Header::release_actions(_header);
    if (_header) {
        _header->hide();
        _header->deleteLater();
        _header = nullptr;
    }
    QWidget* fresh = _header_bar->view();
    _content_area->insertWidget(0, fresh);
    _header = fresh;
    refocus_named(_header, focused);
}

void App::replace_sidebar_control() {
    // A refresh (an avatar that came, the collapse toggle) keeps the keyboard where it was.
    const QString focused = take_focus_from(_sidebar);
    replace_in(_main_layout, 0, _sidebar, _navigation->view());
    refocus_named(_sidebar, focused);
}

void App::show_placeholder(const std::string& screen, const std::string& title) {
    HeaderParams header;
    header.title = title;
    _header_bar->set_params(std::move(header));
    _footer_bar->set_params({});
    show_page(std::make_unique<PlaceholderPage>(screen, title));
}

void App::show_home_page() {
    _navigation->set_selected_index(0);
    show_page(std::make_unique<Home>(*this));
}

void App::show_versions_page(const std::string& focus_build) {
    _navigation->set_selected_index(1);
    auto page = std::make_unique<VersionsPage>(*this, versions_page_dialogs);
    VersionsPage* shown = page.get();
    show_page(std::move(page));
    if (!focus_build.empty()) shown->focus_build(focus_build);
}

void App::show_version_create_page() {
    _navigation->set_selected_index(1);
    show_page(std::make_unique<VersionCreatePage>(*this));
}

void App::show_minecraft_components_page() {
    _navigation->set_selected_index(1);
    show_page(std::make_unique<MinecraftComponentsPage>(*this));
}

std::shared_ptr<InstalledComponentsService> App::make_components_service(
    std::shared_ptr<JavaRuntimeService> runtime) {
    const std::filesystem::path games_dir = games_folder(paths);
    auto store = versions;
    auto registry = launcher;
    if (!runtime) {
        runtime =
            std::make_shared<JavaRuntimeService>(paths->game_directory, loader_services()->session);
    }
    return std::make_shared<InstalledComponentsService>(
        paths->game_directory,
        games_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(games_dir),
        [store, listed = _options.components_listed] {
            if (listed) listed();
            return store ? store->all() : std::vector<std::shared_ptr<Version>>{};
        },
        [registry](const std::string& id) -> std::shared_ptr<BaseLoader> {
            return registry ? registry->get_loader(id) : nullptr;
        },
        shared_resources, runtime);
}

void App::show_modpacks_page() {
    _navigation->set_selected_index(2);
    show_page(std::make_unique<ModpacksPage>(*this));
}

void App::show_settings_page(const std::string& initial_tab) {
    _navigation->set_selected_index(3);
    show_page(std::make_unique<SettingsPage>(*this, initial_tab));
}

void App::show_activity_page() { show_settings_page(std::string(SettingsPage::ACTIVITY_TAB)); }

void App::show_profiles_page(std::optional<std::string> initial_action) {
    _navigation->set_selected_index(-1);
    show_page(std::make_unique<ProfilesPage>(*this, std::move(initial_action)));
}

void App::show_version_settings_page(const std::string& version_key) {
    show_page(std::make_unique<VersionSettingsPage>(*this, version_key));
}

void App::show_mods_manager_page(std::shared_ptr<Version> version) {
    if (!version) {
        show_placeholder("ModsManagerPage",
                         trans("mods_manager_title", {{"version", trans("unknown")}}));
        return;
    }
    show_page(std::make_unique<ModsManagerPage>(*this, std::move(version)));
}

void App::refresh_sidebar() {
    if (!_main_layout) return;
    replace_sidebar_control();
    _page->update();
}

void App::refresh_shell() {
    if (!_main_layout) return;
    // Qt's own words (a field's context menu, the file picker) follow a change of language.
    use_qt_language(language());
    replace_sidebar_control();
    replace_header();
    _page->update();
}

void App::set_sidebar_collapsed(bool collapsed) {
    config->set(std::string(settings::COMPACT_SIDEBAR), collapsed ? "yes" : "no");
    refresh_sidebar();
}

int App::get_sidebar_width() const {
    return _navigation ? _navigation->current_width() : Sidebar::COLLAPSED_WIDTH;
}

bool App::restart_refused() {
    // A new feedback service would forget the running install and let a second one start.
    if (!feedback || !feedback->is_busy()) return false;
    feedback->warning(trans("installation_already_running"));
    return true;
}

void App::restart() {
    // One already waits for the workers: it reads the settings as they are when it goes on.
    if (_restart_pending) return;
    if (restart_refused()) return;
    dispose_current_page();
    for (auto& task : _startup_tasks) {
        try {
            task.cancel();
        } catch (...) {
            Logger::debug("Startup task cancellation failed during restart: " +
                          exception_text(std::current_exception()));
        }
    }
    _startup_tasks.clear();
    if (feedback) feedback->shutdown(false);
    // A sign-in waiting for its browser would keep its port and tell its outcome to the new
    // pages: it ends with the services it belongs to.
    if (auth) auth->end_sign_in();
    // The new container reads what the old pages' workers may still be writing, and a worker
    // may need the loop to get there: the rebuild waits for them with the loop turning.
    QtLoop* loop = window_loop(_page);
    if (!loop || (!loop->work_out() && !durable_writes_running())) {
        rebuild_after_restart();
        return;
    }
    _restart_pending = true;
    // The old page is gone: nothing on screen may start anything meanwhile.
    if (_shell_row) _shell_row->setEnabled(false);
    loop->when_work_done(WORK_END_LIMIT,
                         [this, window = QPointer<QWidget>(_window.get())](bool idle) {
                             if (!window) return;
                             _restart_pending = false;
                             // The process is ending: nothing new is built for it.
                             if (_terminating) return;
                             if (!idle)
                                 Logger::warning("Restarting while background work still runs");
                             rebuild_after_restart();
                         });
}

void App::rebuild_after_restart() {
    start_logo_decode();
    build_services();
    auto storage_check = start_setup_storage_check(*this);
    configure_window();
    build_ui_services();
    decide_setup_wizard(storage_check.get());
    java_versions->load();
    _rest_focus_next_page = true;
    build_shell();
    run();
    Logger::info("Launcher restarted");
}

bool App::begin_shutdown() {
    if (_terminating.exchange(true)) return false;
    // The work the pages began gets until the forced exit, counted from here.
    if (QtLoop* loop = window_loop(_page)) loop->mark_ending();
    try {
        if (auto service = feedback) service->shutdown(false);
        // Nobody is left to finish a sign-in: its port is let go at once.
        if (auto signer = auth) signer->end_sign_in();
    } catch (const std::exception& e) {
        Logger::error(std::string("Shutdown cleanup failed: ") + e.what());
    }
    return true;
}

void App::force_exit_after(std::chrono::milliseconds delay) {
    std::shared_ptr<QtLoop> loop;
    if (_page) loop = _page->loop();
    run_detached("forced-exit",
                 [exit = _options.exit_process, sleep = _options.sleep, delay, loop] {
                     sleep(delay);
                     finish_loop_work(loop.get());
                     exit(0);
                 });
}

void App::save_pending_settings() noexcept {
    try {
        if (auto settings = config) settings->save_pending();
    } catch (...) {
        Logger::error("Unable to save pending settings at shutdown: " +
                      exception_text(std::current_exception()));
    }
}

void App::stop() {
    if (!begin_shutdown()) return;
    Logger::info("Launcher shutdown requested, terminating background tasks");
    force_exit_after(STOP_EXIT_DELAY);
    save_pending_settings();
    try {
        QPointer<QWidget> window = _window.get();
        run_task([window] {
            if (!window) return;
            // A Qt window has no separate destroy step: closing it is the graceful end.
            if (!window->close()) Logger::debug("Window close failed during shutdown");
        });
    } catch (...) {
        Logger::debug("Unable to schedule graceful window close: " +
                      exception_text(std::current_exception()));
        force_exit_after(UNSCHEDULED_EXIT_DELAY);
    }
}

void App::disconnect() {
    if (!begin_shutdown()) return;
    Logger::info("Launcher disconnected, terminating background tasks");
    force_exit_after(DISCONNECT_EXIT_DELAY);
    save_pending_settings();
}

void App::display_lost() noexcept {
    if (!_terminating.exchange(true)) {
        try {
            Logger::info("Launcher disconnected, terminating background tasks");
        } catch (...) {
        }
        save_pending_settings();
    }
    finish_window_work(_page);
}

}  // namespace zv::ui
