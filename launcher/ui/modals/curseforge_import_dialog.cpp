/*
 * Builds the dialog for importing a CurseForge pack, reads the chosen file off the GUI thread and
 * hands an accepted import to start_install_flow. A pick stores the path and starts a read, whose
 * answer reaches read_finished, fills the manifest and may suggest a build name. Pressing import
 * checks the input, reads the file or waits for a running read, then re-enters import_pack from
 * read_finished, so the checks run again beside the fresh manifest. A generation number ties an
 * answer to its read, and raising it drops older work. The flow's callbacks must cope with the
 * dialog being gone.
 */
#include "launcher/ui/modals/curseforge_import_dialog.h"

#include <QLabel>
#include <QLineEdit>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/domain/version.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/forms/field_spec.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using Json = CurseForgeImportModal::Json;
using Read = std::pair<Json, std::string>;

// The game version the manifest names, trimmed; empty when it names none.
std::string game_version_of(const Json& manifest) {
    // Each level is checked for its type before use, because the file may hold any JSON and
    // get<std::string>() throws on a value that is not a string. For example, {"minecraft":
    // {"version": " 1.20.1 "}} gives "1.20.1", while a numeric version gives "".
    if (!manifest.is_object()) return "";
    auto minecraft = manifest.find("minecraft");
    if (minecraft == manifest.end() || !minecraft->is_object()) return "";
    auto version = minecraft->find("version");
    if (version == minecraft->end() || !version->is_string()) return "";
    return trim_blanks(version->get<std::string>());
}

}  // namespace

CurseForgeImportModal::CurseForgeImportModal(App& app, FilePicker::ServiceFactory picker_service)
    : InstallDialogBase(app) {
    auto theme = current_theme();
    const int width = theme->modal_width();

    FieldSpec name;
    name.type = "textfield";
    name.key = "cf_name";
    name.label = app.trans("enter_name");
    name.value = "";
    name.width = width;
    // The cast gives null when the built field is not a TextFieldWidget, which is why later uses
    // test _name_field first.
    _name_field = qobject_cast<TextFieldWidget*>(apply_field_width(build_field(name), width));

    _file_label = Text(app.trans("curseforge_no_file_selected"), {.size = theme->text_size_xs(),
                                                                  .color = theme->text_secondary(),
                                                                  .key = "curseforge_file_label"});
    // A long path wraps at its separators rather than run off the dialog.
    _file_label->setWordWrap(true);
    // Without a page there is no picker, and pick_file then does nothing.
    if (Page* page = app.page()) {
        _picker = std::make_unique<FilePicker>(
            *page, [this](const FilePickerResult& result) { on_picked(result); },
            std::move(picker_service));
    }
    QPushButton* pick = Button({.text = app.trans("select_curseforge_file"),
                                .icon = std::string(icons::UPLOAD_FILE),
                                .on_click = [this] { pick_file(); },
                                .key = "select_curseforge_file"});

    QWidget* content = Column({_name_field.data(), Row({pick}), _file_label.data()},
                              {.spacing = theme->spacing_md(),
                               .horizontal_alignment = CrossAxisAlignment::stretch,
                               .key = "curseforge_import_content",
                               .width = width,
                               .height = theme->modal_height()});

    QPushButton* import_button = Button(
        {.text = app.trans("import"), .on_click = [this] { import_pack(); }, .key = "import"});
    QPushButton* close_button = Button({.text = app.trans("close"),
                                        .variant = "outline",
                                        .tone = "neutral",
                                        .on_click = [this] { close(); },
                                        .key = "close"});
    AlertDialogOptions options;
    options.modal = true;
    options.title = Text(app.trans("curseforge_import_title"), {.color = theme->text_color()});
    options.content = content;
    options.actions = {import_button, close_button};
    options.width = alert_dialog_width_for(width);
    options.key = "curseforge_import_dialog";
    _dialog = AlertDialog(std::nullopt, options);
    // Must follow the assignment of _dialog, since bind_keys attaches the keys to that member.
    bind_keys(import_button, close_button);
}

CurseForgeImportModal::~CurseForgeImportModal() = default;

