/*
 * Runs the launcher's feedback: operations drawn on a progress overlay, notices and questions
 * passed to an alert renderer, and a short activity log. The public service and the handles
 * forward to one shared core, and handles and timers hold it weakly, so either may outlive the
 * service. The first operation begun becomes the root and later ones its children; the overlay is
 * hidden once the root and its children have finished. State changes happen under one mutex, which
 * is released before display calls go out under a second one. A render token, raised by each hide
 * or immediate draw, makes older delayed draws drop out.
 */
#include "launcher/application/foundation/feedback_service.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv {

std::string_view feedback_level_name(FeedbackLevel level) {
    switch (level) {
        case FeedbackLevel::info:
            return "info";
        case FeedbackLevel::success:
            return "success";
        case FeedbackLevel::warning:
            return "warning";
        case FeedbackLevel::error:
            return "error";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // as info.
    return "info";
}

// Keeps the order of the input, oldest first when it comes from the service. Absent optionals
// become JSON null instead of a missing key, so each entry has the same six keys.
nlohmann::json activity_to_json(const std::vector<FeedbackActivityEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        list.push_back({
            {"timestamp", entry.timestamp},
            {"event", entry.event},
            {"level", std::string(feedback_level_name(entry.level))},
            {"message", entry.message},
            {"operation_id", entry.operation_id ? nlohmann::json(*entry.operation_id) : nullptr},
            {"kind", entry.kind ? nlohmann::json(*entry.kind) : nullptr},
        });
    }
    return list;
}

// `recent_activity` goes through the same conversion as a separate activity export, so both have
// one shape. A status or parent that is not set is written as null.
nlohmann::json FeedbackSnapshot::to_json() const {
    nlohmann::json operations = nlohmann::json::array();
    for (const auto& op : active_operations) {
        operations.push_back({
            {"id", op.id},
            {"title", op.title},
            {"kind", op.kind},
            {"status", op.status ? nlohmann::json(*op.status) : nullptr},
            {"progress", op.progress},
            {"total", op.total},
            {"visible", op.visible},
            {"auto_open", op.auto_open},
            {"parent_id", op.parent_id ? nlohmann::json(*op.parent_id) : nullptr},
        });
    }
    return {{"busy", busy},
            {"active_operations", std::move(operations)},
            {"recent_activity", activity_to_json(recent_activity)}};
}

namespace detail {

namespace {

// The steady clock counts from an arbitrary start, so these values, and the activity timestamps
// made from them, can be compared with each other but do not give a time of day.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Default timer: sleeps on a background thread and then calls back. It cannot be cancelled, so the
// callback has to find out for itself whether it is still wanted; `flush` does that with its
// token.
void start_thread_timer(double delay_seconds, std::function<void()> callback) {
    run_detached("feedback-timer", [delay_seconds, callback = std::move(callback)] {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
        callback();
    });
}

// What the core holds beyond the public fields. A finished root can stay in the map while children
// run, so its message and success flag are kept here until the `finish` call of the last child
// needs them.
struct OperationState : FeedbackOperationInfo {
    bool finished = false;
    std::optional<std::string> finish_message;
    bool show_success = true;
};

// A copy of what to draw, taken so that a delayed draw does not depend on the operation still
// being in the map.
struct ProgressRender {
    std::string status;
    double progress = 0;
    double total = 100;
    bool force_open = false;
    bool auto_open = true;
};

struct StoredEntry {
    std::int64_t millis = 0;  // the rounded clock, for exact window comparisons
    FeedbackActivityEntry entry;
};

}  // namespace

// The service's state and algorithms; handles and timers reach it through weak pointers.
class FeedbackCore : public std::enable_shared_from_this<FeedbackCore> {
public:
    // The core must be owned by a shared_ptr, because handles and timers are given
    // `weak_from_this()`. A negative interval becomes 0, which `render` treats as no throttle.
    explicit FeedbackCore(FeedbackOptions options)
        : _render_interval(std::max(options.render_interval, 0.0)),
          _timer_factory(options.timer_factory ? std::move(options.timer_factory)
                                               : FeedbackTimerFactory(start_thread_timer)),
          _clock(options.clock ? std::move(options.clock) : FeedbackClock(steady_seconds)) {}

