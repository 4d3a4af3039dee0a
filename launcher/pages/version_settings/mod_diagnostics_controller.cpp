/*
 * Checks a build's mods for compatibility problems and shows the result in a dialog. A press on
 * the button reaches scan(), which takes a token from the page's task registry and starts
 * _scan_async(); that coroutine hands the disk work to a worker, then shows either the report or a
 * warning and frees the button. The button's enabled state doubles as the mark of a running scan,
 * so no second one starts beside it. The button, the dialog and the list rows call back into the
 * controller, and dispose() ends the scan and closes the dialog before the members go.
 */
#include "launcher/pages/version_settings/mod_diagnostics_controller.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Both forms of the report body use this width, and the dialog's own width is derived from it, so
// changing it here moves them together.
constexpr int REPORT_WIDTH = 680;
// The least the findings list keeps in a low window: about two findings.
constexpr int LIST_MIN_HEIGHT = 140;
// scan() begins the task under this name and dispose() invalidates it by the same name; if the two
// differed, a running scan would outlive its controller.
constexpr const char* SCAN_TASK = "mod_diagnostics_scan";

// Joins with ", ", so {"a", "b"} gives "a, b" and an empty list gives an empty string. The
// separator depends on the text so far, not on the position: {"", "b"} gives "b" with no comma in
// front.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

}  // namespace

// Translation key for each kind of finding. A kind with no entry is still listed, but
// _issue_text() then shows its bare to_string() name without mods or versions.
const std::map<ModCompatibilityIssueKind, std::string> ModDiagnosticsController::ISSUE_KEYS = {
    {ModCompatibilityIssueKind::corrupt_jar, "mod_diagnostics_corrupt_jar"},
    {ModCompatibilityIssueKind::unreadable_jar, "mod_diagnostics_unreadable_jar"},
    {ModCompatibilityIssueKind::missing_descriptor, "mod_diagnostics_missing_descriptor"},
    {ModCompatibilityIssueKind::metadata_too_large, "mod_diagnostics_metadata_too_large"},
    {ModCompatibilityIssueKind::invalid_metadata, "mod_diagnostics_invalid_metadata"},
    {ModCompatibilityIssueKind::duplicate_id, "mod_diagnostics_duplicate_id"},
    {ModCompatibilityIssueKind::missing_required_dependency, "mod_diagnostics_missing_dependency"},
    {ModCompatibilityIssueKind::incompatible_required_dependency_version,
     "mod_diagnostics_incompatible_dependency_version"},
    {ModCompatibilityIssueKind::declared_conflict, "mod_diagnostics_declared_conflict"},
    {ModCompatibilityIssueKind::wrong_loader, "mod_diagnostics_wrong_loader"},
};

ModDiagnosticsController::ModDiagnosticsController(App& app, std::shared_ptr<Version> version,
                                                   VersionRoot version_root,
                                                   std::shared_ptr<PageSessionTasks> tasks)
    : _app(app),
      _version(std::move(version)),
      _version_root(std::move(version_root)),
      _tasks(std::move(tasks)) {
    // Made once and afterwards relabelled in place by _set_busy() and dispose(), so whoever laid
    // out the pointer from button() keeps the same widget.
    _button = Button({.text = app.trans("mod_diagnostics_scan"),
                      .icon = std::string(icons::FACT_CHECK_OUTLINED),
                      .variant = "outline",
                      .tone = "neutral",
                      .on_click = [this] { scan(); },
                      .key = "scan_mods_button"});
}

ModDiagnosticsController::~ModDiagnosticsController() {
    dispose();
    // A button without a parent was never taken into a layout, so nobody else would free it. With
    // a parent, Qt deletes it along with that parent, and deleting it here would pull it out of a
    // live layout. The QPointer is null if it has already gone.
    if (_button && !_button->parent()) delete _button.data();
}

std::optional<std::string> ModDiagnosticsController::_loader() const {
    if (!_version) return std::nullopt;
    // Either field may name the loader, so both are searched as one lower-case text. The blank
    // between them keeps the end of one and the start of the other from forming a loader name.
    const std::string text =
        ascii_lower(_version->client().value_or("") + " " + _version->loader().value_or(""));
    // "neoforge" has to be tried before "forge", which it contains: a client "NeoForge 21" becomes
    // "neoforge 21 " and would otherwise be taken for plain Forge.
    for (const char* loader : {"neoforge", "fabric", "quilt", "forge"}) {
        if (text.find(loader) != std::string::npos) return std::string(loader);
    }
    return std::nullopt;
}

