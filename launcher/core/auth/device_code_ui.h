#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/process.h"

namespace zv {

class AuthHost;
class DeviceCodeDialog;
class DeviceCodeDisplay;

// The device-code dialog and the launcher's one way to open an outside link or copy text.
// `open_url` and `copy_to_clipboard` are called from the UI loop and from workers; the page
// calls they make run on the UI loop. Nothing here raises.
class DeviceCodeUI {
public:
    explicit DeviceCodeUI(std::shared_ptr<AuthHost> host);

    // Hands an http or https link to the system opener (output discarded), else, when that
    // could not be started, to the page (waiting for its answer when called from a worker);
    // true when one accepted it. From a worker the opener's exit is waited for a short while
    // (run_system_opener), so an opener that failed answers false; on the UI loop a started
    // opener counts. Other schemes are refused: links come from services.
    bool open_url(const std::string& url);
    // From the UI loop: open_url on a worker, then `done(opened)` on the UI loop.
    void open_url_in_background(const std::string& url, std::function<void(bool)> done);
    // The page's clipboard, else the system's clipboard programs; true when the text got there.
    bool copy_to_clipboard(const std::string& text);
    // Builds and shows the dialog on the UI loop (waiting for it from a worker); nothing
    // without a page or when showing failed. `link_opened`: the link went to a browser, which
    // the dialog's hint says (after `after_fallback`, that the browser sign-in could not start
    // first); else it asks for the link to be opened by hand, which says enough.
    std::shared_ptr<DeviceCodeDialog> open_dialog(const std::string& user_code,
                                                  const std::string& verify_url,
                                                  const CancelToken& cancel_event,
                                                  bool link_opened = true,
                                                  bool after_fallback = false);
    // Closes that dialog on the UI loop without waiting; nothing for nothing or without a page.
    void close_dialog(const std::shared_ptr<DeviceCodeDialog>& dialog);

private:
    enum class SystemOpen { opened, refused, not_started };
    SystemOpen open_with_system(const std::string& url);
    bool open_with_page(const std::string& url);
    bool copy_with_programs(const std::string& text);
    bool run_clipboard_program(const std::vector<std::string>& argv, const std::string& text);
    // The page call rule: on the loop now, else scheduled on it; false when it cannot be.
    bool page_call(const char* what, const std::function<void(DeviceCodeDisplay&)>& call);

    std::shared_ptr<AuthHost> _host;
};

// True for an absolute http or https link with a host.
bool is_web_link(const std::string& url);

}  // namespace zv