    void attach(std::shared_ptr<ProgressOverlay> overlay, std::shared_ptr<AlertRenderer> renderer);
    OperationHandle begin(const std::string& title, const std::string& kind,
                          std::optional<std::string> status, double progress, double total,
                          bool visible, bool auto_open);
    void update(std::int64_t id, std::optional<std::string> status, std::optional<double> progress,
                std::optional<double> total, bool reveal, std::optional<bool> auto_open);
    void finish(std::int64_t id, std::optional<std::string> message, bool show_success,
                FeedbackLevel level);
    // Finishes as a warning and shows the message; nothing for an operation not held.
    void fail(std::int64_t id, const std::string& message, bool notify_user);
    // The last owner of an unfinished operation went away.
    void abandon(std::int64_t id);
    bool is_busy() const;
    void notify(std::string_view message, FeedbackLevel level, bool record,
                const AlertOptions& options);
    void confirm(const std::string& title, const std::string& question,
                 std::function<void(bool)> callback);
    void shutdown(bool update_ui);
    void wait_until_hidden(std::function<void()> done, std::chrono::milliseconds timeout);
    FeedbackSnapshot snapshot(int activity_limit) const;
    std::vector<FeedbackActivityEntry> recent_activity(int limit) const;

private:
    // Methods ending in `_locked` expect the caller to hold `_mutex`.
    bool busy_locked() const;
    std::vector<FeedbackActivityEntry> activity_locked(int limit) const;
    void record_locked(std::string event, FeedbackLevel level, std::string_view message,
                       std::optional<std::int64_t> id, std::optional<std::string> kind);
    void record(std::string event, FeedbackLevel level, std::string_view message,
                std::optional<std::int64_t> id, std::optional<std::string> kind);
    void discard_pending_locked();
    void render(const OperationState& op, bool force_open, bool auto_open, bool immediate);
    void flush(std::uint64_t token);
    void draw(const ProgressRender& request, std::uint64_t token);
    void finalize_progress(const OperationState& root);
    void start_cycle();
    void hide();
    // Runs one display step on the attached overlay under the display lock; a failure is
    // logged at DEBUG with `what` and skipped.
    void on_overlay(const std::function<void(ProgressOverlay&)>& step, std::string_view what);
    static void skipped(std::string_view what);

    // Guards the non-const fields below. Where both locks are held, `_display_mutex` is taken
    // first and this one inside it; asking for the display lock while holding this one would
    // reverse the order and could deadlock.
    mutable std::recursive_mutex _mutex;
    // Display calls are made outside `_mutex` and one at a time, so a draw that checked its
    // token cannot be overtaken by the hide that made it stale.
    std::recursive_mutex _display_mutex;

    const double _render_interval;
    const FeedbackTimerFactory _timer_factory;
    const FeedbackClock _clock;

    // Callers copy these pointers under `_mutex` and use the copy, so `attach` can swap a display
    // while a call to the previous one is still running.
    std::shared_ptr<ProgressOverlay> _overlay;
    std::shared_ptr<AlertRenderer> _renderer;
    std::int64_t _next_id = 1;
    std::map<std::int64_t, OperationState> _operations;  // ids rise, so this is begin order
    // Set by the first begin and kept until the root and its children have all finished, or until
    // shutdown.
    std::optional<std::int64_t> _root_id;
    // Whether a progress cycle is open, not whether something was drawn: it is set by a visible
    // begin or a reveal even when no overlay is attached.
    bool _progress_visible = false;
    // A delayed or waiting draw is valid only while this still equals the number it was given.
    std::uint64_t _render_token = 0;
    // True while a timer for the current token is due; further throttled requests then replace
    // `_pending_render` without starting another timer.
    bool _render_pending = false;
    std::optional<ProgressRender> _pending_render;
    std::optional<double> _last_render_at;
    bool _closing = false;
    std::deque<StoredEntry> _activity;
};

// Shared by the copies of one handle; failing an unfinished operation when the last goes.
class OperationOwner {
public:
    OperationOwner(std::weak_ptr<FeedbackCore> core, std::int64_t id)
        : core(std::move(core)), id(id) {}
    // Runs when the last handle copy goes. After a normal finish or a shutdown `abandon` no longer
    // finds an open operation and does nothing, and with the service gone the weak pointer yields
    // nothing.
    ~OperationOwner() {
        if (id < 0) return;
        try {
            if (auto service = core.lock()) service->abandon(id);
        } catch (...) {
            // Nothing may leave a destructor; abandon already logs what it did.
        }
    }
    OperationOwner(const OperationOwner&) = delete;
    OperationOwner& operator=(const OperationOwner&) = delete;

