/*
 * Shows the installed Minecraft components with verify, reinstall, open and delete, and turns the
 * same list over to ComponentInstallMode for installing. Scans run on a worker when there is a
 * page; apply_scan stores the result, rebuild_content picks the rows for the active mode and
 * list_item builds them by index. Reinstalls and deletes pass guard_operation, set
 * _operation_pending and run through _shown in three parts: the worker's job, an ending for the
 * page, and a notice that doesn't touch the page. A generation counter keeps an older scan from
 * overwriting a newer one.
 */
#include "launcher/pages/components/minecraft_components_page.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <QDateTime>
#include <QPushButton>
#include <QToolButton>

#include "base/exception_text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/models/byte_size.h"
#include "launcher/models/shown_error.h"
#include "launcher/pages/components/component_install_mode.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

struct Mode {
    std::string_view id;
    const char* text;
    std::string_view icon;
};

// In the order the buttons appear; text is a translation key. The ids view constants, so the click
// handlers in rebuild_mode_row can keep the view without copying the string. A mode added here
// must also be accepted by show_mode and given rows in rebuild_content.
constexpr Mode MODES[] = {
    {MinecraftComponentsPage::INSTALLED_MODE, "minecraft_components_installed_tab",
     icons::INVENTORY_2_OUTLINED},
    {MinecraftComponentsPage::INSTALL_MODE, "minecraft_components_install_tab",
     icons::DOWNLOAD_ROUNDED},
};

// The separator goes in only once out holds text, so empty parts at the front leave no trace: {"",
// "a"} gives "a". An empty part further on does leave its separator, so callers add only parts
// that have text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Raised on the delete worker when a build that uses the component is running.
struct ComponentInUse : std::runtime_error {
    // The base class is initialised before build, so the message is put together while name still
    // holds its text, and only then is name moved. The build's name is kept apart from the message
    // so that the GUI thread can put it into a translated notice.
    explicit ComponentInUse(std::string name)
        : std::runtime_error("the game of build " + name + " is running"), build(std::move(name)) {}
    std::string build;
};

// The name of a running build among those that use the component, if any.
std::optional<std::string> running_user(const std::vector<std::string>& users,
                                        const std::shared_ptr<Versions>& versions,
                                        const GameDirectory& minecraft_dir) {
    // Without a versions store nothing can be looked up and no user counts as running. Names the
    // store no longer knows are skipped, and the first running build ends the search, as one is
    // enough to stop a delete.
    if (!versions) return std::nullopt;
    for (const auto& name : users) {
        auto build = versions->get_by_name(name);
        if (build && Game::is_game_dir_active(*build, minecraft_dir)) return name;
    }
    return std::nullopt;
}

}  // namespace

// The order matters: _content has to exist before _shown can guard it, and _shown before the
// install mode copies it into its host. The first rebuild_content comes after _install is made,
// and the scan comes last because without a page it finishes inside this constructor and fills the
// list right away.
MinecraftComponentsPage::MinecraftComponentsPage(App& app) : _app(app) {
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);

    HeaderParams header;
    header.title = app.trans("minecraft_components_title");
    header.show_back_btn = true;
    header.back_action = [this] { _app.show_versions_page(); };
    QPushButton* refresh = Button({.text = app.trans("refresh"),
                                   .icon = std::string(icons::REFRESH),
                                   .variant = "outline",
                                   .tone = "neutral",
                                   .size = "sm",
                                   .on_click = [this] { refresh_installed(); },
                                   .key = "refresh"});
    // Kept here as well as in the header, so that the destructor can delete the button.
    _header_actions.emplace_back(refresh);
    header.actions.emplace_back(refresh);
    if (app.header()) app.header()->set_params(std::move(header));
    if (app.footer()) app.footer()->set_params({});

    _service = app.make_components_service();
    _content = build_content();
    // Without a page there are no tasks and _shown stays as it was constructed; refresh_installed
    // checks _tasks for that case and lists directly.
    if (_tasks) _shown = _tasks->guard(std::nullopt, _content);

    _install = std::make_unique<ComponentInstallMode>(ComponentInstallHost{
        .app = app,
        .tasks = _tasks,
        .guard = _shown,
        .operation_pending = [this] { return _operation_pending; },
        .set_operation_pending = [this](bool pending) { set_operation_pending(pending); },
        .installed_ids =
            [this] {
                // Made anew on each call from the scan applied last. While a new scan runs these
                // are still the old ids, and after a failed scan the set is empty, so no catalog
                // row is marked as installed.
                std::set<std::string> ids;
                for (const auto& component : _installed_components)
                    ids.insert(component.version_id);
                return ids;
            },
        .install_mode_shown = [this] { return _active_mode == INSTALL_MODE; },
        .rebuild_content = [this] { rebuild_content(); },
        .rescan = [this] { refresh_installed(false); },
    });
    rebuild_mode_row();
    rebuild_content();
    refresh_installed(false);
}

