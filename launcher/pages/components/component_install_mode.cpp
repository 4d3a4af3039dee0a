/*
 * Lists installable components through a VersionCatalog, asks before an install and runs it on a
 * worker. The catalog calls back here for what a row's button shows and does; a press leads
 * through confirm_install_option to the dialog and from there to start_install_option. The loader
 * build picked in the dialog lives in the catalog's selected builds, which the installed mark and
 * the install both read. The busy mark and the scanned ids belong to the host page and are reached
 * through its callbacks, each of which may be left empty.
 */
#include "launcher/pages/components/component_install_mode.h"

#include <utility>

#include <QLabel>
#include <QPushButton>

#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

// Built on the first call and kept until the program ends, so a caller may hold on to the
// reference. The ids and icons are the same five that MinecraftComponentsPage::loader_icon maps; a
// loader added only here would get the generic icon there.
const std::vector<CatalogTab>& ComponentInstallMode::tabs() {
    static const std::vector<CatalogTab> TABS = {
        {"minecraft", "Minecraft", icons::GRASS}, {"fabric", "Fabric", icons::EXTENSION},
        {"forge", "Forge", icons::BUILD},         {"neoforge", "NeoForge", icons::CONSTRUCTION},
        {"quilt", "Quilt", icons::GRID_VIEW},
    };
    return TABS;
}

// _host is declared before _service and so is initialised first; the service is made from
// _host.app because host has been moved from by then. The catalog's callbacks capture this, so the
// object must stay at its address, which the deleted copy operations ensure.
ComponentInstallMode::ComponentInstallMode(ComponentInstallHost host)
    : _host(std::move(host)), _service(_host.app.make_components_service()) {
    VersionCatalogSetup setup;
    setup.tabs = tabs();
    setup.log_name = "component install";
    setup.subtitle_separator = " / ";
    setup.badge_slot_key = "minecraft-components-badge-slot";
    setup.rich_rows = false;
    // The installed mark wins over the busy mark, so a present component reads as installed even
    // while another installs. The answer holds for the moment of the call only: after the busy
    // mark changes, the rows must be built again to follow it.
    setup.row_action = [this](const VersionCreateOption& option) {
        App& app = _host.app;
        if (installed(option))
            return CatalogRowAction{app.trans("minecraft_components_installed"), icons::CHECK,
                                    false, false};
        const bool pending = _host.operation_pending && _host.operation_pending();
        return CatalogRowAction{app.trans("minecraft_components_install_action"),
                                icons::DOWNLOAD_ROUNDED, !pending, true};
    };
    setup.open = [this](const VersionCreateOption& option) { confirm_install_option(option); };
    // A host without install_mode_shown counts as showing the install mode.
    setup.showing = [this] { return !_host.install_mode_shown || _host.install_mode_shown(); };
    setup.rebuild = [this] {
        if (_host.rebuild_content) _host.rebuild_content();
    };
    _catalog = std::make_unique<VersionCatalog>(_host.app, std::move(setup), _host.guard);
}

ComponentInstallMode::~ComponentInstallMode() { close_install_dialog(); }

QWidget* ComponentInstallMode::tab_row() { return _catalog->fresh_tab_bar(); }

int ComponentInstallMode::row_count() const { return _catalog->item_count(); }

QWidget* ComponentInstallMode::build_row(int index) { return _catalog->build_item(index); }

void ComponentInstallMode::load_active_tab() {
    // A list from the page cache is rebound at once; a load rebuilds when it starts and ends.
    if (_catalog->load_tab(_catalog->active_tab())) _catalog->rebuild_content();
}

void ComponentInstallMode::dispose() {
    _catalog->drop_pending_loads();
    close_install_dialog();
}

// The id looked for depends on the loader build selected now, so picking another build in the
// dialog can change the mark of the same row. Without installed_ids, or when no id is expected for
// the option, the answer is not installed.
bool ComponentInstallMode::installed(const VersionCreateOption& option) const {
    if (!_host.installed_ids) return false;
    const auto expected = InstalledComponentsService::expected_component_id(
        option.loader_id, option.minecraft_version,
        selected_loader_version(option, _catalog->selected_loader_builds()));
    return expected && _host.installed_ids().count(*expected) > 0;
}

