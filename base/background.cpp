#include "base/background.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "base/exception_text.h"

namespace zv {

namespace {

void name_this_thread(const std::string& name) {
#if defined(__linux__)
    // The kernel keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

// Base sits below the log; stderr reaches it once the log captures the stream.
void report_job_failure(const std::string& name) {
    std::string line = "Background job '" + name +
                       "' failed: " + exception_text(std::current_exception()) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void run_detached(std::string name, std::function<void()> job) {
    std::thread worker([name, job = std::move(job)]() mutable {
        name_this_thread(name);
        try {
            if (job) job();
        } catch (...) {
            report_job_failure(name);
        }
    });
#if defined(__linux__)
    // Named before the caller goes on, not only once the thread first runs: whoever looks at
    // the process's threads right after this sees the worker for what it is.
    ::pthread_setname_np(worker.native_handle(), name.substr(0, 15).c_str());
#endif
    worker.detach();
}

struct WorkerPool::State {
    std::string name;
    int threads = 1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<std::function<void()>>> jobs;  // guarded
    int started = 0;                         // guarded
    int idle = 0;                            // guarded
    bool closing = false;                    // guarded
};

WorkerPool::WorkerPool(std::string name, int threads) : _state(std::make_shared<State>()) {
    _state->name = std::move(name);
    _state->threads = std::max(1, threads);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(_state->mutex);
        _state->closing = true;
    }
    _state->wake.notify_all();
}

void WorkerPool::post(std::function<void()> job) {
    std::shared_ptr<State> state = _state;
    auto queued = std::make_shared<std::function<void()>>(std::move(job));
    std::unique_lock lock(state->mutex);
    state->jobs.push_back(queued);
    if (state->idle > 0 || state->started >= state->threads) {
        lock.unlock();
        state->wake.notify_one();
        return;
    }
    ++state->started;
    lock.unlock();
    try {
        run_detached(state->name, [state] {
            std::unique_lock held(state->mutex);
            for (;;) {
                ++state->idle;
                state->wake.wait(held, [&] { return !state->jobs.empty() || state->closing; });
                --state->idle;
                if (state->jobs.empty()) return;  // closing, nothing left
                std::shared_ptr<std::function<void()>> next = std::move(state->jobs.front());
                state->jobs.pop_front();
                held.unlock();
                try {
                    if (*next) (*next)();
                } catch (...) {
                    report_job_failure(state->name);
                }
                next = nullptr;  // what the job held goes before the next wait
                held.lock();
            }
        });
    } catch (...) {
        lock.lock();
        --state->started;
        // The threads already running take the job; with none, the caller learns of it.
        if (state->started == 0) {
            std::erase(state->jobs, queued);
            throw;
        }
    }
}

}  // namespace zv
