/*
 * Lets the user switch an existing build to another loader, game version or loader build. Changing
 * the loader or the unstable checkbox starts a background catalog load, whose options fill the
 * game version list, and the chosen game version in turn decides which loader builds are offered.
 * A generation counter drops results that a newer load, a close or a disposal has overtaken. The
 * install closes the dialog and goes on without it, working from copies and a shared state block
 * that holds the pending flag, the disposed flag and the completion callback.
 */
#include "launcher/ui/modals/version_component_dialog.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/version_creation_catalog_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

// The constructor uses this as an allow list against lower-cased loader ids, so entries must be
// lower case. Their order doesn't affect the dropdown, which follows the launcher's own loader
// order.
const std::vector<std::string> VersionComponentModal::SUPPORTED_LOADERS = {
    "forge", "quilt", "fabric", "neoforge", "minecraft"};

namespace {

// The text and its style are set together, so an error colour can't remain on a later normal
// message.
void paint_status(QLabel* label, const std::string& text, bool error) {
    if (!label) return;
    auto theme = current_theme();
    TextStyle style;
    style.size = theme->text_size_sm();
    style.color = error ? theme->error() : theme->text_secondary();
    style.font_family = theme->font_family();
    label->setText(QString::fromStdString(text));
    label->setStyleSheet(QString::fromStdString(text_style_css(style)));
}

}  // namespace

// Works out the loader from the client and loader texts joined together. Case and spaces are
// dropped first, so "Neo Forge" becomes "neoforge". A text naming none of the known loaders counts
// as plain "minecraft".
std::string VersionComponentModal::current_loader_id(const Version& version) {
    std::string joined = ascii_lower(
        trim_blanks(version.client().value_or("") + " " + version.loader().value_or("")));
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    // Must be tested before the loop: "neoforge" contains "forge" and would otherwise be reported
    // as forge.
    if (joined.find("neoforge") != std::string::npos) return "neoforge";
    for (const char* id : {"fabric", "forge", "quilt", "minecraft"}) {
        if (joined.find(id) != std::string::npos) return id;
    }
    return "minecraft";
}