void ComponentInstallMode::confirm_install_option(const VersionCreateOption& option) {
    App& app = _host.app;
    Page* page = app.page();
    if (!page) return;
    // Must come before the target is stored: close_install_dialog also resets _install_target, and
    // in the other order the install button would find no target and do nothing.
    close_install_dialog();
    _install_target = option;
    auto theme = current_theme();
    const int width = theme->modal_width();

    QLabel* message = Text(
        app.trans("minecraft_components_install_confirm_message"),
        {.color = theme->text_secondary(), .key = "minecraft_components_install_confirm_message"});
    message->setWordWrap(true);
    message->setFixedWidth(width);
    QLabel* subtitle =
        Text(_catalog->option_subtitle(option), {.size = theme->text_size_sm(),
                                                 .color = theme->text_secondary(),
                                                 .key = "component_install_subtitle"});
    subtitle->setWordWrap(true);
    subtitle->setFixedWidth(width);
    Controls parts{message, subtitle};
    // A null result leaves the dialog with the message and subtitle alone. The callback writes the
    // choice into the catalog's selection, not into _install_target; start_install_option reads it
    // back from that same selection.
    if (auto* builds = build_loader_build_dropdown(
            app.trans("minecraft_components_loader_build_label"), option,
            _catalog->selected_loader_builds(),
            [this, line = QPointer<QLabel>(subtitle)](const VersionCreateOption& chosen,
                                                      const std::string& value) {
                update_selected_loader_version(chosen, _catalog->selected_loader_builds(), value);
                // The line above names the build that will be installed.
                if (line) line->setText(QString::fromStdString(_catalog->option_subtitle(chosen)));
                _host.app.schedule_update();
            },
            width))
        parts.push_back(builds);
    QWidget* content = Column(parts, {.spacing = theme->spacing_md(), .width = width});
    QLabel* title =
        Text(app.trans("minecraft_components_install_confirm_title", {{"version", option.name}}),
             {.size = theme->text_size_xl(),
              .color = theme->text_color(),
              .weight = theme->font_weight_bold(),
              .key = "minecraft_components_install_confirm_title"});
    title->setWordWrap(true);
    PageGuard guard = _host.guard;
    const CatalogInstallDialog shown = show_catalog_install_dialog(
        *page, guard,
        {.title = title,
         .content = content,
         .width = width,
         .install_text = app.trans("minecraft_components_install_action"),
         .install_key = "minecraft_components_install_action",
         .cancel_text = app.trans("cancel"),
         .dialog_key = "component_install_dialog",
         .on_install =
             [this] {
                 if (!_install_target) return;
                 // Copied before the dialog closes, because close_install_dialog empties
                 // _install_target and a reference into it would dangle.
                 VersionCreateOption target = *_install_target;
                 close_install_dialog();
                 start_install_option(target);
             },
         .on_cancel = [this] { close_install_dialog(); }});
    _install_dialog = shown.dialog;
    QPushButton* install = shown.install;
    install->setFocus(Qt::OtherFocusReason);
    app.schedule_update();
}

void ComponentInstallMode::close_install_dialog() {
    // The members are cleared before close_dialog runs, so a call that came back in while the
    // overlay closes would find nothing left to close. With no dialog open this just forgets the
    // target and schedules an update, which is why dispose and the destructor can both call it.
    Overlay* dialog = _install_dialog;
    _install_dialog = nullptr;
    _install_target.reset();
    if (dialog) {
        if (Page* page = _host.app.page()) close_dialog(*page, dialog);
    }
    _host.app.schedule_update();
}

// Refuses with a notice while the page's own mark is set or the feedback service is busy with
// something else. Otherwise it opens the operation, sets the mark, rebuilds the rows so they show
// it, and hands the work over with two endings: one for the page, one for the user.
void ComponentInstallMode::start_install_option(const VersionCreateOption& option) {
    App& app = _host.app;
    auto feedback = app.feedback;
    const bool pending = _host.operation_pending && _host.operation_pending();
    if (pending || feedback->is_busy()) {
        feedback->info(app.trans("installation_already_running"));
        return;
    }
    const std::string title =
        app.trans("minecraft_components_installing", {{"version", option.name}});
    OperationHandle operation = feedback->begin_operation(title, "install", title);
    if (_host.set_operation_pending) _host.set_operation_pending(true);
    _catalog->rebuild_content();

    // Read now, on the GUI thread. The worker gets copies of the option and the build and its own
    // share of the service, so neither a later choice in a dialog nor the end of this object
    // reaches into a running install.
    const std::optional<std::string> build =
        selected_loader_version(option, _catalog->selected_loader_builds());
    auto work = [service = _service, option, build, operation] {
        InstallOperation op;
        op.feedback = operation;
        service->install_component(option.loader_id, option.minecraft_version, build, op);
    };
    // The page's part: its busy mark, the list from the page cache and a rescan for the marks.
    auto on_page = [this](Outcome<void>& outcome) {
        // The mark comes off before the rows are rebuilt; otherwise row_action would still see a
        // pending operation and build the buttons as busy.
        if (_host.set_operation_pending) _host.set_operation_pending(false);
        if (outcome.ok()) {
            load_active_tab();
            if (_host.rescan) _host.rescan();
        }
        _catalog->rebuild_content();
    };
    // What the user hears whether or not the page is still there.
    auto outlive = [app = &app, feedback, operation, name = option.name,
                    loader = option.loader_id](Outcome<void>& outcome) {
        // Captures the App and the feedback service but not this, since it must also work once
        // this object is gone. The user reads the text from shown_error, while the log gets the
        // exception's own text.
        if (!outcome.ok()) {
            const std::string error = shown_error(app->translate(), outcome.error());
            Logger::error("Failed to install component " + loader + " " + name + ": " +
                          exception_text(outcome.error()));
            const std::string message = app->trans("minecraft_components_install_failed",
                                                   {{"version", name}, {"error", error}});
            operation.fail(message, false);
            feedback->warning(message);
            return;
        }
        const std::string message =
            app->trans("minecraft_components_install_complete", {{"version", name}});
        operation.finish(message, false);
        feedback->info(message);
        app->schedule_update();
    };
    try {
        _host.guard.run_blocking(std::move(work), std::move(on_page), std::move(outlive));
    } catch (...) {
        // When run_blocking itself throws, the endings above can't be counted on. Without this the
        // page would stay marked busy and the operation would stay open; the caller still gets the
        // exception.
        if (_host.set_operation_pending) _host.set_operation_pending(false);
        operation.fail(app.trans("installation_failed"), false);
        throw;
    }
}

}  // namespace zv::ui
