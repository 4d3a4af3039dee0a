/*
 * Runs an accepted install as a UI loop task and supplies the base class of the install dialogs.
 * start_install_flow opens the feedback operation and starts run_flow, which sends the blocking
 * work to a worker thread and resumes to report the outcome. The flow is held by shared pointer,
 * because the task outlives the call that started it. The base class shows, closes and finally
 * discards the dialog, independently of a running flow.
 */
#include "launcher/ui/modals/install_dialog_flow.h"

#include <set>

#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/progress_overlay.h"

namespace zv::ui {

namespace {

// Calls the flow's `settled` once: when the work has ended, or when the task's frame goes
// away without getting there.
class Settle {
public:
    explicit Settle(std::shared_ptr<InstallFlow> flow) : _flow(std::move(flow)) {}
    // Covers exits that never reach now(), such as cancellation. Because now() catches what
    // `settled` throws, nothing escapes the destructor.
    ~Settle() { now(); }
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    void now() {
        if (_done) return;
        // Set before the call, so a callback that throws or re-enters is not run twice.
        _done = true;
        if (!_flow->settled) return;
        try {
            _flow->settled();
        } catch (...) {
            Logger::error("Install dialog cleanup failed: " +
                          exception_text(std::current_exception()));
        }
    }

private:
    std::shared_ptr<InstallFlow> _flow;
    bool _done = false;
};

std::set<std::string> build_keys(App& app) {
    std::set<std::string> keys;
    if (!app.versions) return keys;
    for (const auto& version : app.versions->all()) keys.insert(version->version_id());
    return keys;
}

// The build the flow made: the one key the store did not hold before.
std::string added_build(App& app, const std::set<std::string>& before) {
    // With {a, b} before and {a, b, c} now, this gives "c". Several new keys give the first in
    // sorted order, none gives an empty string.
    for (const std::string& key : build_keys(app)) {
        if (!before.count(key)) return key;
    }
    return {};
}

Task<> run_flow(App& app, std::shared_ptr<InstallFlow> flow, OperationHandle operation) {
    // Declared first, so that it also covers the early return below.
    Settle settle(flow);
    std::shared_ptr<FeedbackService> feedback = app.feedback;
    if (!feedback) co_return;
    if (flow->recheck_busy) {
        co_await next_turn();
        if (feedback->is_busy()) {
            settle.now();
            feedback->info(app.trans("installation_already_running"));
            co_return;
        }
        // start_install_flow left the operation unopened for this case.
        operation = feedback->begin_operation(flow->title, flow->kind, flow->title);
    }
    // A named function: g++ 12 mishandles lambda temporaries inside a co_await expression.
    std::function<void()> work = flow->work;
    if (flow->reporting_work) work = [flow, operation] { flow->reporting_work(operation); };
    // Taken before the work starts, or the new build would already be among the old ones.
    const std::set<std::string> keys_before = build_keys(app);
    std::exception_ptr failure;
    try {
        co_await run_blocking(work);
    } catch (const TaskCancelled&) {
        // Cancellation is not a failure: it passes on without a warning, and `settle` still runs
        // as the frame unwinds.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs before the outcome is reported, so the dialog's pending flag is already cleared when
    // the user sees the message.
    settle.now();
    if (failure) {
        // The log keeps the error as raised; the user reads its reason in their language.
        const std::string error = exception_message(failure);
        if (flow->failure_log) Logger::error(flow->failure_log(error));
        const std::string reason = shown_error(app.translate(), failure);
        const std::string message = flow->failure_message ? flow->failure_message(reason) : reason;
        feedback->warning(message);
        operation.fail(message, false);
        co_return;
    }
    operation.finish(flow->success_message, false);
    // The overlay is gone before the page changes under it.
    co_await wait_until_progress_hidden(feedback);
    feedback->info(flow->success_notice);
    app.show_versions_page(added_build(app, keys_before));
}

}  // namespace

void start_install_flow(App& app, InstallFlow flow) {
    auto shared = std::make_shared<InstallFlow>(std::move(flow));
    OperationHandle operation;
    // Opened before the task is started, so the busy guard holds from this call on.
    if (!shared->recheck_busy && app.feedback)
        operation = app.feedback->begin_operation(shared->title, shared->kind, shared->title);
    try {
        // A plain lambda, not a coroutine: run_flow copies its arguments into its own frame and
        // does not depend on these captures.
        start_task(app.ui_loop(), [&app, shared, operation]() -> Task<> {
            return run_flow(app, shared, operation);
        });
    } catch (...) {
        operation.fail(shared->start_failure, false);
        if (shared->settled) shared->settled();
        throw;
    }
}

InstallDialogBase::InstallDialogBase(App& app) : _app(app) {}

InstallDialogBase::~InstallDialogBase() {
    if (!_dialog) return;
    if (Page* page = _app.page()) {
        // Closed only if still open, but discarded from the page in both cases.
        if (_dialog->is_open()) close_dialog(*page, _dialog);
        discard_closed_dialog(*page, _dialog);
    }
    _dialog->deleteLater();
}

void InstallDialogBase::bind_keys(QPushButton* confirm, QPushButton* dismiss) {
    bind_dialog_keys(_dialog, confirm, dismiss);
}

bool InstallDialogBase::refuse_when_busy() const {
    if (!_app.feedback || !_app.feedback->is_busy()) return false;
    _app.feedback->info(_app.trans("installation_already_running"));
    return true;
}

void InstallDialogBase::open_dialog(QWidget* focus) {
    Page* page = _app.page();
    if (!page || !_dialog) return;
    show_dialog(*page, _dialog);
    if (!focus) focus = _dialog;
    focus->setFocus(Qt::OtherFocusReason);
    _app.schedule_update();
}

void InstallDialogBase::close_dialog_control() {
    // Set even without a page, since late answers test this flag.
    _closed = true;
    if (Page* page = _app.page(); page && _dialog) close_dialog(*page, _dialog);
    _app.schedule_update();
}

}  // namespace zv::ui
