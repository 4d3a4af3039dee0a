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
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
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

constexpr int REPORT_CONTENT_WIDTH = 600;
constexpr int REPORT_FIELD_WIDTH = 560;

// The newest regular file directly in `folder` that `accept` takes; none on any error.
std::optional<fs::path> newest_file(const fs::path& folder,
                                    const std::function<bool(const fs::path&)>& accept) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (const auto& entry : it) {
        if (!entry.is_regular_file(error) || error || !accept(entry.path())) continue;
        auto time = entry.last_write_time(error);
        if (error) return std::nullopt;
        if (!best || time > best_time) {
            best = entry.path();
            best_time = time;
        }
    }
    return best;
}

}  // namespace

fs::path VersionSettingsPage::_minecraft_dir() const {
    fs::path dir = _app.paths->minecraft_dir;
    return dir.empty() ? fs::path(util().minecraft_dir()) : dir;
}

fs::path VersionSettingsPage::_version_root() const {
    if (!_version) return _minecraft_dir();
    std::string text = _version->path().value_or("");
    if (text.empty()) text = _version->version_id();
    fs::path root(text);
    return root.is_absolute() ? root : _minecraft_dir() / root;
}

std::optional<fs::path> VersionSettingsPage::_latest_crash_report() const {
    return newest_file(_version_root() / "crash-reports", [](const fs::path&) { return true; });
}

std::optional<fs::path> VersionSettingsPage::_latest_hs_err_log() const {
    return newest_file(_version_root(), [](const fs::path& path) {
        const std::string name = path.filename().string();
        return name.size() > 11 && name.rfind("hs_err_", 0) == 0 &&
               name.compare(name.size() - 4, 4, ".log") == 0;
    });
}

void VersionSettingsPage::build_diagnostics_controls() {
    _mod_diagnostics = std::make_unique<ModDiagnosticsController>(
        _app, _version, [this] { return _version_root(); });
    struct Opener {
        const char* key;
        const char* caption;
        std::string_view icon;
        std::function<void()> on_click;
    };
    const std::vector<Opener> openers = {
        {"open_instance_button", "open_version_folder", icons::FOLDER_OPEN,
         [this] { _open_diagnostic_path(_version_root()); }},
        {"open_logs_button", "open_version_logs", icons::ARTICLE_OUTLINED,
         [this] { _open_diagnostic_path(_version_root() / "logs"); }},
        {"open_latest_log_button", "open_latest_log", icons::DESCRIPTION_OUTLINED,
         [this] { _open_diagnostic_path(_version_root() / "logs" / "latest.log"); }},
        {"open_crash_reports_button", "open_crash_reports", icons::BUG_REPORT_OUTLINED,
         [this] { _open_diagnostic_path(_version_root() / "crash-reports"); }},
        {"open_latest_crash_button", "open_latest_crash", icons::REPORT_PROBLEM_OUTLINED,
         [this] { _open_diagnostic_path(_latest_crash_report()); }},
        {"open_launch_log_button", "open_launch_diagnostics", icons::TERMINAL_OUTLINED,
         [this] {
             _open_diagnostic_path(_version_root() / "logs" / Game::LAUNCH_DIAGNOSTICS_LOG);
         }},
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
    _diagnostic_buttons.push_back(_mod_diagnostics->button());
    Controls controls;
    for (auto& button : _diagnostic_buttons) controls.push_back(button);
    _layout.expand_controls(controls);
}

QWidget* VersionSettingsPage::diagnostics_view() {
    Controls cells;
    for (auto& button : _diagnostic_buttons) {
        if (button) cells.push_back(_layout.wrap_control(button, ColSpan{12, {}, 6, 4, {}, {}}));
    }
    QWidget* section = _layout.section(_app.trans("version_section_diagnostics"), cells,
                                       _app.trans("version_section_diagnostics_desc"));
    section->setObjectName("version_diagnostics");
    return section;
}

void VersionSettingsPage::_open_diagnostic_path(const std::optional<fs::path>& target) {
    AlertOptions plain;
    plain.allow_report = false;
    std::error_code error;
    if (!target || !fs::exists(*target, error)) {
        const std::string shown = target ? target->string() : _app.trans("latest_crash_not_found");
        _app.feedback->warning(_app.trans("diagnostic_path_missing", {{"path", shown}}), plain);
        return;
    }
    if (auto problem = util().open_mc_dir({target->string()})) {
        _app.feedback->warning(*problem, plain);
    }
}

std::string VersionSettingsPage::report_title() const {
    std::string name = _version ? _version->name() : std::string();
    if (name.empty() && _version) name = _version->version_id();
    return _app.trans("version_report_title", {{"version", name}});
}

void VersionSettingsPage::_open_version_report_dialog() {
    Page* page = _app.page();
    if (!page || _disposed) return;
    _close_version_report_dialog();
    auto theme = current_theme();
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
    if (!_report_dialog) return;
    if (Page* page = _app.page()) {
        close_dialog(*page, _report_dialog);
        discard_closed_dialog(*page, _report_dialog);
    }
    _report_dialog->deleteLater();
    _report_dialog = nullptr;
    repaint();
}

std::vector<fs::path> VersionSettingsPage::_version_report_attachments() const {
    const fs::path root = _version_root();
    const fs::path resolved_root = safe_resolve(root);
    std::vector<std::optional<fs::path>> candidates = {
        root / "logs" / "latest.log", root / "logs" / Game::LAUNCH_DIAGNOSTICS_LOG,
        _latest_crash_report(), _latest_hs_err_log()};
    std::vector<fs::path> taken;
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::error_code error;
        if (!fs::is_regular_file(*candidate, error)) continue;
        // A link that leads out of the build would send someone else's file.
        const fs::path real = safe_resolve(*candidate);
        if (!is_within_lexically(real, resolved_root)) {
            Logger::warning("Report attachment outside the build skipped: " + candidate->string());
            continue;
        }
        if (std::find(taken.begin(), taken.end(), real) == taken.end()) taken.push_back(real);
    }
    return taken;
}

