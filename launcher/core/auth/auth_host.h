#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/models/translator.h"
#include "net/endpoints.h"

namespace zv {

namespace net {
class HttpClient;
}

class Config;
class DeviceCodeDisplay;
class FeedbackService;
class Profiles;

// What sign-in and token upkeep use of the application, which they cannot see: the services
// (read on every call, so a display attached later is found) and the UI-loop functions. The
// application context implements it (make_auth_host). Callable from any thread.
class AuthHost {
public:
    virtual ~AuthHost() = default;

    virtual std::shared_ptr<Profiles> profiles() const = 0;
    virtual std::shared_ptr<Config> config() const = 0;
    virtual std::shared_ptr<FeedbackService> feedback() const = 0;
    // The page's side of the device-code dialog; null without a page.
    virtual std::shared_ptr<DeviceCodeDisplay> device_code_display() const = 0;
    virtual std::shared_ptr<net::HttpClient> http() const = 0;
    virtual net::Endpoints endpoints() const = 0;
    virtual std::string trans(std::string_view key, const Placeholders& placeholders) const = 0;

    virtual bool on_ui_thread() const = 0;
    virtual bool has_ui_loop() const = 0;
    // Posts onto the UI loop; raises when there is none.
    virtual void run_task(std::function<void()> task) = 0;
    // On the loop at once, else posted without waiting (dropped when the loop is gone).
    virtual void invoke_on_ui(std::function<void()> callback) = 0;
    virtual void schedule_update() = 0;
};

}  // namespace zv
