/*
 * Shows one build's content behind a bar of tabs: installed lists, a Modrinth search, backups,
 * screenshots, settings, diagnostics and deletion. The current content key and inner tab decide
 * everything: a switch changes them, makes sure the kind is loaded, and lets _update_tab_content
 * put the matching view on screen. Scans fill the item lists by kind, a render turns them into the
 * indices that pass the search, and the lazy lists ask for one row at a time. The larger views are
 * built once and moved in and out of the tree, so they must be detached before old content is
 * replaced. Background work belongs to the page's session, which closes when the page hides.
 */
#include "launcher/pages/mods_manager/mods_manager_page.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/case_fold.h"
#include "launcher/domain/version.h"
#include "launcher/pages/launch/launch_actions.h"
#include "launcher/pages/mods_manager/content_tab_context.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/pages/mods_manager/modrinth_search_tab.h"
#include "launcher/pages/mods_manager/screenshots_tab.h"
#include "launcher/pages/mods_manager/version_delete_panel.h"
#include "launcher/pages/mods_manager/world_backups_tab.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// The pointer serves as a yes or no: true for "mods", "resourcepacks" and "shaders", false for a
// tab such as "backups".
bool is_content_kind(std::string_view key) { return ModsManagerPage::content_config(key); }

// The old content goes at a later loop turn; until then it must not show.
void swap_content(ContainerWidget* slot, QWidget* content) {
    // The old content is hidden before the new is set, so that the two are not seen together.
    if (QWidget* old = slot->content()) old->hide();
    slot->set_content(content);
}

// Lowers the whole text and raises its first letter, so "FABRIC" and "fabric" both become
// "Fabric". Empty text stays empty; the cast to unsigned char is needed because toupper is
// undefined for negative values.
std::string first_upper(std::string text) {
    text = ascii_lower(text);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The page's launch task: the launch and its response, then a repaint.
Task<> content_play_task(App& app, LaunchTaskArgs args) {
    // The arguments arrive by value, so the coroutine owns them for as long as the launch takes.
    co_await run_launch_task(app, std::move(args));
    app.schedule_update();
}

}  // namespace

// The order here is the order in the bar and gives each tab its index. The keys are compared as
// text throughout the page, so a new or renamed key also needs its branch in _update_tab_content
// and _ensure_tab_loaded.
const std::array<ModsManagerPage::TabSpec, 8> ModsManagerPage::CONTENT_TABS = {{
    {"mods", "mods_content_tab", icons::EXTENSION},
    {"resourcepacks", "resourcepacks", icons::PALETTE},
    {"shaders", "shaders_content_tab", icons::WB_SUNNY_OUTLINED},
    {"backups", "world_backups_content_tab", icons::BACKUP_OUTLINED},
    {"screenshots", "version_screenshots_content_tab", icons::PHOTO_LIBRARY_OUTLINED},
    {"settings", "version_settings_content_tab", icons::TUNE},
    {"diagnostics", "version_section_diagnostics", icons::BUG_REPORT_OUTLINED},
    {"delete", "version_delete_content_tab", icons::DELETE_OUTLINE},
}};

// The keys must match those inner_tabs_for_current_content returns; a tab it does not return is
// left out of the row.
const std::array<ModsManagerPage::TabSpec, 2> ModsManagerPage::INNER_TABS = {{
    {"installed", "installed_content_tab", icons::INVENTORY_2_OUTLINED},
    {"modrinth", "modrinth_content_tab", icons::SEARCH},
}};

// The entries are filled by position, so each must follow the field order of ContentConfig. The
// first text is the page's own key and the second the project type handed to the search, and they
// differ: "shaders" against "shader".
const std::array<ModsManagerPage::ContentConfig, 3> ModsManagerPage::CONTENT_CONFIGS = {{
    {"mods", "mod", "no_mods_installed", icons::EXTENSION_OFF, icons::EXTENSION, "installing_mod",
     "mod_installed", "mod_deleted", "confirm_delete_mod", "enable_mod", "disable_mod",
     "mod_enabled", "mod_disabled", "search_mods"},
    {"resourcepacks", "resourcepack", "no_resourcepacks_installed", icons::PALETTE, icons::PALETTE,
     "installing_resourcepack", "resourcepack_installed", "resourcepack_deleted",
     "confirm_delete_resourcepack", "enable_resourcepack", "disable_resourcepack",
     "resourcepack_enabled", "resourcepack_disabled", "search_resourcepacks"},
    {"shaders", "shader", "no_shaderpacks_installed", icons::WB_SUNNY_OUTLINED,
     icons::WB_SUNNY_OUTLINED, "installing_shaderpack", "shaderpack_installed",
     "shaderpack_deleted", "confirm_delete_shaderpack", "enable_shaderpack", "disable_shaderpack",
     "shaderpack_enabled", "shaderpack_disabled", "search_shaders"},
}};

