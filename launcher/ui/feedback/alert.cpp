/*
 * Shows messages and questions over the window: a snackbar for plain news, a modal warning with
 * actions, and a yes/no dialog whose answer runs as a task on the loop. show_alert and the
 * questions go to the UI loop before they make widgets. Handlers outlive the call that made them,
 * so they hold the Alert weakly and share small heap states: the dialog to close, whether a
 * question was answered, how far a report has got. A dialog that can't be opened is logged and not
 * thrown to the caller.
 */
#include "launcher/ui/feedback/alert.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/settings.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

// The report button's state; lives with the button and is touched on the UI loop only.
struct ReportButton {
    // Moves from idle to sending on a click, then to sent, which is final, or back to idle on a
    // failure so that the user can retry.
    enum class State { idle, sending, sent };
    State state = State::idle;
    QPointer<QPushButton> button;
};

// The warning's message: wrapped, a word too long for a line broken over the next ones, as
// high as its text at the dialog's width while the window has the room, scrolling beyond it.
QWidget* warning_content(const std::string& text, int width) {
    auto theme = current_theme();
    QLabel* message = Text(text, {.size = theme->text_size_sm(),
                                  .color = theme->text_secondary(),
                                  .break_words = true,
                                  .key = "warning_text"});
    auto* padded = Container(message, {.padding = Insets{0, 8, 0, 8}});
    padded->ensurePolished();
    message->ensurePolished();  // its style sheet sets the font the height is measured in
    // The height the padded text needs once wrapped at this width. It is right only after both
    // widgets are polished, as an unpolished label would be measured in another font.
    const int natural = padded->heightForWidth(width);
    // Three lines of text plus the padding of 8 above and 8 below: with a line spacing of 18 that
    // is 3 * 18 + 16 = 70 pixels.
    const int least = 3 * message->fontMetrics().lineSpacing() + 16;
    auto* scroll = new QScrollArea;
    scroll->setObjectName("warning_scroll");
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the text take the viewport's width and wrap there; with the horizontal bar off, a wider
    // text would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(padded);
    return ShrinkableHeight(scroll, natural, least);
}

}  // namespace

// The Alert must be owned by a shared_ptr, since otherwise weak_from_this is empty and show_alert
// does nothing. It keeps a reference to the app, which therefore has to outlive it.
Alert::Alert(UiAppContext& app, AlertSources sources) : _app(app), _sources(std::move(sources)) {}

Page* Alert::page() const { return _app.page(); }

// Text and options are captured by value because the call may run on a later turn of the loop,
// after the caller's own objects are gone.
void Alert::show_alert(const std::string& text, bool is_warning, const AlertOptions& options) {
    std::weak_ptr<Alert> weak = weak_from_this();
    _app.invoke_on_ui([weak, text, is_warning, options]() {
        if (auto self = weak.lock()) self->show_now(text, is_warning, options);
    });
}

// Makes widgets, so it must run on the UI loop: show_alert brings its callers there, and the
// report's callbacks post themselves before they call it.
void Alert::show_now(const std::string& text, bool is_warning, const AlertOptions& options) {
    if (is_warning) {
        show_warning(text, options);
    } else {
        show_snackbar(text);
    }
    try {
        _app.schedule_update();
    } catch (const std::exception& e) {
        Logger::debug("Alert update skipped: " + exception_text(e));
    }
}

// The left margin adds the sidebar's width to the side margin, so the snackbar is centred over the
// content and not over the whole window; the bottom one keeps it above the footer. The live width
// is preferred, and the theme's stands in when there is no source or it throws.
Insets Alert::snackbar_margins() const {
    auto theme = current_theme();
    int sidebar = theme->sidebar_width();
    if (_sources.sidebar_width) {
        try {
            sidebar = _sources.sidebar_width();
        } catch (const std::exception& e) {
            Logger::debug("Sidebar width skipped: " + exception_text(e));
        }
    }
    return Insets{SNACKBAR_SIDE_MARGIN + sidebar, 0, SNACKBAR_SIDE_MARGIN, theme->footer_height()};
}