void CurseForgeImportModal::show() {
    _closed = false;
    _install_pending = false;
    if (refuse_when_busy()) return;
    open_dialog(_name_field ? _name_field->line_edit() : nullptr);
}

// Shared by the close button and by import_pack, which calls it just before the install starts.
void CurseForgeImportModal::close() {
    // A read still running is dropped; the path stays chosen and is read again at import.
    if (_reading) {
        // The worker is not stopped; its answer just no longer matches. A read started as
        // generation 3 finds 4 here and read_finished ignores it.
        ++_pick_generation;
        _reading = false;
        _import_after_read = false;
        // start_read put the "reading" text in the label, and the dropped answer will not replace
        // it.
        show_path();
    }
    close_dialog_control();
}

void CurseForgeImportModal::pick_file() {
    if (!_picker) return;
    FilePickerOptions options;
    options.allow_multiple = false;
    options.file_type = "custom";
    options.allowed_extensions = {"zip", "json"};
    _picker->pick_files(options);
}

void CurseForgeImportModal::on_picked(const FilePickerResult& result) {
    // An empty result, with no file chosen, keeps the earlier path and manifest.
    if (result.files.empty()) return;
    const std::string& path = result.files.front().path;
    if (path.empty()) {
        if (_app.feedback) _app.feedback->warning(_app.trans("curseforge_source_missing"));
        return;
    }
    _source_path = path;
    // The path must be stored first, as start_read takes it from _source_path. False means that
    // the answer fills in the dialog without going on to import.
    start_read(false);
    _app.schedule_update();
}

void CurseForgeImportModal::show_path() {
    if (!_file_label) return;
    _file_label->setText(QString::fromStdString(
        _source_path ? *_source_path : _app.trans("curseforge_no_file_selected")));
}

// Starts a read of the chosen path and makes it the current one. `then_import` tells read_finished
// to continue with import_pack; import_pack can also set that flag later, while the read is
// running.
void CurseForgeImportModal::start_read(bool then_import) {
    if (!_source_path) return;
    const std::uint64_t generation = ++_pick_generation;
    _reading = true;
    _import_after_read = then_import;
    // Cleared before the read rather than after it, so a failed read cannot leave the manifest of
    // an earlier file beside the new path.
    _manifest.reset();
    _source_kind.clear();
    if (_file_label)
        _file_label->setText(QString::fromStdString(
            _app.trans("curseforge_reading_file", {{"path", *_source_path}})));
    // The worker gets its own copy, because another pick may change _source_path while it runs.
    std::filesystem::path path = *_source_path;
    _app.run_blocking_with([path] { return CurseForgeLoader::load_manifest(path); },
                           [this, alive = life(), generation](Outcome<Read> outcome) {
                               // `this` may be destroyed before the answer arrives, so the token
                               // is tested before any member is touched.
                               if (alive.expired()) return;
                               std::optional<Read> read;
                               std::string error;
                               try {
                                   // A failure in the worker surfaces here and is turned into
                                   // text; `read` then stays empty, which read_finished takes as
                                   // the sign of failure.
                                   read = std::move(outcome.value());
                               } catch (...) {
                                   error = exception_message(std::current_exception());
                               }
                               read_finished(generation, std::move(read), error);
                           });
}

void CurseForgeImportModal::read_finished(std::uint64_t generation, std::optional<Read> read,
                                          const std::string& error) {
    // A newer pick, or a dialog closed meanwhile, drops this answer.
    if (generation != _pick_generation || _closed) return;
    _reading = false;
    // Taken and reset in one step, so the request to import serves this answer alone and does not
    // leak into the next read.
    const bool then_import = std::exchange(_import_after_read, false);
    show_path();
    if (read) {
        _manifest = std::move(read->first);
        _source_kind = std::move(read->second);
        // A name the user has typed is kept; the suggestion fills a blank field only.
        if (_name_field && trim_blanks(_name_field->value()).empty())
            _name_field->set_value(CurseForgeLoader::suggest_version_name(*_manifest));
    } else if (_app.feedback) {
        _app.feedback->warning(_app.trans("curseforge_manifest_invalid", {{"error", error}}));
    }
    _app.schedule_update();
    // After a failed read the import stops with the warning above, and the dialog stays open.
    if (then_import && read) {
        _read_for_import = true;
        import_pack();
    }
}

