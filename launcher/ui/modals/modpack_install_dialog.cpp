/*
 * Shows a modal for installing a Modrinth modpack. Each showing starts one background read of the
 * project and its version list, and the result replaces the loading text with either a name and
 * version form or a not-found text. The form writes its edits into _name and _selected_version_id,
 * which install() checks before handing a build job to the shared install flow. Background work
 * holds copies instead of the dialog, so a result touches the dialog only after its life token is
 * checked, and the load generation drops results from an earlier showing.
 */
#include "launcher/ui/modals/modpack_install_dialog.h"

#include <QLineEdit>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/forms/field_spec.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using Json = ModpackInstallModal::Json;

// Non-object input, a missing member and a non-string value all give an empty string, so callers
// test for empty instead of handling JSON type errors.
std::string text_member(const Json& object, const char* name) {
    if (!object.is_object()) return "";
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// "1.2.0 (1.20.1, 1.20.2)": the version number and its game versions.
std::string option_text(const Json& version) {
    // Entries that are not strings are written as their JSON text. A version without a
    // game_versions array still gets a label, such as "1.2.0 ()".
    std::string games;
    if (auto found = version.find("game_versions"); found != version.end() && found->is_array()) {
        for (const auto& game : *found) {
            if (!games.empty()) games += ", ";
            games += game.is_string() ? game.get<std::string>() : game.dump();
        }
    }
    return text_member(version, "version_number") + " (" + games + ")";
}

// Keeps what stands before the first space: "abc def" gives "abc". Without a space find() returns
// npos, and substr then keeps the whole key.
std::string up_to_blank(const std::string& key) { return key.substr(0, key.find(' ')); }

// Empty details lead to the not-found text, while an empty versions array still lets the form
// appear, just with nothing to choose.
struct Loaded {
    std::optional<Json> details;
    Json versions = Json::array();
};

// Both reads, each failure logged and left empty.
Loaded fetch(const std::shared_ptr<ModrinthAPI>& api, const std::string& slug) {
    Loaded out;
    try {
        // A missing client is thrown inside each try, so it takes the same log-and-continue path
        // as a failed request. The separate blocks let the version read run even when the project
        // read failed.
        if (!api) throw StateError("No Modrinth client.");
        Json details = api->get_modpack(slug);
        // A reply of another JSON type leaves details empty without a log line, and apply_load()
        // then treats it like a failed read.
        if (details.is_object()) out.details = std::move(details);
    } catch (...) {
        Logger::error("Error fetching modpack details: " +
                      exception_message(std::current_exception()));
    }
    try {
        if (!api) throw StateError("No Modrinth client.");
        Json versions = api->get_versions(slug);
        if (versions.is_array()) out.versions = std::move(versions);
    } catch (...) {
        Logger::error("Error fetching modpack versions: " +
                      exception_message(std::current_exception()));
    }
    return out;
}

QWidget* centred_text(const std::string& text) {
    auto theme = current_theme();
    return Container(Text(text, {.size = theme->text_size_2xl(),
                                 .color = theme->text_color(),
                                 .weight = theme->font_weight_bold(),
                                 .text_align = Qt::AlignCenter}),
                     {.padding = Insets::all(theme->padding_xl())});
}

}  // namespace

ModpackInstallModal::ModpackInstallModal(App& app, std::string modpack_slug,
                                         std::optional<std::string> title)
    : InstallDialogBase(app), _slug(std::move(modpack_slug)) {
    auto theme = current_theme();
    // Only the children of this list change later: show_details() and show_not_found() swap them
    // through set_controls(), so the dialog around it is built once.
    _content = ListView({centred_text(app.trans("loading_modpack_details"))},
                        {.spacing = theme->spacing_md(),
                         .padding = Insets::all(0),
                         .key = "modpack_install_content",
                         .width = theme->modal_width(),
                         .height = theme->modal_height()});
    // A bar only when there is something to scroll: the loading text and the form fit.
    _content->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    _install_button =
        Button({.text = app.trans("install"), .on_click = [this] { install(); }, .key = "install"});
    QPushButton* close_button = Button({.text = app.trans("close"),
                                        .variant = "outline",
                                        .tone = "neutral",
                                        .on_click = [this] { close(); },
                                        .key = "close"});
    AlertDialogOptions options;
    options.modal = true;
    options.title =
        Text(title.value_or(app.trans("modpack_details_title")), {.color = theme->text_color()});
    options.content = _content;
    options.actions = {_install_button.data(), close_button};
    options.width = alert_dialog_width_for(theme->modal_width());
    options.key = "modpack_install_dialog";
    _dialog = AlertDialog(std::nullopt, options);
    bind_keys(_install_button, close_button);
}