void Alert::show_snackbar(const std::string& text) {
    auto theme = current_theme();
    try {
        Page* target = page();
        // Thrown only to reach the handler below, so a missing page ends in the same debug line as
        // a failed opening.
        if (!target) throw std::runtime_error("no page");
        auto* message = Text(text, {.weight = theme->font_weight_medium(),
                                    .text_align = Qt::AlignCenter,
                                    .key = "snackbar_text"});
        // The text spans the snackbar and centres itself, so it wraps at the snackbar's width.
        auto* content = Container(
            message, {.padding = Insets::symmetric(theme->padding_lg(), theme->padding_md())});
        Overlay* snackbar = SnackBar(content, {.duration_ms = theme->snackbar_duration(),
                                               .margin = snackbar_margins(),
                                               .key = "snackbar"});
        show_dialog(*target, snackbar);
    } catch (const std::exception& e) {
        Logger::debug("Snackbar open skipped: " + exception_text(e));
    }
}

void Alert::show_warning(const std::string& text, const AlertOptions& options) {
    auto theme = current_theme();
    try {
        Page* target = page();
        if (!target) throw std::runtime_error("no page");
        // The buttons are made before the dialog they close, so their handlers share this slot,
        // which is filled once the dialog exists. It reads null again after the dialog is deleted,
        // and closing is then skipped.
        auto dialog_slot = std::make_shared<QPointer<Overlay>>();
        std::vector<QWidget*> actions;
        // The order of this list is the order handed to the dialog: report, support chat, the
        // caller's actions, then Close. Support is offered wherever reporting is allowed, even
        // without a reporter.
        if (options.report_allowed()) {
            if (_sources.reporter) actions.push_back(report_button(text, options));
            actions.push_back(support_button());
        }
        std::weak_ptr<Alert> weak = weak_from_this();
        for (const AlertAction& action : options.actions) {
            // Copied out because the options are only borrowed for this call, while the click
            // comes later.
            auto on_click = action.on_click;
            bool closes = action.close_dialog;
            actions.push_back(
                Button({.text = action.text,
                        .icon = action.icon.empty() ? std::nullopt
                                                    : std::optional<std::string>(action.icon),
                        .variant = action.variant,
                        .tone = action.tone,
                        .on_click = [weak, dialog_slot, on_click, closes]() {
                            auto self = weak.lock();
                            // The dialog is closed before the caller's code runs, so a dialog
                            // opened by that code comes after it. The caller's code runs even when
                            // the Alert is gone; only the closing needs it.
                            if (closes && self) self->close_own(*dialog_slot);
                            if (on_click) on_click();
                        }}));
        }
        QPushButton* close = Button({.text = _app.trans("close"),
                                     .variant = "ghost",
                                     .tone = "neutral",
                                     .color = AMBER_400,
                                     .on_click =
                                         [weak, dialog_slot]() {
                                             if (auto self = weak.lock())
                                                 self->close_own(*dialog_slot);
                                         },
                                     .key = "close"});
        actions.push_back(close);

        auto* icon = Container(Icon(icons::WARNING_ROUNDED, {.color = AMBER_400, .size = 32}),
                               {.bgcolor = overlay(0.15, AMBER_400),
                                .padding = Insets::all(12),
                                .border_radius = theme->radius_md()});
        auto* title = Text(_app.trans("warning"), {.size = theme->text_size_xl(),
                                                   .weight = theme->font_weight_semibold()});
        // Report, support chat, the caller's actions and Close stay on one row: the dialog
        // grows to hold their labels whole.
        int row = theme->spacing_sm() * static_cast<int>(actions.size() - 1);
        for (QWidget* action : actions) row += action->sizeHint().width();
        const int width = std::max(theme->modal_width(), alert_dialog_width_for(row));
        // The message is measured at the width left inside the dialog, which is the full width
        // less what the dialog takes for an empty row. Measuring at the full width would give too
        // few lines and too small a height.
        QWidget* content = warning_content(text, width - alert_dialog_width_for(0));
        Overlay* dialog = AlertDialog(std::nullopt, {.modal = true,
                                                     .icon = icon,
                                                     .title = title,
                                                     .content = content,
                                                     .actions = actions,
                                                     .width = width,
                                                     .key = "warning_dialog"});
        *dialog_slot = dialog;
        bind_dialog_keys(dialog, nullptr, close);
        show_dialog(*target, dialog);
    } catch (const std::exception& e) {
        Logger::debug("Warning dialog open skipped: " + exception_text(e));
    }
}