    const std::weak_ptr<FeedbackCore> core;
    const std::int64_t id;
};

// Call only from inside a catch block, since it reads the exception being handled.
void FeedbackCore::skipped(std::string_view what) {
    Logger::debug(fmt::format("{} {}", what, exception_text(std::current_exception())));
}

void FeedbackCore::attach(std::shared_ptr<ProgressOverlay> overlay,
                          std::shared_ptr<AlertRenderer> renderer) {
    std::lock_guard lock(_mutex);
    if (overlay) _overlay = std::move(overlay);
    if (renderer) _renderer = std::move(renderer);
}

// Registers the operation under the lock, then opens the cycle and draws outside it. The local
// `op` stays a full copy, so the drawing needs no further look into the map.
OperationHandle FeedbackCore::begin(const std::string& title, const std::string& kind,
                                    std::optional<std::string> status, double progress,
                                    double total, bool visible, bool auto_open) {
    OperationState op;
    bool force_open = false;
    bool cycle = false;
    {
        std::lock_guard lock(_mutex);
        // Id -1 marks the handle as inert: its methods and its owner's destructor return early on
        // a negative id.
        if (_closing)
            return OperationHandle(std::make_shared<OperationOwner>(weak_from_this(), -1));
        op.id = _next_id++;
        if (!_root_id) {
            _root_id = op.id;
            force_open = true;
        } else {
            // Nesting is one level deep: with operation 1 as root, operations 2 and 3 both get
            // parent 1, even if 3 was begun by the work behind 2. A finished root still waiting
            // for children also takes new ones.
            op.parent_id = _root_id;
        }
        op.title = title;
        op.kind = kind;
        op.status = status && !status->empty() ? *status : title;
        op.progress = progress;
        op.total = total;
        op.visible = visible;
        op.auto_open = auto_open;
        _operations.emplace(op.id, op);
        record_locked("begin", FeedbackLevel::info, *op.status, op.id, op.kind);
        if (visible && !_progress_visible) {
            _progress_visible = true;
            cycle = true;
        }
    }
    // Made before the display work, so if something below throws, the owner's destructor closes
    // the operation instead of leaving it open.
    OperationHandle handle(std::make_shared<OperationOwner>(weak_from_this(), op.id));
    // The cycle starts before the first draw, and only when no operation was on display already.
    if (cycle) start_cycle();
    if (visible) render(op, force_open, auto_open, true);
    return handle;
}

// Absent arguments leave the stored value alone. With `reveal` false the new values are stored but
// nothing is drawn; they appear with a later draw of this operation.
void FeedbackCore::update(std::int64_t id, std::optional<std::string> status,
                          std::optional<double> progress, std::optional<double> total, bool reveal,
                          std::optional<bool> auto_open) {
    OperationState copy;
    bool force_open = false;
    bool cycle = false;
    {
        std::lock_guard lock(_mutex);
        auto it = _operations.find(id);
        if (it == _operations.end() || it->second.finished || _closing) return;
        OperationState& op = it->second;
        if (auto_open) op.auto_open = *auto_open;
        if (status) {
            // Only a changed status is logged, so frequent progress steps under the same text do
            // not fill the activity log.
            bool changed = op.status != status;
            op.status = status;
            if (changed) record_locked("update", FeedbackLevel::info, *status, op.id, op.kind);
        }
        if (progress) op.progress = *progress;
        if (total) op.total = *total;
        if (reveal) {
            // The first reveal of a hidden operation forces the overlay open and skips the
            // throttle; later updates find it visible and are throttled as usual.
            force_open = !op.visible;
            op.visible = true;
            if (!_progress_visible) {
                _progress_visible = true;
                cycle = true;
            }
        }
        copy = op;
    }
    if (cycle) start_cycle();
    if (reveal) render(copy, force_open, copy.auto_open, force_open);
}

// A child leaves the map at once, while a root stays until no child is running. For example, with
// root 1 and child 2, finishing 1 only marks it; finishing 2 then erases both, clears the root id
// and closes the progress display. A second finish of the same operation is ignored.
void FeedbackCore::finish(std::int64_t id, std::optional<std::string> message, bool show_success,
                          FeedbackLevel level) {
    std::optional<OperationState> rerender_root;
    std::optional<OperationState> finalized_root;
    std::string kind;
    {
        std::lock_guard lock(_mutex);
        auto it = _operations.find(id);
        if (it == _operations.end() || it->second.finished) return;
        OperationState& op = it->second;
        op.finished = true;
        op.finish_message = message;
        op.show_success = show_success;
        kind = op.kind;
        if (op.parent_id) {
            // Drops a delayed draw that might still show this child, and makes its timer stale,
            // before the root is drawn again.
            discard_pending_locked();
            _operations.erase(it);
            if (_root_id) {
                auto root = _operations.find(*_root_id);
                if (root != _operations.end() && !root->second.finished && root->second.visible &&
                    _progress_visible) {
                    // With the child gone, the overlay goes back to the root's own status and
                    // numbers. A finished or hidden root is not brought back.
                    rerender_root = root->second;
                }
            }
        }
        if (_root_id) {
            auto root = _operations.find(*_root_id);
            bool children_running = std::any_of(
                _operations.begin(), _operations.end(),
                [&](const auto& item) { return item.first != *_root_id && !item.second.finished; });
            if (root != _operations.end() && root->second.finished && !children_running) {
                // Only the root reaches `finalize_progress`, so a child's message goes to the log
                // and is not shown as a success notice.
                finalized_root = root->second;
                _operations.erase(root);
                _root_id.reset();
            }
        }
    }
    if (finalized_root) {
        finalize_progress(*finalized_root);
    } else if (rerender_root) {
        render(*rerender_root, false, rerender_root->auto_open, true);
    }
    // Logged here for root and child alike, under the level the caller gave; a blank message is
    // dropped by `record_locked`.
    if (message) record("finish", level, *message, id, kind);
}

// The open check keeps a repeated fail from showing its notice again. The message is logged once
// although it is recorded twice: the "notify" entry repeats the "finish" entry's text and level
// within the window, so it is dropped.
void FeedbackCore::fail(std::int64_t id, const std::string& message, bool notify_user) {
    {
        std::lock_guard lock(_mutex);
        auto it = _operations.find(id);
        if (it == _operations.end() || it->second.finished) return;
    }
    finish(id, message, false, FeedbackLevel::warning);
    if (notify_user) notify(message, FeedbackLevel::warning, true, {});
}

// Finishes without a message, so the trace of a dropped operation is the logger warning, not a
// "finish" entry in the activity log.
void FeedbackCore::abandon(std::int64_t id) {
    std::string kind;
    std::string title;
    {
        std::lock_guard lock(_mutex);
        auto it = _operations.find(id);
        if (it == _operations.end() || it->second.finished) return;
        kind = it->second.kind;
        title = it->second.title;
    }
    Logger::warning(fmt::format(
        "Feedback operation {} ({}, '{}') was dropped unfinished; it is closed as failed", id, kind,
        title));
    finish(id, std::nullopt, false, FeedbackLevel::warning);
}

// The pending draw is discarded before hiding, so a late timer cannot bring the overlay back. If
// no progress was on display, the method ends early and a fully hidden operation gives no success
// notice.
void FeedbackCore::finalize_progress(const OperationState& root) {
    {
        std::lock_guard lock(_mutex);
        discard_pending_locked();
        if (!_progress_visible) return;
        _progress_visible = false;
    }
    hide();
    if (root.show_success && root.finish_message && !trim_blanks(*root.finish_message).empty()) {
        // Not recorded here, because `finish` logs the same text itself right after.
        notify(*root.finish_message, FeedbackLevel::success, false, {});
    }
}

bool FeedbackCore::busy_locked() const {
    // A finished root waiting for its children still counts as busy.
    if (_root_id) return true;
    return std::any_of(_operations.begin(), _operations.end(),
                       [](const auto& item) { return !item.second.finished; });
}

bool FeedbackCore::is_busy() const {
    std::lock_guard lock(_mutex);
    return busy_locked();
}

// The entry is logged before the renderer is looked up, so notices reach the activity log even
// with no renderer attached. Blank text is neither logged nor shown, and a renderer that throws
// costs only the notice.
void FeedbackCore::notify(std::string_view message, FeedbackLevel level, bool record_activity,
                          const AlertOptions& options) {
    std::string text = trim_blanks(message);
    if (text.empty()) return;
    std::shared_ptr<AlertRenderer> renderer;
    {
        std::lock_guard lock(_mutex);
        renderer = _renderer;
        if (record_activity) record_locked("notify", level, text, std::nullopt, std::nullopt);
    }
    if (!renderer) return;
    // The renderer knows two styles only, so warning and error look the same to it.
    bool is_warning = level == FeedbackLevel::warning || level == FeedbackLevel::error;
    std::lock_guard display(_display_mutex);
    try {
        renderer->show_alert(text, is_warning, options);
    } catch (...) {
        skipped("Feedback notification skipped:");
    }
}

void FeedbackCore::confirm(const std::string& title, const std::string& question,
                           std::function<void(bool)> callback) {
    std::shared_ptr<AlertRenderer> renderer;
    {
        std::lock_guard lock(_mutex);
        renderer = _renderer;
    }
    if (!renderer) return;
    std::lock_guard display(_display_mutex);
    try {
        renderer->show_confirm(title, question, std::move(callback));
    } catch (...) {
        skipped("Feedback confirmation skipped:");
    }
}

// Clearing the map turns outstanding handles inert, since their ids are no longer found, and the
// new token stops timers already running. `_closing` is not reset anywhere, so no progress is
// drawn afterwards.
void FeedbackCore::shutdown(bool update_ui) {
    bool was_visible = false;
    {
        std::lock_guard lock(_mutex);
        _closing = true;
        _operations.clear();
        _root_id.reset();
        discard_pending_locked();
        was_visible = _progress_visible;
        _progress_visible = false;
    }
    if (update_ui && was_visible) hide();
}

void FeedbackCore::wait_until_hidden(std::function<void()> done,
                                     std::chrono::milliseconds timeout) {
    // `done` runs once, whether the overlay calls it or its failure does.
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto once = [called, done = std::move(done)] {
        // `exchange` returns the old value, so only the first caller gets false and runs `done`,
        // even if two threads arrive together.
        if (!called->exchange(true) && done) done();
    };
    std::shared_ptr<ProgressOverlay> overlay;
    {
        std::lock_guard lock(_mutex);
        overlay = _overlay;
    }
    if (!overlay) {
        once();
        return;
    }
    {
        std::lock_guard display(_display_mutex);
        try {
            overlay->wait_until_hidden(timeout, once);
            return;
        } catch (...) {
            skipped("Progress hide wait skipped:");
        }
    }
    // Reached after the overlay threw, with the display lock already released. If the overlay had
    // called `once` before throwing, this call does nothing.
    once();
}

std::vector<FeedbackActivityEntry> FeedbackCore::activity_locked(int limit) const {
    std::size_t count = _activity.size();
    // A limit above the number held is cut to it, so the iterator arithmetic below stays in range.
    // With 30 entries and a limit of 20, the result is entries 11 to 30, oldest first.
    if (limit > 0) count = std::min(count, static_cast<std::size_t>(limit));
    std::vector<FeedbackActivityEntry> entries;
    entries.reserve(count);
    for (auto it = _activity.end() - static_cast<std::ptrdiff_t>(count); it != _activity.end();
         ++it) {
        entries.push_back(it->entry);
    }
    return entries;
}

// Busy flag, operations and activity are read under one lock, so they belong to the same moment.
FeedbackSnapshot FeedbackCore::snapshot(int activity_limit) const {
    std::lock_guard lock(_mutex);
    FeedbackSnapshot snap;
    snap.busy = busy_locked();
    for (const auto& [id, op] : _operations) {
        // A finished root waiting for children is left out, so a listed child may name a parent
        // that is not in the list.
        if (op.finished) continue;
        snap.active_operations.push_back(static_cast<const FeedbackOperationInfo&>(op));
    }
    snap.recent_activity = activity_locked(activity_limit);
    return snap;
}

std::vector<FeedbackActivityEntry> FeedbackCore::recent_activity(int limit) const {
    std::lock_guard lock(_mutex);
    return activity_locked(limit);
}

void FeedbackCore::record(std::string event, FeedbackLevel level, std::string_view message,
                          std::optional<std::int64_t> id, std::optional<std::string> kind) {
    std::lock_guard lock(_mutex);
    record_locked(std::move(event), level, message, id, std::move(kind));
}

// Adds an entry unless the same text and level was logged within the last two seconds. Duplicates
// do not extend the window: with the same notice at 0, 1.5 and 3 seconds, the second is dropped
// and the third is stored, because it is compared with the first.
void FeedbackCore::record_locked(std::string event, FeedbackLevel level, std::string_view message,
                                 std::optional<std::int64_t> id, std::optional<std::string> kind) {
    std::string text = trim_blanks(message);
    if (text.empty()) return;
    StoredEntry stored;
    // Whole milliseconds keep the window test exact: a clock of 12.3456 is stored as 12346 and
    // published as 12.346.
    stored.millis = std::llround(_clock() * 1000.0);
    stored.entry = {static_cast<double>(stored.millis) / 1000.0,
                    std::move(event),
                    level,
                    std::move(text),
                    id,
                    std::move(kind)};
    const FeedbackActivityEntry& fresh = stored.entry;
    const std::int64_t window_millis =
        std::llround(FeedbackService::ACTIVITY_DEDUPE_WINDOW * 1000.0);
    for (auto it = _activity.rbegin(); it != _activity.rend(); ++it) {
        // The walk runs from the newest entry back and stops at the first one outside the window.
        // A gap of exactly 2000 ms still counts as inside.
        if (stored.millis - it->millis > window_millis) break;
        const FeedbackActivityEntry& old = it->entry;
        if (old.level != fresh.level || old.message != fresh.message) continue;
        // The more telling duplicate wins: a specific kind replaces none or "launch", and an
        // operation's event replaces a plain notice. The replacement brings its own timestamp but
        // takes the old entry's place in the list.
        bool adopt_kind =
            (!old.kind || *old.kind == "launch") && fresh.kind && fresh.kind != old.kind;
        bool replace_notice = old.event == "notify" && fresh.event != "notify";
        if (adopt_kind || replace_notice) *it = std::move(stored);
        return;
    }
    _activity.push_back(std::move(stored));
    while (_activity.size() > FeedbackService::ACTIVITY_LIMIT) _activity.pop_front();
}

// Raising the token is what cancels: timers keep running, but `flush` and `draw` see the old
// number and return.
void FeedbackCore::discard_pending_locked() {
    ++_render_token;
    _pending_render.reset();
    _render_pending = false;
}

// Draws at once or leaves the request for a timer. With an interval of 0.1 and the last draw at
// 10.00, an update at 10.03 starts a timer for 0.07 seconds; one at 10.06 only replaces the
// request, so the timer draws the newer values.
void FeedbackCore::render(const OperationState& op, bool force_open, bool auto_open,
                          bool immediate) {
    // An update may set an empty status; the title is drawn then.
    ProgressRender request{op.status && !op.status->empty() ? *op.status : op.title, op.progress,
                           op.total, force_open, auto_open};
    bool draw_now = false;
    bool start_timer = false;
    double delay = 0;
    std::uint64_t token = 0;
    {
        std::lock_guard lock(_mutex);
        if (!_overlay || _closing) return;
        double now = _clock();
        if (immediate || _render_interval == 0 || !_last_render_at ||
            now - *_last_render_at >= _render_interval) {
            discard_pending_locked();
            _last_render_at = now;
            draw_now = true;
        } else {
            // Replacing an older request loses no forced opening, because callers that set
            // `force_open` also ask for an immediate draw.
            _pending_render = request;
            if (!_render_pending) {
                _render_pending = true;
                start_timer = true;
                delay = std::max(_render_interval - (now - *_last_render_at), 0.0);
            }
        }
        // Read after a possible discard, so an immediate draw carries the new number and a
        // throttled one the number its timer will be checked against.
        token = _render_token;
    }
    if (draw_now) {
        draw(request, token);
        return;
    }
    if (!start_timer) return;
    try {
        std::weak_ptr<FeedbackCore> weak = weak_from_this();
        // Called without a lock held, and the callback keeps only a weak pointer, so a waiting
        // timer does not keep the core alive.
        _timer_factory(delay, [weak, token] {
            if (auto core = weak.lock()) core->flush(token);
        });
    } catch (...) {
        // Without a timer nobody would draw the request, so it is drawn now on the calling thread,
        // unless a newer render or a hide has changed the token meanwhile.
        skipped("Progress throttle timer skipped:");
        std::optional<ProgressRender> pending;
        {
            std::lock_guard lock(_mutex);
            if (_render_token != token) return;
            pending.swap(_pending_render);
            _render_pending = false;
            _last_render_at = _clock();
        }
        if (pending) draw(*pending, token);
    }
}

// The timer's end of the throttle. The request is taken out under the lock, so it is drawn once,
// and the time is noted so the next interval counts from here.
void FeedbackCore::flush(std::uint64_t token) {
    ProgressRender request;
    {
        std::lock_guard lock(_mutex);
        if (_closing || _render_token != token || !_pending_render) return;
        request = *_pending_render;
        _pending_render.reset();
        _render_pending = false;
        _last_render_at = _clock();
    }
    draw(request, token);
}

void FeedbackCore::draw(const ProgressRender& request, std::uint64_t token) {
    // Taken before the token check and held through `show`: a hide on another thread then either
    // comes first and is noticed by the check, or waits and hides what was drawn.
    std::lock_guard display(_display_mutex);
    std::shared_ptr<ProgressOverlay> overlay;
    {
        std::lock_guard lock(_mutex);
        // A hide, shutdown or newer render since the request was taken makes it stale.
        if (_closing || _render_token != token || !_overlay) return;
        overlay = _overlay;
    }
    try {
        overlay->show(request.status, request.progress, request.total, request.force_open,
                      request.auto_open);
    } catch (...) {
        skipped("Progress update skipped:");
    }
}

void FeedbackCore::on_overlay(const std::function<void(ProgressOverlay&)>& step,
                              std::string_view what) {
    std::lock_guard display(_display_mutex);
    std::shared_ptr<ProgressOverlay> overlay;
    {
        std::lock_guard lock(_mutex);
        overlay = _overlay;
    }
    if (!overlay) return;
    try {
        step(*overlay);
    } catch (...) {
        skipped(what);
    }
}

void FeedbackCore::start_cycle() {
    on_overlay([](ProgressOverlay& overlay) { overlay.start_cycle(); },
               "Progress cycle start skipped:");
}

void FeedbackCore::hide() {
    on_overlay([](ProgressOverlay& overlay) { overlay.hide(false); }, "Progress hide skipped:");
}

}  // namespace detail