void ModDiagnosticsController::_set_busy(bool busy) {
    // The layout that holds the button may have deleted it while a scan was running; the QPointer
    // is null then.
    if (!_button) return;
    _button->setEnabled(!busy);
    _button->setText(QString::fromStdString(
        _app.trans(busy ? "mod_diagnostics_scanning" : "mod_diagnostics_scan")));
    if (!_disposed) _app.schedule_update();
}

void ModDiagnosticsController::scan() {
    // A disabled button means a scan is under way, so direct calls to scan() are refused just as
    // clicks are.
    if (_disposed || !_button || !_button->isEnabled()) return;
    _set_busy(true);
    // Without a registry there is no token, and the second test then skips run() altogether. A
    // start that fails has to free the button here, because _scan_async() will not get to its last
    // line to do so. The StateError is not thrown; it only supplies the text of the warning.
    auto token = _tasks ? _tasks->begin(SCAN_TASK) : std::nullopt;
    if (!token || !_tasks->run([this] { return _scan_async(); }, token)) {
        _warn(exception_text(StateError("No page to run the mod scan on")));
        _set_busy(false);
    }
}

Task<> ModDiagnosticsController::_scan_async() {
    // Folder and loader are worked out before the worker starts and copied into its job, so the
    // worker never reads the controller or the build object.
    const std::filesystem::path folder = _version_root() / "mods";
    const std::optional<std::string> loader = _loader();
    std::optional<ModCompatibilityReport> report;
    std::string error;
    try {
        std::function<ModCompatibilityReport()> work = [folder, loader] {
            return scan_mod_compatibility(folder, loader);
        };
        report = co_await run_blocking(std::move(work));
    } catch (const TaskCancelled&) {
        // Caught ahead of the general handler so that cancelling is not reported as a failed scan.
        // Nothing below runs in that case, neither dialog nor warning nor the button reset.
        throw;
    } catch (const std::exception& e) {
        error = exception_text(e);
    }
    // A scan dropped by its registry ends above with TaskCancelled: here it is current.
    if (report) {
        _show_report(*report);
    } else {
        Logger::warning("Mod compatibility scan failed for " + folder.string() + ": " + error);
        _warn(error);
    }
    // Reached after a report and after a failure alike, so the user can scan again in both cases.
    _set_busy(false);
}

void ModDiagnosticsController::_warn(const std::string& error) {
    AlertOptions options;
    options.allow_report = false;
    _app.feedback->warning(_app.trans("mod_diagnostics_failed", {{"error", error}}), options);
}

std::string ModDiagnosticsController::_issue_text(const ModCompatibilityIssue& issue) const {
    auto key = ISSUE_KEYS.find(issue.kind);
    if (key == ISSUE_KEYS.end()) return std::string(to_string(issue.kind));
    // The ids count by position: the first is the mod the finding is about, the second the other
    // mod involved. A finding with fewer ids fills the gap with empty text.
    const std::string mod = issue.mod_ids.empty() ? std::string() : issue.mod_ids[0];
    const std::string related = issue.mod_ids.size() < 2 ? std::string() : issue.mod_ids[1];
    // A loader, when given, wins over the versions, so one pair of placeholders serves both sorts
    // of finding: an expected loader "fabric" gives "fabric", while ranges {">=1", "<2"} give
    // ">=1, <2".
    const std::string expected =
        issue.expected_loader ? *issue.expected_loader : joined(issue.version_ranges);
    const std::string actual =
        issue.descriptor_loader ? *issue.descriptor_loader : joined(issue.installed_versions);
    return _app.trans(
        key->second,
        {{"mod", mod}, {"related", related}, {"expected", expected}, {"actual", actual}});
}