// Finds a kind's texts and icons, or null for tabs that are not lists of content. The pointer
// leads into a static table, so callbacks may keep it.
const ModsManagerPage::ContentConfig* ModsManagerPage::content_config(std::string_view key) {
    for (const auto& config : CONTENT_CONFIGS)
        if (config.key == key) return &config;
    return nullptr;
}

// Order matters here: the folders come before the first scan, which copies them, and the lists
// before the loading state, which is drawn into them. The tab bars and the body come last, when
// their containers exist.
ModsManagerPage::ModsManagerPage(App& app, std::shared_ptr<Version> version)
    : _app(app),
      _session_tasks(std::make_unique<PageSessionTasks>(*app.page())),
      _cards(app),
      _version(std::move(version)) {
    compute_directories();
    int index = 0;
    for (const auto& tab : CONTENT_TABS) {
        _content_tabs_data.push_back(
            {std::string(tab.key), std::string(tab.icon), app.trans(tab.label_key), index++});
        // Indexing creates an empty list for the tab, so each key is present before anything is
        // scanned.
        _installed_items[std::string(tab.key)];
    }
    _backups_tab = std::make_unique<WorldBackupsTab>(tab_context());
    _screenshots_tab = std::make_unique<ScreenshotsTab>(tab_context());
    _delete_panel = std::make_unique<VersionDeletePanel>(tab_context());
    // The search tab is given functions and not values, so it sees the content tab, the items and
    // the folders as they are at each call.
    _modrinth_tab = std::make_unique<ModrinthSearchTab>(
        tab_context(),
        ModrinthTabHooks{
            .modrinth_tab_active = [this] { return _is_modrinth_tab_active(); },
            .content_context = [this] { return _content_context(_current_content_key); },
            .installed_items = [this]() -> const Items& {
                return installed_items(_current_content_key);
            },
            .rescan_installed =
                [this](std::string key) { return rescan_after_install(std::move(key)); },
            .installed_items_for_plan =
                [this](std::string key) { return installed_items_for_plan(std::move(key)); },
            .read_installed_again =
                [this](const std::string& key) {
                    // Only the mods folder is read cheaply from its list.
                    if (key == "mods") read_installed_mods_again();
                }});
    build_header();
    build_controls();
    // Starts the first scan while the page is still being built. The lists exist by now, so the
    // loading row has somewhere to go.
    _ensure_tab_loaded("mods", true);

    auto theme = current_theme();
    // Made empty; _update_tab_content fills it now and again at each change of tab.
    _tab_content = Container(nullptr, {.key = "tab_content", .expand = true});
    _tab_buttons = Container(nullptr, {.bgcolor = overlay(0.08, theme->bg_header_footer()),
                                       .padding = Insets::all(2),
                                       .border_radius = theme->radius_sm(),
                                       .border_color = overlay(0.18, theme->text_tertiary()),
                                       .border_width = 1,
                                       .key = "content_tabs"});
    _inner_tab_buttons = Container(nullptr, {.key = "inner_tabs"});
    IconWidget* filter_icon =
        Icon(icons::FILTER_ALT, {.color = theme->text_secondary(), .size = 16});
    _filter_info_label = Text("", {.size = theme->text_size_xs(),
                                   .color = theme->text_secondary(),
                                   .no_wrap = true,
                                   .key = "filter_info_text"});
    _filter_info_container = Container(Row({filter_icon, _filter_info_label}, {.spacing = 8}),
                                       {.bgcolor = overlay(0.06, theme->bg_header_footer()),
                                        .padding = Insets::symmetric(10, 7),
                                        .border_radius = theme->radius_sm(),
                                        .border_color = overlay(0.16, theme->text_tertiary()),
                                        .border_width = 1,
                                        .key = "filter_info"});
    refresh_tab_bars();
    _refresh_filters_info();
    // The inner row does not exist until view() builds it, so this pass leaves its visibility
    // alone and view() makes another.
    _update_tab_content();
    _update_search_pagination();
}

// Closes the session first, so that its tasks are ended before the widgets and members they use go
// away.
ModsManagerPage::~ModsManagerPage() {
    _session_tasks->close();
    // The persistent parts not on screen now belong to no widget tree: ours to free.
    std::vector<QPointer<QWidget>> owned = {_play_button.data(), _installed_search_bar.data(),
                                            _root.data()};
    for (auto& [key, list] : _installed_containers) owned.push_back(list.view.data());
    for (auto& widget : owned) {
        // A widget with a parent is freed by that parent, so only those without one are deleted
        // here.
        if (widget && !widget->parent()) delete widget.data();
    }
    // The embedded settings page frees its own views; the shell may have freed them already.
    if (_diagnostics_view && !_diagnostics_view->parent()) delete _diagnostics_view.data();
}

