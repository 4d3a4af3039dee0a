#include "tests/launcher/core/auth/fake_auth_services.h"

#include <httplib.h>

#include "base/base64.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/storage/profiles.h"
#include "net/http_client.h"

namespace zv::testing {

using Json = nlohmann::json;

// Registers all routes and starts the server as its last step, so no request can arrive before its
// handler exists. The handlers capture this, so the object has to stay in place while the server
// runs.
FakeAuthServices::FakeAuthServices(const TestCertificates& certificates) : _server(certificates) {
    auto& s = _server.server();
    // The content type is JSON for every reply, even a scripted HTML page, so a client has to
    // judge the body by its content.
    auto answer = [](httplib::Response& res, const Scripted& a) {
        res.status = a.status;
        res.set_content(a.body, "application/json");
    };
    s.Post("/consumers/oauth2/v2.0/token",
           [this, answer](const httplib::Request& req, httplib::Response& res) {
               std::string grant = req.get_param_value("grant_type");
               std::optional<Scripted> scripted;
               int serial = 0;
               {
                   std::lock_guard lock(_mutex);
                   ++_hits[req.path];
                   _grants.push_back(grant);
                   // Cleared first, so that a field from an earlier request cannot pass for one
                   // sent in this one. When a key is repeated, one value is kept.
                   _last_form.clear();
                   for (const auto& [key, value] : req.params) _last_form[key] = value;
                   scripted = take(_token);
                   // Counts scripted replies too. After one scripted reply, the next normal one
                   // carries "M.R3-2", not "M.R3-1".
                   serial = ++_token_serial;
               }
               // Called after the lock is released, so a test can hold a request here and still
               // read hits() in the meantime.
               if (on_token_request) on_token_request(grant);
               if (scripted) return answer(res, *scripted);
               answer(res, {200, Json{{"token_type", "Bearer"},
                                      {"scope", "XboxLive.signin offline_access"},
                                      {"expires_in", 3599},
                                      {"access_token", "EwA-ms-" + std::to_string(serial)},
                                      {"refresh_token", "M.R3-" + std::to_string(serial)}}
                                     .dump()});
           });
    s.Post("/consumers/oauth2/v2.0/devicecode",
           [this, answer](const httplib::Request& req, httplib::Response& res) {
               std::optional<Scripted> scripted;
               {
                   std::lock_guard lock(_mutex);
                   ++_hits[req.path];
                   // Shares the form record with the token route, so last_token_form() returns
                   // this request's fields until a token request follows.
                   _last_form.clear();
                   for (const auto& [key, value] : req.params) _last_form[key] = value;
                   scripted = take(_device);
               }
               if (scripted) return answer(res, *scripted);
               answer(res, {200, Json{{"user_code", "ABCD-EFGH"},
                                      {"device_code", "GMMhmHCXhWEzkobqIHGG_dev"},
                                      {"verification_uri", "https://www.microsoft.com/link"},
                                      {"expires_in", 900},
                                      {"interval", 5},
                                      {"message", "To sign in, enter the code ABCD-EFGH"}}
                                     .dump()});
           });
    s.Post("/user/authenticate", [this, answer](const httplib::Request& req,
                                                httplib::Response& res) {
        // Always answers normally: this route has no queue of scripted replies.
        record(req.path, req.body);
        answer(res, {200, R"({"IssueInstant":"2021-02-07T16:43:21.3324153Z",)"
                          R"("NotAfter":"2021-02-21T16:43:21.3324153Z","Token":"xbl-user-token",)"
                          R"("DisplayClaims":{"xui":[{"uhs":"uhs-2535"}]}})"});
    });
    s.Post("/xsts/authorize", [this, answer](const httplib::Request& req, httplib::Response& res) {
        record(req.path, req.body);
        std::optional<Scripted> scripted;
        {
            std::lock_guard lock(_mutex);
            // Takes the lock a second time, because record() above locks and unlocks on its own
            // and must not be called with the lock held.
            scripted = take(_xsts);
        }
        if (scripted) return answer(res, *scripted);
        answer(res, {200, R"({"IssueInstant":"2021-02-07T21:41:03.6735105Z",)"
                          R"("NotAfter":"2021-02-08T13:41:03.6735105Z","Token":"xsts-token",)"
                          R"("DisplayClaims":{"xui":[{"uhs":"uhs-2535"}]}})"});
    });
    s.Post("/authentication/login_with_xbox",
           [this, answer](const httplib::Request& req, httplib::Response& res) {
               record(req.path, req.body);
               std::optional<Scripted> scripted;
               Json body;
               {
                   std::lock_guard lock(_mutex);
                   scripted = take(_login);
                   // The hit count goes into the token as a tag, "game-1" for the first login and
                   // "game-2" for the second, so two logins never give the same token even with an
                   // equal expiry. It is read after record() has counted this request.
                   body = Json{{"username", "830491e6-50e9-e9ed-6e8a-7041f4fef585"},
                               {"roles", Json::array()},
                               {"access_token",
                                game_token(_game_exp, "game-" + std::to_string(_hits[req.path]))},
                               {"token_type", "Bearer"}};
                   // Left out when a test set it to nullopt, which leaves the exp claim inside the
                   // token as the only expiry.
                   if (_expires_in) body["expires_in"] = *_expires_in;
               }
               if (scripted) return answer(res, *scripted);
               answer(res, {200, body.dump()});
           });
    s.Get(
        "/minecraft/profile", [this, answer](const httplib::Request& req, httplib::Response& res) {
            // A GET has no body to keep, so the Authorization header is wrapped in JSON and read
            // back through bodies() like the rest.
            record(req.path, Json{{"authorization", req.get_header_value("Authorization")}}.dump());
            std::optional<Scripted> scripted;
            Json body;
            {
                std::lock_guard lock(_mutex);
                scripted = take(_profile);
                body = Json{{"id", _player_id},
                            {"name", _player_name},
                            {"skins", Json::array()},
                            {"capes", Json::array()}};
            }
            if (scripted) return answer(res, *scripted);
            answer(res, {200, body.dump()});
        });
    _server.start();
}

// Builds the three dot-separated segments of a JWT, with the first two base64url encoded without
// padding. The last segment is a constant and is not computed from the claims, so the token serves
// for reading claims only.
std::string FakeAuthServices::game_token(std::int64_t exp, const std::string& tag) {
    Json claims = {{"xuid", "2535428504476914"}, {"exp", exp}, {"tag", tag}};
    return base64url_encode(R"({"alg":"HS256"})", false) + "." +
           base64url_encode(claims.dump(), false) + ".c2lnbmF0dXJl";
}

// Takes the oldest scripted reply, or nothing when the route should answer normally. The caller
// has to hold the mutex, as the script functions add to the same queues from the test's thread.
std::optional<Scripted> FakeAuthServices::take(std::deque<Scripted>& queue) {
    if (queue.empty()) return std::nullopt;
    Scripted next = queue.front();
    queue.pop_front();
    return next;
}

void FakeAuthServices::record(const std::string& path, const std::string& body) {
    std::lock_guard lock(_mutex);
    ++_hits[path];
    // Parsing without exceptions stores a discarded value for a malformed body, so a bad request
    // shows up in the test's comparison instead of throwing inside the server's handler.
    _bodies[path].push_back(Json::parse(body, nullptr, false));
}

// Queues a reply for one request. Replies go out in the order they were added, so a failure that
// the client retries has to be queued once per attempt.
void FakeAuthServices::script_token(Scripted a) {
    std::lock_guard lock(_mutex);
    _token.push_back(std::move(a));
}
void FakeAuthServices::script_device_code(Scripted a) {
    std::lock_guard lock(_mutex);
    _device.push_back(std::move(a));
}
void FakeAuthServices::script_xsts(Scripted a) {
    std::lock_guard lock(_mutex);
    _xsts.push_back(std::move(a));
}
void FakeAuthServices::script_login(Scripted a) {
    std::lock_guard lock(_mutex);
    _login.push_back(std::move(a));
}
void FakeAuthServices::script_profile(Scripted a) {
    std::lock_guard lock(_mutex);
    _profile.push_back(std::move(a));
}
// Takes effect from the next profile read; changing both values under one lock keeps a request
// from seeing a new id with an old name.
void FakeAuthServices::set_player(std::string id, std::string name) {
    std::lock_guard lock(_mutex);
    _player_id = std::move(id);
    _player_name = std::move(name);
}
void FakeAuthServices::set_login_expires_in(std::optional<std::int64_t> seconds) {
    std::lock_guard lock(_mutex);
    _expires_in = seconds;
}

int FakeAuthServices::hits(const std::string& path) const {
    std::lock_guard lock(_mutex);
    // Looks the path up without inserting it, so asking about a route that was never called gives
    // 0 and leaves the map unchanged.
    auto it = _hits.find(path);
    return it == _hits.end() ? 0 : it->second;
}

std::vector<std::string> FakeAuthServices::token_grants() const {
    std::lock_guard lock(_mutex);
    return _grants;
}

std::map<std::string, std::string> FakeAuthServices::last_token_form() const {
    std::lock_guard lock(_mutex);
    return _last_form;
}

std::vector<Json> FakeAuthServices::bodies(const std::string& path) const {
    std::lock_guard lock(_mutex);
    // Gives an empty list for a path without recorded requests. The token and device code routes
    // do not call record(), so their fields are found through last_token_form() instead.
    auto it = _bodies.find(path);
    return it == _bodies.end() ? std::vector<Json>{} : it->second;
}

std::shared_ptr<DeviceCodeDialog> RecordingDeviceCodeDisplay::show_device_code_dialog(
    DeviceCodeDialogContent content) {
    // Throws before anything is recorded, so a dialog that failed to open does not appear in
    // shown().
    if (fail_show) throw std::runtime_error("no room for a dialog");
    auto shown = std::make_shared<Shown>();
    shown->content = std::move(content);
    std::lock_guard lock(_mutex);
    _shown.push_back(shown);
    return shown;
}

void RecordingDeviceCodeDisplay::close_device_code_dialog(
    const std::shared_ptr<DeviceCodeDialog>& dialog) {
    std::lock_guard lock(_mutex);
    // A null pointer or a dialog of another type fails the cast and is ignored. The closed dialog
    // stays in the list, so a test can still inspect it.
    if (auto shown = std::dynamic_pointer_cast<Shown>(dialog)) shown->closed = true;
}

bool RecordingDeviceCodeDisplay::launch_url(const std::string& url) {
    {
        std::lock_guard lock(_mutex);
        _launched.push_back(url);
    }
    // Runs outside the lock, so the callback can read launched() and already finds this link
    // there.
    if (on_launch) on_launch(url);
    return true;
}

void RecordingDeviceCodeDisplay::set_clipboard(const std::string& text) {
    // A refused copy leaves no entry, so clipboard() lists only the texts that were accepted.
    if (fail_clipboard) throw std::runtime_error("clipboard refused");
    std::lock_guard lock(_mutex);
    _clipboard.push_back(text);
}

std::vector<std::shared_ptr<RecordingDeviceCodeDisplay::Shown>> RecordingDeviceCodeDisplay::shown()
    const {
    std::lock_guard lock(_mutex);
    return _shown;
}
std::vector<std::string> RecordingDeviceCodeDisplay::launched() const {
    std::lock_guard lock(_mutex);
    return _launched;
}
std::vector<std::string> RecordingDeviceCodeDisplay::clipboard() const {
    std::lock_guard lock(_mutex);
    return _clipboard;
}

// Replaces the three time functions in the options and leaves the other fields as they are. The
// functions capture this, so the clock has to outlive any Auth built with them.
AuthOptions AuthClock::options(AuthOptions base) {
    base.sleep = [this](std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(_mutex);
            _sleeps.push_back(delay);
            // A sleep returns at once and moves the monotonic time by its length: 600 ms adds 0.6.
            // Code that polls until a deadline therefore reaches it without real waiting.
            _monotonic += std::chrono::duration<double>(delay).count();
        }
        if (on_sleep) on_sleep(delay);
    };
    base.monotonic = [this] {
        std::lock_guard lock(_mutex);
        return _monotonic;
    };
    // The calendar time is separate and does not move with sleeps, so expiry times computed from
    // it stay exact.
    base.epoch_clock = [this] {
        std::lock_guard lock(_mutex);
        return epoch;
    };
    return base;
}

