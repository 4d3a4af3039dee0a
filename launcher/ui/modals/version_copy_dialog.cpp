/*
 * Builds the dialog that asks for a copy's name and, for a maker pack, its client, then runs the
 * accepted copy as a task of the page. The copy button leads to copy(), which checks the input and
 * closes the dialog before start_copy opens a feedback operation and launches run_copy. From then
 * on the work touches only its own parameters, so the dialog object is no longer needed. run_copy
 * ends that operation on success or failure and, on success, moves the user to the versions page.
 * The name check and the copy itself both get their service from the same helper, so both work on
 * the same games directory.
 */
#include "launcher/ui/modals/version_copy_dialog.h"

#include <algorithm>
#include <set>
#include <vector>

#include <QLineEdit>
#include <QPushButton>

#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/options/version_copy_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/feedback/progress_overlay.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Strategies a copy cannot become: the pack strategies install packs, not plain builds.
const std::set<std::string> NOT_COPY_TYPES = {"modrinth", "didezuvivo", "curseforge"};

// Makes a fresh service on each call from the app's current paths. Without a paths object, or with
// an empty games directory in it, the directory comes from util().games_path() instead.
std::shared_ptr<VersionCopyService> copy_service(App& app) {
    auto paths = app.paths.operator->();
    std::filesystem::path games = paths ? paths->games_dir : std::filesystem::path();
    if (games.empty()) games = util().games_path();
    GameDirectory game = paths ? paths->game_directory : GameDirectory();
    return std::make_shared<VersionCopyService>(app.versions, game, games, app.instance_operations,
                                                app.loader_services()->translate);
}

// The copy's task: the walk on a worker, then the outcome. Everything it uses is a parameter,
// so the coroutine frame owns it; nothing of the dialog, which is closed already.
Task<> run_copy(App& app, std::shared_ptr<FeedbackService> feedback, OperationHandle operation,
                std::shared_ptr<VersionCopyService> service, VersionCopyRequest request) {
    // Both names are taken before the first suspension; the messages after the copy use them.
    const std::string source_name = request.source->name();
    const std::string name = request.name;
    // The lambda holds its own copies of the service pointer and the request, so the worker does
    // not depend on locals of this coroutine.
    std::function<std::shared_ptr<Version>()> work = [service, request] {
        return service->copy(request);
    };
    // Carries the error text out of the handler, since the exception object does not outlive it.
    // An empty optional after the try block means the copy went through.
    std::optional<std::string> failure;
    std::shared_ptr<Version> copy;
    try {
        copy = co_await run_blocking(std::move(work));
    } catch (const TaskCancelled&) {
        // Cancellation leaves the coroutine as it came and is not reported to the user as a failed
        // copy.
        throw;
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Failed to copy version {}: {}", source_name, e.what()));
        failure = e.what();
    }
    if (failure) {
        const std::string message =
            app.trans("version_copy_error", {{"version", source_name}, {"error", *failure}});
        feedback->warning(message);
        operation.finish(message, false, FeedbackLevel::warning);
        co_return;
    }
    // The operation has to end before the wait: the success notice and the page change come only
    // once the progress display is hidden.
    operation.finish(app.trans("copy_complete"), false, FeedbackLevel::success);
    co_await wait_until_progress_hidden(feedback);
    feedback->info(app.trans("version_copy_success", {{"version", name}}));
    // A null result gives an empty id, so the versions page is still shown, just without naming a
    // build.
    app.show_versions_page(copy ? copy->version_id() : std::string());
}

// Starts one accepted copy: its progress goes into one feedback operation of kind "copy".
void start_copy(App& app, std::shared_ptr<Version> source, std::string name,
                std::optional<std::string> loader_type) {
    auto feedback = app.feedback;
    const std::string title = app.trans("copy_in_progress");
    OperationHandle operation = feedback->begin_operation(title, "copy", title);
    VersionCopyRequest request;
    request.source = source;
    request.name = std::move(name);
    request.loader_type = std::move(loader_type);
    // The bar carries the bytes; the status stays, so the activity log is not flooded by one
    // entry per step.
    request.on_progress = [operation](std::int64_t copied, std::int64_t total) {
        // No status text is sent, only the two numbers. The total is raised to at least 1, so a
        // source with nothing to copy reports 0 of 1 and not 0 of 0.
        operation.update(std::nullopt, static_cast<double>(copied),
                         static_cast<double>(std::max<std::int64_t>(total, 1)));
    };
    auto service = copy_service(app);
    Page* page = app.page();
    // The operation has already begun here. If the task cannot be started, a missing page
    // included, the handler marks the operation failed so it is not left open, then passes the
    // exception to the caller.
    try {
        if (!page) throw Error("Page.run_task is required.");
        // This lambda is not a coroutine itself: it hands its captures to run_copy as arguments,
        // which the coroutine frame then keeps. Only the app is held by reference, so it must
        // outlive the task.
        run_task(*page, [&app, feedback, operation, service, request] {
            return run_copy(app, feedback, operation, service, request);
        });
    } catch (const std::exception&) {
        operation.fail(app.trans("version_copy_error",
                                 {{"version", source->name()}, {"error", "run_task failed"}}),
                       false);
        throw;
    }
}

}  // namespace