// Works out the three folders for the current build. All are reset first, so an early return
// leaves them unset and not pointing into the folder of an earlier record.
void ModsManagerPage::compute_directories() {
    _mods_supported = _version && VersionContentService::mods_supported(*_version);
    _mods_dir.reset();
    _resourcepacks_dir.reset();
    _shaderpacks_dir.reset();
    if (!_version || !_app.content) return;
    // Only the paths here: the scans make missing folders on their workers.
    const auto game = _app.content->get_version_directory(*_version);
    if (!game) return;
    // The mods folder stays unset for a build without mod support, while the two pack folders are
    // set for any build whose game folder is known.
    if (_mods_supported) _mods_dir = *game / "mods";
    _resourcepacks_dir = *game / "resourcepacks";
    _shaderpacks_dir = *game / "shaderpacks";
}

// The build and the active flag are passed as functions because both change during the page's
// life: a save replaces the record, and showing or hiding flips the flag.
ContentTabContext ModsManagerPage::tab_context() {
    return ContentTabContext{_app, *_session_tasks, [this] { return _version; },
                             [this] { return _is_active; }, [this] { request_repaint(); }};
}

// Gathers what a search or an install needs to know about one kind. The installed items are
// copied, so a scan that ends later does not change a context already handed out. A key without a
// config keeps the default project type and texts.
ModrinthContentContext ModsManagerPage::_content_context(const std::string& key) const {
    ModrinthContentContext context;
    context.key = key;
    if (const ContentConfig* config = content_config(key)) {
        context.project_type = config->project_type;
        context.installing_key = config->installing_key;
        context.installed_key = config->installed_key;
    }
    context.directory = key == "mods"            ? _mods_dir
                        : key == "resourcepacks" ? _resourcepacks_dir
                        : key == "shaders"       ? _shaderpacks_dir
                                                 : std::nullopt;
    context.game_version = selected_minecraft_version();
    const std::string loader = _get_loader_name();
    // Left unset when the loader is unknown, so that an empty name is not taken for a loader.
    if (!loader.empty()) context.loader = loader;
    context.installed_items = installed_items(key);
    return context;
}

// Sets the title and the play button and empties the footer. Callers that want a footer set it
// afterwards, as _after_embedded_version_save does.
void ModsManagerPage::build_header() {
    // Made once and reused: the header is set again after a save, and the same button goes into
    // it.
    if (!_play_button) {
        _play_button = Button({.text = _app.trans("play"),
                               .icon = std::string(icons::PLAY_ARROW_ROUNDED),
                               .size = "sm",
                               .on_click = [this] { _handle_play(); },
                               .key = "play"});
    }
    HeaderParams header;
    header.title =
        _app.trans("mods_manager_title", {{"version", _version ? build_label(*_version) : ""}});
    header.actions.emplace_back(_play_button.data());
    if (_app.header()) _app.header()->set_params(std::move(header));
    if (_app.footer()) _app.footer()->set_params({});
}

void ModsManagerPage::build_controls() {
    auto theme = current_theme();
    const ContentConfig* config = content_config(_current_content_key);
    const std::string hint = _app.trans(config ? config->search_key : "search_mods");
    // Submitting and typing lead to the same handler, since filtering the installed list needs no
    // request and can follow each key stroke.
    SearchFieldParts installed = build_search_field(
        hint,
        {.on_submit = [this](const std::string& value) { on_installed_search_change(value); },
         .on_change = [this](const std::string& value) { on_installed_search_change(value); }});
    _installed_search_input = installed.field;
    _installed_search_input->setObjectName("installed_search_field");
    _installed_search_bar = installed.row;
    // Each content kind keeps a lazy list of its own for the page's life. It starts with no rows;
    // _render_installed_content sets the count, and installed_row builds a row when the list asks
    // for it.
    for (const auto& config : CONTENT_CONFIGS) {
        const std::string key(config.key);
        _installed_containers[key].view = LazyListView(
            {.item_builder = [this, key](int index) { return installed_row(key, index); },
             .item_count = 0,
             .cache_extent = LIST_CACHE_EXTENT,
             .spacing = 8,
             .padding = Insets{},
             .key = "installed_list." + key,
             .expand = true});
    }
}

