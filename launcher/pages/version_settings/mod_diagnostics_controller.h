#pragma once

#include <cstdint>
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

// The mod scan button of a build's diagnostics section: scans the build's "mods" folder on a
// worker for the build's loader and lists the findings in a dialog. Writes nothing. A scan's
// outcome counts only while its generation is current. GUI thread only.
class ModDiagnosticsController {
public:
    using VersionRoot = std::function<std::filesystem::path()>;

    static const std::map<ModCompatibilityIssueKind, std::string> ISSUE_KEYS;

    ModDiagnosticsController(App& app, std::shared_ptr<Version> version, VersionRoot version_root);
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
    Task<> _scan_async(std::uint64_t generation);
    bool _is_active(std::uint64_t generation) const;
    void _warn(const std::string& error);
    void _show_report(const ModCompatibilityReport& report);
    QWidget* _issue_row(const ModCompatibilityIssue& issue) const;
    void _set_busy(bool busy);

    App& _app;
    std::shared_ptr<Version> _version;
    VersionRoot _version_root;
    QPointer<QPushButton> _button;
    QPointer<Overlay> _dialog;
    std::uint64_t _scan_generation = 0;
    bool _disposed = false;
    // Lets a task that outlives the controller see that it is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zv::ui