void ModpackInstallModal::show() {
    // Clearing _load_scheduled lets schedule_load() start a fresh read for this showing, and
    // clearing _closed lets apply_load() accept its result.
    _closed = false;
    _load_scheduled = false;
    _install_pending = false;
    if (refuse_when_busy()) return;
    // On the first showing there is no name field yet, so no focus target is passed;
    // show_details() focuses the field once it exists. A later showing can focus the field left
    // from the previous load.
    open_dialog(_name_field && _name_field->line_edit() ? _name_field->line_edit() : nullptr);
    schedule_load();
    _app.schedule_update();
}

void ModpackInstallModal::close() { close_dialog_control(); }

void ModpackInstallModal::schedule_load() {
    if (_load_scheduled) return;
    auto loop = _app.ui_loop();
    if (!loop) throw Error("Page.run_task is required to load modpack details.");
    _load_scheduled = true;
    // Each load takes the next number. If the dialog is shown again while load 1 runs, the second
    // load gets 2, and the outcome of load 1 no longer matches and is dropped.
    const std::uint64_t generation = ++_load_generation;
    auto api = _app.modrinth;
    // The worker gets its own client pointer and slug, so it never reads the dialog. The second
    // function does use the dialog, and must test the life token before it reads any member.
    _app.run_blocking_with(
        [api, slug = _slug] { return fetch(api, slug); },
        [this, alive = life(), generation](Outcome<Loaded> outcome) {
            // A dialog dropped or shown again meanwhile keeps what it has.
            if (alive.expired() || generation != _load_generation || !outcome.ok()) return;
            Loaded& loaded = outcome.value();
            apply_load(std::move(loaded.details), std::move(loaded.versions));
        });
}

void ModpackInstallModal::apply_load(std::optional<Json> details, Json versions) {
    // A result that arrives after closing, or while an install is pending, must not rebuild the
    // form or replace the version list install() picked from.
    if (_closed || _install_pending) return;
    _details = std::move(details);
    _versions = std::move(versions);
    if (_details) {
        show_details();
    } else {
        show_not_found();
    }
    _app.schedule_update();
}

void ModpackInstallModal::show_not_found() {
    // Cleared before the controls are replaced, so a later show() doesn't try to focus a field
    // that no longer belongs to the dialog.
    _name_field = nullptr;
    _version_dropdown = nullptr;
    _content->set_controls({centred_text(_app.trans("modpack_details_not_found"))});
}

void ModpackInstallModal::show_details() {
    FieldSpec name;
    name.type = "textfield";
    name.key = "name_input";
    name.label = _app.trans("enter_name");
    // The name typed earlier is put back, so loading again doesn't lose it. The version choice is
    // not kept: it restarts from the first entry of the new list.
    name.value = _name;
    auto* name_field = build_field(
        name, [this](QWidget* control) { _name = field_value(control).get<std::string>(); });

    FieldSpec version;
    version.type = "dropdown";
    version.key = "version_dropdown";
    version.label = _app.trans("select_version");
    for (const auto& item : _versions) {
        if (!item.is_object()) continue;
        // The id is the option's key and the readable text only its label, so the selection can be
        // matched against "id" in install().
        version.options.emplace_back(DropdownOption{text_member(item, "id"), option_text(item)});
    }
    _selected_version_id.clear();
    // The first version is preselected, and its id is recorded here so that install() has a choice
    // even if the dropdown is never touched. With no versions the id stays empty and install()
    // ends in the version_not_found warning.
    if (!version.options.empty()) {
        const auto& first = std::get<DropdownOption>(version.options.front());
        version.value = first.key;
        _selected_version_id = up_to_blank(first.key);
    }
    auto* dropdown = build_field(version, [this](QWidget* control) {
        Json key = field_value(control);
        _selected_version_id = key.is_string() ? up_to_blank(key.get<std::string>()) : "";
    });

    // The casts give null if build_field() returned another kind of widget, which is why the
    // pointers are tested before use.
    _name_field = qobject_cast<TextFieldWidget*>(name_field);
    _version_dropdown = qobject_cast<DropdownWidget*>(dropdown);
    _content->set_controls({name_field, dropdown});
    if (_name_field && _name_field->line_edit())
        _name_field->line_edit()->setFocus(Qt::OtherFocusReason);
}