std::string VersionSettingsPage::_version_report_contact() const {
    std::string contact = _report_contact ? _report_contact->value() : std::string();
    if (contact.empty() && _app.config) {
        contact = _app.config->get_string(std::string(settings::REPORT_CONTACT), "");
    }
    return trim_blanks(contact);
}

nlohmann::json VersionSettingsPage::_version_report_metadata(
    const std::vector<fs::path>& attachments, const std::string& contact) const {
    nlohmann::json attachment_texts = nlohmann::json::array();
    for (const auto& path : attachments) attachment_texts.push_back(path.string());
    const std::string loader = _loader_dropdown ? _loader_dropdown->value().value_or("") : "";
    const std::string custom_java = selected_custom_java();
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
    if (!_version || !_report_message || !_report_send_button) return;
    AlertOptions plain;
    plain.allow_report = false;
    const std::string message = trim_blanks(_report_message->value());
    if (message.empty()) {
        _app.feedback->warning(_app.trans("version_report_message_required"), plain);
        return;
    }
    const std::vector<fs::path> attachments = _version_report_attachments();
    const std::string contact = _version_report_contact();
    if (_app.config) {
        if (contact.empty()) {
            _app.config->remove(std::string(settings::REPORT_CONTACT));
        } else {
            _app.config->set(std::string(settings::REPORT_CONTACT), contact);
        }
    }
    _report_send_button->setText(QString::fromStdString(_app.trans("error_report_sending")));
    _report_send_button->setEnabled(false);
    repaint();

    ReportRequest request;
    request.report_type = "error";
    request.severity = "error";
    request.title = report_title();
    request.message = message;
    request.metadata =
        std::make_shared<const nlohmann::json>(_version_report_metadata(attachments, contact));
    request.attachments = attachments;

    auto feedback = _app.feedback;
    App* app = &_app;
    auto on_failed_page = [this](const std::exception_ptr&) {
        if (!_report_send_button) return;
        _report_send_button->setText(QString::fromStdString(_app.trans("error_report_retry")));
        _report_send_button->setEnabled(true);
        repaint();
    };
    auto on_failed = [feedback, app, plain](const std::exception_ptr& error) {
        Logger::warning("Version report failed: " + exception_text(error));
        if (feedback) {
            feedback->warning(app->trans("error_report_failed", {{"error", exception_text(error)}}),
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
                id = it->is_string() ? it->get<std::string>() : it->dump();
            }
        }
        if (feedback) feedback->info(app->trans("version_report_sent", {{"report_id", id}}));
    };
    auto failure = _alive.wrap(on_failed_page, on_failed);
    try {
        if (!_app.reporter) throw LauncherReportError("The report service is not configured");
        _app.reporter->submit_report_async(
            std::move(request), _alive.wrap(sent_page, sent),
            [failure](std::exception_ptr error) mutable { failure(error); });
    } catch (...) {
        failure(std::current_exception());
    }
}

}  // namespace zv::ui
