#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace zv::testing {

// A stand-in for the maker's pack service on 127.0.0.1 (plain, or TLS with test certificates):
// each path answers from a script, and every request's raw target is recorded.
class FakeMakerService {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // How long the answer takes to go out once its request arrived; other requests are
        // served meanwhile.
        std::chrono::milliseconds delay{0};
        // Goes out only once release() was called (at most 20 s), so a case decides when.
        bool until_released = false;
    };

    FakeMakerService();
    explicit FakeMakerService(const TestCertificates& certificates);
    ~FakeMakerService();

    // Answers for `path` in turn; the last one stays. Unscripted paths answer 404. Requests are
    // served by up to 32 threads at once, so slow answers do not hold up the others.
    void script(const std::string& path, std::vector<Answer> answers);
    void answer(const std::string& path, std::string json_body) {
        script(path, {Answer{200, std::move(json_body)}});
    }

    // While held, every request waits (at most 20 s) until release() before it is answered;
    // release() also lets out the answers scripted `until_released`.
    void hold();
    void release();

    // Requests that reached `path` so far.
    int hits(const std::string& path) const;
    int total_hits() const;
    // Every request's target (path and raw query), in order.
    std::vector<std::string> targets() const;

    // The service's address, as the endpoints record holds it.
    std::string address() const { return _server->url(); }
    std::string url(const std::string& path) const { return _server->url(path); }

private:
    void start();

    std::unique_ptr<TestHttpServer> _server;
    mutable std::mutex _mutex;
    std::condition_variable _released;
    bool _held = false;
    bool _released_once = false;
    std::map<std::string, std::deque<Answer>> _scripts;
    std::map<std::string, int> _hits;
    std::vector<std::string> _targets;
};

}  // namespace zv::testing