// Runs in up to two passes: the first ends by starting or awaiting a read, the second comes from
// read_finished with _read_for_import set. The name is checked in both, since the user can edit it
// and the store can change in between.
void CurseForgeImportModal::import_pack() {
    if (_install_pending) return;
    auto feedback = _app.feedback;
    auto warn = [&](const std::string& text) {
        if (feedback) feedback->warning(text);
    };
    const std::string name = _name_field ? trim_blanks(_name_field->value()) : "";
    if (name.empty()) return warn(_app.trans("fill_all_fields"));
    const std::string key = normalize_string(name);
    if (!BuildKeys::usable(key)) return warn(_app.trans("version_name_unusable", {{"name", name}}));
    // The build key is the normalised name, so a name that differs only in case or in
    // punctuation would land in another build's folder and replace its record.
    const bool taken =
        _app.versions && (_app.versions->get_by_name(name) ||
                          !BuildKeys::available(*_app.versions, _app.paths->games_dir, key));
    if (taken) return warn(_app.trans("version_exists", {{"name", name}}));
    if (!_source_path) return warn(_app.trans("curseforge_source_missing"));
    if (_reading) {
        // Goes on once the file is read.
        _import_after_read = true;
        return;
    }
    // The file is judged by what it holds now, not at the pick: read again, off the loop, and
    // the import goes on from the answer (a failure warns with the dialog still open).
    if (!std::exchange(_read_for_import, false) || !_manifest) {
        // Reached on the first pass, or when there is no manifest. The condition clears
        // _read_for_import as it tests it, so a later press reads the file anew.
        start_read(true);
        return;
    }
    const std::string game_version = game_version_of(*_manifest);
    if (game_version.empty())
        return warn(
            _app.trans("curseforge_manifest_invalid", {{"error", "Missing minecraft.version"}}));

    // Set before closing, so that a second press returns at the top of this method.
    _install_pending = true;
    close();
    // Another operation may have begun since the dialog was shown. No flow will run `settled` in
    // that case, so the flag is reset here.
    if (refuse_when_busy()) {
        _install_pending = false;
        return;
    }
    // The flow can outlive this dialog, so its callbacks capture the application or copies instead
    // of `this`.
    App& app = _app;
    InstallFlow flow;
    flow.title = app.trans("curseforge_import_started");
    flow.start_failure = app.trans("installation_failed");
    flow.success_message = app.trans("installation_complete");
    flow.success_notice = app.trans("curseforge_import_success", {{"name", name}});
    flow.failure_message = [&app](const std::string& error) {
        return app.trans("curseforge_import_error", {{"error", error}});
    };
    flow.failure_log = [name](const std::string& error) {
        return "Failed to import CurseForge pack '" + name + "': " + error;
    };
    flow.work = [versions = app.versions, paths = app.paths, name, game_version,
                 path = *_source_path, kind = _source_kind] {
        // Errors thrown in this worker function are reported by the flow through failure_message
        // and failure_log.
        if (!versions) throw StateError("No build store.");
        // Taken meanwhile (another window, a folder made since): never into its folder.
        const std::string key = normalize_string(name);
        if (!BuildKeys::available(*versions, paths->games_dir, key)) throw BuildKeyTaken(key);
        Version::Json data = {
            {"name", name},
            {"version", game_version},
            {"client", "curseforge"},
            {"options", {{"curseforge_source_path", path}, {"curseforge_source_type", kind}}}};
        // The pack itself is not passed on: the record's options carry its path and kind to the
        // install.
        versions->prepare(Version::create(name, data))->install();
    };
    // Allows another import from this dialog, provided it still exists when the flow ends.
    flow.settled = [this, alive = life()] {
        if (!alive.expired()) _install_pending = false;
    };
    start_install_flow(app, std::move(flow));
}

}  // namespace zv::ui