VersionComponentModal::VersionComponentModal(App& app, std::shared_ptr<Version> version,
                                             std::shared_ptr<InstalledComponentsService> service,
                                             Installed on_installed)
    : _app(app), _version(std::move(version)), _service(std::move(service)) {
    // Later code uses both pointers without testing them, so a dialog can't be constructed without
    // them.
    if (!_version || !_service) throw InvalidArgument("A build and its components are required.");
    _shared->on_installed = std::move(on_installed);
    _catalog = std::make_shared<VersionCreationCatalogService>(app.loader_services()->session);
    auto theme = current_theme();
    const int width = theme->modal_width();

    std::vector<DropdownOption> loaders;
    std::set<std::string> seen;
    if (app.launcher) {
        for (const auto& loader : app.launcher->loaders()) {
            std::string id = ascii_lower(trim_blanks(loader->get_id()));
            const bool supported = std::find(SUPPORTED_LOADERS.begin(), SUPPORTED_LOADERS.end(),
                                             id) != SUPPORTED_LOADERS.end();
            // insert() reports whether the id is new, so of two loaders with the same normalized
            // id only the first is listed. Unsupported loaders are skipped before they enter the
            // set.
            if (!supported || !seen.insert(id).second) continue;
            loaders.push_back({id, loader->get_name()});
        }
    }
    _loader = Dropdown({.value = current_loader_id(*_version),
                        .options = loaders,
                        .label = app.trans("version_component_loader_label"),
                        .on_change = [this](const std::string&) { load_options(); },
                        .key = "component_loader",
                        .width = width});
    _game_version = Dropdown({.label = app.trans("version_component_minecraft_label"),
                              .on_change =
                                  [this](const std::string&) {
                                      // The build list depends on the game version and is rebuilt
                                      // first. Passing the current _loading value back changes no
                                      // loading state, but recomputes whether the install button
                                      // is enabled and which status text shows.
                                      refresh_builds();
                                      set_loading(_loading);
                                  },
                              .key = "component_minecraft_version",
                              .width = width});
    // Starts hidden because only some options carry loader builds; refresh_builds() shows it when
    // there is something to choose.
    _build = Dropdown({.label = app.trans("minecraft_components_loader_build_label"),
                       .key = "component_loader_build",
                       .width = width,
                       .visible = false});
    _unstable = Checkbox({.value = false,
                          .label = app.trans("version_component_include_unstable"),
                          .on_change = [this](bool) { load_options(); },
                          .key = "version_component_include_unstable"});
    _status = Text(app.trans("version_component_loading"), {.size = theme->text_size_sm(),
                                                            .color = theme->text_secondary(),
                                                            .key = "version_component_status"});
    QLabel* description = Text(app.trans("version_component_description"),
                               {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    QWidget* content = Column({description, _loader.data(), _game_version.data(), _build.data(),
                               _unstable.data(), _status.data()},
                              {.spacing = theme->spacing_md(),
                               .horizontal_alignment = CrossAxisAlignment::stretch,
                               .width = width});

    // Starts disabled and is enabled by set_loading() once loading has ended and a game version
    // with a known option is selected.
    _install = Button({.text = app.trans("version_component_install_action"),
                       .icon = std::string(icons::DOWNLOAD_OUTLINED),
                       .disabled = true,
                       .on_click = [this] { install(); },
                       .key = "version_component_install_action",
                       .height = theme->button_height()});
    QPushButton* cancel = Button({.text = app.trans("cancel"),
                                  .variant = "outline",
                                  .tone = "neutral",
                                  .on_click = [this] { close(); },
                                  .key = "cancel",
                                  .height = theme->button_height()});
    AlertDialogOptions dialog;
    dialog.modal = true;
    dialog.title =
        Text(app.trans("version_component_title"), {.size = theme->text_size_xl(),
                                                    .color = theme->text_color(),
                                                    .weight = theme->font_weight_bold()});
    dialog.content = content;
    dialog.actions = {_install.data(), cancel};
    dialog.key = "version_component_dialog";
    dialog.width = alert_dialog_width_for(width);
    _dialog = AlertDialog(std::nullopt, dialog);
    bind_dialog_keys(_dialog, _install, cancel);
}

VersionComponentModal::~VersionComponentModal() {
    // Marks the state as disposed before the widgets go, so an install still running won't call
    // on_installed for an owner that is going away.
    dispose();
    if (!_dialog) return;
    if (Page* page = _app.page()) {
        // An open dialog is closed on its page before it is discarded there. deleteLater() then
        // leaves the actual deletion to the event loop, so events being handled for the widget can
        // finish first.
        if (_dialog->is_open()) close_dialog(*page, _dialog);
        discard_closed_dialog(*page, _dialog);
    }
    _dialog->deleteLater();
}

void VersionComponentModal::show() {
    if (_shared->disposed) return;
    if (_app.feedback && _app.feedback->is_busy()) {
        _app.feedback->info(_app.trans("installation_already_running"));
        return;
    }
    Page* page = _app.page();
    if (!page || !_dialog) return;
    // Has to come before load_options(): is_stale() treats everything as outdated while _closed is
    // set, so even an immediate load error would be dropped.
    _closed = false;
    show_dialog(*page, _dialog);
    if (_loader) _loader->combo()->setFocus(Qt::OtherFocusReason);
    load_options();
}

void VersionComponentModal::close() {
    _closed = true;
    // Outdates a load still in flight, so its result can't be applied even if the dialog is shown
    // again before it arrives. A started install is unaffected, as it doesn't look at the
    // generation.
    ++_generation;
    if (Page* page = _app.page(); page && _dialog) close_dialog(*page, _dialog);
    _app.schedule_update();
}

// Ends the dialog's use for good: show() refuses from now on and pending loads become stale. It
// does not close the widget itself; the destructor does that afterwards.
void VersionComponentModal::dispose() {
    _shared->disposed = true;
    _closed = true;
    ++_generation;
}

// Reads members, so it may be asked only while the dialog is alive. load_task() therefore checks
// the life token before calling anything that ends up here.
bool VersionComponentModal::is_stale(std::uint64_t generation) const {
    return _shared->disposed || _closed || generation != _generation;
}

// Takes all it needs as parameters, which the coroutine keeps in its own frame across the wait.
// The shared catalog pointer keeps the service alive for the worker even if the dialog is
// destroyed meanwhile.
Task<> VersionComponentModal::load_task(VersionComponentModal* self, std::weak_ptr<int> life,
                                        std::shared_ptr<VersionCreationCatalogService> catalog,
                                        std::string loader_id, bool unstable,
                                        std::uint64_t generation) {
    using Catalog = VersionCreationCatalogService;
    std::function<std::vector<VersionCreateOption>()> work = [catalog, loader_id, unstable] {
        if (loader_id == "minecraft") return catalog->minecraft_versions(unstable);
        // The single checkbox drives two flags, each passed on only if the loader supports it.
        // With the box ticked and a loader that supports snapshots but not unstable loaders, the
        // call gets true and false.
        return catalog->loader_versions(loader_id,
                                        unstable && Catalog::supports_snapshots(loader_id),
                                        unstable && Catalog::supports_unstable_loaders(loader_id));
    };
    std::vector<VersionCreateOption> options;
    std::exception_ptr failure;
    try {
        options = co_await run_blocking(std::move(work));
    } catch (const TaskCancelled&) {
        // Cancellation is passed on rather than stored as a failure, so it never appears as a load
        // error. This handler has to stand before the general one to take precedence.
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // The dialog may be gone; its generation decides only while it lives.
    if (life.expired()) co_return;
    if (failure) {
        self->apply_load_error(generation, shown_error(self->_app.translate(), failure));
    } else {
        self->apply_options(generation, std::move(options));
    }
}

void VersionComponentModal::load_options() {
    const std::string loader_id = _loader && _loader->value() ? *_loader->value() : "minecraft";
    const bool unstable = _unstable && _unstable->isChecked();
    // Taking a new number outdates the previous load at once. If the loader changes from fabric to
    // quilt while load 4 runs, quilt becomes load 5 and the fabric result is ignored whenever it
    // arrives.
    const std::uint64_t generation = ++_generation;
    set_loading(true);
    std::weak_ptr<int> life = _life;
    auto catalog = _catalog;
    Page* page = _app.page();
    try {
        if (!page) throw Error("Page.run_task is required.");
        run_task(*page, [this, life, catalog, loader_id, unstable, generation] {
            return load_task(this, life, catalog, loader_id, unstable, generation);
        });
    } catch (const std::exception& e) {
        // A failure to start the task is reported through the same path as a failed load, so the
        // controls are enabled again instead of staying in the loading state.
        apply_load_error(generation, e.what());
    }
}

void VersionComponentModal::apply_options(std::uint64_t generation,
                                          std::vector<VersionCreateOption> options) {
    if (is_stale(generation)) return;
    _options.clear();
    std::vector<DropdownOption> choices;
    for (auto& option : options) {
        // Options are keyed by game version, with the option's own id standing in when that field
        // is empty. An option with id "1.20.1" and no game version is listed as "1.20.1".
        const std::string game =
            option.minecraft_version.empty() ? option.id : option.minecraft_version;
        // Tested before the map is written, so a repeated game version gets one dropdown entry.
        // Its place comes from the first occurrence, while the stored option is the last one.
        if (!_options.count(game)) choices.push_back({game, game});
        _options[game] = std::move(option);
    }
    if (_game_version) {
        _game_version->set_options(choices);
        const std::string own = _version->version().value_or("");
        // The build's present game version is preferred if the catalog offers it, then the first
        // entry. With an empty list the value is cleared, so no selection from the previous loader
        // remains.
        if (_options.count(own)) {
            _game_version->set_value(own);
        } else if (!choices.empty()) {
            _game_version->set_value(choices.front().key);
        } else {
            _game_version->set_value(std::nullopt);
        }
    }
    // The builds are filled from the new selection before loading ends, so the controls are
    // enabled only once both lists agree.
    refresh_builds();
    set_loading(false);
}

void VersionComponentModal::apply_load_error(std::uint64_t generation, const std::string& error) {
    if (is_stale(generation)) return;
    _options.clear();
    if (_game_version) {
        _game_version->set_options({});
        _game_version->set_value(std::nullopt);
    }
    if (_build) _build->setVisible(false);
    set_loading(false);
    // Must follow set_loading(false), which finds no options and writes the "no versions" text;
    // this replaces it with the actual error.
    paint_status(_status, _app.trans("version_component_load_failed", {{"error", error}}), true);
    _app.schedule_update();
}

// Returns a pointer into _options, valid only until the next load result clears the map. Null
// means there is no selection, or one without a matching option.
const VersionCreateOption* VersionComponentModal::selected_option() const {
    if (!_game_version) return nullptr;
    auto value = _game_version->value();
    if (!value) return nullptr;
    auto it = _options.find(*value);
    return it == _options.end() ? nullptr : &it->second;
}

void VersionComponentModal::refresh_builds() {
    if (!_build) return;
    const VersionCreateOption* option = selected_option();
    // Plain Minecraft and options without listed builds have nothing to choose. The old value is
    // cleared as well as hidden, so a build of another loader can't linger in the field.
    if (!option || option->loader_id == "minecraft" || option->loader_versions.empty()) {
        _build->set_options({});
        _build->set_value(std::nullopt);
        _build->setVisible(false);
        _app.schedule_update();
        return;
    }
    std::vector<DropdownOption> builds;
    for (const auto& build : option->loader_versions) builds.push_back({build, build});
    _build->set_options(builds);
    const auto& listed = option->loader_versions;
    const std::string own = _version->loader_version().value_or("");
    // Preference runs from the build's own loader version to the option's default, then to the
    // first listed. With 0.16.2, 0.16.1 and 0.15.0 listed, a build on 0.15.0 keeps it; one on an
    // unlisted version gets the default 0.16.1 if that is set, otherwise 0.16.2. The list can't be
    // empty here, so front() is valid.
    if (std::find(listed.begin(), listed.end(), own) != listed.end()) {
        _build->set_value(own);
    } else if (option->loader_version &&
               std::find(listed.begin(), listed.end(), *option->loader_version) != listed.end()) {
        _build->set_value(*option->loader_version);
    } else {
        _build->set_value(listed.front());
    }
    _build->setVisible(true);
    _app.schedule_update();
}

void VersionComponentModal::set_loading(bool loading) {
    _loading = loading;
    for (DropdownWidget* dropdown : {_loader.data(), _game_version.data(), _build.data()}) {
        if (dropdown) dropdown->setEnabled(!loading);
    }
    // Reads the current selection, so callers must set the game version before calling this or the
    // button reflects the old choice.
    if (_install) _install->setEnabled(!loading && selected_option() != nullptr);
    // The dialog held the keys itself while its fields were disabled: back to the first one.
    if (!loading && _loader && _dialog && _dialog->is_open() &&
        QApplication::focusWidget() == _dialog)
        _loader->combo()->setFocus(Qt::OtherFocusReason);
    if (loading) {
        paint_status(_status, _app.trans("version_component_loading"), false);
    } else if (!_options.empty()) {
        paint_status(_status, _app.trans("version_component_ready"), false);
    } else {
        paint_status(_status, _app.trans("version_component_no_versions"), true);
    }
    _app.schedule_update();
}

void VersionComponentModal::install() {
    auto feedback = _app.feedback;
    // The pending flag covers this dialog's own install, and is_busy() covers operations begun
    // elsewhere.
    if (_shared->install_pending || feedback->is_busy()) {
        feedback->info(_app.trans("installation_already_running"));
        return;
    }
    const VersionCreateOption* option = selected_option();
    if (!option) {
        feedback->warning(_app.trans("version_component_selection_required"));
        return;
    }
    std::optional<std::string> loader_version;
    // isHidden() reports only whether the dropdown itself was hidden, whereas isVisible() would
    // also be false when a parent is not showing. A hidden dropdown means there was no build to
    // choose.
    if (_build && !_build->isHidden() && _build->value()) {
        std::string chosen = trim_blanks(*_build->value());
        if (!chosen.empty()) loader_version = chosen;
    }
    // May still be empty afterwards, when the option has no default either; the service is then
    // called without a loader version.
    if (!loader_version) loader_version = option->loader_version;
    // The values are copied out of the option now, because the pointer leads into the dialog's map
    // while the install runs on after the dialog has closed.
    const std::string loader_id = option->loader_id;
    const std::string game =
        option->minecraft_version.empty() ? option->id : option->minecraft_version;
    const std::string title = _app.trans("version_component_installing",
                                         {{"loader", option->loader_name}, {"version", game}});
    OperationHandle operation = feedback->begin_operation(title, "install", title);
    // Kept in the shared block so that the task can clear it without the dialog. It is set before
    // close(), so no second install can slip in between.
    _shared->install_pending = true;
    close();

    App& app = _app;
    auto shared = _shared;
    auto version = _version;
    auto service = _service;
    Page* page = app.page();
    try {
        if (!page) throw Error("Page.run_task is required.");
        run_task(*page,
                 [&app, shared, version, service, operation, loader_id, game, loader_version] {
                     return install_task(app, shared, version, service, operation, loader_id, game,
                                         loader_version);
                 });
    } catch (const std::exception&) {
        // If the task could not be started, nothing else would clear the flag or end the
        // operation, so both happen here before the error goes on to the caller.
        _shared->install_pending = false;
        operation.fail(_app.trans("installation_failed"), false);
        throw;
    }
}

// Uses no dialog member, so the dialog may be destroyed while this runs. The application is held
// by reference and must outlive the task; the rest is shared or copied.
Task<> VersionComponentModal::install_task(App& app, std::shared_ptr<Shared> shared,
                                           std::shared_ptr<Version> version,
                                           std::shared_ptr<InstalledComponentsService> service,
                                           OperationHandle operation, std::string loader_id,
                                           std::string game,
                                           std::optional<std::string> loader_version) {
    auto feedback = app.feedback;
    // Captures by value, so the worker has its own copies of the pointers and strings. The
    // operation handle goes along in op, tying the service's work to the operation shown to the
    // user.
    std::function<InstalledComponent()> work = [=] {
        InstallOperation op;
        op.feedback = operation;
        return service->install_profile_component(version, loader_id, game, loader_version, op);
    };
    std::optional<InstalledComponent> component;
    std::optional<std::string> failure;
    try {
        component = co_await run_blocking(std::move(work));
    } catch (const TaskCancelled&) {
        // Cleared on this path too, because the rethrow skips the common reset below and later
        // installs would be refused.
        shared->install_pending = false;
        throw;
    } catch (const std::exception& e) {
        // The log gets the raw exception text with the build and target, while the user sees the
        // wording from shown_error().
        Logger::error(fmt::format("Failed to switch profile '{}' to {} {}: {}",
                                  version->version_id(), loader_id, game, e.what()));
        failure = shown_error(app.translate(), std::current_exception());
    }
    // Cleared before the outcome is reported, so code reached through on_installed finds this
    // install no longer pending.
    shared->install_pending = false;
    if (failure) {
        const std::string message =
            app.trans("version_component_install_failed", {{"error", *failure}});
        operation.fail(message, false);
        feedback->warning(message);
        co_return;
    }
    const std::string message =
        app.trans("version_component_install_complete",
                  {{"loader", component->loader_name},
                   {"version", component->minecraft_version.value_or(component->version_id)}});
    operation.finish(message, false);
    // The callback is skipped once the dialog has been disposed, but merely closing it, as
    // install() does, leaves the callback active. The finished operation and the message are
    // reported either way.
    if (!shared->disposed && shared->on_installed) shared->on_installed(*component);
    feedback->info(message);
    app.schedule_update();
}

}  // namespace zv::ui