// Builds a fresh widget tree at each call, since the lazy list asks for a row when it needs one.
// It must therefore depend on nothing but the finding and the current theme.
QWidget* ModDiagnosticsController::_issue_row(const ModCompatibilityIssue& issue) const {
    auto theme = current_theme();
    std::vector<std::string> files;
    // File names are enough, as the scan looks at one folder: "mods/a.jar" is shown as "a.jar".
    for (const auto& path : issue.paths) files.push_back(path.filename().string());
    QLabel* line = Text(_issue_text(issue),
                        {.color = theme->text_color(), .weight = theme->font_weight_semibold()});
    line->setWordWrap(true);
    line->setObjectName("mod_issue_text");
    QLabel* jars =
        Text(joined(files), {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    jars->setWordWrap(true);
    jars->setObjectName("mod_issue_files");
    BoxWidget* text =
        Column({line, jars},
               {.spacing = 4, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    IconWidget* icon = Icon(icons::ERROR_OUTLINE, {.color = theme->error(), .size = 18});
    BoxWidget* row =
        Row({icon, text}, {.spacing = 10, .vertical_alignment = CrossAxisAlignment::start});
    // The rows are parted by one line below each.
    auto* line_below = new QWidget;
    line_below->setFixedHeight(1);
    line_below->setAutoFillBackground(true);
    line_below->setStyleSheet(
        QString("background: %1;").arg(QString::fromStdString(theme->border_color().css())));
    BoxWidget* cell = Column({Container(row, {.padding = Insets{0, 0, 0, 10}}), line_below},
                             {.spacing = 0,
                              .horizontal_alignment = CrossAxisAlignment::stretch,
                              .key = "mod_issue_row"});
    return cell;
}

void ModDiagnosticsController::_show_report(const ModCompatibilityReport& report) {
    auto theme = current_theme();
    Page* page = _app.page();
    // With no page there is nothing to show a dialog on, and the report is dropped without a
    // message.
    if (!page) return;
    // Takes down the report of an earlier scan first, because _dialog can track one dialog only.
    close();
    QLabel* summary = Text(
        _app.trans("mod_diagnostics_summary", {{"mods", std::to_string(report.descriptors.size())},
                                               {"issues", std::to_string(report.issues.size())}}),
        {.color = theme->text_secondary()});
    summary->setObjectName("mod_diagnostics_summary");
    QWidget* body = nullptr;
    if (report.issues.empty()) {
        QLabel* ok = Text(_app.trans("mod_diagnostics_compatible"),
                          {.color = theme->success(), .weight = theme->font_weight_semibold()});
        ok->setObjectName("mod_diagnostics_compatible");
        body = Column({summary, ok}, {.spacing = 12, .width = REPORT_WIDTH});
    } else {
        // Rows are built only while in view, so hundreds of findings open and scroll at once.
        auto issues = std::make_shared<std::vector<ModCompatibilityIssue>>(report.issues);
        // The builder runs long after this method has returned, when `report` is gone. It
        // therefore shares ownership of a copy of the findings.
        LazyListViewWidget* list =
            LazyListView({.item_builder =
                              [this, issues](int index) {
                                  return _issue_row((*issues)[static_cast<std::size_t>(index)]);
                              },
                          .item_count = static_cast<int>(issues->size()),
                          .spacing = 12,
                          .padding = Insets::all(0),
                          .key = "mod_issue_list"});
        // Allows 70 pixels a finding up to 420: three findings give 210, six reach 420, and from
        // there on the list scrolls.
        const int height = std::min(420, 70 * static_cast<int>(issues->size()));
        // Lower in a window too low for the whole dialog: the list scrolls either way.
        QWidget* holder = ShrinkableHeight(list, height, LIST_MIN_HEIGHT);
        body = Column({summary, holder}, {.spacing = 12,
                                          .horizontal_alignment = CrossAxisAlignment::stretch,
                                          .width = REPORT_WIDTH});
    }
    QPushButton* close_button = Button({.text = _app.trans("close"),
                                        .variant = "ghost",
                                        .tone = "neutral",
                                        .on_click = [this] { close(); },
                                        .key = "close"});
    QLabel* title = Text(_app.trans("mod_diagnostics_title"),
                         {.size = theme->text_size_xl(), .weight = theme->font_weight_semibold()});
    _dialog = AlertDialog(std::nullopt, {.modal = true,
                                         .title = title,
                                         .content = body,
                                         .actions = {close_button},
                                         .width = alert_dialog_width_for(REPORT_WIDTH),
                                         .key = "mod_diagnostics_dialog"});
    show_dialog(*page, _dialog);
    _app.schedule_update();
}

void ModDiagnosticsController::close() {
    if (_dialog) {
        if (Page* page = _app.page()) {
            close_dialog(*page, _dialog);
            discard_closed_dialog(*page, _dialog);
        }
        // close() may be running inside the click of the dialog's own button, so deletion waits
        // for the event loop instead of destroying the sender under its handler. The pointer is
        // cleared at once, which makes a second close() find no dialog even before the deletion
        // happens.
        _dialog->deleteLater();
        _dialog = nullptr;
    }
    if (!_disposed) _app.schedule_update();
}

void ModDiagnosticsController::dispose() {
    if (_disposed) return;
    // Set before anything else: scan() refuses from here on, and the close() below no longer asks
    // the app for an update. It also makes the destructor's call harmless after an explicit
    // dispose().
    _disposed = true;
    if (_tasks) _tasks->invalidate(SCAN_TASK);
    if (_button) {
        // The scan dropped above ends without reaching _set_busy(false), so the button is put back
        // by hand. It may live on in its layout.
        _button->setEnabled(true);
        _button->setText(QString::fromStdString(_app.trans("mod_diagnostics_scan")));
    }
    close();
}

}  // namespace zv::ui
