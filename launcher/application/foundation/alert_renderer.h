#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// One button a warning dialog carries for its caller. Widgets are made only on the UI loop,
// so callers hand the renderer this plain description and it builds the button.
struct AlertAction {
    std::string text;                // already translated
    std::string icon;                // a Material icon name; empty: none
    std::string variant = "filled";  // "filled" or "outline"
    std::string tone = "primary";    // "primary" or "neutral"
    std::function<void()> on_click;  // run on the UI loop
    bool close_dialog = false;       // closes the dialog it sits in before on_click runs
};

// What a notice carries besides its text; passed to the renderer unchanged.
struct AlertOptions {
    std::vector<AlertAction> actions;  // added to a warning dialog, in order
    std::optional<bool> allow_report;  // absent: allowed when report context is given
    std::optional<std::string> report_title;
    std::optional<std::string> report_type;      // renderer default "error"; crashes "crash"
    std::optional<std::string> report_severity;  // renderer default "error"
    std::shared_ptr<const nlohmann::json> report_metadata;  // a map; null when absent
    std::optional<std::vector<std::filesystem::path>> report_attachments;

    // allow_report when given, else true for a non-empty title or metadata or any attachments.
    bool report_allowed() const;
};

// Draws notices and questions for the feedback service; the shell implements it.
class AlertRenderer {
public:
    virtual ~AlertRenderer() = default;

    // Callable from any thread; moves its work onto the UI loop and returns at once. With
    // `is_warning` false a transient non-modal notice, else a modal dialog with the report
    // button (when a report is allowed), the caller's actions and a close button.
    virtual void show_alert(const std::string& text, bool is_warning,
                            const AlertOptions& options) = 0;
    // Called on the UI loop: a modal yes/no question; once answered, `callback(true or false)`
    // runs on the UI loop.
    virtual void show_confirm(const std::string& title, const std::string& question,
                              std::function<void(bool)> callback) = 0;
};

}  // namespace zv
