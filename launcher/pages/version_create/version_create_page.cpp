/*
 * Lists installable game versions, loader builds and maker packs through a shared catalog, and
 * turns a picked row into a new build. A row opens a dialog with a proposed name; confirming
 * validates the name, copies the option and hands an install flow to a worker. While that runs,
 * `_install_pending` disables the rows' install buttons until the flow settles. Work that may
 * outlast the page captures the app or plain copies, while callbacks that use the page go through
 * the guard from `_tasks`.
 */
#include "launcher/pages/version_create/version_create_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/version_creation_catalog_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/domain/version.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/modals/install_dialog_flow.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace version_create {

// For these options `id` is itself the version to install, and no loader build applies.
bool is_maker(const VersionCreateOption& option) { return option.loader_id == "didezuvivo"; }

// The new build as the install makes it: the maker pack or the component with the loader
// build chosen, under the key of its name. Runs on a worker.
void install_option(const std::shared_ptr<Versions>& versions,
                    const std::shared_ptr<InstalledComponentsService>& components,
                    const std::filesystem::path& games_dir, const VersionCreateOption& option,
                    const std::optional<std::string>& loader_build, const std::string& name,
                    const std::string& taken_text, const OperationHandle& operation) {
    // The page tolerates a missing store when it proposes or checks a name, so the install stops
    // here, before either pointer is used.
    if (!versions || !components) throw StateError("No build store.");
    // A maker pack records its own id as the version, the others the game version: a Fabric option
    // for 1.20.1 gives version "1.20.1" and client "fabric".
    Version::Json data = {{"name", name},
                          {"version", is_maker(option) ? option.id : option.minecraft_version},
                          {"client", option.loader_id}};
    // The field is left out when no build was chosen, and for the plain game and maker packs,
    // which take none.
    if (loader_build && !loader_build->empty() && option.loader_id != "minecraft" &&
        !is_maker(option))
        data["loader_version"] = *loader_build;
    // Checked again here: a folder left under that key, or a build saved since the dialog
    // closed, must not be taken over.
    const std::string key = normalize_string(name);
    if (!BuildKeys::available(*versions, games_dir, key)) throw Error(taken_text);
    auto build = versions->prepare(Version::create(key, data));
    // A pack installs through the build object itself, without `operation`; the other options go
    // through the components service, which receives `operation` as its feedback handle.
    if (is_maker(option)) {
        build->install();
        return;
    }
    InstallOperation op;
    op.feedback = operation;
    components->install_game_build(build, op);
}

}  // namespace version_create

const std::vector<CatalogTab>& VersionCreatePage::tabs() {
    // Built once, so the returned reference stays valid for the whole run. The order matters,
    // since the catalog opens on the first entry. The keys "didezuvivo" and "minecraft" are also
    // compared with an option's `loader_id` in this page, so renaming one here means changing
    // those comparisons too.
    static const std::vector<CatalogTab> TABS = {
        {"didezuvivo", "DidezUvivo", icons::ROCKET_LAUNCH},
        {"minecraft", "Minecraft", icons::GRASS},
        {"fabric", "Fabric", icons::EXTENSION},
        {"forge", "Forge", icons::BUILD},
        {"neoforge", "NeoForge", icons::CONSTRUCTION},
        {"quilt", "Quilt", icons::GRID_VIEW},
    };
    return TABS;
}

