#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include "launcher/application/foundation/feedback_service.h"

class QPushButton;
class QWidget;

namespace zv::ui {

class App;
class Overlay;

// What one install dialog gives the shared flow that runs an accepted install: the texts are
// translated already. The flow opens one feedback operation, runs `work` on a worker thread
// and reports the outcome once.
struct InstallFlow {
    std::string title;  // the operation's title and first status
    std::string kind = "install";
    std::string start_failure;    // the operation's text when the task cannot start
    std::string success_message;  // the operation's closing text
    std::string success_notice;   // shown once the progress overlay is gone
    // The warning of a failure, from the error's text.
    std::function<std::string(const std::string& error)> failure_message;
    // The log line (ERROR) of a failure, from the error's text.
    std::function<std::string(const std::string& error)> failure_log;
    // Yields one loop turn and tests the busy guard again before opening the operation.
    bool recheck_busy = false;
    // The blocking work; a worker thread runs it.
    std::function<void()> work;
    // The same for work that reports its progress under the flow's operation; wins over `work`.
    std::function<void(const OperationHandle& operation)> reporting_work;
    // On the loop once the flow has ended or stopped, whatever the outcome.
    std::function<void()> settled;
};

// Runs the flow as a loop task of the application. When the task cannot start, the
// operation fails with the start-failure text (no notice), `settled` runs and the error is
// raised on.
void start_install_flow(App& app, InstallFlow flow);

// The shared part of the install dialogs: the application, the dialog control and the two
// flags of the flow, with Enter and Escape bound. GUI thread only; the results of background
// work reach it only while it exists (see `life`).
class InstallDialogBase {
public:
    virtual ~InstallDialogBase();
    InstallDialogBase(const InstallDialogBase&) = delete;
    InstallDialogBase& operator=(const InstallDialogBase&) = delete;

    Overlay* dialog() const { return _dialog; }
    bool closed() const { return _closed; }
    bool install_pending() const { return _install_pending; }

protected:
    explicit InstallDialogBase(App& app);

    // Binds Enter to `confirm` and Escape to `dismiss` while the focus is inside the dialog.
    void bind_keys(QPushButton* confirm, QPushButton* dismiss);
    // True (after the notice "installation_already_running") when an operation is open.
    bool refuse_when_busy() const;
    // Shows the dialog, focuses `focus` (or the dialog) and repaints.
    void open_dialog(QWidget* focus);
    // Hides the dialog and repaints; sets `_closed`.
    void close_dialog_control();
    // A token that late work checks before it touches this dialog.
    std::weak_ptr<void> life() const { return _life; }

    App& _app;
    QPointer<Overlay> _dialog;
    bool _closed = false;
    bool _install_pending = false;

private:
    std::shared_ptr<void> _life = std::make_shared<int>(0);
};

}  // namespace zv::ui
