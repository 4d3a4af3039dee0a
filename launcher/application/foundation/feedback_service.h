#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/foundation/alert_renderer.h"
#include "launcher/application/foundation/progress_overlay.h"

namespace zv {

enum class FeedbackLevel { info, success, warning, error };

// "info", "success", "warning", "error".
std::string_view feedback_level_name(FeedbackLevel level);

// Starts a one-shot timer that calls `callback` after `delay_seconds` without blocking the
// caller; raises when no timer can be started.
using FeedbackTimerFactory =
    std::function<void(double delay_seconds, std::function<void()> callback)>;
// A monotonic clock in seconds.
using FeedbackClock = std::function<double()>;

struct FeedbackOptions {
    double render_interval = 0.1;        // negative counts as 0; 0 switches the throttle off
    FeedbackTimerFactory timer_factory;  // empty: a detached sleeping thread
    FeedbackClock clock;                 // empty: the steady clock
};

// One unfinished operation as the snapshot lists it.
struct FeedbackOperationInfo {
    std::int64_t id = 0;
    std::string title;
    std::string kind;
    std::optional<std::string> status;
    double progress = 0;
    double total = 100;
    bool visible = true;
    bool auto_open = true;
    std::optional<std::int64_t> parent_id;

    bool operator==(const FeedbackOperationInfo&) const = default;
};

struct FeedbackActivityEntry {
    double timestamp = 0;  // service clock, rounded to 3 decimals
    std::string event;     // "begin", "update", "finish" or "notify"
    FeedbackLevel level = FeedbackLevel::info;
    std::string message;
    std::optional<std::int64_t> operation_id;
    std::optional<std::string> kind;

    bool operator==(const FeedbackActivityEntry&) const = default;
};

struct FeedbackSnapshot {
    bool busy = false;
    std::vector<FeedbackOperationInfo> active_operations;
    std::vector<FeedbackActivityEntry> recent_activity;

    // {"busy", "active_operations", "recent_activity"} as error reports carry it.
    nlohmann::json to_json() const;

    // Every field by value: what the activity centre compares before it redraws.
    bool operator==(const FeedbackSnapshot&) const = default;
};
nlohmann::json activity_to_json(const std::vector<FeedbackActivityEntry>& entries);

namespace detail {
class FeedbackCore;
class OperationOwner;
}  // namespace detail

// One running operation. Copies share ownership: installers and workflows keep a copy while
// they work, and when the last copy of an unfinished operation goes away (a code path left by
// an error) the operation is failed quietly, so it cannot keep the service busy for good.
// A default handle, one begun after shutdown (id -1) and one whose operation ended are inert.
// Thread-safe.
class OperationHandle {
public:
    OperationHandle() = default;

    std::int64_t operation_id() const noexcept;

    void update(std::optional<std::string> status = std::nullopt,
                std::optional<double> progress = std::nullopt,
                std::optional<double> total = std::nullopt, bool reveal = true,
                std::optional<bool> auto_open = std::nullopt) const;
    void finish(std::optional<std::string> message = std::nullopt, bool show_success = true,
                FeedbackLevel level = FeedbackLevel::success) const;
    // Finishes as a warning without a success notice, then shows the message as a warning.
    void fail(const std::string& message, bool notify = true) const;

private:
    friend class detail::FeedbackCore;
    explicit OperationHandle(std::shared_ptr<detail::OperationOwner> owner)
        : _owner(std::move(owner)) {}

    std::shared_ptr<detail::OperationOwner> _owner;
};

// The one notification and progress service: levelled notices, questions, operations drawn on
// the progress overlay, and the activity log. Draws nothing itself; the shell attaches the
// alert renderer and the progress overlay. Every method may be called from any thread,
// `confirm` and `wait_until_progress_hidden` excepted (UI loop).
class FeedbackService {
public:
    static constexpr std::size_t ACTIVITY_LIMIT = 100;
    static constexpr double ACTIVITY_DEDUPE_WINDOW = 2.0;
    static constexpr double DEFAULT_RENDER_INTERVAL = 0.1;

    explicit FeedbackService(FeedbackOptions options = {});
    ~FeedbackService();
    FeedbackService(const FeedbackService&) = delete;
    FeedbackService& operator=(const FeedbackService&) = delete;

    // Stores each display given; a null one leaves the current one in place.
    void attach(std::shared_ptr<ProgressOverlay> progress_overlay,
                std::shared_ptr<AlertRenderer> alert_renderer);

    OperationHandle begin_operation(const std::string& title, const std::string& kind = "operation",
                                    std::optional<std::string> status = std::nullopt,
                                    double progress = 0, double total = 100, bool visible = true,
                                    bool auto_open = true);
    void update_operation(std::int64_t operation_id,
                          std::optional<std::string> status = std::nullopt,
                          std::optional<double> progress = std::nullopt,
                          std::optional<double> total = std::nullopt, bool reveal = true,
                          std::optional<bool> auto_open = std::nullopt);
    void finish_operation(std::int64_t operation_id,
                          std::optional<std::string> message = std::nullopt,
                          bool show_success = true, FeedbackLevel level = FeedbackLevel::success);
    bool is_busy() const;

    void notify(std::string_view message, FeedbackLevel level = FeedbackLevel::info,
                bool record_activity = true, const AlertOptions& options = {});
    void info(std::string_view message, const AlertOptions& options = {});
    void success(std::string_view message, const AlertOptions& options = {});
    void warning(std::string_view message, const AlertOptions& options = {});
    void error(std::string_view message, const AlertOptions& options = {});

    // On the UI loop: a yes/no question; without a renderer the callback is never called.
    void confirm(const std::string& title, const std::string& question,
                 std::function<void(bool)> callback);

    // Closes the service for good: operations are forgotten, later ones are inert; notices,
    // questions, snapshot and is_busy (false) go on working.
    void shutdown(bool update_ui = true);

    // On the UI loop: calls `done` once the progress sheet has gone (or the timeout passed);
    // at once without an overlay.
    void wait_until_progress_hidden(std::function<void()> done, std::chrono::milliseconds timeout =
                                                                    std::chrono::milliseconds(600));

    // Unfinished operations by id and the newest activity entries (limit <= 0: all held).
    FeedbackSnapshot snapshot(int activity_limit = 20) const;
    std::vector<FeedbackActivityEntry> recent_activity(int limit = 20) const;

private:
    std::shared_ptr<detail::FeedbackCore> _core;
};

}  // namespace zv
