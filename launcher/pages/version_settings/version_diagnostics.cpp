// The diagnostics half of the build settings page: the evidence openers, the mod scan button
// and the version report.
#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/text.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/game_evidence.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/pages/version_settings/mod_diagnostics_controller.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

// The description and the form column share this width, and the dialog's width is derived from it.
// The fields below stay 40 pixels narrower, so keep REPORT_FIELD_WIDTH under it.
constexpr int REPORT_CONTENT_WIDTH = 600;
constexpr int REPORT_FIELD_WIDTH = 560;

// The files a version report attaches, found under the build root: each only when it is a
// regular file inside the build, and once per resolved path. Reads the disk.
std::vector<fs::path> report_attachments(const fs::path& root) {
    // Both sides of the containment test have to be resolved. If the build folder were itself
    // reached through a link, its files would resolve to another place and each would be skipped
    // as foreign.
    const fs::path resolved_root = safe_resolve(root);
    // The order here is the order of the attachments. The last two are searches that may find
    // nothing, hence the optionals.
    const std::vector<std::optional<fs::path>> candidates = {
        root / "logs" / "latest.log", root / "logs" / Game::LAUNCH_DIAGNOSTICS_LOG,
        newest_crash_report(root), newest_hs_err_log(root)};
    std::vector<fs::path> taken;
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        // The error_code form keeps a missing or unreadable file from throwing, so one bad
        // candidate is passed over and the others are still attached.
        std::error_code error;
        if (!fs::is_regular_file(*candidate, error)) continue;
        // A link that leads out of the build would send someone else's file.
        const fs::path real = safe_resolve(*candidate);
        // The test compares path texts and follows no links, so it needs the resolved path:
        // "logs/latest.log" linked to a file in another folder looks inside by its own name but
        // not by its target.
        if (!is_within_lexically(real, resolved_root)) {
            Logger::warning("Report attachment outside the build skipped: " + candidate->string());
            continue;
        }
        // Two candidates can lead to one file, for example when one log is a link to the other.
        // The resolved path is compared and kept, so that file is attached once.
        if (std::find(taken.begin(), taken.end(), real) == taken.end()) taken.push_back(real);
    }
    return taken;
}

// What opening a diagnostic target found: the target (none for a missing newest crash
// report), whether it exists, and the opener's problem text.
struct OpenOutcome {
    std::optional<fs::path> target;
    bool exists = false;
    // What the opener returned without throwing. It is shown to the user as it stands, while
    // open_failed leads to a general message with the path.
    std::optional<std::string> problem;
    bool open_failed = false;  // the opener could not be started or said it failed
};

}  // namespace

fs::path VersionSettingsPage::_minecraft_dir() const {
    fs::path dir = _app.paths->minecraft_dir;
    // The app's configured folder wins; the utility's own answer fills in when that path is empty.
    return dir.empty() ? fs::path(util().minecraft_dir()) : dir;
}

fs::path VersionSettingsPage::_version_root() const {
    // Without a build the Minecraft folder itself serves as the root, so the openers still have a
    // place to look.
    if (!_version) return _minecraft_dir();
    const fs::path root = Game::version_game_dir(*_version, _app.paths->game_directory);
    // Callers hand this path to workers and to the system, so it should not hang on the process's
    // working directory: "versions/a" under "/games/mc" becomes "/games/mc/versions/a", and an
    // absolute root is kept as it is.
    return root.is_relative() ? _minecraft_dir() / root : root;
}

