#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zv {

// What the device-code dialog shows and does, in plain data: texts already translated, and
// the button handlers, which run on the UI loop.
struct DeviceCodeDialogContent {
    std::string title;
    std::string waiting;
    std::string browser_hint;
    std::string code_label;
    std::string copy_code;
    std::string open_url;
    std::string url_label;
    std::string copy_url;
    std::string cancel;

    std::string user_code;
    std::string verify_url;

    std::function<void()> on_copy_code;
    std::function<void()> on_open_url;
    std::function<void()> on_copy_url;
    std::function<void()> on_cancel;
    // The dialog went away by any means other than the flow closing it.
    std::function<void()> on_dismiss;
};

// One shown dialog, as the core holds it.
class DeviceCodeDialog {
public:
    virtual ~DeviceCodeDialog() = default;
};

// The page's side of the device-code sign-in and of opening links, implemented by the window
// and attached to AppContext as `device_code_display`. Every method is called on the UI loop.
class DeviceCodeDisplay {
public:
    virtual ~DeviceCodeDisplay() = default;

    // Builds the dialog, shows it with the page runtime and answers it; raises when it cannot.
    virtual std::shared_ptr<DeviceCodeDialog> show_device_code_dialog(
        DeviceCodeDialogContent content) = 0;
    // Closes that dialog; nothing visible when it is closed already.
    virtual void close_device_code_dialog(const std::shared_ptr<DeviceCodeDialog>& dialog) = 0;
    // The page's link opener: true when the link was handed to a browser.
    virtual bool launch_url(const std::string& url) = 0;
    // The page's clipboard; raises when it fails.
    virtual void set_clipboard(const std::string& text) = 0;
};

}  // namespace zv