MinecraftComponentsPage::~MinecraftComponentsPage() {
    // Tasks close first so that no late result reaches a page being taken apart. The install mode
    // goes next, while the members its callbacks use still exist; its destructor closes an open
    // dialog.
    if (_tasks) _tasks->close();
    _install.reset();
    for (auto& button : _header_actions) delete button.data();
    // With a parent the content belongs to Qt's object tree, which deletes it; only content that
    // was never placed, or was taken out again, is deleted here.
    if (_content && !_content->parent()) delete _content.data();
}

QWidget* MinecraftComponentsPage::view() { return _content; }

LazyListViewWidget* MinecraftComponentsPage::list() const { return _lv; }

void MinecraftComponentsPage::before_hide() {
    // From here on refresh_installed returns at once and apply_scan drops what arrives. Raising
    // the generation also makes any scan still under way count as outdated.
    _disposed = true;
    ++_refresh_generation;
    if (_install) _install->dispose();
    if (_tasks) _tasks->close();
}

QWidget* MinecraftComponentsPage::build_content() {
    auto theme = current_theme();
    _mode_row = Row({}, {.spacing = 8, .key = "minecraft_components_modes"});
    // Two short buttons: a sideways scroll area around them came out zero high once the row was
    // rebuilt, hiding the way back from install mode.
    _install_tabs = Container(nullptr, {.key = "minecraft_components_install_tabs"});
    ContainerWidget* spare = Container(nullptr, {});
    // Starts with no rows; show_rows sets the count later and list_item supplies the widget for an
    // index.
    _lv = LazyListView({.item_builder = [this](int index) { return list_item(index); },
                        .item_count = 0,
                        .spacing = 8,
                        .padding = Insets{0, 8, 0, 18},
                        .key = "minecraft_components_list",
                        .expand = true});
    BoxWidget* column = Column(
        {_mode_row, _install_tabs, spare, _lv},
        {.spacing = 12, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    const Insets inset = theme->profile_content_padding();
    return Container(column, {.padding = Insets{inset.left, 0, inset.right, 0},
                              .key = "minecraft_components_page",
                              .expand = true});
}

// Makes all the mode buttons anew, since the filled look belongs to whichever mode is active. It
// must therefore run after _active_mode changes, as show_mode does.
void MinecraftComponentsPage::rebuild_mode_row() {
    if (!_mode_row) return;
    Controls buttons;
    for (const Mode& mode : MODES) {
        const bool active = mode.id == _active_mode;
        buttons.push_back(Button({.text = _app.trans(mode.text),
                                  .icon = std::string(mode.icon),
                                  .variant = active ? "filled" : "ghost",
                                  .tone = active ? "primary" : "neutral",
                                  .size = "sm",
                                  .on_click = [this, id = mode.id] { show_mode(id); },
                                  .key = "minecraft_components_mode." + std::string(mode.id)}));
    }
    _mode_row->set_controls(buttons);
}

void MinecraftComponentsPage::show_mode(std::string_view mode) {
    // Choosing the active mode again changes nothing, and an unknown id is ignored, so
    // _active_mode keeps to the two known values that rebuild_content tells apart.
    if (mode == _active_mode) return;
    if (mode != INSTALLED_MODE && mode != INSTALL_MODE) return;
    _active_mode = std::string(mode);
    rebuild_mode_row();
    rebuild_content();
    // Comes after rebuild_content, so the tab row and the list already belong to the install mode
    // when the load starts or a cached list is bound.
    if (_active_mode == INSTALL_MODE && _install) _install->load_active_tab();
    repaint();
}

// Chooses what the list shows from the mode and the last scan, without starting a scan or a
// repaint; callers repaint themselves. In installed mode a failed scan is checked before the empty
// list, because apply_scan clears the components on failure and the page would otherwise claim
// that none are installed.
void MinecraftComponentsPage::rebuild_content() {
    if (!_lv) return;
    if (_active_mode == INSTALL_MODE) {
        if (_install_tabs) _install_tabs->set_content(_install ? _install->tab_row() : nullptr);
        show_rows(std::nullopt, _install ? _install->row_count() : 0);
        return;
    }
    // Takes the catalog's tab row away again when the installed list is shown.
    if (_install_tabs) _install_tabs->set_content(nullptr);
    if (_installed_scan_failed) {
        show_rows(StateRow{"unknown_error", icons::ERROR_OUTLINE}, 1);
    } else if (_installed_components.empty()) {
        show_rows(StateRow{"minecraft_components_empty", icons::INBOX_OUTLINED}, 1);
    } else {
        show_rows(std::nullopt, static_cast<int>(_installed_components.size()));
    }
}

void MinecraftComponentsPage::show_rows(std::optional<StateRow> state, int count) {
    // The state is stored before the count is set, because list_item reads _state_row first and a
    // row requested during set_item_count must already see the new state. A state always takes
    // exactly one row, whatever count says; without one, a count of 12 gives 12 rows.
    _state_row = std::move(state);
    _lv->set_item_count(_state_row ? 1 : count);
}

// A state row hides the rows of both modes, so it is tested before the mode. For the installed
// list an index outside the components yields null: with 3 components, 0 to 2 give rows while -1
// and 3 do not.
QWidget* MinecraftComponentsPage::list_item(int index) {
    if (_state_row) return state_row(*_state_row);
    if (_active_mode == INSTALL_MODE) return _install ? _install->build_row(index) : nullptr;
    if (index < 0 || index >= static_cast<int>(_installed_components.size())) return nullptr;
    return component_row(_installed_components[static_cast<std::size_t>(index)]);
}

QWidget* MinecraftComponentsPage::state_row(const StateRow& state) const {
    auto theme = current_theme();
    IconWidget* icon = Icon(state.icon, {.color = theme->text_secondary(), .size = 20});
    QLabel* text = Text(_app.trans(state.key), {.color = theme->text_secondary(),
                                                .weight = theme->font_weight_medium(),
                                                .key = "minecraft_components_state_text",
                                                .expand = true});
    BoxWidget* row = Row({icon, text}, {.spacing = theme->spacing_sm()});
    ContainerWidget* box = Container(row, {.bgcolor = theme->bg_list(),
                                           .padding = Insets::all(theme->padding_md()),
                                           .border_radius = theme->radius_sm(),
                                           .border_color = theme->border_color(),
                                           .border_width = 1});
    box->setObjectName(QString::fromStdString("minecraft_components_state." + state.key));
    return box;
}

// Compares the whole id, case included; a kind outside the table gets the general game icon.
std::string_view MinecraftComponentsPage::loader_icon(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> ICONS[] = {
        {"minecraft", icons::GRASS},       {"fabric", icons::EXTENSION}, {"forge", icons::BUILD},
        {"neoforge", icons::CONSTRUCTION}, {"quilt", icons::GRID_VIEW},
    };
    for (const auto& [id, icon] : ICONS) {
        if (id == kind) return icon;
    }
    return icons::VIDEOGAME_ASSET;
}

std::string MinecraftComponentsPage::format_bytes(std::int64_t size, const Translate& trans) {
    // Rounded, but a size just below the next unit never reads as 1024.0 of its own.
    return format_byte_size(static_cast<double>(size), trans, true);
}

// Versions that are absent or empty are left out together with their separator. A component with
// loader name Fabric, Minecraft version 1.20.1 and no loader version reads "Fabric / Minecraft
// 1.20.1".
std::string MinecraftComponentsPage::component_summary(const InstalledComponent& component) const {
    std::vector<std::string> parts{component.loader_name};
    if (component.minecraft_version && !component.minecraft_version->empty())
        parts.push_back("Minecraft " + *component.minecraft_version);
    if (component.loader_version && !component.loader_version->empty())
        parts.push_back(
            _app.trans("version_create_loader_build", {{"version", *component.loader_version}}));
    return joined(parts, " / ");
}

std::string MinecraftComponentsPage::component_meta(const InstalledComponent& component) const {
    std::vector<std::string> parts{format_bytes(component.size_bytes, _app.translate())};
    // Tests whether a time is there, not whether it is zero. The value counts seconds since the
    // epoch and is shown in the user's time zone: 1700000000 reads 2023-11-14 22:13 in UTC.
    if (component.modified_at) {
        const QString date = QDateTime::fromSecsSinceEpoch(*component.modified_at)
                                 .toLocalTime()
                                 .toString("yyyy-MM-dd HH:mm");
        parts.push_back(
            _app.trans("minecraft_components_modified", {{"date", date.toStdString()}}));
    }
    // Just one of the three usage notes appears, and builds come first: a component used by two
    // builds that also serves as base for one other component names the two builds and not the
    // dependent. delete_message follows the same order, so the row and the delete dialog agree.
    if (!component.used_by.empty()) {
        parts.push_back(_app.trans("minecraft_components_used_by",
                                   {{"versions", joined(component.used_by, ", ")}}));
    } else if (!component.dependent_components.empty()) {
        parts.push_back(
            _app.trans("minecraft_components_base_for",
                       {{"count", std::to_string(component.dependent_components.size())}}));
    } else {
        parts.push_back(_app.trans("minecraft_components_unused"));
    }
    return joined(parts, " / ");
}

// Warns about the strongest tie first: builds that use the component by name, then the number of
// components based on it, and the plain question when there is neither. It speaks from the last
// scan; delete_component looks up the users again before it deletes.
std::string MinecraftComponentsPage::delete_message(const InstalledComponent& component) const {
    if (!component.used_by.empty())
        return _app.trans("minecraft_components_delete_used_message",
                          {{"versions", joined(component.used_by, ", ")}});
    if (!component.dependent_components.empty())
        return _app.trans("minecraft_components_delete_base_message",
                          {{"count", std::to_string(component.dependent_components.size())}});
    return _app.trans("minecraft_components_delete_message");
}

// Builds one card from the scan's data and the busy mark as they are now. The card doesn't follow
// later changes, so set_operation_pending and apply_scan have the list built again.
QWidget* MinecraftComponentsPage::component_row(const InstalledComponent& component) {
    auto theme = current_theme();
    const int side = theme->version_image_size_compact();
    IconWidget* icon =
        Icon(loader_icon(component.kind), {.color = theme->text_secondary(), .size = 20});
    ContainerWidget* visual = Container(icon, {.bgcolor = theme->bg_card(),
                                               .border_radius = theme->radius_sm(),
                                               .border_color = theme->border_color(),
                                               .border_width = 1,
                                               .alignment = Qt::AlignCenter,
                                               .width = side,
                                               .height = side});
    QLabel* title = Text(component.version_id, {.size = theme->text_size_medium(),
                                                .color = theme->text_color(),
                                                .weight = theme->font_weight_semibold(),
                                                .ellipsis = true,
                                                .key = "component_title"});
    QLabel* summary = Text(component_summary(component), {.size = theme->text_size_xs(),
                                                          .color = theme->text_secondary(),
                                                          .ellipsis = true,
                                                          .key = "component_summary"});
    QLabel* meta = Text(component_meta(component), {.size = theme->text_size_xs(),
                                                    .color = theme->text_tertiary(),
                                                    .ellipsis = true,
                                                    .key = "component_meta"});
    BoxWidget* texts = Column({title, summary, meta}, {.spacing = 2, .expand = true});
    BoxWidget* left = Row({visual, texts}, {.spacing = theme->spacing_sm(), .expand = true});

    // One table drives all the row's buttons: the member function to call, and whether the button
    // is disabled while an operation runs. Opening the folder changes nothing in it and stays
    // available.
    struct RowAction {
        std::string_view icon;
        const char* tooltip;
        std::optional<Color> color;
        void (MinecraftComponentsPage::*action)(const InstalledComponent&);
        bool busy_sensitive;
    };
    const RowAction actions[] = {
        {icons::FACT_CHECK, "minecraft_components_verify", std::nullopt,
         &MinecraftComponentsPage::verify_component, true},
        {icons::RESTART_ALT, "minecraft_components_reinstall", theme->primary(),
         &MinecraftComponentsPage::confirm_reinstall, true},
        {icons::FOLDER_OPEN, "open_directory", std::nullopt,
         &MinecraftComponentsPage::open_component_directory, false},
        {icons::DELETE_OUTLINE, "delete", theme->error(), &MinecraftComponentsPage::confirm_delete,
         true},
    };
    Controls buttons;
    for (const auto& action : actions) {
        // The click handler holds its own copy of the component. The reference passed in points
        // into _installed_components, which the next scan replaces, so a captured reference could
        // dangle.
        QToolButton* button = IconButton(
            {.icon = std::string(action.icon),
             .icon_color = action.color,
             .disabled = action.busy_sensitive && _operation_pending,
             .on_click = [this, component, fn = action.action] { (this->*fn)(component); },
             .key = component.version_id,
             .tooltip = _app.trans(action.tooltip)});
        // The role beside the component's id, so a test or a screenshot can tell them apart.
        button->setProperty("action", action.tooltip);
        buttons.push_back(button);
    }
    BoxWidget* right = Row(buttons, {.spacing = theme->spacing_xs()});
    BoxWidget* row = Row({left, right}, {.alignment = MainAxisAlignment::space_between});
    ContainerWidget* card = Container(row, {.bgcolor = theme->bg_list(),
                                            .padding = Insets::all(theme->padding_md()),
                                            .margin = Insets{6, 0, 6, 4},
                                            .border_radius = theme->radius_sm(),
                                            .border_color = theme->border_color(),
                                            .border_width = 1});
    card->setObjectName(QString::fromStdString("component_row." + component.version_id));
    return card;
}

// Shows a loading row and starts a new scan; update asks for a repaint of that row at once. The
// components of the previous scan stay in place until apply_scan, so only the list changes for
// now. In install mode the loading row covers the catalog too, until rebuild_content brings its
// rows back.
void MinecraftComponentsPage::refresh_installed(bool update) {
    if (_disposed) return;
    // Each scan remembers its own number. If a second refresh raises the counter from 4 to 5 while
    // the first still runs, the result numbered 4 no longer matches and is dropped, whichever of
    // the two ends first.
    const std::uint64_t generation = ++_refresh_generation;
    if (_lv) show_rows(StateRow{"loading", icons::HOURGLASS_TOP}, 1);
    if (update) repaint();
    auto service = _service;
    auto work = [service] { return service->list_installed(); };
    if (!_tasks) {
        // No loop to hand the listing to: list here.
        Outcome<std::vector<InstalledComponent>> outcome =
            Outcome<std::vector<InstalledComponent>>::failure(nullptr);
        // The failure the outcome starts with is only a placeholder, as both branches replace it.
        // Catching here gives apply_scan the same kind of outcome that a worker would deliver, so
        // both ways share one error path.
        try {
            outcome = Outcome<std::vector<InstalledComponent>>::success(work());
        } catch (...) {
            outcome = Outcome<std::vector<InstalledComponent>>::failure(std::current_exception());
        }
        apply_scan(generation, outcome);
        return;
    }
    _shown.run_blocking(std::move(work),
                        [this, generation](auto& outcome) { apply_scan(generation, outcome); });
}

void MinecraftComponentsPage::apply_scan(std::uint64_t generation,
                                         Outcome<std::vector<InstalledComponent>>& outcome) {
    // Must stay ahead of any change to the members: an outdated result would otherwise replace
    // newer components or touch a page that has been left.
    if (_disposed || generation != _refresh_generation) return;
    if (outcome.ok()) {
        _installed_components = outcome.value();
        _installed_scan_failed = false;
    } else {
        // The old list is dropped so that no row offers to delete or reinstall something the page
        // can no longer vouch for. The failed flag then tells this apart from a scan that found
        // nothing.
        _installed_components.clear();
        _installed_scan_failed = true;
        Logger::error("Unable to scan installed Minecraft components: " +
                      exception_text(outcome.error()));
    }
    rebuild_content();
    // Painted even when the scan did not ask for it: Qt repaints no page on its own here.
    repaint();
}

// True when a new operation may start. It asks the feedback service as well as the page's own
// mark, so work begun elsewhere in the launcher also blocks. When it refuses it has already told
// the user, and callers just return.
bool MinecraftComponentsPage::guard_operation() {
    if (_operation_pending || (_app.feedback && _app.feedback->is_busy())) {
        if (_app.feedback) _app.feedback->info(_app.trans("installation_already_running"));
        return false;
    }
    return true;
}

void MinecraftComponentsPage::set_operation_pending(bool pending) {
    // An unchanged value returns early and saves building the rows again.
    if (_operation_pending == pending) return;
    _operation_pending = pending;
    // The row buttons follow at once, not at the next scan.
    if (_lv) _lv->rebuild();
}

void MinecraftComponentsPage::repaint() {
    if (Page* page = _app.page()) schedule_update(*page);
}

// Checks the folder on a worker without setting the busy mark, so another operation may start
// meanwhile; that is why repair asks guard_operation again. A valid component ends in a notice, a
// damaged one goes straight to repair, and a check that throws leads to a warning and a new scan.
void MinecraftComponentsPage::verify_component(const InstalledComponent& component) {
    if (_operation_pending) return;
    auto service = _service;
    auto feedback = _app.feedback;
    _shown.run_blocking(
        [service, component] { return service->verify_component(component); },
        [this, component](Outcome<IntegrityReport>& outcome) {
            const Placeholders version{{"version", component.version_id}};
            if (!outcome.ok()) {
                // The folder changed since the scan: say so, then show what is there now.
                _app.feedback->warning(_app.trans("minecraft_components_verify_failed",
                                                  {{"version", component.version_id},
                                                   {"error", exception_message(outcome.error())}}));
                refresh_installed(false);
                return;
            }
            if (outcome.value().valid) {
                _app.feedback->info(_app.trans("minecraft_components_verify_ok", version));
                return;
            }
            repair(component);
        });
}

// Runs the same job as a confirmed reinstall but without a question, and differs otherwise only in
// its texts.
void MinecraftComponentsPage::repair(const InstalledComponent& component) {
    if (!guard_operation()) return;
    run_reinstall(component,
                  _app.trans("minecraft_components_repairing", {{"version", component.version_id}}),
                  "minecraft_components_repair_failed", "minecraft_components_repair_complete");
}

void MinecraftComponentsPage::confirm_reinstall(const InstalledComponent& component) {
    if (!_app.feedback) return;
    // The answer may come long after the click. _shown.wrap ties it to the page, and the component
    // is copied because the list may have been scanned again by then.
    _app.feedback->confirm(_app.trans("minecraft_components_reinstall_confirm_title",
                                      {{"version", component.version_id}}),
                           _app.trans("minecraft_components_reinstall_confirm_message"),
                           _shown.wrap([this, component](bool yes) {
                               if (yes) start_reinstall(component);
                           }));
}

void MinecraftComponentsPage::start_reinstall(const InstalledComponent& component) {
    // Asked only after the user has agreed, since another operation may have begun while the
    // dialog was open.
    if (!guard_operation()) return;
    run_reinstall(
        component,
        _app.trans("minecraft_components_reinstalling", {{"version", component.version_id}}),
        "minecraft_components_reinstall_failed", "minecraft_components_reinstall_complete");
}

// Shared by repair and reinstall, which pass their own title and message keys. Callers must have
// passed guard_operation first, as nothing is checked here. The operation is opened and the mark
// set before the work is handed over, so the row buttons are already disabled when the worker
// starts.
void MinecraftComponentsPage::run_reinstall(const InstalledComponent& component,
                                            const std::string& title, std::string_view failed_key,
                                            std::string_view complete_key) {
    auto feedback = _app.feedback;
    InstallOperation op;
    op.feedback = feedback->begin_operation(title, "install", title);
    set_operation_pending(true);
    // The texts are made now: the notices must come even when the page is gone by then.
    const std::string id = component.version_id;
    const std::string complete = _app.trans(complete_key, {{"version", id}});
    // The failure text needs the error and can be made only at the end. It therefore captures the
    // App, the key and the id by value, and nothing of the page.
    auto failed = [app = &_app, key = std::string(failed_key), id](std::exception_ptr error) {
        return app->trans(key, {{"version", id}, {"error", shown_error(app->translate(), error)}});
    };
    auto service = _service;
    _shown.run_blocking(
        [service, component, op] { return service->reinstall_component(component, op); },
        [this](Outcome<InstalledComponent>& outcome) {
            // Cleared on success and failure alike, or the buttons would stay disabled. Only a
            // success scans again; after a failure the rows remain those of the last scan.
            set_operation_pending(false);
            if (outcome.ok()) {
                refresh_installed(false);
                repaint();
            }
        },
        [feedback, op, complete, failed](Outcome<InstalledComponent>& outcome) {
            // Closes the operation and shows the notice, using captured copies only. The failure
            // text is made once and serves both.
            if (!outcome.ok()) {
                const std::string text = failed(outcome.error());
                op.feedback.fail(text, false);
                feedback->warning(text);
                return;
            }
            op.feedback.finish(complete, false);
            feedback->info(complete);
        });
}

void MinecraftComponentsPage::open_component_directory(const InstalledComponent& component) {
    const std::string target = component.path.string();
    auto feedback = _app.feedback;
    // Translated before the work starts, so the answer needs neither the page nor the component.
    // The job goes through the App instead of _shown, and its answer captures nothing of the page.
    std::string failed = _app.trans("open_path_failed", {{"path", target}});
    // The opener looks at the disk (a network folder may be slow): on a worker.
    _app.run_blocking_with([target] { return util().open_mc_dir({target}); },
                           [feedback, failed](Outcome<std::optional<std::string>> answer) {
                               if (!answer.ok()) {
                                   Logger::error("Opening the component folder failed: " +
                                                 exception_text(answer.error()));
                                   if (feedback) feedback->warning(failed);
                                   return;
                               }
                               // A call that succeeds may still return a text, which is shown as
                               // information; without one the user sees no notice.
                               if (answer.value() && feedback) feedback->info(*answer.value());
                           });
}

void MinecraftComponentsPage::confirm_delete(const InstalledComponent& component) {
    if (!_app.feedback) return;
    // The warning is worded from the users known when the dialog opens. As in confirm_reinstall,
    // wrap ties the answer to the page and the lambda keeps its own copy of the component.
    _app.feedback->confirm(_app.trans("minecraft_components_delete_confirm_title",
                                      {{"version", component.version_id}}),
                           delete_message(component), _shown.wrap([this, component](bool yes) {
                               if (yes) delete_component(component);
                           }));
}

void MinecraftComponentsPage::delete_component(const InstalledComponent& component) {
    // A repair, reinstall or install may be writing that folder.
    if (!guard_operation()) return;
    // Set before the worker starts, so the rows offer no reinstall or second delete for a folder
    // that is about to go.
    set_operation_pending(true);
    auto service = _service;
    auto versions = _app.versions;
    auto feedback = _app.feedback;
    const std::string id = component.version_id;
    const std::string complete =
        _app.trans("minecraft_components_delete_complete", {{"version", id}});
    const std::string files_remain =
        _app.trans("minecraft_components_delete_files_remain", {{"version", id}});
    // Like running below, captures the App and plain strings but no page, because the closing
    // notice may use it after the page is gone.
    auto failed = [app = &_app, id](const std::string& error) {
        return app->trans("minecraft_components_delete_failed",
                          {{"version", id}, {"error", error}});
    };
    auto running = [app = &_app](const std::string& build) {
        return app->trans("instance_game_running", {{"version", build}});
    };
    _shown.run_blocking(
        [service, versions, id, users = component.used_by] {
            // The users as the disk has them now, not as the last scan saw them.
            std::vector<std::string> now = users;
            // When the service no longer finds the component, the users from the last scan are
            // checked instead, so a running game among them still stops the delete.
            if (auto fresh = service->get_component(id)) now = fresh->used_by;
            // Checked on the worker right before the delete. Throwing ends the job with nothing
            // removed, and the exception's type reaches the notice through the outcome.
            if (auto build = running_user(now, versions, service->minecraft_dir()))
                throw ComponentInUse{*build};
            // True when every file went; the component is out of the listing either way.
            return !service->delete_component(id).files_remain;
        },
        [this](Outcome<bool>& outcome) {
            // Runs for every outcome, so a refused delete frees the buttons too. Files left behind
            // still count as a success here and lead to a new scan, as the component has left the
            // listing.
            set_operation_pending(false);
            if (outcome.ok()) {
                refresh_installed(false);
                repaint();
            }
        },
        [feedback, complete, files_remain, failed, running](Outcome<bool>& outcome) {
            if (outcome.ok()) {
                // Two kinds of success: true means every file is gone, false that the component
                // was removed but some files remain, which is worth a warning.
                if (outcome.value()) {
                    feedback->info(complete);
                } else {
                    feedback->warning(files_remain);
                }
                return;
            }
            // The outcome carries only an exception pointer, so it is thrown again to learn its
            // type. ComponentInUse has to be caught before the general handler, which would
            // otherwise report a running game as a plain failure without its own text.
            try {
                std::rethrow_exception(outcome.error());
            } catch (const ComponentInUse& in_use) {
                feedback->warning(running(in_use.build));
            } catch (...) {
                feedback->warning(failed(exception_message(outcome.error())));
            }
        });
}

}  // namespace zv::ui
