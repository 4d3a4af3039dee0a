#include "tests/support/recording_displays.h"

#include <stdexcept>

#include <fmt/format.h>

namespace zv::testing {

void RecordingAlertRenderer::show_alert(const std::string& text, bool is_warning,
                                        const AlertOptions& options) {
    AlertCall call{"alert", text, "", is_warning, options, std::this_thread::get_id()};
    {
        std::lock_guard lock(_mutex);
        _calls.push_back(call);
    }
    // Waiters wake before the hook runs, so a test sees the call even while the hook blocks or
    // after it throws.
    _called.notify_all();
    if (hook) hook(call);
}

// The condition is tested before any waiting, so earlier calls count. `done` runs with the mutex
// held and must not call calls() or trace(), which lock it again.
bool RecordingAlertRenderer::wait_for(
    const std::function<bool(const std::vector<AlertCall>&)>& done,
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _called.wait_for(lock, timeout, [&] { return done(_calls); });
}

void RecordingAlertRenderer::show_confirm(const std::string& title, const std::string& question,
                                          std::function<void(bool)> callback) {
    // Filled by position: the question goes before the title, the reverse of the parameters.
    AlertCall call{"confirm", question, title, false, {}, std::this_thread::get_id()};
    {
        std::lock_guard lock(_mutex);
        _calls.push_back(call);
        _callbacks.push_back(std::move(callback));
    }
    _called.notify_all();
    if (hook) hook(call);
}

std::vector<AlertCall> RecordingAlertRenderer::calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

std::vector<std::string> RecordingAlertRenderer::trace() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        if (call.method == "confirm") {
            out.push_back("confirm:" + call.title + "|" + call.text);
        } else {
            out.push_back((call.is_warning ? "warning:" : "alert:") + call.text);
        }
    }
    return out;
}

// The index counts questions only: after one alert and two confirms, answer(1) reaches the second
// confirm, which is calls()[2]. An index past the last question throws std::out_of_range. The
// callback stays stored, so a question can be answered again.
void RecordingAlertRenderer::answer(std::size_t index, bool yes) {
    std::function<void(bool)> callback;
    {
        std::lock_guard lock(_mutex);
        callback = _callbacks.at(index);
    }
    callback(yes);
}

void RecordingProgressOverlay::record(OverlayCall call) {
    {
        std::lock_guard lock(_mutex);
        _calls.push_back(call);
    }
    if (hook) hook(call);
}

namespace {
OverlayCall named(const char* method) {
    OverlayCall call;
    call.method = method;
    return call;
}
}  // namespace

void RecordingProgressOverlay::start_cycle() { record(named("start_cycle")); }

void RecordingProgressOverlay::show(const std::string& status, double progress, double total,
                                    bool force_open, bool auto_open) {
    record({"show", status, progress, total, force_open, auto_open, false});
}

void RecordingProgressOverlay::hide(bool manual) {
    OverlayCall call = named("hide");
    call.manual = manual;
    record(call);
}

void RecordingProgressOverlay::wait_until_hidden(std::chrono::milliseconds,
                                                 std::function<void()> done) {
    // Recorded before the hold is looked at, so a held wait shows in the trace too.
    record(named("wait"));
    {
        std::lock_guard lock(_mutex);
        if (hold_waits) {
            _waits.push_back(std::move(done));
            return;
        }
    }
    done();
}

std::vector<OverlayCall> RecordingProgressOverlay::calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

std::vector<std::string> RecordingProgressOverlay::trace() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        // A manual hide gives "hide:manual"; a forced show of "x" at 0.5 of 2.5 gives
        // "show:x:0.5/2.5:force".
        if (call.method != "show") {
            out.push_back(call.method + (call.manual ? ":manual" : ""));
            continue;
        }
        std::string line = fmt::format("show:{}:{}/{}", call.status, call.progress, call.total);
        if (call.force_open) line += ":force";
        if (call.auto_open) line += ":auto";
        out.push_back(line);
    }
    return out;
}

// Held waits are kept; release_waits() can still run them.
void RecordingProgressOverlay::clear() {
    std::lock_guard lock(_mutex);
    _calls.clear();
}

void RecordingProgressOverlay::release_waits() {
    std::vector<std::function<void()>> waits;
    {
        std::lock_guard lock(_mutex);
        // Emptying the list first lets a callback ask for another wait, which, if held, stays for
        // the next release.
        waits.swap(_waits);
    }
    for (auto& done : waits) done();
}

// The returned function points back at this object, which must outlive it. `fail` is read at each
// call.
FeedbackTimerFactory ManualTimers::factory() {
    return [this](double delay, std::function<void()> callback) {
        std::lock_guard lock(_mutex);
        if (fail) throw std::runtime_error("no timer thread");
        _timers.push_back({delay, std::move(callback)});
    };
}

// Fired timers stay in the list, so they still count and keep their index for delay().
std::size_t ManualTimers::count() const {
    std::lock_guard lock(_mutex);
    return _timers.size();
}

double ManualTimers::delay(std::size_t index) const {
    std::lock_guard lock(_mutex);
    return _timers.at(index).delay;
}

void ManualTimers::fire_all() {
    while (true) {
        std::function<void()> callback;
        {
            std::lock_guard lock(_mutex);
            if (_fired >= _timers.size()) return;
            // The position moves on before the callback runs, so a nested fire_all() does not
            // repeat this timer. The callback is copied because a timer added meanwhile can
            // reallocate the list.
            callback = _timers[_fired++].callback;
        }
        callback();
    }
}

}  // namespace zv::testing