QWidget* ModsManagerPage::view() {
    // Built on the first call and kept. Later calls return the same tree, with the tab the user
    // left open.
    if (_root) return _root;
    auto theme = current_theme();
    const int side = theme->shell_padding();
    // Each tab takes an equal share of the bar; a bar narrower than the tabs scrolls sideways.
    QWidget* bar = Container(SidewaysScroll(_tab_buttons, "content_tabs_scroll"),
                             {.padding = Insets{side, theme->padding_sm(), side, 0}});
    QScrollArea* inner_scroll = SidewaysScroll(_inner_tab_buttons, "inner_tabs_scroll");
    _inner_row =
        Container(Row({inner_scroll, _filter_info_container},
                      {.spacing = 8, .alignment = MainAxisAlignment::space_between}),
                  {.padding = Insets{side, theme->padding_sm(), side, 0}, .key = "inner_row"});
    _root =
        Column({bar, _inner_row, _tab_content},
               {.spacing = 0, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    _root->setObjectName("mods_manager");
    // Run again now that the inner row exists, so that it is shown or hidden to suit the current
    // tab.
    _update_tab_content();
    return _root;
}

void ModsManagerPage::after_show() {
    // Set before anything else, because _render_installed_content asks for a repaint only while
    // the page is active.
    _is_active = true;
    if (!_is_loading) request_repaint();
}

// Stops the page's work when it leaves the screen. The loading flags are lowered by hand because
// scans cut off by the closing session do not come back to lower them.
void ModsManagerPage::before_hide() {
    _is_active = false;
    _modrinth_tab->before_hide();
    _is_loading = false;
    _scanning.clear();
    _session_tasks->close();
    if (_screenshots_tab) _screenshots_tab->close_preview();
    if (_version_settings_page) _version_settings_page->before_hide();
}

void ModsManagerPage::request_repaint() {
    // The app may have no page to draw, and the request is then dropped.
    if (Page* page = _app.page()) page->update();
}

// A key without a list yields one shared empty list, so the returned reference can always be read.
// A new scan replaces what it refers to, so code that waits in between should take a copy.
const ModsManagerPage::Items& ModsManagerPage::installed_items(const std::string& key) const {
    static const Items none;
    auto it = _installed_items.find(key);
    return it == _installed_items.end() ? none : it->second;
}

// Null both for an unknown key and for a list widget already deleted, so callers check before they
// use it.
LazyListViewWidget* ModsManagerPage::installed_list(const std::string& key) const {
    auto it = _installed_containers.find(key);
    return it == _installed_containers.end() ? nullptr : it->second.view.data();
}

// Tabs.

bool ModsManagerPage::_content_supports_modrinth(const std::string& key) const {
    // Resource packs can be searched for any build; mods and shaders only where the build supports
    // mods.
    if (key == "resourcepacks") return true;
    return (key == "mods" || key == "shaders") && _mods_supported;
}

// Lists the inner tabs of the current kind. With mod support "shaders" gives installed and
// modrinth, without it installed alone, and "backups" gives none.
std::vector<std::string> ModsManagerPage::inner_tabs_for_current_content() const {
    if (!is_content_kind(_current_content_key)) return {};
    std::vector<std::string> tabs{"installed"};
    if (_content_supports_modrinth(_current_content_key)) tabs.emplace_back("modrinth");
    return tabs;
}

bool ModsManagerPage::_uses_inner_tabs() const {
    // A row with a single choice would be of no use, so inner tabs count as used only when both
    // are there.
    return inner_tabs_for_current_content().size() == 2;
}

bool ModsManagerPage::_inner_tab_available(const std::string& key) const {
    const auto tabs = inner_tabs_for_current_content();
    return std::find(tabs.begin(), tabs.end(), key) != tabs.end();
}

bool ModsManagerPage::_is_modrinth_tab_active() const {
    // Both halves are needed: the inner tab is remembered apart from the content, and the
    // remembered "modrinth" may not exist for the content now shown.
    return _current_inner_tab == "modrinth" && _content_supports_modrinth(_current_content_key);
}

// Falls back to the installed list when the remembered tab does not exist here. Tabs without inner
// tabs count too, so going from a mods search to "backups" and back lands on the installed mods.
void ModsManagerPage::_normalize_inner_tab_for_content() {
    if (!_inner_tab_available(_current_inner_tab)) _current_inner_tab = "installed";
}

std::string ModsManagerPage::selected_minecraft_version() const {
    // Empty when there is no build or it names no game version, so the filter texts can use the
    // result as it is.
    return _version ? _version->version().value_or("") : std::string();
}

std::string ModsManagerPage::_get_loader_name() const {
    if (!_version) return {};
    return ModrinthModsService::get_loader_name(*_version).value_or("");
}

QWidget* ModsManagerPage::build_tab_bar() const {
    Controls buttons;
    // The first bar comes as it is; later ones move the two tabs whose state changed.
    const bool first = !_tab_bar_active;
    const std::string before = _tab_bar_active.value_or("");
    for (const auto& tab : _content_tabs_data) {
        auto* self = const_cast<ModsManagerPage*>(this);
        const bool active = tab.key == _current_content_key;
        // True for the two tabs whose state flips. Going from "mods" to "shaders", mods was active
        // and is not, shaders is and was not, and the other six compare equal and stay still.
        const bool changed = !first && active != (tab.key == before);
        buttons.push_back(_cards.tab_button(
            tab, active, [self, key = tab.key] { self->_switch_content_tab(key); }, changed));
    }
    // Remembered for the next build of the bar, which compares against it.
    _tab_bar_active = _current_content_key;
    return Row(buttons, {.spacing = 0, .expand = true});
}

QWidget* ModsManagerPage::build_inner_tab_row() const {
    Controls buttons;
    auto* self = const_cast<ModsManagerPage*>(this);
    for (const auto& tab : INNER_TABS) {
        const std::string key(tab.key);
        // For content without inner tabs every entry is skipped and the row comes out empty.
        if (!_inner_tab_available(key)) continue;
        const bool selected = key == _current_inner_tab;
        buttons.push_back(Button({.text = _app.trans(tab.label_key),
                                  .icon = std::string(tab.icon),
                                  .variant = selected ? "filled" : "ghost",
                                  .tone = selected ? "primary" : "neutral",
                                  .size = "sm",
                                  .on_click = [self, key] { self->_switch_inner_tab(key); },
                                  .key = "inner_tab." + key}));
    }
    return Row(buttons, {.spacing = 8});
}

// Both bars are built anew and not updated, so call this after the current keys have changed.
void ModsManagerPage::refresh_tab_bars() {
    if (_tab_buttons) swap_content(_tab_buttons, build_tab_bar());
    if (_inner_tab_buttons) swap_content(_inner_tab_buttons, build_inner_tab_row());
}

// Tells by what the content is filtered: loader and game version for mods, game version alone for
// the rest. An unknown loader is shown as a translated word and not as a gap.
void ModsManagerPage::_refresh_filters_info() {
    if (!_filter_info_label) return;
    std::string text;
    if (_current_content_key == "mods") {
        std::string loader = _get_loader_name();
        text = _app.trans("mods_filtered_by",
                          {{"loader", loader.empty() ? _app.trans("unknown") : first_upper(loader)},
                           {"version", selected_minecraft_version()}});
    } else {
        text =
            _app.trans("content_filtered_by_version", {{"version", selected_minecraft_version()}});
    }
    _filter_info_label->setText(QString::fromStdString(text));
}

// Gives both search fields the hint of the current kind and puts back the query last typed for it.
// Queries are stored by kind, so text typed under mods does not filter the shaders.
void ModsManagerPage::_refresh_search_label() {
    if (_current_content_key == "backups") return;
    const ContentConfig* config = content_config(_current_content_key);
    if (!config) return;
    const std::string hint = _app.trans(config->search_key);
    _modrinth_tab->set_hint(hint);
    if (_installed_search_input && _installed_search_input->line_edit())
        _installed_search_input->line_edit()->setPlaceholderText(QString::fromStdString(hint));
    if (_installed_search_input)
        _installed_search_input->set_value(_installed_search_queries[_current_content_key]);
}

void ModsManagerPage::_reset_search_results(bool clear_query) {
    _modrinth_tab->_reset_search_results(clear_query);
}

void ModsManagerPage::_update_search_pagination() { _modrinth_tab->_update_search_pagination(); }

void ModsManagerPage::_set_footer_for_current_tab() {
    if (!_app.footer()) return;
    // Starts from empty parameters each time, so the control of the tab just left drops out unless
    // this tab sets its own.
    FooterParams footer;
    if (_uses_inner_tabs()) footer.center_control = _modrinth_tab->pagination_container();
    // The save button exists only once the settings page does, which is why _update_tab_content
    // sets the footer again after building that panel.
    if (_current_content_key == "settings" && _version_settings_page)
        footer.center_control = _version_settings_page->footer_save_button();
    _app.footer()->set_params(std::move(footer));
    // The footer shows what it is given; the row shows only when there are pages to turn.
    _update_search_pagination();
}

// Moves to another content tab. Scans are cancelled first, the key changes next, and only then is
// anything loaded or drawn, since all of that reads the new key.
void ModsManagerPage::_switch_content_tab(const std::string& key) {
    if (key == _current_content_key) return;
    _cancel_installed_scans();
    // The screenshots tab is told it is being left while it is still the current one;
    // _ensure_tab_loaded resumes it on the next visit.
    if (_current_content_key == "screenshots") _screenshots_tab->leave();
    _current_content_key = key;
    // Comes before the bars and the body are built, as both depend on which inner tab is valid.
    _normalize_inner_tab_for_content();
    if (key == "backups" && _backups_tab) _backups_tab->clear_selection();
    _ensure_tab_loaded(key, false);
    refresh_tab_bars();
    // Results belong to the kind they were searched for, so they go together with the query when
    // the kind changes.
    _reset_search_results(true);
    // Every content kind, with or without the search tab, shows its own hint and filter text.
    if (is_content_kind(key)) {
        _refresh_search_label();
        _refresh_filters_info();
    }
    _update_tab_content();
    _update_search_pagination();
    // A first search with the empty query.
    if (_is_modrinth_tab_active()) _modrinth_tab->_search_mods();
    // The tab that led here was rebuilt with the bar; a tab with nothing to press yet (its list
    // still loading) leaves the focus on its own tab.
    focus_first_control(_tab_content,
                        {_tab_buttons ? _tab_buttons->findChild<QWidget*>(
                                            QString::fromStdString("content_tab." + key))
                                      : nullptr});
    request_repaint();
}

void ModsManagerPage::_switch_inner_tab(const std::string& key) {
    // Also turns down a tab the current kind does not offer, so the inner key stays one that can
    // be shown.
    if (key == _current_inner_tab || !_inner_tab_available(key)) return;
    _current_inner_tab = key;
    refresh_tab_bars();
    // The kind's scan goes on (or starts) under either inner tab: the search's installed marks
    // and its install plans need the list too.
    _ensure_tab_loaded(_current_content_key, false);
    _update_tab_content();
    _update_search_pagination();
    // Searches only when there is nothing to show, so coming back from the installed list keeps
    // the earlier results.
    if (_is_modrinth_tab_active() && _modrinth_tab->results_empty()) _modrinth_tab->_search_mods();
    focus_first_control(_tab_content);
    request_repaint();
}

// Takes the lasting views out of the tree before the body is replaced. The old wrapper is deleted
// with its children, and a view still inside it would be lost with its state.
void ModsManagerPage::detach_persistent_views() {
    std::vector<QWidget*> parts = {_modrinth_tab->view(), _installed_search_bar, _linked_note};
    for (auto& [key, list] : _installed_containers) parts.push_back(list.view);
    // Asked for only when the settings page exists, so that changing tabs does not create it.
    if (_version_settings_page) parts.push_back(_version_settings_page->view());
    parts.push_back(_diagnostics_view);
    parts.push_back(_backups_tab->view());
    parts.push_back(_screenshots_tab->view());
    parts.push_back(_delete_panel->view());
    // Taken out, never deleted: they keep their state for the page's life.
    for (QWidget* part : parts) {
        if (part && part->parent()) {
            // Hidden first, because in Qt a visible widget without a parent is a window of its
            // own.
            part->hide();
            part->setParent(nullptr);
        }
    }
}

QWidget* ModsManagerPage::unavailable_view() const {
    auto theme = current_theme();
    BoxWidget* column =
        Column({Icon(icons::BLOCK, {.color = theme->text_tertiary(), .size = 64}),
                Text(_app.trans("mods_not_supported"), {.size = theme->text_size_large(),
                                                        .color = theme->text_color(),
                                                        .text_align = Qt::AlignCenter,
                                                        .key = "mods_not_supported"}),
                Text(_app.trans("mods_not_supported_desc"), {.size = theme->text_size_sm(),
                                                             .color = theme->text_secondary(),
                                                             .text_align = Qt::AlignCenter})},
               {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::center});
    return Container(column,
                     {.alignment = Qt::AlignCenter, .key = "mods_unavailable", .expand = true});
}

// Puts together the search bar, the linked note and the kind's list. The parts are shared or
// lasting ones, so they must have been detached from the last panel before this runs.
QWidget* ModsManagerPage::installed_panel(const std::string& key) {
    if (key == "mods" && !_mods_supported) return unavailable_view();
    // Makes sure that a scan has run or is running whenever the list comes on screen; without a
    // repaint request, since the caller is still drawing.
    _ensure_tab_loaded(key, false);
    if (!_linked_note) {
        auto theme = current_theme();
        _linked_note = Text("", {.size = theme->text_size_sm(),
                                 .color = theme->text_secondary(),
                                 .key = "installed_linked_note"});
        _linked_note->setWordWrap(true);
    }
    // In a holder of its own: the panel shows its direct children, the note only when due.
    QWidget* note = Container(_linked_note.data(), {});
    QWidget* panel =
        Column({_installed_search_bar, note, _installed_containers[key].view},
               {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    // Called once the note sits in its holder, so its visibility is set within the panel.
    refresh_linked_note();
    return panel;
}

void ModsManagerPage::refresh_linked_note() {
    if (!_linked_note) return;
    auto it = _installed_containers.find(_current_content_key);
    // A kind without a list counts as zero, which hides the note.
    const std::size_t linked = it == _installed_containers.end() ? 0 : it->second.linked;
    // The game loads these too; the list only manages what lies in the build's own folder.
    _linked_note->setText(QString::fromStdString(
        _app.trans("content_linked_files_unmanaged", {{"count", std::to_string(linked)}})));
    _linked_note->setVisible(linked > 0);
}

QWidget* ModsManagerPage::modrinth_panel() {
    // Focus goes to the search field each time the panel is opened.
    _modrinth_tab->focus_search();
    return _modrinth_tab->view();
}

// Replaces the body with the view of the current tab. It settles the inner tab and the footer,
// detaches the lasting views, picks one, and shows it in a fresh padded wrapper.
void ModsManagerPage::_update_tab_content() {
    _normalize_inner_tab_for_content();
    _set_footer_for_current_tab();
    if (!_tab_content) return;
    // Must come before swap_content, which gives up the old wrapper and whatever is still inside
    // it.
    detach_persistent_views();
    const std::string& key = _current_content_key;
    QWidget* body = nullptr;
    if (key == "backups") {
        body = _backups_tab->view();
    } else if (key == "screenshots") {
        body = _screenshots_tab->view();
    } else if (key == "settings") {
        body = _build_version_settings_panel();
        // Repeated because the settings page may have been made only by the line above, and its
        // save button belongs in the footer.
        _set_footer_for_current_tab();
    } else if (key == "diagnostics") {
        body = _build_version_diagnostics_panel();
    } else if (key == "delete") {
        body = _delete_panel->view();
    } else if (_uses_inner_tabs() && _current_inner_tab == "modrinth") {
        body = modrinth_panel();
    } else {
        body = installed_panel(key);
    }
    if (_inner_row) _inner_row->setVisible(_uses_inner_tabs());
    set_expand(body, true);
    auto theme = current_theme();
    const int side = theme->shell_padding();
    swap_content(
        _tab_content,
        Container(body, {.padding = Insets{side, theme->padding_sm(), side, theme->padding_md()},
                         .expand = true}));
    // Detaching hid the parts explicitly, and Qt does not show such children along with their
    // parent, so each is shown by hand. Only direct children are: a deeper one, like the linked
    // note in its holder, keeps the visibility it chose.
    for (QWidget* part : body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        part->show();
    body->show();
}

// Installed lists.

void ModsManagerPage::_ensure_tab_loaded(const std::string& key, bool update) {
    // Starts loading only what is neither loaded nor on its way. A running scan is known by
    // _is_loading for mods and by _scanning for the packs; tabs not named here have nothing to
    // load at this point.
    if (key == "mods") {
        if (!is_loaded(key) && !_is_loading) _rebuild_installed_mods(update);
    } else if (key == "resourcepacks" || key == "shaders") {
        if (!is_loaded(key) && !_scanning.count(key)) _rebuild_installed_content(key, update);
    } else if (key == "backups") {
        if (!_backups_tab->loaded()) _backups_tab->rebuild(update);
    } else if (key == "screenshots") {
        if (!_screenshots_tab->loaded()) _screenshots_tab->rebuild(update);
        // Called on each visit, even when the list is loaded, to match the leave() of
        // _switch_content_tab.
        _screenshots_tab->resume();
    }
}

// Reads a kind again whether or not it is loaded. _ensure_tab_loaded calls it after its own check,
// and mutation_task after a change to the files.
void ModsManagerPage::_rebuild_installed_content(const std::string& key, bool update) {
    if (key == "backups") {
        _backups_tab->rebuild(update);
        return;
    }
    if (key == "screenshots") {
        _screenshots_tab->rebuild(update);
        return;
    }
    if (!is_content_kind(key)) return;
    if (key == "mods") {
        _rebuild_installed_mods(update);
        return;
    }
    std::optional<ScanRecord> scan = begin_scan(key);
    if (!scan) return;
    // Marked before the task starts and unmarked at once if the session refuses it; otherwise the
    // kind would count as being scanned for good.
    _scanning.insert(key);
    show_list_loading(key, update);
    if (!_session_tasks->run(
            [this, scan = *scan, update] { return load_installed_async(scan, update); },
            scan->token))
        _scanning.erase(key);
}

void ModsManagerPage::_apply_installed_content(const std::string& key, Items items, bool update) {
    // The items and the state must be in place before the render, which filters the one and looks
    // at the other.
    _installed_items[key] = std::move(items);
    _loaded_content_keys.insert(key);
    _installed_containers[key].state = ListState::cards;
    _render_installed_content(key, update);
}

// Returns positions in the item list and not copies, so they hold only until the list is replaced;
// each render works them out anew. For the query " Sod " and the items Lithium and Sodium the
// result is just 1.
std::vector<std::size_t> ModsManagerPage::_filtered_installed_items(const std::string& key) const {
    const Items& items = installed_items(key);
    auto query_it = _installed_search_queries.find(key);
    const std::string query =
        trim_blanks(case_fold(query_it == _installed_search_queries.end() ? "" : query_it->second));
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An empty query keeps every item, and the loop over the fields then stops at once.
        // Otherwise the first field that contains the query is enough.
        bool keep = query.empty();
        for (const char* field :
             {"name", "title", "filename", "project_id", "modrinth_project_id", "version_number"}) {
            if (keep) break;
            keep = case_fold(item_text(items[i], field)).find(query) != std::string::npos;
        }
        if (keep) shown.push_back(i);
    }
    return shown;
}

// Turns a list's state into rows: it works out which items are shown, tells the lazy list how many
// there are, and repaints if asked to and the page is active.
void ModsManagerPage::_render_installed_content(const std::string& key, bool update) {
    auto it = _installed_containers.find(key);
    if (it == _installed_containers.end() || !it->second.view) return;
    InstalledList& list = it->second;
    // While loading or after an error no item is shown, even if an earlier list is still held, so
    // installed_row falls through to the state row.
    list.shown = list.state == ListState::cards ? _filtered_installed_items(key)
                                                : std::vector<std::size_t>{};
    // The placeholders take the list's one row.
    list.view->set_item_count(list.shown.empty() ? 1 : static_cast<int>(list.shown.size()));
    if (key == _current_content_key) refresh_linked_note();
    if (update && _is_active) request_repaint();
}

void ModsManagerPage::on_installed_search_change(const std::string& value) {
    if (!is_content_kind(_current_content_key)) return;
    // Stored even while the list is loading; the render that follows the scan then applies it.
    _installed_search_queries[_current_content_key] = trim_blanks(value);
    if (is_loaded(_current_content_key))
        _render_installed_content(_current_content_key, _is_active);
}

QWidget* ModsManagerPage::placeholder_row(std::string_view icon, const std::string& text) const {
    auto theme = current_theme();
    BoxWidget* column = Column({Icon(icon, {.color = theme->text_tertiary(), .size = 48}),
                                Text(text, {.size = theme->text_size_medium(),
                                            .color = theme->text_secondary(),
                                            .no_wrap = true,
                                            .text_align = Qt::AlignCenter,
                                            .key = "list_placeholder_text"})},
                               {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::center});
    return Container(column, {.padding = Insets::all(theme->padding_xl()),
                              .alignment = Qt::AlignCenter,
                              .key = "list_placeholder"});
}

// Builds the one row shown in place of cards: the spinner, the error, or one of two empty texts.
QWidget* ModsManagerPage::state_row(const std::string& key) const {
    auto theme = current_theme();
    const InstalledList& list = _installed_containers.at(key);
    if (list.state == ListState::loading) {
        return Container(
            ProgressRing({.key = "list_loading"}),
            {.padding = Insets::all(theme->padding_md()), .alignment = Qt::AlignCenter});
    }
    if (list.state == ListState::error) {
        QLabel* text = Text(list.error_text.empty() ? _app.trans("unknown_error") : list.error_text,
                            {.color = theme->text_secondary(), .key = "list_error_text"});
        // A reason may name a long folder.
        text->setWordWrap(true);
        BoxWidget* row =
            Row({Icon(icons::ERROR_OUTLINE, {.color = theme->error(), .size = 24}), text},
                {.spacing = 8, .alignment = MainAxisAlignment::center});
        // No alignment of its own: an aligned child is not asked the height its width needs,
        // and a long reason would be cut to one line.
        return Container(row, {.padding = Insets::all(theme->padding_md()), .key = "list_error"});
    }
    const ContentConfig* config = content_config(key);
    // Tells an empty folder from a filter that matches nothing: no items at all gives the kind's
    // own text, items that are all filtered out give the "not found" text.
    if (installed_items(key).empty())
        return placeholder_row(config->empty_icon, _app.trans(config->empty_key));
    return placeholder_row(icons::SEARCH_OFF, _app.trans("no_installed_content_found"));
}

// Called by the lazy list for one row. The index counts shown rows, not items, so it goes through
// the shown positions first.
QWidget* ModsManagerPage::installed_row(const std::string& key, int index) {
    const InstalledList& list = _installed_containers.at(key);
    if (list.shown.empty()) return state_row(key);
    // An index past the rows gets no widget, which keeps a late request after the list has shrunk
    // from reading beyond its end.
    if (index < 0 || static_cast<std::size_t>(index) >= list.shown.size()) return nullptr;
    // With shown positions 2 and 5, row 1 is the item at 5.
    const Item& item = installed_items(key)[list.shown[static_cast<std::size_t>(index)]];
    return key == "mods" ? _create_installed_mod_card(item) : create_pack_card(key, item);
}

// Play.

void ModsManagerPage::_handle_play(bool allow_duplicate,
                                   const std::optional<std::string>& profile_key) {
    // Launches the current build. The checks come first and may call back with the user's choices,
    // which brings control here again with those choices as arguments.
    if (!_version) return;
    auto again =
        _session_tasks->guard().wrap([this](bool duplicate, std::optional<std::string> chosen) {
            _handle_play(duplicate, chosen);
        });
    // False means that nothing is launched by this call; if the user has to be asked first, the
    // launch goes on through the callback.
    if (!check_before_launch(_app, _version, allow_duplicate, profile_key, again)) return;
    try {
        // Without a token: nothing starts once the page has hidden, and hiding it cancels
        // the wait for the response while the launch itself goes on.
        _session_tasks->run(
            [app = &_app, args = launch_task_args(_version, allow_duplicate, profile_key)] {
                return content_play_task(*app, args);
            });
    } catch (...) {
        // Anything thrown while the task is being set up gives this notice and then goes on to the
        // caller.
        _app.feedback->info(_app.trans("installation_already_running"));
        throw;
    }
}

}  // namespace zv::ui
