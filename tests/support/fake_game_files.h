#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/endpoints.h"
#include "tests/support/http_server.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace zv::testing {

// A fake game-files service on 127.0.0.1: serves whatever bodies are put at its paths, counts
// the requests, and answers 404 for the rest. Paths may be added while it runs.
class FakeGameFiles {
public:
    FakeGameFiles();
    ~FakeGameFiles();
    // The same over HTTPS with the given certificates.
    explicit FakeGameFiles(const TestCertificates& certificates);

    // Serves `body` at `path` ("/libraries/a.jar"); answers the full address.
    std::string put(const std::string& path, std::string body);
    std::string url(const std::string& path) const { return _server.url(path); }
    // Endpoints aimed at this service's standard paths.
    net::Endpoints endpoints() const;

    // Answers `status` with an empty body at `path` (until a put() serves it again).
    void fail(const std::string& path, int status);

    // While held, every request waits (at most 60 s) until release() before it is answered:
    // an install stays in flight for as long as a test needs it to.
    void hold();
    void release();

    // Requests whose path `which` takes wait until `count` of them are in flight at once, then
    // those and every later one go on; a test that never gets there is let go after `limit`.
    // release() lets them go at once.
    void gather(std::function<bool(const std::string&)> which, int count,
                std::chrono::seconds limit = std::chrono::seconds(10));
    // The most requests `which` took that were in flight at once.
    int most_gathered() const;

    // From now on the answers leave one at a time, each `pause` after the one before: a slow
    // line that every connection shares, so the files of a batch arrive spread out.
    void throttle(std::chrono::milliseconds pause);
    // From now on each body leaves in pieces of `piece` bytes, each `pause` after the one
    // before: a slow line on which one large file arrives a little at a time.
    void trickle(std::size_t piece, std::chrono::milliseconds pause);

    // From now on a body longer than `bytes` leaves its first `bytes` and then waits (at most
    // 60 s) until release(): a download caught in the middle for as long as a test needs.
    void stall_after(std::size_t bytes);

    // Closes the service: from then on nothing listens at its address (a machine offline).
    void stop();

    int requests() const { return _requests.load(); }
    // Requests that reached `path` so far.
    int requests(const std::string& path) const;
    void reset_requests() { _requests = 0; }

private:
    void serve_bodies();
    void serve_stalled(httplib::Response& response, std::shared_ptr<const std::string> body,
                       std::size_t stall);

    TestHttpServer _server;
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<const std::string>> _bodies;
    std::map<std::string, int> _failures;
    std::map<std::string, int> _hits;
    std::condition_variable _released;
    bool _held = false;
    std::function<bool(const std::string&)> _gathered;
    int _gather_count = 0;
    std::chrono::seconds _gather_limit{0};
    bool _gathering = false;
    int _in_flight = 0;
    int _most_in_flight = 0;
    std::chrono::milliseconds _pause{0};
    std::size_t _piece = 0;
    std::size_t _stall_after = 0;  // 0: bodies leave whole
    std::chrono::milliseconds _piece_pause{0};
    std::mutex _line;  // the slow line: one answer at a time while throttled
    std::atomic<int> _requests{0};
};

}  // namespace zv::testing
