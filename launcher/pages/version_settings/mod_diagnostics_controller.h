#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "launcher/application/content/mod_compatibility.h"
#include "launcher/ui/core/task.h"

class QPushButton;
class QWidget;

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class App;
class Overlay;
class PageSessionTasks;

// The mod scan button of a build's diagnostics section: scans the build's "mods" folder on a
// worker for the build's loader and lists the findings in a dialog. Writes nothing. The scan is
// a task of the page's registry: its outcome counts only while its token is current, so
// hiding the page or disposing the controller drops it. GUI thread only.
class ModDiagnosticsController {
public:
    using VersionRoot = std::function<std::filesystem::path()>;

    static const std::map<ModCompatibilityIssueKind, std::string> ISSUE_KEYS;

    // `tasks` is the page's registry (none without a page: the scan then only warns).
    ModDiagnosticsController(App& app, std::shared_ptr<Version> version, VersionRoot version_root,
                             std::shared_ptr<PageSessionTasks> tasks);
    ~ModDiagnosticsController();
    ModDiagnosticsController(const ModDiagnosticsController&) = delete;
    ModDiagnosticsController& operator=(const ModDiagnosticsController&) = delete;

    QPushButton* button() const { return _button; }
    Overlay* dialog() const { return _dialog; }
    void scan();
    void close();
    void dispose();

    // The loader the scan checks against: "neoforge", "fabric", "quilt", "forge" or none.
    std::optional<std::string> _loader() const;
    std::string _issue_text(const ModCompatibilityIssue& issue) const;

private:
    Task<> _scan_async();
    void _warn(const std::string& error);
    void _show_report(const ModCompatibilityReport& report);
    QWidget* _issue_row(const ModCompatibilityIssue& issue) const;
    void _set_busy(bool busy);

    App& _app;
    std::shared_ptr<Version> _version;
    VersionRoot _version_root;
    QPointer<QPushButton> _button;
    QPointer<Overlay> _dialog;
    std::shared_ptr<PageSessionTasks> _tasks;
    bool _disposed = false;
};

}  // namespace zv::ui
