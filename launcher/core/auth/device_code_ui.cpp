/*
 * Shows the device-code dialog, opens links and copies text for the sign-in, from a worker or from
 * the UI loop. Calls to the page are made directly on the loop (or when there is none) and handed
 * over otherwise; where an answer matters, the worker waits in answer_on_ui. Links go to the
 * system opener first and to the page second, while copying tries the page first and clipboard
 * programs second. The dialog's buttons come back into these same methods and report through the
 * feedback service, and cancelling reaches the sign-in through its CancelToken.
 */
#include "launcher/core/auth/device_code_ui.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/background.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/auth_host.h"
#include "launcher/core/auth/device_code_display.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/system_service.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A worker's wait for an answer of the loop: filled by the loop, or with nothing when the loop
// dropped the call (its last copy going away without running).
template <class T>
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable ready;
    // Guarded by the mutex; once set, the value is not written again.
    bool done = false;
    T value{};

    void fill(T answer) {
        {
            std::lock_guard lock(mutex);
            // The first answer wins. After a normal run FillOnDrop also calls this, and its empty
            // value must not replace the real one.
            if (done) return;
            value = std::move(answer);
            done = true;
        }
        ready.notify_all();
    }
};

// Fills the slot from its destructor, so a waiting worker is released even when the call is thrown
// away. T{} is then the failure answer: false for a link, null for a dialog.
template <class T>
struct FillOnDrop {
    std::shared_ptr<AnswerSlot<T>> slot;
    ~FillOnDrop() { slot->fill(T{}); }
};

// Runs `work` on the UI loop and waits for its answer: at once on the loop (or without one),
// else handed over; `T{}` when the loop dropped it.
template <class T>
T answer_on_ui(AuthHost& host, std::function<T()> work) {
    // Waiting on the loop for the loop itself would never end, so there the work runs in place.
    if (host.on_ui_thread() || !host.has_ui_loop()) return work();
    auto slot = std::make_shared<AnswerSlot<T>>();
    // Created directly in the shared pointer: a temporary FillOnDrop would fill the slot with an
    // empty answer as it was destroyed.
    auto guard = std::shared_ptr<FillOnDrop<T>>(new FillOnDrop<T>{slot});
    // Copies of the callback share one guard, so the empty answer is given when the last of them
    // goes, not when the first does.
    host.invoke_on_ui([work = std::move(work), slot, guard] { slot->fill(work()); });
    // This reference must go before the wait. If it were kept, a dropped call would leave the
    // guard alive here and the worker would wait forever.
    guard.reset();
    std::unique_lock lock(slot->mutex);
    // The condition is checked under the lock first, so an answer given before the wait began is
    // not missed.
    slot->ready.wait(lock, [&] { return slot->done; });
    return std::move(slot->value);
}

}  // namespace

