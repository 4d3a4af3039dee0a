// The sign-in module: the HTTP library's server behind the core's LoopbackServer, nothing more.
#include "launcher/core/auth/oauth_loopback_server.h"

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include <httplib.h>

namespace {

class HttplibLoopbackServer final : public zv::LoopbackServer {
public:
    explicit HttplibLoopbackServer(zv::LoopbackHandler handler) : _handler(std::move(handler)) {
        // The library's default shares the port (SO_REUSEPORT): another program listening
        // there could then take the redirect. Only a socket left waiting after a close may be
        // reused.
        _server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        _server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            auto question = req.target.find('?');
            zv::LoopbackReply reply = _handler(
                req.path, question == std::string::npos ? "" : req.target.substr(question + 1));
            res.status = reply.status;
            if (!reply.html.empty()) res.set_content(reply.html, "text/html; charset=utf-8");
        });
    }

    ~HttplibLoopbackServer() override { stop(); }

    bool start(const std::string& address, int port) override {
        if (!_server.bind_to_port(address, port)) return false;
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // A stop before the serving loop runs would not reach it: wait until it serves.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    void stop() override {
        _server.stop();
        if (_thread.joinable()) _thread.join();
    }

private:
    zv::LoopbackHandler _handler;
    httplib::Server _server;
    std::thread _thread;
};

}  // namespace

extern "C" zv::LoopbackServer* zaruvavivediz_make_signin_server(
    const zv::LoopbackHandler* handler) noexcept {
    try {
        return new HttplibLoopbackServer(*handler);
    } catch (...) {
        return nullptr;
    }
}