std::vector<std::chrono::milliseconds> AuthClock::sleeps() const {
    std::lock_guard lock(_mutex);
    return _sleeps;
}

// Moves the monotonic time without adding to sleeps(), for time that passes while nobody sleeps.
void AuthClock::advance(double seconds) {
    std::lock_guard lock(_mutex);
    _monotonic += seconds;
}

// Uses the given context or makes an empty one. Auth is not built here, so a test can still change
// settings before it calls make_auth().
AuthWorld::AuthWorld(std::unique_ptr<AppContext> context)
    : certificates(make_test_certificates(home.root() / "tls")),
      services(std::make_unique<FakeAuthServices>(certificates)),
      app(context ? std::move(context) : std::make_unique<AppContext>()) {
    std::string base = services->base_url();
    app->endpoints.microsoft_login = base;
    app->endpoints.xbox_user_auth = base;
    app->endpoints.xbox_xsts = base;
    app->endpoints.minecraft_services = base;
    // Has to be set before the client is made below, because the fake server's certificate comes
    // from this test set and not from a public authority.
    app->endpoints.ca_file = certificates.ca_file;
    app->http = net::make_client(app->endpoints);
    AppContext* raw = app.get();
    // The translation callback keeps a bare pointer to the context, so these profiles must not be
    // used once the context is gone.
    app->profiles = std::make_shared<Profiles>(
        [raw](std::string_view key, const Placeholders& p) { return raw->trans(key, p); },
        data_dir());
    app->feedback = std::make_shared<FeedbackService>();
    app->feedback->attach(nullptr, alerts);
}

AuthWorld::~AuthWorld() {
    // Idle keep-alive connections would hold the server's workers until their read time-out.
    app->auth.reset();
    app->http.reset();
    services.reset();
}

// The clock's functions and the test client id override whatever base holds, while an empty
// redirect_uri keeps the one in base. Calling it again replaces app->auth, so a reference from an
// earlier call should not be kept.
Auth& AuthWorld::make_auth(const std::string& redirect_uri, AuthOptions base) {
    AuthOptions options = clock.options(std::move(base));
    options.client_id = "test-client-id";
    if (!redirect_uri.empty()) options.redirect_uri = redirect_uri;
    app->auth = std::make_shared<Auth>(make_auth_host(*app), std::move(options));
    return *app->auth;
}

std::vector<std::string> AuthWorld::notices() const { return alerts->trace(); }

}  // namespace zv::testing