bool is_web_link(const std::string& url) {
    std::string lower = ascii_lower(url);
    std::string_view rest;
    if (lower.starts_with("https://"))
        rest = std::string_view(url).substr(8);
    else if (lower.starts_with("http://"))
        rest = std::string_view(url).substr(7);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    for (char c : url) {
        // Refuses spaces, control characters and DEL. The cast matters where char is signed: bytes
        // from 0x80 up would be negative there and would be refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

DeviceCodeUI::DeviceCodeUI(std::shared_ptr<AuthHost> host) : _host(std::move(host)) {}

// True means that the call was made or posted, false that there is no page or that the call or the
// posting raised. A posted call has not run yet when this returns.
bool DeviceCodeUI::page_call(const char* what,
                             const std::function<void(DeviceCodeDisplay&)>& call) {
    auto display = _host->device_code_display();
    if (!display) return false;
    try {
        if (_host->on_ui_thread() || !_host->has_ui_loop()) {
            call(*display);
        } else {
            // The lambda holds its own copies of display and call, since the caller may have
            // returned by the time it runs. `what` is copied as a bare pointer, so it must be a
            // string that lasts, such as a literal.
            _host->run_task([display, call, what] {
                try {
                    call(*display);
                } catch (const std::exception& e) {
                    // Caught here because the outer handler covers the posting, not the later run
                    // on the loop.
                    Logger::warning(fmt::format("{} failed: {}", what, exception_text(e)));
                }
            });
        }
        return true;
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("{} failed: {}", what, exception_text(e)));
        return false;
    }
}

// Tells a refusal from a failure to start, because open_url tries the page's opener after the
// second and not after the first.
DeviceCodeUI::SystemOpen DeviceCodeUI::open_with_system(const std::string& url) {
    try {
        if (url.empty()) return SystemOpen::not_started;
        auto platform = current_platform();
        ProcessCommand command;
        switch (platform->os()) {
            case OsKind::windows:
                // The link is passed as an argument of its own in each of these commands, so it is
                // not joined into a command line here.
                command.argv = {"rundll32", "url.dll,FileProtocolHandler", url};
                break;
            case OsKind::macos:
                command.argv = {"open", url};
                break;
            default:
                command.argv = {"xdg-open", url};
                break;
        }
        command.env = child_process_env();
        command.output = OutputMode::discard;
        command.new_process_group = true;
        command.hide_console = true;
        // The loop must not stall: there an opener that started counts, its verdict logged.
        run_system_opener(
            command, _host->on_ui_thread() ? std::chrono::milliseconds(0) : OPENER_VERDICT_TIME);
        return SystemOpen::opened;
    } catch (const ExternalProgramError& e) {
        // Needs its own handler ahead of the general one; handled there, a refusal would be
        // reported as not_started and the page would be asked as well.
        Logger::warning(fmt::format("Unable to open browser automatically: {}", exception_text(e)));
        return SystemOpen::refused;
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Unable to open browser automatically: {}", exception_text(e)));
        return SystemOpen::not_started;
    }
}

bool DeviceCodeUI::open_url(const std::string& url) {
    try {
        // Checked before either opener sees the text, so other schemes such as "file:" end here.
        if (!is_web_link(url)) {
            Logger::warning("Unable to open browser automatically: not an http or https link");
            return false;
        }
        switch (open_with_system(url)) {
            case SystemOpen::opened:
                return true;
            case SystemOpen::refused:
                // The page's opener asks the same system (xdg-open on Linux) and cannot hear
                // its answer: it would take the link for opened.
                return false;
            case SystemOpen::not_started:
                break;
        }
        // Reached when no system opener could be started.
        return open_with_page(url);
    } catch (...) {
        return false;
    }
}

// `done` runs on the UI loop with the verdict, and is dropped if the loop is gone by then. If no
// worker can be started, it is called with false at once, on the calling thread.
void DeviceCodeUI::open_url_in_background(const std::string& url, std::function<void(bool)> done) {
    // The worker keeps its own opener: it holds only the host.
    DeviceCodeUI opener(_host);
    std::shared_ptr<AuthHost> host = _host;
    try {
        run_detached("open-url", [opener, host, url, done]() mutable {
            // Away from the loop, open_with_system waits up to OPENER_VERDICT_TIME, so a refusal
            // can be reported instead of just logged.
            const bool opened = opener.open_url(url);
            host->invoke_on_ui([done, opened] { done(opened); });
        });
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Unable to open browser automatically: {}", exception_text(e)));
        done(false);
    }
}

bool DeviceCodeUI::open_with_page(const std::string& url) {
    auto display = _host->device_code_display();
    if (!display) return false;
    // The page's answer counts: a link no browser took must let the sign-in offer its code.
    return answer_on_ui<bool>(*_host, [display, url] {
        // The exception is turned into false on the loop itself, so it neither reaches the loop
        // nor is lost to the waiting thread.
        try {
            return display->launch_url(url);
        } catch (const std::exception& e) {
            Logger::warning(fmt::format("page.launch_url failed: {}", exception_text(e)));
            return false;
        }
    });
}

// Hands the text to the program as its standard input through a temporary file, and answers true
// when it exits with code 0 in time. A non-zero code, a time-out or an exception gives false,
// which lets the caller try another program.
bool DeviceCodeUI::run_clipboard_program(const std::vector<std::string>& argv,
                                         const std::string& text) {
    // Declared outside the try so that the handler can remove the file if a later step raises.
    fs::path input;
    try {
        auto platform = current_platform();
        ProcessCommand command;
        command.argv = argv;
        command.env = child_process_env();
        // Clipboard tools stay behind to serve the selection; a pipe of ours would wait for them.
        command.output = OutputMode::discard;
        command.hide_console = true;
        // Owner-only from its creation: the text may be a sign-in code.
        TempFile staged = create_temp_beside(fs::temp_directory_path() / "zv-clipboard");
        input = staged.path;
        write_all(staged.fd.get(), text, input);
        // Written and closed before the program starts, so the program reads a complete file.
        staged.fd.close();
        command.input_file = input;
        ChildProcess child = ChildProcess::start(command);
        // No code after 10 s means the program is still running; it is then killed and the copy
        // counts as failed.
        auto code = child.wait_for(std::chrono::seconds(10));
        if (!code) child.kill();
        std::error_code ec;
        // The error_code form does not throw, so a file that cannot be removed does not change the
        // result.
        fs::remove(input, ec);
        return code && *code == 0;
    } catch (const std::exception&) {
        std::error_code ec;
        if (!input.empty()) fs::remove(input, ec);
        return false;
    }
}

bool DeviceCodeUI::copy_with_programs(const std::string& text) {
    switch (current_platform()->os()) {
        case OsKind::windows:
            return run_clipboard_program({"cmd", "/c", "clip"}, text);
        case OsKind::macos:
            return run_clipboard_program({"pbcopy"}, text);
        default:
            // xclip is tried when wl-copy did not succeed; if both hang, this takes about 20 s, as
            // each has its own wait.
            return run_clipboard_program({"wl-copy"}, text) ||
                   run_clipboard_program({"xclip", "-selection", "clipboard"}, text);
    }
}

bool DeviceCodeUI::copy_to_clipboard(const std::string& text) {
    try {
        // The text is captured by value because the call may be posted and run after this method
        // returns. The programs are the fallback for a false answer from page_call.
        if (page_call("page.set_clipboard",
                      [text](DeviceCodeDisplay& display) { display.set_clipboard(text); }))
            return true;
        return copy_with_programs(text);
    } catch (...) {
        return false;
    }
}

// Blocks until the loop has shown the dialog. Answers null when there is no page, when showing it
// raised or when the loop dropped the call, so the caller must allow for having no dialog.
std::shared_ptr<DeviceCodeDialog> DeviceCodeUI::open_dialog(const std::string& user_code,
                                                            const std::string& verify_url,
                                                            const CancelToken& cancel_event,
                                                            bool link_opened, bool after_fallback) {
    auto display = _host->device_code_display();
    if (!display) return nullptr;

    DeviceCodeDialogContent content;
    content.title = _host->trans("microsoft_auth_device_code_title", {});
    content.waiting = _host->trans("microsoft_auth_device_code_waiting", {});
    // If no browser took the link, the hint asks the user to open it by hand.
    content.browser_hint = _host->trans(link_opened ? "microsoft_auth_device_code_browser_hint"
                                                    : "microsoft_auth_device_code_manual_hint",
                                        {});
    // With both flags set the hint reads as the fallback sentence, a space, then the browser hint.
    // With link_opened false the manual hint stands alone, even after a fallback.
    if (link_opened && after_fallback) {
        content.browser_hint =
            _host->trans("microsoft_auth_browser_fallback", {}) + " " + content.browser_hint;
    }
    content.code_label = _host->trans("microsoft_auth_device_code_code_label", {});
    content.copy_code = _host->trans("microsoft_auth_device_code_copy_code", {});
    content.open_url = _host->trans("microsoft_auth_device_code_open_url", {});
    content.url_label = _host->trans("microsoft_auth_device_code_url_label", {});
    content.copy_url = _host->trans("microsoft_auth_device_code_copy_url", {});
    content.cancel = _host->trans("cancel", {});
    content.user_code = user_code;
    content.verify_url = verify_url;

    std::shared_ptr<AuthHost> host = _host;
    // A null ok_key means that success is not announced; opening the link uses this, and reports
    // just a failure.
    auto notify = [host](bool ok, const char* ok_key, const char* failed_key) {
        auto feedback = host->feedback();
        if (!feedback) return;
        if (ok && ok_key)
            feedback->info(host->trans(ok_key, {}));
        else if (!ok)
            feedback->warning(host->trans(failed_key, {}));
    };
    content.on_copy_code = [this, notify, user_code] {
        notify(copy_to_clipboard(user_code), "microsoft_auth_code_copied",
               "microsoft_auth_copy_failed");
    };
    content.on_open_url = [this, notify, verify_url] {
        // The opener's verdict is waited for off the loop.
        open_url_in_background(verify_url, [notify](bool opened) {
            notify(opened, nullptr, "microsoft_auth_open_url_failed");
        });
    };
    content.on_copy_url = [this, notify, verify_url] {
        notify(copy_to_clipboard(verify_url), "microsoft_auth_url_copied",
               "microsoft_auth_copy_failed");
    };
    // Both ways out cancel the same token; without the dismiss handler, the sign-in would go on
    // waiting with no dialog to stop it.
    content.on_cancel = [cancel_event] { cancel_event.cancel(); };
    content.on_dismiss = [cancel_event] { cancel_event.cancel(); };

    auto show = [display, host](DeviceCodeDialogContent content) {
        std::shared_ptr<DeviceCodeDialog> dialog;
        // A failure becomes a null dialog here, on the loop, and so reaches the waiting thread as
        // an ordinary answer.
        try {
            dialog = display->show_device_code_dialog(std::move(content));
            host->schedule_update();
        } catch (const std::exception& e) {
            Logger::error(fmt::format("Failed to open device code dialog: {}", exception_text(e)));
            dialog.reset();
        }
        return dialog;
    };
    // The lambda is mutable so that the content can be moved into the dialog instead of copied. It
    // can therefore run once, which is how answer_on_ui uses it.
    return answer_on_ui<std::shared_ptr<DeviceCodeDialog>>(
        *_host,
        [show, content = std::move(content)]() mutable { return show(std::move(content)); });
}

// Does nothing for a null dialog, so the result of open_dialog can be passed without a check. It
// does not wait: off the loop, the dialog may still be open when this returns.
void DeviceCodeUI::close_dialog(const std::shared_ptr<DeviceCodeDialog>& dialog) {
    auto display = _host->device_code_display();
    if (!dialog || !display) return;
    std::shared_ptr<AuthHost> host = _host;
    // The lambda holds shared pointers to the page, dialog and host, so they stay alive until a
    // posted close has run.
    host->invoke_on_ui([display, dialog, host] {
        try {
            display->close_device_code_dialog(dialog);
            host->schedule_update();
        } catch (const std::exception& e) {
            Logger::debug(fmt::format("Failed to close device code dialog: {}", exception_text(e)));
        }
    });
}

}  // namespace zv