// Makes the buttons that diagnostics_view() lays out later, so it has to run first; otherwise the
// section comes out empty.
void VersionSettingsPage::build_diagnostics_controls() {
    // The root is passed as a function and not as a path, so each scan asks for the folder anew
    // and follows a change made since the page was built.
    _mod_diagnostics = std::make_unique<ModDiagnosticsController>(
        _app, _version, [this] { return _version_root(); }, _tasks);
    struct Opener {
        const char* key;
        const char* caption;
        std::string_view icon;
        std::function<void()> on_click;
    };
    // Each target is found from the build root at the click, on the worker that opens it.
    auto open = [this](DiagnosticTarget target) {
        // The returned handler owns its copy of the target function, so it stays valid after this
        // method and its `openers` list are gone.
        return [this, target = std::move(target)] { _open_diagnostic_path(target); };
    };
    const std::vector<Opener> openers = {
        {"open_instance_button", "open_version_folder", icons::FOLDER_OPEN,
         open([](const fs::path& root) { return root; })},
        {"open_logs_button", "open_version_logs", icons::ARTICLE_OUTLINED,
         open([](const fs::path& root) { return root / "logs"; })},
        {"open_latest_log_button", "open_latest_log", icons::DESCRIPTION_OUTLINED,
         open([](const fs::path& root) { return root / "logs" / "latest.log"; })},
        {"open_crash_reports_button", "open_crash_reports", icons::BUG_REPORT_OUTLINED,
         open([](const fs::path& root) { return root / "crash-reports"; })},
        {"open_latest_crash_button", "open_latest_crash", icons::REPORT_PROBLEM_OUTLINED,
         open([](const fs::path& root) { return newest_crash_report(root); })},
        {"open_launch_log_button", "open_launch_diagnostics", icons::TERMINAL_OUTLINED,
         open([](const fs::path& root) { return root / "logs" / Game::LAUNCH_DIAGNOSTICS_LOG; })},
        {"send_version_report_button", "version_report_button", icons::BUG_REPORT_OUTLINED,
         [this] { _open_version_report_dialog(); }},
    };
    for (const auto& opener : openers) {
        _diagnostic_buttons.push_back(Button({.text = _app.trans(opener.caption),
                                              .icon = std::string(opener.icon),
                                              .variant = "outline",
                                              .tone = "neutral",
                                              .on_click = opener.on_click,
                                              .key = opener.key}));
    }
    // The scan button belongs to the controller but joins the same list, so it is laid out last
    // and sized like the others.
    _diagnostic_buttons.push_back(_mod_diagnostics->button());
    Controls controls;
    for (auto& button : _diagnostic_buttons) controls.push_back(button);
    _layout.expand_controls(controls);
}

QWidget* VersionSettingsPage::diagnostics_view() {
    Controls cells;
    for (auto& button : _diagnostic_buttons) {
        // A button deleted in the meantime leaves a null entry, which is passed over.
        if (button) cells.push_back(_layout.wrap_control(button, ColSpan{12, {}, 6, 4, {}, {}}));
    }
    QWidget* section = _layout.section(_app.trans("version_section_diagnostics"), cells,
                                       _app.trans("version_section_diagnostics_desc"));
    section->setObjectName("version_diagnostics");
    return section;
}

void VersionSettingsPage::_open_diagnostic_path(const DiagnosticTarget& target) {
    // Listing the crash reports, the existence test and the system opener all touch the disk.
    _alive.run_blocking(
        [target, root = _version_root()] {
            // The root was worked out when the job was made, before the worker started. From here
            // the job uses its own copies and leaves the page alone.
            OpenOutcome outcome;
            outcome.target = target(root);
            std::error_code error;
            // A target that is none or cannot be examined counts as missing, and the opener is
            // then not called. An existing target therefore always has a path, which the messages
            // below rely on when they dereference it.
            outcome.exists = outcome.target && fs::exists(*outcome.target, error);
            // Every target is a place the launcher names inside the build.
            if (outcome.exists) {
                // Caught here and not left to the task, so the outcome still carries the path for
                // the warning. An exception from finding the target does reach the task and is
                // only logged below.
                try {
                    outcome.problem = util().open_launcher_file(outcome.target->string());
                } catch (const std::exception& e) {
                    Logger::warning("Unable to open a diagnostic path: " + exception_text(e));
                    outcome.open_failed = true;
                }
            }
            return outcome;
        },
        [this](Outcome<OpenOutcome>& result) {
            AlertOptions plain;
            plain.allow_report = false;
            if (!result.ok()) {
                Logger::warning("Unable to open a diagnostic path: " +
                                exception_text(result.error()));
                return;
            }
            const OpenOutcome& outcome = result.value();
            // Missing is tested first, as the other two fields are filled in only for a target
            // that exists. A missing logs folder is named by its path; a build with no crash
            // report has no path to name and gets a phrase instead. An open that went well shows
            // nothing.
            if (!outcome.exists) {
                const std::string shown = outcome.target ? outcome.target->string()
                                                         : _app.trans("latest_crash_not_found");
                _app.feedback->warning(_app.trans("diagnostic_path_missing", {{"path", shown}}),
                                       plain);
            } else if (outcome.open_failed) {
                _app.feedback->warning(
                    _app.trans("open_path_failed", {{"path", outcome.target->string()}}), plain);
            } else if (outcome.problem) {
                _app.feedback->warning(*outcome.problem, plain);
            }
        });
}

