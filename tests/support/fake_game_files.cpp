/*
 * Answers each GET from a table of bodies and lets a test bend the timing: hold requests back,
 * gather them, share a slow line, or send a body in pieces or only in part. One catch-all handler
 * does the work. It passes the waits first, then looks up a failure or a body and copies the
 * settings under the mutex, and sends after letting go of it. All waiting shares one condition
 * variable with a separate condition for each kind, and release() ends every such wait.
 */
#include "tests/support/fake_game_files.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <httplib.h>

namespace zv::testing {

FakeGameFiles::FakeGameFiles() { serve_bodies(); }

FakeGameFiles::FakeGameFiles(const TestCertificates& certificates) : _server(certificates) {
    serve_bodies();
}

void FakeGameFiles::serve_bodies() {
    // Enough workers for every kept-alive connection of a 16-way client and then some: with
    // fewer, idle connections hold workers and the rest wait for the keep-alive time-out.
    _server.server().new_task_queue = [] { return new httplib::ThreadPool(40); };
    // A worker stays with its idle connection until this time-out, and the server's stop waits
    // for every worker: at the default five seconds each test's end waited that long.
    _server.server().set_keep_alive_timeout(1);
    // The order of the steps matters: failures and bodies are looked up after the waits, so a
    // put() or fail() made while a request is held decides its answer.
    _server.server().Get(
        ".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before any wait, so a test can see that a held request has arrived.
            ++_requests;
            std::shared_ptr<const std::string> body;
            std::chrono::milliseconds pause{0};
            std::size_t piece = 0;
            std::chrono::milliseconds piece_pause{0};
            std::size_t stall = 0;
            // Leaves the in-flight count of gathered requests as the answer is made.
            std::shared_ptr<void> gathered;
            {
                std::unique_lock lock(_mutex);
                ++_hits[request.path];
                // Waiting gives up the mutex, so other requests and the test's own calls go on.
                // After 60 s the request is answered even if still held.
                _released.wait_for(lock, std::chrono::seconds(60), [this] { return !_held; });
                if (_gathered && _gathered(request.path)) {
                    // Requests that `which` takes are counted even after the gathering is over, so
                    // the peak can go on rising.
                    _most_in_flight = std::max(_most_in_flight, ++_in_flight);
                    // A shared_ptr runs its deleter even for a null pointer, so every way out of
                    // the handler lowers the count. It is declared outside the locked block
                    // because the deleter takes the mutex, which must be free by then. For a body
                    // sent by a provider, the count falls before the bytes leave.
                    gathered = std::shared_ptr<void>(nullptr, [this](void*) {
                        std::lock_guard lock(_mutex);
                        --_in_flight;
                    });
                    // With a count of 4, three requests wait and the fourth ends the gathering and
                    // wakes them.
                    if (_gathering && _in_flight >= _gather_count) {
                        _gathering = false;
                        _released.notify_all();
                    }
                    if (!_released.wait_for(lock, _gather_limit, [this] { return !_gathering; }))
                        _gathering = false;
                }
                if (auto failed = _failures.find(request.path); failed != _failures.end()) {
                    response.status = failed->second;
                    return;
                }
                auto it = _bodies.find(request.path);
                // Shares ownership of the body, so a later put() at this path cannot pull it away
                // from an answer under way.
                if (it != _bodies.end()) body = it->second;
                pause = _pause;
                piece = _piece;
                piece_pause = _piece_pause;
                stall = _stall_after;
            }
            if (pause.count() > 0) {
                // Sleeping with the line locked makes answers queue: at 100 ms, three requests
                // arriving together leave after about 100, 200 and 300 ms. The main mutex is free
                // meanwhile.
                std::lock_guard line(_line);
                std::this_thread::sleep_for(pause);
            }
            if (!body) {
                response.status = 404;
                return;
            }
            // Stalling takes precedence over trickling, and a body of exactly `stall` bytes is not
            // held back.
            if (stall > 0 && body->size() > stall) {
                serve_stalled(response, body, stall);
                return;
            }
            if (piece == 0) {
                response.set_content(*body, "application/octet-stream");
                return;
            }
            // Shared, because the provider may be copied and all copies must agree on whether the
            // first piece has gone.
            auto first = std::make_shared<bool>(true);
            response.set_content_provider(
                body->size(), "application/octet-stream",
                [body, piece, piece_pause, first](std::size_t offset, std::size_t length,
                                                  httplib::DataSink& sink) {
                    // The first piece leaves at once and each later one after the pause: 10 bytes
                    // in pieces of 4 go as 4, 4 and 2.
                    if (!std::exchange(*first, false)) std::this_thread::sleep_for(piece_pause);
                    return sink.write(body->data() + offset, std::min(piece, length));
                });
        });
    _server.start();
}