// Each refusal returns before the pending flag is set and before the dialog is closed, so the user
// can correct the input and press the button again.
void ModpackInstallModal::install() {
    if (_install_pending) return;
    const std::string name = trim_blanks(_name);
    auto feedback = _app.feedback;
    if (name.empty()) {
        if (feedback) feedback->info(_app.trans("fill_all_fields"));
        return;
    }
    // The dialog stays open with what was typed and chosen: only the name needs changing.
    if (_app.versions && _app.versions->get_by_name(name)) {
        if (feedback) feedback->info(_app.trans("version_exists", {{"name", name}}));
        return;
    }
    if (refuse_when_busy()) return;
    // This points into _versions, so the list must not change while it is in use. An empty
    // selected id matches nothing, even a version whose own id is missing and reads as empty.
    const Json* chosen = nullptr;
    for (const auto& item : _versions) {
        if (item.is_object() && !_selected_version_id.empty() &&
            text_member(item, "id") == _selected_version_id) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) {
        if (feedback) feedback->warning(_app.trans("version_not_found"));
        return;
    }
    // Set before closing, so a second click or a late load result is turned away while the install
    // is being started.
    _install_pending = true;
    close();

    const std::string project_id = text_member(*chosen, "project_id");
    const std::string version_id = text_member(*chosen, "id");
    std::optional<std::string> icon;
    if (_details) {
        if (std::string url = text_member(*_details, "icon_url"); !url.empty()) icon = url;
    }
    // The closures below can run after the dialog is gone, so they capture the application or
    // plain copies and leave out the dialog. Only the settled callback holds it, together with a
    // life token.
    App& app = _app;
    InstallFlow flow;
    flow.title = app.trans("installation_started");
    flow.start_failure = app.trans("installation_failed");
    flow.success_message = app.trans("installation_complete");
    flow.success_notice = app.trans("version_install_success", {{"version", name}});
    flow.failure_message = [&app, name](const std::string& error) {
        // The source as the player knows it, not the build's strategy key.
        return app.trans("version_install_error",
                         {{"client", "Modrinth"}, {"version", name}, {"error", error}});
    };
    flow.failure_log = [name](const std::string& error) {
        return "Failed to install modpack '" + name + "': " + error;
    };
    flow.recheck_busy = true;
    flow.work = [versions = app.versions, paths = app.paths, project_id, name, version_id, icon] {
        if (!versions) throw StateError("No build store.");
        // text_member() gives an empty id when the field is missing. Stopping here keeps an empty
        // project id from reaching the key search and the build data.
        if (project_id.empty()) throw Error("The Modrinth version names no project.");
        // A second install of the same project is another build: it takes the next free key,
        // while "id" keeps naming the project the strategy installs from.
        const std::string key = BuildKeys::free_key(*versions, paths->games_dir, project_id);
        Version::Json data = {
            {"id", project_id}, {"name", name}, {"version", version_id}, {"client", "modrinth"}};
        // The image member is left out altogether when the project has no icon URL, rather than
        // stored as an empty string.
        if (icon) data["image"] = *icon;
        versions->prepare(Version::create(key, data))->install();
    };
    flow.settled = [this, alive = life()] {
        // The flag belongs to the dialog, so once the dialog is destroyed there is nothing left to
        // clear.
        if (!alive.expired()) _install_pending = false;
    };
    start_install_flow(app, std::move(flow));
}

}  // namespace zv::ui
