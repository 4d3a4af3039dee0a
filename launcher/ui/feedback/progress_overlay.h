#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/application/foundation/progress_overlay.h"
#include "launcher/ui/core/task.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace zv {
class FeedbackService;
}

namespace zv::ui {

class ContainerWidget;
class Overlay;
class Page;
class UiAppContext;

// The program's one progress display, driven by the feedback service: a bottom sheet with the
// status line and a bar, and a spinning ring button (for the header) that is visible while a
// cycle runs and toggles the sheet. Every call is tagged with a cycle number; UI work of a
// call whose cycle is no longer current is dropped, so a late render of a finished operation
// never reopens the sheet. Made with make_shared on the GUI thread; start_cycle, show, hide
// and wait_until_hidden may be called from any thread, the rest on the UI loop.
class ProgressOverlay : public zv::ProgressOverlay,
                        public std::enable_shared_from_this<ProgressOverlay> {
public:
    explicit ProgressOverlay(UiAppContext& app);
    ~ProgressOverlay() override;

    void start_cycle() override;
    void show(const std::string& status, double progress, double max_progress, bool force_open,
              bool auto_open) override;
    void hide(bool manual) override;
    void wait_until_hidden(std::chrono::milliseconds timeout, std::function<void()> done) override;
    // The ring's tap: closes an open sheet (as the user's close) or opens a closed one.
    void toggle_bottom_sheet();

    // The ring button. The overlay owns it; a header shows it through open_button_slot().
    QWidget* open_button() const;
    // A widget for the header's actions that holds the ring while it lives and hands it back
    // to the overlay when it is deleted.
    QWidget* open_button_slot(QWidget* parent = nullptr);

    // State as the UI loop sees it. The ring counts as hidden from the hiding on; its widget
    // stays on screen while it fades out.
    bool sheet_open() const;
    bool ring_visible() const { return _ring_shown; }
    bool closed_manually() const { return _closed_manually; }
    std::int64_t cycle_id() const { return _cycle_id.load(); }
    QLabel* status_label() const { return _status_label; }
    QProgressBar* progress_bar() const { return _progress_bar; }
    Overlay* bottom_sheet() const { return _bottom_sheet; }

private:
    struct Waiter {
        std::function<void()> done;
        bool finished = false;
    };

    void begin_cycle(std::int64_t cycle);
    void render(std::int64_t cycle, const std::string& status, double value, bool force_open,
                bool auto_open);
    void hide_now(std::int64_t cycle, bool manual);
    void open_sheet(const char* failure);
    void on_dismissed();
    bool discard_closed_sheet();
    void complete_waiters();
    void set_ring_shown(bool shown);
    // The ring comes in (to 1) or goes (to 0) over the theme's normal duration.
    void fade_ring(double to);
    // Hides the ring once its fade-out has ended, unless a new cycle showed it meanwhile.
    void end_ring_fade_out();
    void repaint();
    void run_on_ui(std::function<void(ProgressOverlay&)> work);
    void add_waiter(std::chrono::milliseconds timeout, std::function<void()> done);

    std::shared_ptr<LoopExecutor> _loop;
    QPointer<Page> _page;
    std::atomic<std::int64_t> _cycle_id{0};
    std::shared_ptr<std::atomic<ProgressOverlay*>> _alive =
        std::make_shared<std::atomic<ProgressOverlay*>>(this);

    QPointer<QLabel> _status_label;
    QPointer<QProgressBar> _progress_bar;
    QPointer<Overlay> _bottom_sheet;
    QPointer<ContainerWidget> _open_button;
    QPointer<QWidget> _parking;  // where the ring waits while no header holds it
    bool _borrowed = false;
    bool _ring_shown = false;
    bool _ring_fading_out = false;
    bool _closed_manually = false;
    bool _sheet_open_requested = false;
    bool _dismiss_pending = false;
    bool _dismiss_manual = false;
    std::vector<std::shared_ptr<Waiter>> _dismiss_waiters;

    friend class OpenButtonSlot;
};

// co_await wait_until_progress_hidden(feedback): resumes on the UI loop once the progress sheet
// has gone (at once without an overlay), or after the time-out.
class ProgressHiddenAwaiter {
public:
    ProgressHiddenAwaiter(std::shared_ptr<FeedbackService> feedback,
                          std::chrono::milliseconds timeout)
        : _feedback(std::move(feedback)), _timeout(timeout) {}
    bool await_ready() const noexcept { return !_feedback; }
    template <detail::TaskPromise P>
    void await_suspend(std::coroutine_handle<P> frame) {
        _state = frame.promise().state;
        suspend(frame);
    }
    void await_resume();

private:
    void suspend(std::coroutine_handle<> frame);

    std::shared_ptr<FeedbackService> _feedback;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<detail::TaskState> _state;
};

inline ProgressHiddenAwaiter wait_until_progress_hidden(
    std::shared_ptr<FeedbackService> feedback,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(600)) {
    return ProgressHiddenAwaiter(std::move(feedback), timeout);
}

}  // namespace zv::ui