// The cut stays where it was when the request came in. With 100 bytes and a stall of 30, the first
// 30 leave, the next call waits for release() to zero _stall_after, and then the other 70 follow.
void FakeGameFiles::serve_stalled(httplib::Response& response,
                                  std::shared_ptr<const std::string> body, std::size_t stall) {
    auto provide = [this, body, stall](std::size_t offset, std::size_t length,
                                       httplib::DataSink& sink) {
        if (offset < stall)
            return sink.write(body->data() + offset, std::min(length, stall - offset));
        {
            std::unique_lock lock(_mutex);
            _released.wait_for(lock, std::chrono::seconds(60),
                               [this] { return _stall_after == 0; });
        }
        return sink.write(body->data() + offset, length);
    };
    response.set_content_provider(body->size(), "application/octet-stream", provide);
}

// Waiting handlers are let go first; otherwise the stop would wait for them, up to 60 s.
FakeGameFiles::~FakeGameFiles() {
    release();
    _server.stop();
}

std::string FakeGameFiles::put(const std::string& path, std::string body) {
    std::lock_guard lock(_mutex);
    _failures.erase(path);
    _bodies[path] = std::make_shared<const std::string>(std::move(body));
    return _server.url(path);
}

// A failure wins over a body at the same path; the body is kept but not served until put() clears
// the failure.
void FakeGameFiles::fail(const std::string& path, int status) {
    std::lock_guard lock(_mutex);
    _failures[path] = status;
}

void FakeGameFiles::hold() {
    std::lock_guard lock(_mutex);
    _held = true;
}

void FakeGameFiles::stop() {
    release();
    _server.stop();
}

// The flags change under the lock before the wake-up, so no waiter can miss it. Failures,
// throttling and trickling stay as they were.
void FakeGameFiles::release() {
    {
        std::lock_guard lock(_mutex);
        _held = false;
        _gathering = false;
        _stall_after = 0;
    }
    _released.notify_all();
}

void FakeGameFiles::gather(std::function<bool(const std::string&)> which, int count,
                           std::chrono::seconds limit) {
    std::lock_guard lock(_mutex);
    _gathered = std::move(which);
    _gather_count = count;
    _gather_limit = limit;
    _gathering = true;
    // Only the peak starts afresh. The in-flight count must stay, since requests already counted
    // will still subtract themselves.
    _most_in_flight = 0;
}

int FakeGameFiles::most_gathered() const {
    std::lock_guard lock(_mutex);
    return _most_in_flight;
}

void FakeGameFiles::throttle(std::chrono::milliseconds pause) {
    std::lock_guard lock(_mutex);
    _pause = pause;
}

void FakeGameFiles::stall_after(std::size_t bytes) {
    std::lock_guard lock(_mutex);
    _stall_after = bytes;
}

void FakeGameFiles::trickle(std::size_t piece, std::chrono::milliseconds pause) {
    std::lock_guard lock(_mutex);
    _piece = piece;
    _piece_pause = pause;
}

int FakeGameFiles::requests(const std::string& path) const {
    std::lock_guard lock(_mutex);
    auto it = _hits.find(path);
    return it == _hits.end() ? 0 : it->second;
}

net::Endpoints FakeGameFiles::endpoints() const {
    net::Endpoints endpoints;
    endpoints.version_manifest = url("/mc/game/version_manifest_v2.json");
    endpoints.resources = url("/resources");
    endpoints.libraries = url("/libraries");
    endpoints.java_runtime_index = url("/runtime/all.json");
    return endpoints;
}

}  // namespace zv::testing
