#include "tests/support/headless_app.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace zv::testing {

namespace detail {

struct HeadlessLoop {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    bool running = false;
    int workers = 0;
    std::thread::id thread_id;
    std::atomic<int> updates{0};
    std::atomic<int> stops{0};

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            queue.push_back(std::move(fn));
        }
        changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            auto fn = std::move(queue.front());
            queue.pop_front();
            running = true;
            lock.unlock();
            try {
                fn();
            } catch (...) {
                // Posted functions log their own errors; nothing may stop the loop.
            }
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }
};

}  // namespace detail

namespace {
std::thread start_loop(const std::shared_ptr<detail::HeadlessLoop>& loop) {
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread thread([loop, &started] {
        {
            std::lock_guard lock(loop->mutex);
            loop->thread_id = std::this_thread::get_id();
        }
        started.set_value();
        loop->run();
    });
    ready.wait();
    return thread;
}

}  // namespace

HeadlessApp::HeadlessApp()
    : _loop(std::make_shared<detail::HeadlessLoop>()), _thread(start_loop(_loop)) {}

HeadlessApp::~HeadlessApp() {
    {
        std::lock_guard lock(_loop->mutex);
        _loop->stopping = true;
    }
    _loop->changed.notify_all();
    if (_thread.get_id() == std::this_thread::get_id()) {
        _thread.detach();
    } else {
        _thread.join();
    }
}

bool HeadlessApp::on_ui_thread() const {
    std::lock_guard lock(_loop->mutex);
    return _loop->thread_id == std::this_thread::get_id();
}

UiTask HeadlessApp::run_task(std::function<void()> task) {
    auto handle = std::make_shared<PostedUiTask>();
    _loop->post([handle, task = std::move(task)] { handle->run(task); });
    return handle;
}

void HeadlessApp::run_blocking(std::function<void()> work,
                               std::function<void(std::exception_ptr)> done) {
    auto loop = _loop;
    {
        std::lock_guard lock(loop->mutex);
        ++loop->workers;
    }
    std::thread([loop, work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        auto handle = std::make_shared<PostedUiTask>();
        loop->post([handle, done = std::move(done), error] { handle->run([&] { done(error); }); });
        {
            std::lock_guard lock(loop->mutex);
            --loop->workers;
        }
        loop->changed.notify_all();
    }).detach();
}

void HeadlessApp::schedule_update() {
    auto loop = _loop;
    if (on_ui_thread()) {
        ++loop->updates;
        return;
    }
    loop->post([loop] { ++loop->updates; });
}

void HeadlessApp::stop() {
    ++_loop->stops;
    shutdown_feedback_once();
}

void HeadlessApp::run_on_ui(const std::function<void()>& fn) {
    if (on_ui_thread()) {
        fn();
        return;
    }
    auto promise = std::make_shared<std::promise<void>>();
    auto result = promise->get_future();
    _loop->post([promise, &fn] {
        try {
            fn();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    result.get();
}

bool HeadlessApp::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_loop->mutex);
    return _loop->changed.wait_for(lock, timeout, [&] {
        return _loop->queue.empty() && !_loop->running && _loop->workers == 0;
    });
}

std::thread::id HeadlessApp::ui_thread_id() const {
    std::lock_guard lock(_loop->mutex);
    return _loop->thread_id;
}

int HeadlessApp::update_count() const { return _loop->updates.load(); }

int HeadlessApp::stop_count() const { return _loop->stops.load(); }

}  // namespace zv::testing