// A default handle has no owner and reports -1, like one begun after shutdown.
std::int64_t OperationHandle::operation_id() const noexcept { return _owner ? _owner->id : -1; }

void OperationHandle::update(std::optional<std::string> status, std::optional<double> progress,
                             std::optional<double> total, bool reveal,
                             std::optional<bool> auto_open) const {
    if (!_owner || _owner->id < 0) return;
    // Locking the weak pointer keeps the core alive for the length of the call, even if the
    // service is destroyed on another thread.
    if (auto core = _owner->core.lock()) {
        core->update(_owner->id, std::move(status), progress, total, reveal, auto_open);
    }
}

void OperationHandle::finish(std::optional<std::string> message, bool show_success,
                             FeedbackLevel level) const {
    if (!_owner || _owner->id < 0) return;
    if (auto core = _owner->core.lock())
        core->finish(_owner->id, std::move(message), show_success, level);
}

void OperationHandle::fail(const std::string& message, bool notify) const {
    if (!_owner || _owner->id < 0) return;
    if (auto core = _owner->core.lock()) core->fail(_owner->id, message, notify);
}

// The service holds the lasting strong reference to the core; handles and timers take one only for
// the length of a call.
FeedbackService::FeedbackService(FeedbackOptions options)
    : _core(std::make_shared<detail::FeedbackCore>(std::move(options))) {}