VersionCopyModal::VersionCopyModal(App& app, std::shared_ptr<Version> source_version)
    : _app(app), _source(std::move(source_version)) {
    // Checked before the source is first read; everything below dereferences it freely.
    if (!_source) throw InvalidArgument("The source build is required.");
    auto theme = current_theme();
    const int width = theme->modal_width();
    _maker_pack = VersionCopyService::is_maker_pack(*_source);

    _name = TextField({.value = _source->name() + " (Copy)",
                       .label = app.trans("enter_name"),
                       .key = "version_name",
                       .width = width});

    std::vector<DropdownOption> types;
    std::set<std::string> seen;
    // The choices are gathered only for a maker pack. Without a launcher the list stays empty, but
    // the dropdown is still made.
    if (_maker_pack && app.launcher) {
        for (const auto& loader : app.launcher->loaders()) {
            std::string id = loader->get_id();
            // Pack strategies are skipped, and an id that was already seen is listed once:
            // "fabric", "modrinth", "fabric" leaves a single "fabric" entry under the name of the
            // first loader that reported it.
            if (NOT_COPY_TYPES.count(id) || !seen.insert(id).second) continue;
            types.push_back({id, loader->get_name()});
        }
    }
    // For other sources _client stays null; copy() then sends no loader type with the request.
    if (_maker_pack) {
        _client = Dropdown({.value = VersionCopyService::inferred_loader_type(*_source),
                            .options = types,
                            .label = app.trans("select_client"),
                            .key = "copy_client",
                            .width = width});
    }

    QLabel* info =
        Text(app.trans("copy_version_info", {{"version", _source->name()},
                                             {"client", _source->client().value_or("")},
                                             {"mc_version", _source->version().value_or("")}}),
             {.size = theme->text_size_sm(),
              .color = theme->text_secondary(),
              .key = "copy_version_info"});
    info->setWordWrap(true);

    std::vector<QWidget*> rows = {_name.data(), info};
    if (_maker_pack) rows.push_back(_client.data());
    QWidget* content = Column(rows, {.spacing = theme->spacing_md(),
                                     .horizontal_alignment = CrossAxisAlignment::stretch,
                                     .width = width,
                                     .height = theme->modal_height()});

    // Both buttons capture this object, so it must live as long as they can be clicked. The
    // destructor therefore takes the dialog down with it.
    QPushButton* copy_button = Button({.text = app.trans("copy"),
                                       .on_click = [this] { copy(); },
                                       .key = "copy",
                                       .height = theme->button_height()});
    QPushButton* close_button = Button({.text = app.trans("close"),
                                        .variant = "outline",
                                        .tone = "neutral",
                                        .on_click = [this] { close(); },
                                        .key = "close",
                                        .height = theme->button_height()});
    AlertDialogOptions dialog;
    dialog.modal = true;
    dialog.title = Text(app.trans("copy_version_title"), {.size = theme->text_size_xl(),
                                                          .color = theme->text_color(),
                                                          .weight = theme->font_weight_bold()});
    dialog.content = content;
    dialog.actions = {copy_button, close_button};
    dialog.key = "version_copy_dialog";
    dialog.width = alert_dialog_width_for(width);
    _dialog = AlertDialog(std::nullopt, dialog);
    bind_dialog_keys(_dialog, copy_button, close_button);
}

// The order matters: an open dialog is closed first, then discarded from the page, and its widget
// is deleted last, at a later turn of the event loop. Without a page only the deletion remains. If
// the widget is already gone, the guarded pointer is null and there is nothing to do.
VersionCopyModal::~VersionCopyModal() {
    if (!_dialog) return;
    if (Page* page = _app.page()) {
        if (_dialog->is_open()) close_dialog(*page, _dialog);
        discard_closed_dialog(*page, _dialog);
    }
    _dialog->deleteLater();
}

void VersionCopyModal::show() {
    if (_app.feedback && _app.feedback->is_busy()) {
        _app.feedback->info(_app.trans("installation_already_running"));
        return;
    }
    Page* page = _app.page();
    if (!page || !_dialog) return;
    show_dialog(*page, _dialog);
    // Focus is set once the dialog is shown, and the suggested name is selected as a whole, so
    // typing replaces "My Build (Copy)" at once.
    if (_name && _name->line_edit()) {
        _name->line_edit()->setFocus(Qt::OtherFocusReason);
        _name->line_edit()->selectAll();
    }
    _app.schedule_update();
}

void VersionCopyModal::close() {
    if (Page* page = _app.page(); page && _dialog) close_dialog(*page, _dialog);
    _app.schedule_update();
}

// Runs the checks from cheap to costly and starts the copy only when all pass. Each refusal
// returns before close(), so the dialog stays open with the typed name and the user can correct
// it.
void VersionCopyModal::copy() {
    // A press that arrives when the dialog is no longer open must not start a second copy.
    if (!_dialog || !_dialog->is_open()) return;
    const std::string name = trim_blanks(_name ? _name->value() : std::string());
    auto feedback = _app.feedback;
    if (name.empty()) {
        feedback->info(_app.trans("fill_all_fields"));
        return;
    }
    // A key that can never be a folder name ("con", 200 letters) is no build at all.
    if (!BuildKeys::usable(normalize_string(name))) {
        feedback->info(_app.trans("version_name_unusable", {{"name", name}}));
        return;
    }
    // The exact name, then the key it gives: "my build" beside "My Build" would land in the
    // same folder and replace that build's record.
    if ((_app.versions && _app.versions->get_by_name(name)) ||
        !copy_service(_app)->key_available(name)) {
        feedback->info(_app.trans("version_exists", {{"name", name}}));
        return;
    }
    // show() tested this too, but another operation may have begun while the dialog was open.
    if (feedback->is_busy()) {
        feedback->info(_app.trans("installation_already_running"));
        return;
    }
    // The choice is read before the dialog closes. It stays unset when the source is not a maker
    // pack.
    std::optional<std::string> type;
    if (_maker_pack && _client) type = _client->value();
    close();
    start_copy(_app, _source, name, type);
}

}  // namespace zv::ui