// Heads the dialog and also goes out as the report's title, so a change here shows in both. A
// build with an empty name is called by its id.
std::string VersionSettingsPage::report_title() const {
    std::string name = _version ? _version->name() : std::string();
    if (name.empty() && _version) name = _version->version_id();
    return _app.trans("version_report_title", {{"version", name}});
}

void VersionSettingsPage::_open_version_report_dialog() {
    Page* page = _app.page();
    if (!page || _disposed) return;
    // The field members can point at one form only, so an earlier dialog goes first; otherwise two
    // forms would be open and the old one's button would send the new one's text.
    _close_version_report_dialog();
    auto theme = current_theme();
    // The contact from an earlier report is filled in again. Without a config the field starts
    // empty.
    const std::string stored =
        _app.config ? _app.config->get_string(std::string(settings::REPORT_CONTACT), "") : "";
    _report_contact = TextField({.value = stored,
                                 .label = _app.trans("report_contact_label"),
                                 .hint_text = _app.trans("report_contact_hint"),
                                 .key = "version_report_contact",
                                 .width = REPORT_FIELD_WIDTH});
    _report_message = TextField({.label = _app.trans("version_report_message_label"),
                                 .hint_text = _app.trans("version_report_message_hint"),
                                 .multiline = true,
                                 .min_lines = 5,
                                 .max_lines = 8,
                                 .key = "version_report_message",
                                 .width = REPORT_FIELD_WIDTH,
                                 .height = 180});
    // Kept as a member because sending changes its caption and state several times, the last of
    // them when the reply arrives.
    _report_send_button = Button({.text = _app.trans("version_report_submit"),
                                  .icon = std::string(icons::SEND),
                                  .on_click = [this] { _submit_version_report(); },
                                  .key = "version_report_send_button"});
    QPushButton* close = Button({.text = _app.trans("close"),
                                 .variant = "ghost",
                                 .tone = "neutral",
                                 .on_click = [this] { _close_version_report_dialog(); },
                                 .key = "close"});
    QLabel* description = Text(_app.trans("version_report_description"),
                               {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    description->setWordWrap(true);
    description->setFixedWidth(REPORT_CONTENT_WIDTH);
    QWidget* content = Column({description, _report_contact.data(), _report_message.data()},
                              {.spacing = 12,
                               .horizontal_alignment = CrossAxisAlignment::start,
                               .width = REPORT_CONTENT_WIDTH});
    QLabel* title = Text(report_title(),
                         {.size = theme->text_size_xl(), .weight = theme->font_weight_semibold()});
    _report_dialog =
        AlertDialog(std::nullopt, {.modal = true,
                                   .title = title,
                                   .content = content,
                                   .actions = {_report_send_button.data(), close},
                                   .width = alert_dialog_width_for(REPORT_CONTENT_WIDTH),
                                   .key = "version_report_dialog"});
    show_dialog(*page, _report_dialog);
    repaint();
}

void VersionSettingsPage::_close_version_report_dialog() {
    // The pointer is null when no dialog is open, so a second call ends here. Opening a dialog and
    // a finished sending both call this without checking first.
    if (!_report_dialog) return;
    if (Page* page = _app.page()) {
        close_dialog(*page, _report_dialog);
        discard_closed_dialog(*page, _report_dialog);
    }
    // The call may come from the click of a button inside this dialog, so the deletion is left to
    // the event loop. Clearing the pointer right after lets a new dialog be opened without waiting
    // for it.
    _report_dialog->deleteLater();
    _report_dialog = nullptr;
    repaint();
}

std::string VersionSettingsPage::_version_report_contact() const {
    std::string contact = _report_contact ? _report_contact->value() : std::string();
    // What is typed goes first; the saved contact stands in when the field is empty or no form is
    // open.
    if (contact.empty() && _app.config) {
        contact = _app.config->get_string(std::string(settings::REPORT_CONTACT), "");
    }
    return trim_blanks(contact);
}

// Describes the build as the page shows it now, including choices not saved yet. The build is used
// without a null test, so the caller has to check `_version`, as _submit_version_report() does.
// The widgets are read here, which ties the call to the GUI thread.
nlohmann::json VersionSettingsPage::_version_report_metadata(
    const std::vector<fs::path>& attachments, const std::string& contact) const {
    // Made an array explicitly, because a default json value is null: no attachments then read as
    // [] and not as null.
    nlohmann::json attachment_texts = nlohmann::json::array();
    for (const auto& path : attachments) attachment_texts.push_back(path.string());
    // The choice in the dropdown outranks the stored loader: with "fabric" picked for a build
    // stored as "forge" the report says "fabric", and with nothing picked it says "forge".
    const std::string loader = _loader_dropdown ? _loader_dropdown->value().value_or("") : "";
    const std::string custom_java = selected_custom_java();
    // The json library turns this list into an object only because each entry is a pair that
    // starts with a string. One entry of another shape would make the whole an array, and the same
    // goes for the nested "server" value.
    return {
        {"action", "manual_version_report"},
        {"version_id", _version->version_id()},
        {"version_name", _version->name()},
        {"client", _version->client().value_or("")},
        {"loader", loader.empty() ? _version->loader().value_or("") : loader},
        {"minecraft", _version->version().value_or("")},
        {"path", _version_root().string()},
        {"java_path", java_path_display()},
        {"java_mode", custom_java.empty() ? "launcher_auto" : "custom"},
        {"gpu_mode", _gpu_dropdown ? _gpu_dropdown->value().value_or("") : ""},
        {"max_ram_gb", slider_value_gb()},
        {"server",
         {{"host", trim_blanks(_server_host_field ? _server_host_field->value() : "")},
          {"port", trim_blanks(_server_port_field ? _server_port_field->value() : "")}}},
        {"jvm_arguments", VersionOptionsService::collect_custom_arguments(
                              _custom_args_field ? _custom_args_field->value() : "")},
        {"force_update", _version->force_update()},
        {"is_didezuvivo", _version->is_didezuvivo()},
        {"attachments", attachment_texts},
        {"contact", contact},
    };
}

void VersionSettingsPage::_submit_version_report() {
    // The form goes away with its dialog, so a call without an open form or without a build does
    // nothing.
    if (!_version || !_report_message || !_report_send_button) return;
    AlertOptions plain;
    plain.allow_report = false;
    // Trimmed before the test, so a message of nothing but blanks is refused like an empty one,
    // before any setting or button changes.
    const std::string message = trim_blanks(_report_message->value());
    if (message.empty()) {
        _app.feedback->warning(_app.trans("version_report_message_required"), plain);
        return;
    }
    const std::string contact = _version_report_contact();
    if (_app.config) {
        // Saved with the sending, off the loop.
        if (contact.empty()) {
            // The `false` here and below holds back the write to disk; config->save() in the
            // worker does it.
            _app.config->remove(std::string(settings::REPORT_CONTACT), false);
        } else {
            _app.config->set(std::string(settings::REPORT_CONTACT), contact, false);
        }
    }
    _report_send_button->setText(QString::fromStdString(_app.trans("error_report_sending")));
    // Disabled before the work starts, so a second click cannot send the report twice. A failure
    // enables it again for a retry.
    _report_send_button->setEnabled(false);
    repaint();

    ReportRequest request;
    request.report_type = "error";
    request.severity = "error";
    request.title = report_title();
    request.message = message;
    // The form is read now; the attachments are found by the worker below.
    nlohmann::json metadata = _version_report_metadata({}, contact);

    // Copied out so that the handlers that must work without the page do not reach them through
    // `this`. `app` is a plain pointer, so the app has to outlive the sending.
    auto feedback = _app.feedback;
    App* app = &_app;
    // The page's half of the failure handling: it uses `this` and may run only while the page
    // lives. The half below captures no page, so the user is still told after leaving it.
    auto on_failed_page = [this](const std::exception_ptr&) {
        // The dialog may have been closed during the sending while the page stayed open; there is
        // no button to reset then.
        if (!_report_send_button) return;
        _report_send_button->setText(QString::fromStdString(_app.trans("error_report_retry")));
        _report_send_button->setEnabled(true);
        repaint();
    };
    auto on_failed = [feedback, app, plain](const std::exception_ptr& error) {
        Logger::warning("Version report failed: " + exception_text(error));
        if (feedback) {
            feedback->warning(app->trans("error_report_failed",
                                         {{"error", shown_error(app->translate(), error)}}),
                              plain);
        }
    };
    auto sent_page = [this](const nlohmann::json&) {
        if (_report_send_button) {
            _report_send_button->setText(
                QString::fromStdString(_app.trans("error_report_sent_button")));
            _report_send_button->setEnabled(false);
        }
        _close_version_report_dialog();
    };
    auto sent = [feedback, app](const nlohmann::json& reply) {
        std::string id;
        if (reply.is_object()) {
            auto it = reply.find("report_id");
            if (it != reply.end() && !it->is_null()) {
                // A string is taken as it is, since dump() would put quotes around it; any other
                // value is written as JSON, so 42 becomes "42". A reply without an id leaves the
                // text empty, and the success is announced all the same.
                id = it->is_string() ? it->get<std::string>() : it->dump();
            }
        }
        if (feedback) feedback->info(app->trans("version_report_sent", {{"report_id", id}}));
    };
    // One handler serves two ways to fail: an exception in the worker before the request is handed
    // over, and an error the reporter passes back later.
    auto failure = _alive.wrap(on_failed_page, on_failed);
    // Searching the build for its logs reads the disk and the contact's save syncs the settings
    // file: the sending goes on from a worker, also when the page is left meanwhile.
    _app.run_blocking(
        [reporter = _app.reporter, config = _app.config, root = _version_root(),
         unconfigured = _app.trans("error_report_unconfigured"), request = std::move(request),
         metadata = std::move(metadata), succeeded = _alive.wrap(sent_page, sent),
         failure]() mutable {
            // Comes first, so the contact is on disk even when the sending then fails or no
            // reporter is set up.
            if (config) config->save();
            request.attachments = report_attachments(root);
            nlohmann::json texts = nlohmann::json::array();
            for (const auto& path : request.attachments) texts.push_back(path.string());
            // Replaces the empty list put in while the form was read, so the metadata names
            // exactly the files attached to the request.
            metadata["attachments"] = std::move(texts);
            // Frozen only after the attachments are in, as the request takes it as shared const
            // data. The moves out of the captures are why the lambda is mutable.
            request.metadata = std::make_shared<const nlohmann::json>(std::move(metadata));
            // Thrown on the worker and so delivered to the handler at the end, which shows this
            // text and offers the retry. The text was translated before the worker started.
            if (!reporter) throw LauncherReportError(unconfigured);
            // Only starts the sending: the worker's job can end before the reply is there, and the
            // result arrives through one of the two callbacks.
            reporter->submit_report_async(
                std::move(request), succeeded,
                [failure](std::exception_ptr error) mutable { failure(error); });
        },
        [failure](std::exception_ptr error) mutable {
            // A null error says that the job ran to its end, not that the report arrived, so
            // nothing is announced here.
            if (error) failure(error);
        });
}

}  // namespace zv::ui