// Only releases the core and does not call `shutdown`; remaining handles find their weak pointer
// expired and do nothing.
FeedbackService::~FeedbackService() = default;

void FeedbackService::attach(std::shared_ptr<ProgressOverlay> progress_overlay,
                             std::shared_ptr<AlertRenderer> alert_renderer) {
    _core->attach(std::move(progress_overlay), std::move(alert_renderer));
}

// Keep the returned handle while the work runs. Ignoring it destroys the last owner at once, which
// closes the operation as abandoned; holding just the id does not keep it open.
OperationHandle FeedbackService::begin_operation(const std::string& title, const std::string& kind,
                                                 std::optional<std::string> status, double progress,
                                                 double total, bool visible, bool auto_open) {
    return _core->begin(title, kind, std::move(status), progress, total, visible, auto_open);
}

// Works by id alone, without a handle; an unknown or finished id is ignored.
void FeedbackService::update_operation(std::int64_t operation_id, std::optional<std::string> status,
                                       std::optional<double> progress, std::optional<double> total,
                                       bool reveal, std::optional<bool> auto_open) {
    _core->update(operation_id, std::move(status), progress, total, reveal, auto_open);
}

void FeedbackService::finish_operation(std::int64_t operation_id,
                                       std::optional<std::string> message, bool show_success,
                                       FeedbackLevel level) {
    _core->finish(operation_id, std::move(message), show_success, level);
}

