#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher/models/logger.h"
#include "launcher/models/translator.h"
#include "launcher/platform/launcher_paths.h"
#include "net/endpoints.h"

namespace zv {

namespace net {
class HttpClient;
}

class Config;
class FeedbackService;
class InstanceOperationCoordinator;
class JavaVersionsCache;
class SharedResourceCoordinator;
class Version;

// A function started on the UI loop by `run_task`. Thread-safe: cancelled from any thread,
// its done callbacks run on the UI loop (or at once when it is already done).
class UiTaskHandle {
public:
    virtual ~UiTaskHandle() = default;
    // Keeps the task from starting; a task that already runs finishes normally.
    virtual void cancel() = 0;
    virtual bool cancelled() const = 0;
    virtual bool done() const = 0;
    virtual void add_done_callback(std::function<void()> callback) = 0;
};
using UiTask = std::shared_ptr<UiTaskHandle>;

// The plain handle for a posted function: the loop calls `run` with the function. Loops that
// post plain functions (the headless loop, the window's queued calls) share it.
class PostedUiTask : public UiTaskHandle {
public:
    void cancel() override;
    bool cancelled() const override;
    bool done() const override;
    void add_done_callback(std::function<void()> callback) override;

    // Runs `body` unless cancelled, then marks the task done and runs its callbacks. An error
    // of the body is logged, never passed on: nothing unwinds through the loop.
    void run(const std::function<void()>& body);

private:
    mutable std::mutex _mutex;
    bool _cancelled = false;
    bool _started = false;
    bool _done = false;
    std::vector<std::function<void()>> _callbacks;
};

// The value or the error of work run on a worker thread.
template <class T>
class Outcome {
public:
    static Outcome success(T value) {
        Outcome outcome;
        outcome._value.emplace(std::move(value));
        return outcome;
    }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome._error = std::move(error);
        return outcome;
    }
    bool ok() const noexcept { return !_error; }
    std::exception_ptr error() const noexcept { return _error; }
    // The value; rethrows the worker's error.
    T& value() {
        if (_error) std::rethrow_exception(_error);
        return *_value;
    }

private:
    std::optional<T> _value;
    std::exception_ptr _error;
};

template <>
class Outcome<void> {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome._error = std::move(error);
        return outcome;
    }
    bool ok() const noexcept { return !_error; }
    std::exception_ptr error() const noexcept { return _error; }
    void value() const {
        if (_error) std::rethrow_exception(_error);
    }

private:
    std::exception_ptr _error;
};

// The core's view of the application object: the service container's fields and the
// functions the core calls. The window's App implements it; tests build their own.
class AppContext {
public:
    virtual ~AppContext() = default;

    LauncherPaths paths;
    std::shared_ptr<Config> config;
    Logger log;  // calls reach the process-wide log
    std::shared_ptr<FeedbackService> feedback;
    // Absent: callers work without a lease or shared lock.
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    std::shared_ptr<SharedResourceCoordinator> shared_resources;
    // The cached Java list ("java_versions") and its rescan ("_refresh_java_versions").
    std::shared_ptr<JavaVersionsCache> java_versions;
    // The program's one HTTP client (net::make_client(endpoints) in main) and the one record of
    // outside addresses; services take them from here. Tests put their own in (127.0.0.1
    // servers, a test CA).
    std::shared_ptr<net::HttpClient> http;
    net::Endpoints endpoints;

    // Text for a translation key in the language the "lang" setting names (read on every call,
    // default "en_US"). Called from worker threads as well as from the UI loop.
    virtual std::string trans(std::string_view key, const Placeholders& placeholders = {}) const;
    // The language code in force.
    std::string language() const;

    // UI loop. A context without a loop (the default) has no task runner: `run_task` raises
    // "Page.run_task is required." and the functions built on it run their work directly.

    // True on the thread that runs the UI loop.
    virtual bool on_ui_thread() const;
    // Posts `task` onto the UI loop from any thread and answers its handle. The task's errors
    // are logged, never passed on.
    virtual UiTask run_task(std::function<void()> task);
    // Runs `work` on a new detached worker thread (one per call) and then, on the UI loop,
    // `done` with the error the work raised or a null pointer. The work must hold shared_ptr
    // to what it uses.
    virtual void run_blocking(std::function<void()> work,
                              std::function<void(std::exception_ptr)> done);
    // On the UI loop runs `callback` at once; from another thread posts it through `run_task`
    // without waiting; when there is no task runner or posting fails, runs it at once here.
    virtual void invoke_on_ui(std::function<void()> callback);
    // Asks the current page to repaint from any thread; never raises.
    virtual void schedule_update();

    // The typed form of `run_blocking`: `then` receives the work's value or error on the loop.
    template <class Work, class Then>
    void run_blocking_with(Work work, Then then);

    // Shell. Shuts the feedback service down once and ends the process (the window's App);
    // a second call does nothing. Callable from workers.
    virtual void stop();
    // Rebuilds the service container in the same window; raises where there is none.
    virtual void restart();
    // Shows the content manager of a build; called on the UI loop. Nothing without a window.
    virtual void show_mods_manager_page(std::shared_ptr<Version> version);

protected:
    // Shuts `feedback` down without touching the display, once per context.
    void shutdown_feedback_once();

private:
    std::once_flag _feedback_shutdown;
};

template <class Work, class Then>
void AppContext::run_blocking_with(Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    auto slot = std::make_shared<std::optional<Outcome<Result>>>();
    run_blocking(
        [slot, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                slot->emplace(Outcome<void>::success());
            } else {
                slot->emplace(Outcome<Result>::success(work()));
            }
        },
        [slot, then = std::move(then)](std::exception_ptr error) mutable {
            if (error) {
                then(Outcome<Result>::failure(error));
            } else {
                then(std::move(**slot));
            }
        });
}

}  // namespace zv
