#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/app_context.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_display.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// A scripted answer: status and body text.
struct Scripted {
    int status = 200;
    std::string body;
};

// The identity platform, Xbox Live, XSTS and the Minecraft services on one TLS server on
// 127.0.0.1, answering in the shapes the real services use. Thread-safe.
class FakeAuthServices {
public:
    explicit FakeAuthServices(const TestCertificates& certificates);

    std::string base_url() const { return _server.url(); }
    // A game token: a JWT whose claims carry "xuid" and "exp".
    static std::string game_token(std::int64_t exp, const std::string& tag = "game");

    // Scripts: each queue is used up first, then the default answer serves.
    void script_token(Scripted answer);        // token endpoint, any grant
    void script_device_code(Scripted answer);  // device-code endpoint
    void script_xsts(Scripted answer);
    void script_login(Scripted answer);  // login_with_xbox
    void script_profile(Scripted answer);
    void set_player(std::string id, std::string name);
    void set_login_expires_in(std::optional<std::int64_t> seconds);
    void set_game_token_exp(std::int64_t exp) { _game_exp = exp; }
    // Runs inside each token request before it is answered (to hold it, count it).
    std::function<void(const std::string& grant_type)> on_token_request;

    int hits(const std::string& path) const;
    std::vector<std::string> token_grants() const;
    // The form of the last token request.
    std::map<std::string, std::string> last_token_form() const;
    std::vector<nlohmann::json> bodies(const std::string& path) const;

private:
    std::optional<Scripted> take(std::deque<Scripted>& queue);
    void record(const std::string& path, const std::string& body);

    TestHttpServer _server;
    mutable std::mutex _mutex;
    std::deque<Scripted> _token, _device, _xsts, _login, _profile;
    std::map<std::string, int> _hits;
    std::map<std::string, std::vector<nlohmann::json>> _bodies;
    std::vector<std::string> _grants;
    std::map<std::string, std::string> _last_form;
    std::string _player_id = "cdb5aee80f904fdda63ba16d38cd6b3b";
    std::string _player_name = "lukethehacker23";
    std::optional<std::int64_t> _expires_in = 86400;
    std::int64_t _game_exp = 1900000000;
    int _token_serial = 0;
};

// A page's side of the device-code dialog that records what it is asked to do.
class RecordingDeviceCodeDisplay : public DeviceCodeDisplay {
public:
    struct Shown : DeviceCodeDialog {
        DeviceCodeDialogContent content;
        bool closed = false;
    };

    std::shared_ptr<DeviceCodeDialog> show_device_code_dialog(
        DeviceCodeDialogContent content) override;
    void close_device_code_dialog(const std::shared_ptr<DeviceCodeDialog>& dialog) override;
    bool launch_url(const std::string& url) override;
    void set_clipboard(const std::string& text) override;

    std::vector<std::shared_ptr<Shown>> shown() const;
    std::vector<std::string> launched() const;
    std::vector<std::string> clipboard() const;

    std::function<void(const std::string& url)> on_launch;  // plays the browser
    bool fail_show = false;
    bool fail_clipboard = false;

private:
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Shown>> _shown;
    std::vector<std::string> _launched;
    std::vector<std::string> _clipboard;
};

// A hand-moved clock for the sign-in: sleeping moves it on. Thread-safe.
class AuthClock {
public:
    AuthOptions options(AuthOptions base = {});
    std::vector<std::chrono::milliseconds> sleeps() const;
    void advance(double seconds);
    std::function<void(std::chrono::milliseconds)> on_sleep;

    std::int64_t epoch = 1800000000;

private:
    mutable std::mutex _mutex;
    double _monotonic = 5000.0;
    std::vector<std::chrono::milliseconds> _sleeps;
};

// An application with the fake services, a profile store in a temporary home, a feedback
// service whose notices are recorded, and Auth over all of it.
struct AuthWorld {
    explicit AuthWorld(std::unique_ptr<AppContext> context = nullptr);
    ~AuthWorld();

    // Builds `auth` with the clock's options (and the given redirect URI when not empty).
    Auth& make_auth(const std::string& redirect_uri = "", AuthOptions base = {});
    // The notices shown so far: "alert:<text>" or "warning:<text>".
    std::vector<std::string> notices() const;
    std::filesystem::path data_dir() const { return home.root() / "data"; }

    TempHome home;
    TestCertificates certificates;
    std::unique_ptr<FakeAuthServices> services;
    std::unique_ptr<AppContext> app;
    std::shared_ptr<RecordingAlertRenderer> alerts = std::make_shared<RecordingAlertRenderer>();
    AuthClock clock;
};

}  // namespace zv::testing