// The request is filled in now, from the options as they are when the warning opens, and a click
// sends that copy. Type and severity default to "error", and a missing or empty title becomes the
// translated word for a warning.
QPushButton* Alert::report_button(const std::string& text, const AlertOptions& options) {
    auto state = std::make_shared<ReportButton>();
    ReportRequest request;
    request.report_type = options.report_type.value_or("error");
    request.severity = options.report_severity.value_or("error");
    request.title = options.report_title && !options.report_title->empty() ? *options.report_title
                                                                           : _app.trans("warning");
    request.message = text;
    request.metadata = options.report_metadata;
    request.attachments = options.report_attachments.value_or(std::vector<std::filesystem::path>{});
    std::weak_ptr<Alert> weak = weak_from_this();
    // Takes a translation key, not a text. It does nothing once the Alert or the button is gone,
    // so a report may finish after its dialog was closed.
    auto relabel = [weak, state](const std::string& key, bool enabled) {
        auto self = weak.lock();
        if (!self || !state->button) return;
        state->button->setText(QString::fromStdString(self->_app.trans(key)));
        state->button->setEnabled(enabled);
        try {
            self->_app.schedule_update();
        } catch (const std::exception& e) {
            Logger::debug("Report action update skipped: " + exception_text(e));
        }
    };
    auto click = [weak, state, request, relabel]() {
        auto self = weak.lock();
        // Clicks count only while idle, so neither a report under way nor one already sent can be
        // submitted again.
        if (!self || state->state != ReportButton::State::idle) return;
        state->state = ReportButton::State::sending;
        relabel("error_report_sending", false);
        // Taken on the UI loop at the click, because the callbacks below run on the report's
        // worker and the Alert may be gone by then.
        auto loop = self->_app.ui_loop();
        // Must run on the UI loop, as it changes the button and opens a warning. It returns the
        // state to idle before enabling the button, so the retry click is accepted. The new
        // warning has reporting turned off, so a failed report does not offer to report itself.
        auto failed = [weak, state, relabel](const std::string& error) {
            state->state = ReportButton::State::idle;
            relabel("error_report_retry", true);
            if (auto alert = weak.lock()) {
                AlertOptions no_report;
                no_report.allow_report = false;
                alert->show_now(alert->_app.trans("error_report_failed", {{"error", error}}), true,
                                no_report);
            }
        };
        auto on_success = [loop, weak, state, relabel](const nlohmann::json& reply) {
            std::string report_id;
            // The id may be missing or null, which leaves an empty string. A string is taken as it
            // is, since dump would keep its quotes; any other value goes through dump, so the
            // number 42 becomes "42".
            if (reply.is_object() && reply.contains("report_id") && !reply["report_id"].is_null()) {
                const auto& id = reply["report_id"];
                report_id = id.is_string() ? id.get<std::string>() : id.dump();
            }
            if (!loop) return;  // widgets are never touched from the report's worker
            // Only the id, as plain text, crosses to the loop; the state and the button change
            // there. The snackbar appears even when the warning has been closed meanwhile, as it
            // depends on the Alert and not on the button.
            zv::invoke_on_ui(loop, [weak, state, relabel, report_id]() {
                state->state = ReportButton::State::sent;
                relabel("error_report_sent_button", false);
                if (auto alert = weak.lock()) {
                    alert->show_now(
                        alert->_app.trans("error_report_sent", {{"report_id", report_id}}), false,
                        {});
                }
            });
        };
        // The translator is made at the click and kept by value, so the worker can put the error
        // into words without the Alert. What crosses to the loop is the finished message, not the
        // exception.
        auto on_error = [loop, failed, trans = settings::translate_with(self->_app.config)](
                            std::exception_ptr error) {
            std::string message = shown_error(trans, error);
            if (!loop) return;
            zv::invoke_on_ui(loop, [failed, message]() { failed(message); });
        };
        // Covers a submission that throws before any worker takes over. The click is already on
        // the UI loop, so failed is called directly and the button does not stay in its sending
        // state.
        try {
            if (!self->_sources.reporter)
                throw std::runtime_error(self->_app.trans("error_report_unconfigured"));
            self->_sources.reporter->submit_report_async(request, on_success, on_error);
        } catch (...) {
            failed(shown_error(self->_app.translate(), std::current_exception()));
        }
    };
    QPushButton* button = Button({.text = _app.trans("send_error_report"),
                                  .icon = std::string(icons::BUG_REPORT_OUTLINED),
                                  .variant = "outline",
                                  .tone = "neutral",
                                  .on_click = click,
                                  .key = "send_error_report"});
    // The handlers were built before the button and reach it through this shared state, so it has
    // to be set before the first click.
    state->button = button;
    return button;
}

