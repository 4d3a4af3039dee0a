#pragma once

#include <functional>
#include <string>

namespace zv {

// The sign-in's redirect server lives in a module of its own, loaded when a browser sign-in
// starts, so its HTTP library (and the TLS start-up it brings) stays out of every other run.
inline constexpr char SIGNIN_MODULE_FILE[] = "zaruvavivediz-signin.so";
inline constexpr char SIGNIN_ENTRY_NAME[] = "zaruvavivediz_make_signin_server";

// What one request is answered with; an empty body goes without a content type.
struct LoopbackReply {
    int status = 404;
    std::string html;
};

// Called on the server's threads with the request's path and raw query text.
using LoopbackHandler = std::function<LoopbackReply(const std::string& path, const std::string& query)>;

class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    // Binds the address and port, never sharing the port, and serves on a thread of its own
    // once this returns; false when the port cannot be bound.
    virtual bool start(const std::string& address, int port) = 0;
    // Stops serving, joins the thread and closes the socket.
    virtual void stop() = 0;
};

using LoopbackServerEntry = LoopbackServer* (*)(const LoopbackHandler* handler);

}  // namespace zv

extern "C" zv::LoopbackServer* zaruvavivediz_make_signin_server(
    const zv::LoopbackHandler* handler) noexcept;