// `_tasks` exists only when the app has a page; without it the catalog and the dialogs get a
// default guard. `_tasks` and the setup must be ready before the catalog is made, because it takes
// both.
VersionCreatePage::VersionCreatePage(App& app) : _app(app) {
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    HeaderParams header;
    header.title = app.trans("create_version_title");
    header.show_back_btn = true;
    // Holds the app rather than the page, as the header belongs to the app and may keep this
    // action after the page is gone.
    header.back_action = [app = &app] { app->show_versions_page(); };
    if (app.header()) app.header()->set_params(std::move(header));
    if (app.footer()) app.footer()->set_params({});
    _components = app.make_components_service();

    VersionCatalogSetup setup;
    setup.tabs = tabs();
    // `_install_pending` is read when a row is built, so a change shows only after the rows are
    // rebuilt, which `set_install_pending` does.
    setup.row_action = [this](const VersionCreateOption&) {
        return CatalogRowAction{_app.trans("install"), icons::DOWNLOAD_ROUNDED, !_install_pending};
    };
    setup.open = [this](const VersionCreateOption& option) { open_install_dialog(option); };
    // Runs on a worker, so it carries its own copy of the API handle and nothing of the page. A
    // missing handle or a null pack list yields an empty list instead of an error.
    setup.maker_options = [api = app.didezuvivo_api] {
        if (!api) return std::vector<VersionCreateOption>{};
        auto packs = api->list_versions();
        return packs ? maker_pack_options(*packs) : std::vector<VersionCreateOption>{};
    };
    _catalog = std::make_unique<VersionCatalog>(app, std::move(setup),
                                                _tasks ? _tasks->guard() : PageGuard());

    auto theme = current_theme();
    QWidget* spare = Container(nullptr, {.key = "version_create_spare"});
    BoxWidget* column = Column(
        {_catalog->tab_bar(), spare, _catalog->list()},
        {.spacing = 12, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    _content = Container(column, {.padding = theme->profile_content_padding(),
                                  .key = "version_create_page",
                                  .expand = true});
}

// The order matters: the tasks are closed first so that guarded callbacks stop, and the dialog
// goes before the catalog, whose loader-build choices its dropdown uses.
VersionCreatePage::~VersionCreatePage() {
    if (_tasks) _tasks->close();
    close_install_dialog();
    _catalog.reset();
    // Once placed in a window, the content belongs to its Qt parent, which deletes it; deleting it
    // here as well is right only while it has no parent.
    if (_content && !_content->parent()) delete _content.data();
}

QWidget* VersionCreatePage::view() {
    // True means the tab's list is already bound, so the rows can be built now; false means a load
    // is started or running, and its result arrives later.
    if (_catalog->load_tab(_catalog->active_tab())) _catalog->rebuild_content();
    return _content;
}

void VersionCreatePage::before_hide() {
    // Loads that end later would rebuild a page nobody sees; the install goes on regardless.
    _catalog->drop_pending_loads();
    // The destructor repeats this call and the next, so both must tolerate running twice.
    if (_tasks) _tasks->close();
    close_install_dialog();
}

std::string VersionCreatePage::install_name(const VersionCreateOption& option) const {
    // With no store there are no builds to clash with, so the name is made unique against an empty
    // set.
    if (!_app.versions) return unique_version_name({}, option.name);
    // The rule of a maker pack's install: a name whose key no build and no folder holds, so
    // the dialog never proposes a name it would refuse.
    return new_maker_build_name(*_app.versions, _app.paths->games_dir, option.name).name;
}

// Builds the dialog around a copy of the option. Any earlier dialog is closed first, and that has
// to happen before the new target is stored, because closing resets `_install_target`.
void VersionCreatePage::open_install_dialog(const VersionCreateOption& option) {
    Page* page = _app.page();
    if (!page) return;
    close_install_dialog();
    auto theme = current_theme();
    const int width = theme->modal_width();
    // A copy, so the dialog does not depend on the catalog's list, which a rebuild or reload may
    // replace. `target` refers into this member and is valid only until `close_install_dialog`
    // resets it.
    _install_target = option;
    const VersionCreateOption& target = *_install_target;

    QLabel* message = Text(_app.trans("version_create_install_confirm_message"),
                           {.color = theme->text_secondary(), .key = "version_create_message"});
    message->setWordWrap(true);
    message->setFixedWidth(width);
    _install_name = TextField({.value = install_name(target),
                               .label = _app.trans("version_name_label"),
                               .key = "version_name",
                               .width = width});
    QLabel* subtitle = Text(_catalog->option_subtitle(target), {.size = theme->text_size_sm(),
                                                                .color = theme->text_secondary(),
                                                                .key = "version_create_subtitle"});
    subtitle->setWordWrap(true);
    subtitle->setFixedWidth(width);
    Controls parts{message, _install_name.data(), subtitle};
    // Only loader options offer a choice of build; the plain game and packs skip the dropdown.
    if (target.loader_id != "minecraft" && !version_create::is_maker(target)) {
        auto* builds = build_loader_build_dropdown(
            _app.trans("minecraft_components_loader_build_label"), target,
            _catalog->selected_loader_builds(),
            [this, line = QPointer<QLabel>(subtitle)](const VersionCreateOption& chosen,
                                                      const std::string& value) {
                // The choice is stored first because `option_subtitle` reads it back from the
                // catalog. `start_install` later takes the build from the same place, so the line
                // shown and the build installed agree.
                update_selected_loader_version(chosen, _catalog->selected_loader_builds(), value);
                // The line above names the build that will be installed.
                if (line) line->setText(QString::fromStdString(_catalog->option_subtitle(chosen)));
                _app.schedule_update();
            },
            width);
        // A null dropdown is simply left out, and the dialog opens without it.
        if (builds) parts.push_back(builds);
    }
    if (version_create::is_maker(target)) {
        // Trimming serves only the test for blank text; a description with content is shown as it
        // was given.
        const std::string text = trim_blanks(target.description).empty()
                                     ? _app.trans("didezuvivo_description_unavailable")
                                     : target.description;
        QLabel* description = Text(text, {.size = theme->text_size_sm(),
                                          .color = theme->text_secondary(),
                                          .key = "version_create_description"});
        description->setWordWrap(true);
        // The text must fit inside the box: its width less the padding on both sides and the
        // 1-pixel border on both sides. With a width of 400 and padding of 12 that is 400 - 24 - 2
        // = 374.
        description->setFixedWidth(width - 2 * theme->padding_md() - 2);
        parts.push_back(Container(
            description, {.bgcolor = UiTheme::overlay(theme->alpha_input(), theme->bg_shell()),
                          .padding = Insets::all(theme->padding_md()),
                          .border_radius = theme->radius_md(),
                          .border_color = theme->border_color(),
                          .border_width = 1,
                          .key = "version_create_description_box",
                          .width = width}));
    }
    QWidget* content = Column(parts, {.spacing = theme->spacing_md(), .width = width});

    QLabel* title =
        Text(_app.trans("version_create_install_confirm_title", {{"version", target.name}}),
             {.size = theme->text_size_xl(),
              .color = theme->text_color(),
              .weight = theme->font_weight_bold(),
              .key = "version_create_install_title"});
    title->setWordWrap(true);
    PageGuard guard = _tasks ? _tasks->guard() : PageGuard();
    // Enter anywhere in the dialog, the name field included, installs.
    const CatalogInstallDialog shown =
        show_catalog_install_dialog(*page, guard,
                                    {.title = title,
                                     .content = content,
                                     .width = width,
                                     .install_text = _app.trans("install"),
                                     .install_key = "install",
                                     .cancel_text = _app.trans("cancel"),
                                     .dialog_key = "version_create_install_dialog",
                                     .on_install = [this] { confirm_install_dialog(); },
                                     .on_cancel = [this] { close_install_dialog(); }});
    _install_dialog = shown.dialog;
    // The proposed name starts selected, so typing replaces it at once.
    if (QLineEdit* edit = _install_name->line_edit()) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
    _app.schedule_update();
}

// Also fine to call with no dialog open. The members are cleared before the overlay is closed, so
// a call made again during closing finds nothing left to close. References into `_install_target`
// end here, so callers copy what they still need.
void VersionCreatePage::close_install_dialog() {
    Overlay* dialog = _install_dialog;
    _install_dialog = nullptr;
    _install_target.reset();
    _install_name = nullptr;
    if (dialog) {
        if (Page* page = _app.page()) close_dialog(*page, dialog);
    }
    _app.schedule_update();
}

// Returns the text to show, or an empty string when the name is accepted. Without a store each
// name passes here, and `install_option` then throws on the worker.
std::string VersionCreatePage::name_refusal(const std::string& name) const {
    const std::string taken = _app.trans("version_exists", {{"name", name}});
    if (!_app.versions) return {};
    // Compares displayed names regardless of case: with a build "Survival" present, "survival" is
    // refused before its key is looked at.
    const std::string folded = case_fold(name);
    for (const auto& build : _app.versions->all()) {
        if (case_fold(build->name()) == folded) return taken;
    }
    const std::string key = normalize_string(name);
    // Comes before the availability test so that a name giving no usable key gets its own message
    // instead of "already exists".
    if (!BuildKeys::usable(key)) return _app.trans("version_name_unusable", {{"name", name}});
    // Names differing only in case, blanks or punctuation share a key, and with it the
    // record and the game folder of the other build; a folder left under the key is as taken.
    if (!BuildKeys::available(*_app.versions, _app.paths->games_dir, key)) return taken;
    return {};
}

// A blank or refused name only warns and leaves the dialog open for correction. After the dialog
// has closed, a second Enter or click finds no target and does nothing.
void VersionCreatePage::confirm_install_dialog() {
    if (!_install_target || !_install_name) return;
    const std::string name = trim_blanks(_install_name->value());
    if (name.empty()) {
        _app.feedback->warning(_app.trans("empty_version_name"));
        _app.schedule_update();
        return;
    }
    if (std::string refusal = name_refusal(name); !refusal.empty()) {
        _app.feedback->warning(refusal);
        _app.schedule_update();
        return;
    }
    // Copied before closing, which resets the optional that holds it.
    VersionCreateOption target = *_install_target;
    close_install_dialog();
    start_install(target, name);
}

void VersionCreatePage::set_install_pending(bool pending) {
    _install_pending = pending;
    // The rows' buttons follow at once.
    _catalog->rebuild_content();
    _app.schedule_update();
}

// Starts at most one install. A second request from this page is dropped silently, while an
// operation running elsewhere gives a notice. Both tests come before any state is changed, so an
// early return leaves nothing to undo.
void VersionCreatePage::start_install(const VersionCreateOption& option,
                                      const std::string& typed_name) {
    if (_install_pending) return;
    if (_app.feedback->is_busy()) {
        _app.feedback->info(_app.trans("installation_already_running"));
        return;
    }
    std::string name = trim_blanks(typed_name);
    // The dialog already refuses blank names; this covers a caller that passes one.
    if (name.empty()) name = install_name(option);
    const bool maker = version_create::is_maker(option);
    // Paired with `unmark_pending` in the settled step below; a new early return between the two
    // would leave the pack marked.
    if (maker) mark_pending(_app, option.id);
    set_install_pending(true);

    App& app = _app;
    // Used only in the log line; an option without a game version is logged by its id.
    const std::string game =
        option.minecraft_version.empty() ? option.id : option.minecraft_version;
    InstallFlow flow;
    flow.title = app.trans("installation_started");
    flow.start_failure = app.trans("installation_failed");
    flow.success_message = app.trans("installation_complete");
    flow.success_notice = app.trans("version_install_success", {{"version", name}});
    // `app` is itself a reference, so this capture refers to the App object and not to a local
    // that ends with this function.
    flow.failure_message = [&app, option](const std::string& error) {
        return app.trans(
            "version_install_error",
            {{"client", option.loader_name}, {"version", option.name}, {"error", error}});
    };
    flow.failure_log = [loader = option.loader_id, game](const std::string& error) {
        return fmt::format("Failed to install {} {}: {}", loader, game, error);
    };
    // Everything the worker needs is copied or translated here, before it starts. The loader build
    // is fixed at this moment, so a later choice in another dialog does not alter a running
    // install.
    flow.reporting_work =
        [versions = app.versions, components = _components, games_dir = app.paths->games_dir,
         option, build = selected_loader_version(option, _catalog->selected_loader_builds()), name,
         taken = app.trans("version_exists", {{"name", name}})](const OperationHandle& operation) {
            version_create::install_option(versions, components, games_dir, option, build, name,
                                           taken, operation);
        };
    PageGuard guard = _tasks ? _tasks->guard() : PageGuard();
    // Split by what each part touches: the first uses the page and so goes behind the guard, the
    // second needs only the app and the pack id and does not depend on the page.
    flow.settled = guard.wrap([this] { set_install_pending(false); },
                              [app = &app, maker, id = option.id] {
                                  if (maker) unmark_pending(*app, id);
                              });
    start_install_flow(app, std::move(flow));
}

}  // namespace zv::ui
