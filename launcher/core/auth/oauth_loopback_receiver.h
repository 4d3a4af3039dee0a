#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace zv {

class LoopbackServer;
struct LoopbackReply;

// The browser's redirect of one sign-in, caught by a one-shot HTTP server on the loopback
// interface. A request whose state is not the expected one is answered with the error page
// and ignored, so no other page can end the sign-in (with a forged "access_denied", say).
// Thread-safe; the server's threads write the result before they raise the signal.
class OAuthLoopbackReceiver {
public:
    struct Result {
        std::string code;
        std::string state;
        std::string error;
        std::string error_description;
    };

    OAuthLoopbackReceiver(const std::string& redirect_uri, std::string expected_state,
                          std::string success_title, std::string success_message,
                          std::string error_title);
    ~OAuthLoopbackReceiver();
    OAuthLoopbackReceiver(const OAuthLoopbackReceiver&) = delete;
    OAuthLoopbackReceiver& operator=(const OAuthLoopbackReceiver&) = delete;

    // Loads the sign-in module and listens on the redirect URI's host and port; raises Error
    // when the module cannot be loaded or the port cannot be bound.
    void start();
    // The trimmed authorisation code; raises AuthFlowTimeout, AuthFlowDenied, AuthFlowError,
    // or AuthFlowCancelled once ended.
    std::string wait_for_code(std::chrono::milliseconds timeout);
    // Stops serving and closes the socket; nothing when not started or already closed.
    void close();
    // From any thread: closes the receiver at once (the port is free when this returns) and
    // ends the wait for the code, now or later, with AuthFlowCancelled.
    void end();

    const std::string& host() const { return _host; }
    int port() const { return _port; }
    const std::string& path() const { return _path; }

private:
    std::string page(bool success, const std::string& message) const;
    LoopbackReply answer(const std::string& path, const std::string& query);

    std::string _host;
    int _port = 80;
    std::string _path = "/";
    std::string _expected_state;
    std::string _success_title;
    std::string _success_message;
    std::string _error_title;

    // Apart from _mutex: stopping the server waits for its handlers, which take _mutex.
    std::mutex _server_mutex;
    std::unique_ptr<LoopbackServer> _server;  // guarded by _server_mutex

    std::mutex _mutex;
    std::condition_variable _signal;
    bool _received = false;  // guarded by _mutex
    bool _ended = false;     // guarded by _mutex
    Result _result;          // guarded by _mutex
};

}  // namespace zv
