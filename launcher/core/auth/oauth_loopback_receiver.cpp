#include "launcher/core/auth/oauth_loopback_receiver.h"

#include <sys/socket.h>

#include <charconv>

#include <fmt/format.h>
#include <httplib.h>

#include "base/error.h"
#include "base/text.h"
#include "launcher/core/auth/auth_errors.h"

namespace zv {

namespace {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The server binds only the loopback interface, whatever name the redirect URI gives it.
std::string bind_address(const std::string& host) {
    std::string lower = ascii_lower(host);
    if (lower.empty() || lower == "localhost") return "127.0.0.1";
    if (lower == "[::1]" || lower == "::1") return "::1";
    if (lower.starts_with("127.")) return lower;
    throw Error(fmt::format("the redirect host {} is not a loopback address", host));
}

}  // namespace

OAuthLoopbackReceiver::OAuthLoopbackReceiver(const std::string& redirect_uri,
                                             std::string expected_state, std::string success_title,
                                             std::string success_message, std::string error_title)
    : _expected_state(std::move(expected_state)),
      _success_title(std::move(success_title)),
      _success_message(std::move(success_message)),
      _error_title(std::move(error_title)) {
    std::string_view rest = redirect_uri;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest = rest.substr(scheme + 3);
    std::size_t path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path =
        path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        int port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
            _port = port;
        authority = authority.substr(0, colon);
    }
    _host = authority.empty() ? "127.0.0.1" : std::string(authority);
    _path = path.empty() ? "/" : std::string(path);
}

OAuthLoopbackReceiver::~OAuthLoopbackReceiver() { close(); }

std::string OAuthLoopbackReceiver::page(bool success, const std::string& message) const {
    std::string title = html_escape(success ? _success_title : _error_title);
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
        "<body style=\"font-family:Segoe UI,Arial,sans-serif;background:#07150f;color:#e7fff6;"
        "display:grid;place-items:center;min-height:100vh;margin:0\">"
        "<main style=\"max-width:560px;padding:32px;text-align:center\"><h1>{0}</h1>"
        "<p>{1}</p></main></body></html>",
        title, html_escape(message));
}

void OAuthLoopbackReceiver::start() {
    if (_server) return;
    std::string address = bind_address(_host);
    auto server = std::make_unique<httplib::Server>();
    // The library's default shares the port (SO_REUSEPORT): another program listening there
    // could then take the redirect. Only a socket left waiting after a close may be reused.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path != _path) {
            res.status = 404;
            return;
        }
        Result result;
        result.code = req.get_param_value("code");
        result.state = req.get_param_value("state");
        result.error = req.get_param_value("error");
        result.error_description = req.get_param_value("error_description");
        if (result.state != _expected_state) {
            // Not this sign-in's redirect: answered, ignored, and the wait goes on.
            res.status = 400;
            res.set_content(page(false, ""), "text/html; charset=utf-8");
            return;
        }
        bool success = !result.code.empty() && result.error.empty();
        res.status = success ? 200 : 400;
        res.set_content(page(success, success ? _success_message : result.error_description),
                        "text/html; charset=utf-8");
        {
            std::lock_guard lock(_mutex);
            if (_received) return;
            _result = std::move(result);
            _received = true;
        }
        _signal.notify_all();
    });
    if (!server->bind_to_port(address, _port))
        throw Error(fmt::format("cannot listen on {}:{}", address, _port));
    _server = std::move(server);
    _thread = std::thread([server = _server.get()] { server->listen_after_bind(); });
    // A stop before the serving loop runs would not reach it: wait until it serves.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!_server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string OAuthLoopbackReceiver::wait_for_code(std::chrono::milliseconds timeout) {
    Result result;
    {
        std::unique_lock lock(_mutex);
        if (!_signal.wait_for(lock, timeout, [this] { return _received; }))
            throw AuthFlowTimeout("Microsoft authorization timed out");
        result = _result;
    }
    std::string error = trim_blanks(result.error);
    if (error == "access_denied" || error == "authorization_declined")
        throw AuthFlowDenied("Microsoft authorization was denied");
    if (!error.empty()) {
        std::string description =
            result.error_description.empty() ? error : result.error_description;
        throw AuthFlowError("Microsoft authorization failed: " + description);
    }
    std::string code = trim_blanks(result.code);
    if (code.empty())
        throw AuthFlowError(
            "Microsoft authorization callback did not include an authorization code");
    return code;
}

void OAuthLoopbackReceiver::close() {
    if (!_server) return;
    _server->stop();
    if (_thread.joinable()) _thread.join();
    _server.reset();
}

}  // namespace zv
