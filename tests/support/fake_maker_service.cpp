/*
 * Plays back scripted JSON answers by path and logs what was asked. The one handler waits while
 * the service is held, logs the request, takes the next answer from the path's queue, and then
 * waits again if that answer asks for a release or a delay. Scripts, counters and flags are shared
 * between the test and the worker threads under one mutex.
 */
#include "tests/support/fake_maker_service.h"

#include <chrono>
#include <thread>

#include <httplib.h>

namespace zv::testing {

FakeMakerService::FakeMakerService() : _server(std::make_unique<TestHttpServer>()) { start(); }

FakeMakerService::FakeMakerService(const TestCertificates& certificates)
    : _server(std::make_unique<TestHttpServer>(certificates)) {
    start();
}

FakeMakerService::~FakeMakerService() {
    // Frees the waiting handlers, so that the stop does not have to sit out their time limits.
    release();
    _server->stop();
}

void FakeMakerService::hold() {
    std::lock_guard lock(_mutex);
    _held = true;
}

void FakeMakerService::release() {
    {
        std::lock_guard lock(_mutex);
        _held = false;
        // Never set back to false: after the first release(), answers scripted `until_released` go
        // out at once, even if the service is held again.
        _released_once = true;
    }
    _released.notify_all();
}

void FakeMakerService::start() {
    _server->server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    _server->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Answer answer{404, "{\"error\": \"not found\"}"};
        {
            std::unique_lock lock(_mutex);
            _released.wait_for(lock, std::chrono::seconds(20), [this] { return !_held; });
            // Logged after the hold, so a held request does not show in hits() or targets() until
            // it is let go.
            ++_hits[req.path];
            _targets.push_back(req.target);
            auto it = _scripts.find(req.path);
            if (it != _scripts.end() && !it->second.empty()) {
                answer = it->second.front();
                // The last answer is kept: a script of A then B gives A, B, B and so on.
                if (it->second.size() > 1) it->second.pop_front();
            }
            // The answer is already taken from its queue, and the wait frees the mutex, so a later
            // request for the same path can get the next answer first.
            if (answer.until_released)
                _released.wait_for(lock, std::chrono::seconds(20),
                                   [this] { return _released_once; });
        }
        if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
    _server->start();
}

// Replaces what was left of an earlier script; an empty list makes the path answer 404 again.
void FakeMakerService::script(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(_mutex);
    _scripts[path] = std::deque<Answer>(answers.begin(), answers.end());
}

int FakeMakerService::hits(const std::string& path) const {
    std::lock_guard lock(_mutex);
    auto it = _hits.find(path);
    return it == _hits.end() ? 0 : it->second;
}

int FakeMakerService::total_hits() const {
    std::lock_guard lock(_mutex);
    int total = 0;
    for (const auto& [path, count] : _hits) total += count;
    return total;
}

std::vector<std::string> FakeMakerService::targets() const {
    std::lock_guard lock(_mutex);
    return _targets;
}

}  // namespace zv::testing
