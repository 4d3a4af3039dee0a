#pragma once

#include <functional>
#include <memory>
#include <string>

#include "launcher/application/foundation/alert_renderer.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/theme/color.h"
#include "launcher/ui/theme/styles.h"

class QPushButton;

namespace zv::ui {

class Overlay;
class Page;
class UiAppContext;

// Material amber 400: the warning dialog's icon and close label.
inline constexpr Color AMBER_400{0xFF, 0xCA, 0x28, 1.0};

// What the alert renderer reads of the application, given when it is made.
struct AlertSources {
    std::shared_ptr<ReportSender> reporter{};  // absent: warnings carry no report button
    std::function<int()> sidebar_width{};      // App.get_sidebar_width; absent: the token
    // The accounts' link opener (DeviceCodeUI.open_url), tried before the page's; absent: the
    // page's alone.
    std::function<bool(const std::string& url)> open_url{};
    std::string support_chat_url{};  // the endpoints' support_chat_url
};

// The program's alert renderer: info and success notices as snackbars above the footer,
// warnings and errors as modal dialogs (with the report and support-chat buttons when a
// report is allowed), yes/no questions as modal dialogs. Made with make_shared; show_alert is
// callable from any thread, everything else runs on the UI loop.
class Alert : public AlertRenderer, public std::enable_shared_from_this<Alert> {
public:
    static constexpr int SNACKBAR_SIDE_MARGIN = 240;

    Alert(UiAppContext& app, AlertSources sources);

    void show_alert(const std::string& text, bool is_warning, const AlertOptions& options) override;
    void show_confirm(const std::string& title, const std::string& question,
                      std::function<void(bool)> callback) override;
    // The same with a callback whose task is awaited as a page task.
    void show_confirm_async(const std::string& title, const std::string& question,
                            std::function<Task<>(bool)> callback);
    // Shows any dialog and asks for a repaint; a failure is logged, never raised.
    void open_dialog(Overlay* dialog);
    // Left, right and bottom distances of a snackbar for the sidebar as it is now.
    Insets snackbar_margins() const;

private:
    void show_now(const std::string& text, bool is_warning, const AlertOptions& options);
    void show_snackbar(const std::string& text);
    void show_warning(const std::string& text, const AlertOptions& options);
    QPushButton* report_button(const std::string& text, const AlertOptions& options);
    QPushButton* support_button();
    void open_support_chat();
    bool open_link(const std::string& url);
    void close_own(Overlay* dialog);
    // `direct` answers when no page task can be scheduled; `callback` is awaited otherwise.
    void ask(const std::string& title, const std::string& question,
             std::function<void(bool)> direct, std::function<Task<>(bool)> callback);
    Page* page() const;

    UiAppContext& _app;
    AlertSources _sources;
};

}  // namespace zv::ui
