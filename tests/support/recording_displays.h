#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/application/foundation/alert_renderer.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/progress_overlay.h"

namespace zv::testing {

struct AlertCall {
    std::string method;  // "alert" or "confirm"
    std::string text;    // the alert text, or the question
    std::string title;   // confirm only
    bool is_warning = false;
    AlertOptions options;
    std::thread::id thread;
};

// Records every call; `hook` runs inside each call (to throw, block or call back).
// Questions keep their callbacks so a test can answer them. Thread-safe.
class RecordingAlertRenderer : public AlertRenderer {
public:
    void show_alert(const std::string& text, bool is_warning, const AlertOptions& options) override;
    void show_confirm(const std::string& title, const std::string& question,
                      std::function<void(bool)> callback) override;

    std::vector<AlertCall> calls() const;
    // "alert:<text>" or "warning:<text>" or "confirm:<title>|<question>", in order.
    std::vector<std::string> trace() const;
    // Answers the n-th question.
    void answer(std::size_t index, bool yes);
    // Waits (at most `timeout`) until the calls so far satisfy `done`; answers whether they do.
    bool wait_for(const std::function<bool(const std::vector<AlertCall>&)>& done,
                  std::chrono::milliseconds timeout);

    std::function<void(const AlertCall&)> hook;

private:
    mutable std::mutex _mutex;
    std::condition_variable _called;
    std::vector<AlertCall> _calls;
    std::vector<std::function<void(bool)>> _callbacks;
};

struct OverlayCall {
    std::string method;  // "start_cycle", "show", "hide", "wait"
    std::string status;
    double progress = 0;
    double total = 0;
    bool force_open = false;
    bool auto_open = false;
    bool manual = false;
};

// Records every call; `hook` runs inside each. `wait_until_hidden` calls `done` at once
// unless `hold_waits` is set, when the test releases them with `release_waits`.
class RecordingProgressOverlay : public ProgressOverlay {
public:
    void start_cycle() override;
    void show(const std::string& status, double progress, double total, bool force_open,
              bool auto_open) override;
    void hide(bool manual) override;
    void wait_until_hidden(std::chrono::milliseconds timeout, std::function<void()> done) override;

    std::vector<OverlayCall> calls() const;
    // "start_cycle", "show:<status>:<progress>/<total>[:force][:auto]", "hide", "wait".
    std::vector<std::string> trace() const;
    void clear();
    void release_waits();

    std::function<void(const OverlayCall&)> hook;
    bool hold_waits = false;

private:
    void record(OverlayCall call);

    mutable std::mutex _mutex;
    std::vector<OverlayCall> _calls;
    std::vector<std::function<void()>> _waits;
};

// A hand-moved monotonic clock.
class ManualClock {
public:
    double now = 1000.0;
    FeedbackClock function() {
        return [this] {
            std::lock_guard lock(mutex);
            return now;
        };
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex);
        now += seconds;
    }
    std::mutex mutex;
};

// Timers that fire only when the test says so.
class ManualTimers {
public:
    struct Timer {
        double delay = 0;
        std::function<void()> callback;
    };
    FeedbackTimerFactory factory();
    std::size_t count() const;
    double delay(std::size_t index) const;
    // Fires every timer not fired yet, in order, including ones made meanwhile.
    void fire_all();
    bool fail = false;  // the factory raises, as when no thread can be started

private:
    mutable std::mutex _mutex;
    std::vector<Timer> _timers;
    std::size_t _fired = 0;
};

}  // namespace zv::testing