QPushButton* Alert::support_button() {
    std::weak_ptr<Alert> weak = weak_from_this();
    return Button({.text = _app.trans("open_discord_support"),
                   .icon = std::string(icons::FORUM_OUTLINED),
                   .variant = "outline",
                   .tone = "neutral",
                   .on_click =
                       [weak]() {
                           if (auto self = weak.lock()) self->open_support_chat();
                       },
                   .key = "open_discord_support"});
}

void Alert::open_support_chat() {
    std::weak_ptr<Alert> weak = weak_from_this();
    // Silent on success. On failure it opens a warning with reporting turned off, since a link
    // that would not open is no error to report.
    auto told = [weak](bool opened) {
        auto self = weak.lock();
        if (opened || !self) return;
        AlertOptions no_report;
        no_report.allow_report = false;
        self->show_now(self->_app.trans("discord_support_open_failed"), true, no_report);
    };
    // The accounts' opener waits for the system's verdict: off the loop.
    if (_app.auth)
        return _app.auth->device_ui().open_url_in_background(_sources.support_chat_url, told);
    // Without the accounts the link is opened right here, and the result is told before this
    // method returns.
    told(open_link(_sources.support_chat_url));
}

// Tries the configured opener first and then the page's. A false answer and an exception both lead
// on to the page, and true means that one of the two reported success.
bool Alert::open_link(const std::string& url) {
    if (_sources.open_url) {
        try {
            if (_sources.open_url(url)) return true;
        } catch (const std::exception& e) {
            Logger::warning("Device URL opener failed: " + exception_text(e));
        }
    }
    Page* target = page();
    if (!target) return false;
    try {
        // A link the opener could not open counts as a failure, so the user hears of it.
        return target->launch_url(url);
    } catch (const std::exception& e) {
        Logger::warning("Page URL opener failed: " + exception_text(e));
        return false;
    }
}

// Accepts null, which is what a slot holds once its dialog was deleted: nothing is closed then,
// but the repaint is still asked for.
void Alert::close_own(Overlay* dialog) {
    // Always this dialog: the progress sheet or a later dialog may be on top of it.
    Page* target = page();
    if (dialog && target) {
        try {
            close_dialog(*target, dialog);
        } catch (const std::exception& e) {
            Logger::debug("Dialog close skipped: " + exception_text(e));
        }
    }
    _app.schedule_update();
}

// A failure to show is logged and swallowed, so the caller is not told that the dialog never
// appeared.
void Alert::open_dialog(Overlay* dialog) {
    try {
        Page* target = page();
        if (!target) throw std::runtime_error("no page");
        show_dialog(*target, dialog);
    } catch (const std::exception& e) {
        Logger::debug("Dialog open skipped: " + exception_text(e));
    }
    _app.schedule_update();
}

void Alert::show_confirm(const std::string& title, const std::string& question,
                         std::function<void(bool)> callback) {
    // Wraps the plain callback as a coroutine so that both kinds of question share one path. It is
    // also passed as the direct callback, used only when no task could be started, so one answer
    // calls it once.
    auto awaited = [callback](bool answer) -> Task<> {
        if (callback) callback(answer);
        co_return;
    };
    ask(title, question, callback, awaited);
}

