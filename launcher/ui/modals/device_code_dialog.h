#pragma once

#include <memory>
#include <string>

#include <QPointer>

#include "launcher/core/auth/device_code_display.h"

namespace zv::ui {

class Overlay;
class Page;

// The device-code sign-in dialog: the code in large type with buttons to copy it and to open
// or copy the page, and cancel. GUI thread only; the content's handlers run on it.
Overlay* build_device_code_dialog(DeviceCodeDialogContent content);

// The window's side of the device-code sign-in, links and clipboard, over one page. Attached
// to the application as `device_code_display`; its methods are called on the UI loop.
class QtDeviceCodeDisplay final : public DeviceCodeDisplay {
public:
    explicit QtDeviceCodeDisplay(Page* page);

    std::shared_ptr<DeviceCodeDialog> show_device_code_dialog(
        DeviceCodeDialogContent content) override;
    void close_device_code_dialog(const std::shared_ptr<DeviceCodeDialog>& dialog) override;
    bool launch_url(const std::string& url) override;
    void set_clipboard(const std::string& text) override;

private:
    QPointer<Page> _page;
};

}  // namespace zv::ui