bool FeedbackService::is_busy() const { return _core->is_busy(); }

void FeedbackService::notify(std::string_view message, FeedbackLevel level, bool record_activity,
                             const AlertOptions& options) {
    _core->notify(message, level, record_activity, options);
}

// This and the next three differ only in level and always record; call `notify` directly to keep a
// notice out of the activity log.
void FeedbackService::info(std::string_view message, const AlertOptions& options) {
    _core->notify(message, FeedbackLevel::info, true, options);
}

void FeedbackService::success(std::string_view message, const AlertOptions& options) {
    _core->notify(message, FeedbackLevel::success, true, options);
}

void FeedbackService::warning(std::string_view message, const AlertOptions& options) {
    _core->notify(message, FeedbackLevel::warning, true, options);
}

void FeedbackService::error(std::string_view message, const AlertOptions& options) {
    _core->notify(message, FeedbackLevel::error, true, options);
}

void FeedbackService::confirm(const std::string& title, const std::string& question,
                              std::function<void(bool)> callback) {
    _core->confirm(title, question, std::move(callback));
}

void FeedbackService::shutdown(bool update_ui) { _core->shutdown(update_ui); }

// Still works after `shutdown`, because the core keeps its overlay pointer.
void FeedbackService::wait_until_progress_hidden(std::function<void()> done,
                                                 std::chrono::milliseconds timeout) {
    _core->wait_until_hidden(std::move(done), timeout);
}

FeedbackSnapshot FeedbackService::snapshot(int activity_limit) const {
    return _core->snapshot(activity_limit);
}

std::vector<FeedbackActivityEntry> FeedbackService::recent_activity(int limit) const {
    return _core->recent_activity(limit);
}

}  // namespace zv