void Alert::show_confirm_async(const std::string& title, const std::string& question,
                               std::function<Task<>(bool)> callback) {
    // Without a loop the task cannot be awaited, so it is not run at all.
    ask(title, question, nullptr, std::move(callback));
}

void Alert::ask(const std::string& title, const std::string& question,
                std::function<void(bool)> direct, std::function<Task<>(bool)> callback) {
    // The posted call finds itself on the UI thread and goes on past this check, so a question is
    // posted at most once.
    if (!_app.on_ui_thread() && _app.ui_loop()) {
        // Widgets are made on the UI loop only; a question asked elsewhere goes there first.
        std::weak_ptr<Alert> weak = weak_from_this();
        _app.invoke_on_ui([weak, title, question, direct, callback]() {
            if (auto self = weak.lock()) self->ask(title, question, direct, callback);
        });
        return;
    }
    auto theme = current_theme();
    auto dialog_slot = std::make_shared<QPointer<Overlay>>();
    // Filled after the buttons exist, since each button's handler needs both of them. QPointer
    // entries read null when a button was deleted before the answer.
    auto buttons = std::make_shared<std::vector<QPointer<QPushButton>>>();
    // Both buttons hold their own copy of the handler, so the flag is shared on the heap; a plain
    // captured bool would let Yes and No each answer once.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<Alert> weak = weak_from_this();
    auto answer = [weak, dialog_slot, buttons, answered, direct, callback](bool yes) {
        // One answer per question: the first click disables both buttons.
        if (*answered) return;
        *answered = true;
        for (auto& button : *buttons) {
            if (button) button->setEnabled(false);
        }
        // When the Alert is gone the answer is dropped and neither callback runs.
        auto self = weak.lock();
        if (!self) return;
        self->close_own(*dialog_slot);
        // This coroutine reads callback and yes from its closure. The closure is copied into the
        // task's factory below, which start_task keeps until the task has finished, so both
        // outlive every suspension.
        auto run = [callback, yes]() -> Task<> {
            if (callback) co_await callback(yes);
        };
        Page* target = self->page();
        // Without a page there is nothing to run a task on. The plain callback is then called
        // inside the click, while for show_confirm_async direct is empty and the answer goes no
        // further.
        if (!target) {
            if (direct) direct(yes);
            return;
        }
        try {
            run_task(*target, [run]() -> Task<> {
                co_await next_turn();  // the closing is painted before the caller's code runs
                co_await run();
            });
        } catch (const std::exception& e) {
            // Starting the task throws when the loop no longer takes calls. The task's body has
            // not run at that point, so calling direct here does not answer twice.
            Logger::debug("Dialog callback scheduling failed: " + exception_text(e));
            if (direct) direct(yes);
        }
    };
    QPushButton* yes = Button({.text = _app.trans("yes"),
                               .variant = "filled",
                               .tone = "primary",
                               .on_click = [answer]() { answer(true); },
                               .key = "yes"});
    QPushButton* no = Button({.text = _app.trans("no"),
                              .variant = "outline",
                              .tone = "neutral",
                              .on_click = [answer]() { answer(false); },
                              .key = "no"});
    // The handlers see these entries through the shared vector, so adding them after the handlers
    // were made is enough.
    buttons->emplace_back(yes);
    buttons->emplace_back(no);
    auto* title_text =
        Text(title, {.size = theme->text_size_xl(), .weight = theme->font_weight_bold()});
    auto* content = Text(
        question,
        {.size = theme->text_size_sm(), .color = theme->text_secondary(), .key = "confirm_text"});
    Overlay* dialog = AlertDialog(std::nullopt, {.modal = true,
                                                 .title = title_text,
                                                 .content = content,
                                                 .actions = {yes, no},
                                                 .key = "confirm_dialog"});
    *dialog_slot = dialog;
    // No default: Return answers only through the focused button, and the focus starts on No.
    bind_dialog_keys(dialog, nullptr, no);
    open_dialog(dialog);
}

}  // namespace zv::ui
