/*
 * Shows the progress of a running operation as a bottom sheet with a status line and a bar, plus a
 * small ring button that a header borrows and that toggles the sheet. The public calls hand their
 * work to the UI loop, tagged with a cycle number taken at the call, so work queued before a newer
 * start or hide is dropped when it finally runs. On the UI side a few flags record whether the
 * sheet was requested, whether a close is under way and whether it was closed by hand; together
 * they decide if a later report may open it again. Closing the sheet ends by releasing the waiting
 * callers, and ProgressHiddenAwaiter turns such a wait into a coroutine suspension.
 */
#include "launcher/ui/feedback/progress_overlay.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/exception_text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/motion.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

// Holds the borrowed ring in a header; gives it back before its own children are deleted.
class OpenButtonSlot : public QWidget {
public:
    // Adding the ring to the layout makes this slot its parent, which takes it from any slot that
    // held it before, so the newest slot has the ring. Reparenting hides a widget, hence the
    // explicit setVisible from the remembered state.
    OpenButtonSlot(std::weak_ptr<ProgressOverlay> overlay, QWidget* parent)
        : QWidget(parent), _overlay(std::move(overlay)) {
        setObjectName("progress_open_button_slot");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (auto self = _overlay.lock(); self && self->_open_button) {
            QWidget* ring = self->_open_button;
            layout->addWidget(ring);
            self->_borrowed = true;
            ring->setVisible(self->_ring_shown);
            setVisible(self->_ring_shown);
        }
    }
    // The parent check matters when a newer slot has taken the ring: the older slot must then
    // leave both the ring and _borrowed alone. Without the move to _parking, QWidget's destructor
    // would delete the ring along with this slot.
    ~OpenButtonSlot() override {
        auto self = _overlay.lock();
        if (!self || !self->_open_button || self->_open_button->parentWidget() != this) return;
        self->_open_button->hide();
        self->_open_button->setParent(self->_parking);
        self->_borrowed = false;
    }

private:
    // Weak, so a header that outlives the progress overlay does not keep it alive.
    std::weak_ptr<ProgressOverlay> _overlay;
};

// The sheet and the ring are made once here and reused by every cycle. This creates widgets, so it
// must run on the UI thread.
ProgressOverlay::ProgressOverlay(UiAppContext& app) : _loop(app.ui_loop()), _page(app.page()) {
    auto theme = current_theme();
    // One line as wide as the bar, so the sheet keeps its height whatever the status says.
    _status_label = Text("", {.size = theme->text_size_lg(),
                              .weight = theme->font_weight_medium(),
                              .no_wrap = true,
                              .text_align = Qt::AlignCenter,
                              .key = "progress_status",
                              .width = theme->progress_bar_width()});
    _progress_bar = ProgressBar({.value = 0.0,
                                 .color = theme->primary(),
                                 .bgcolor = overlay(theme->alpha_progress_bg(), theme->bg_list()),
                                 .key = "progress_bar",
                                 .width = theme->progress_bar_width()});
    auto* column = Column(
        {_status_label, _progress_bar},
        {.spacing = theme->spacing_lg(), .horizontal_alignment = CrossAxisAlignment::center});
    auto* content =
        Container(column, {.bgcolor = overlay(theme->alpha_modal_bg(), theme->bg_card()),
                           .padding = Insets::all(theme->padding_2xl()),
                           .border_radius = theme->radius_md(),
                           .border_color = theme->border_color(),
                           .border_width = 1,
                           .alignment = Qt::AlignCenter});
    _bottom_sheet = BottomSheet(content, {.key = "progress_sheet"});
    // The widgets may outlive this object by a loop turn (deleteLater), so their handlers
    // reach it through a pointer the destructor clears.
    auto alive = _alive;
    QObject::connect(_bottom_sheet, &Overlay::dismissed, _bottom_sheet, [alive]() {
        if (ProgressOverlay* self = alive->load()) self->on_dismissed();
    });

    auto* ring = ProgressRing({.stroke_width = theme->stroke_width_sm(),
                               .color = theme->primary(),
                               .width = theme->progress_ring_size(),
                               .height = theme->progress_ring_size()});
    _open_button = Container(
        ring, {.bgcolor = overlay(theme->alpha_progress_ring_bg(), theme->bg_header_footer()),
               .border_radius = theme->radius(true),
               .alignment = Qt::AlignCenter,
               .on_click =
                   [alive]() {
                       try {
                           if (ProgressOverlay* self = alive->load()) self->toggle_bottom_sheet();
                       } catch (const std::exception& e) {
                           Logger::debug("Toggle bottom sheet skipped: " + exception_text(e));
                       }
                   },
               .key = "progress_open_button",
               .width = theme->progress_button_size(),
               .height = theme->progress_button_size()});
    // The page's window is the ring's parent while no slot has it; the ring stays hidden there.
    _parking = _page ? _page->window() : nullptr;
    _open_button->setParent(_parking);
    _open_button->hide();
    repaint();
}

ProgressOverlay::~ProgressOverlay() {
    // Cleared before the widgets are scheduled for deletion, so a click or dismissal delivered in
    // between finds null instead of a destroyed object.
    _alive->store(nullptr);
    // The last owner may let go on a worker; deleteLater is safe from any thread.
    if (_bottom_sheet) _bottom_sheet->deleteLater();
    if (_open_button) _open_button->deleteLater();
}

// Work whose object is gone by the time it runs is dropped. The object must be owned by a
// shared_ptr: otherwise, and inside the constructor, weak_from_this is empty and the work would
// never run.
void ProgressOverlay::run_on_ui(std::function<void(ProgressOverlay&)> work) {
    std::weak_ptr<ProgressOverlay> weak = weak_from_this();
    zv::invoke_on_ui(_loop, [weak, work = std::move(work)]() {
        if (auto self = weak.lock()) work(*self);
    });
}

void ProgressOverlay::start_cycle() {
    // The number is raised on the calling thread, not in the queued work, so older work is
    // outdated at once. If a report carries cycle 1 and a hide then makes it 2, the report finds 1
    // != 2 and does nothing.
    std::int64_t cycle = ++_cycle_id;
    run_on_ui([cycle](ProgressOverlay& self) { self.begin_cycle(cycle); });
}

void ProgressOverlay::show(const std::string& status, double progress, double max_progress,
                           bool force_open, bool auto_open) {
    std::int64_t cycle = _cycle_id.load();
    // A maximum below 1 counts as 1, which also avoids dividing by zero: 30 of 120 gives 0.25,
    // while 5 of 0 gives 5, which render clamps to a full bar. The cycle number is read here and
    // not raised, so successive reports belong to the same cycle.
    double value = progress / std::max(max_progress, 1.0);
    run_on_ui([cycle, status, value, force_open, auto_open](ProgressOverlay& self) {
        self.render(cycle, status, value, force_open, auto_open);
    });
}

void ProgressOverlay::hide(bool manual) {
    // Raising the number makes reports still in the queue stale, so none of them can bring the
    // ring or the sheet back after this hide.
    std::int64_t cycle = ++_cycle_id;
    run_on_ui([cycle, manual](ProgressOverlay& self) { self.hide_now(cycle, manual); });
}

bool ProgressOverlay::sheet_open() const { return _bottom_sheet && _bottom_sheet->is_open(); }

QWidget* ProgressOverlay::open_button() const { return _open_button; }

QWidget* ProgressOverlay::open_button_slot(QWidget* parent) {
    // The slot belongs to the given parent; the ring inside it is still the overlay's.
    return new OpenButtonSlot(weak_from_this(), parent);
}

// Records what is wanted even when nothing can be drawn yet: a slot made later reads _ring_shown
// to decide whether its ring appears.
void ProgressOverlay::set_ring_shown(bool shown) {
    _ring_shown = shown;
    if (!_open_button) return;
    // Only a borrowed ring has a slot for a parent. A parked ring's parent is the window itself,
    // which must not be shown or hidden from here.
    QWidget* slot = _borrowed ? _open_button->parentWidget() : nullptr;
    if (!shown) {
        // A ring on screen fades out before it goes; one not drawn goes at once.
        if (_open_button->isVisible()) {
            fade_ring(0.0);
        } else {
            end_ring_fade_out();
        }
        return;
    }
    const bool was_visible = _open_button->isVisible();
    // A parked ring stays hidden: it would sit in the window's corner.
    _open_button->setVisible(_borrowed);
    if (slot) slot->setVisible(true);
    // Each progress report comes through here, so a ring that is already steady on screen must not
    // start its fade again; it fades in when it has just appeared or was on its way out.
    if (_open_button->isVisible() && (!was_visible || _ring_fading_out)) {
        fade_ring(1.0);
    } else if (!_open_button->isVisible()) {
        _open_button->setGraphicsEffect(nullptr);
        _ring_fading_out = false;
    }
}

// Without an effect the ring stands at the opposite end, so from is 1 - to. With one, the fade
// continues from its opacity: a fade-out turned back at 0.4 runs from 0.4 to 1.0 and takes 0.6 of
// the normal duration, which keeps the speed even.
void ProgressOverlay::fade_ring(double to) {
    // The effect lives only while the ring fades: a steady ring is drawn without it. A fade
    // that turns back starts from where the last one stands.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(_open_button->graphicsEffect());
    const double from = effect ? effect->opacity() : 1.0 - to;
    _ring_fading_out = to <= 0.0;
    if (from == to) {
        _open_button->setGraphicsEffect(nullptr);
        if (to <= 0.0) end_ring_fade_out();
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(_open_button);
        _open_button->setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    QPointer<QWidget> ring = _open_button.data();
    QPointer<QGraphicsOpacityEffect> fading = effect;
    auto alive = _alive;
    const auto duration = std::chrono::milliseconds(
        std::lround(current_theme()->animation_duration_normal() * std::abs(to - from)));
    // The tween runs over the way's share, 0 to 1, so its end is exact.
    tween(_open_button.data(), "fade", 0.0, 1.0, duration,
          [ring, fading, alive, from, to](double share) {
              // A tick whose effect has been removed or replaced belongs to a finished fade and
              // must not touch the ring.
              if (!ring || !fading || ring->graphicsEffect() != fading) return;
              if (share < 1.0) {
                  fading->setOpacity(from + (to - from) * share);
                  return;
              }
              ring->setGraphicsEffect(nullptr);
              if (to > 0.0) return;
              if (ProgressOverlay* self = alive->load()) {
                  self->end_ring_fade_out();
              } else {
                  // The owner is gone, so nobody else would hide the ring before its deferred
                  // deletion.
                  ring->hide();
              }
          });
}

void ProgressOverlay::end_ring_fade_out() {
    _ring_fading_out = false;
    // A cycle that began while the ring faded keeps it.
    if (_ring_shown || !_open_button) return;
    _open_button->setGraphicsEffect(nullptr);
    _open_button->hide();
    // The _borrowed test is essential: a parked ring's parent is the window, and hiding that would
    // take the whole program off the screen.
    if (QWidget* slot = _open_button->parentWidget(); _borrowed && slot) slot->hide();
}

void ProgressOverlay::repaint() {
    try {
        if (_page) schedule_update(*_page);
    } catch (const std::exception& e) {
        Logger::debug("Progress overlay update skipped: " + exception_text(e));
    }
}

// Forgetting an earlier manual close lets the new cycle's reports open the sheet by themselves
// again. The sheet is not opened here; that waits for the first report that asks for it.
void ProgressOverlay::begin_cycle(std::int64_t cycle) {
    if (cycle != _cycle_id.load()) return;
    _closed_manually = false;
    _dismiss_pending = false;
    _dismiss_manual = false;
    set_ring_shown(true);
    repaint();
}

// The caller sets _sheet_open_requested first. A failure takes the request back, so the next
// report can try again instead of waiting for a sheet that never came. The failure text is the
// prefix of the log line.
void ProgressOverlay::open_sheet(const char* failure) {
    try {
        if (!_page || !_bottom_sheet) throw std::runtime_error("the page is gone");
        show_dialog(*_page, _bottom_sheet);
    } catch (const std::exception& e) {
        _sheet_open_requested = false;
        if (_bottom_sheet) _bottom_sheet->set_open(false);
        Logger::debug(failure + exception_text(e));
    }
}

void ProgressOverlay::render(std::int64_t cycle, const std::string& status, double value,
                             bool force_open, bool auto_open) {
    if (cycle != _cycle_id.load()) return;
    if (_status_label) _status_label->setText(QString::fromStdString(status));
    // A QProgressBar ignores a value outside its range and would stay where it was.
    if (_progress_bar) {
        // std::clamp passes NaN through, so NaN and the infinities are turned into 0 first. With a
        // maximum of 100, a value of 0.256 sets the bar to 26.
        double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        _progress_bar->setValue(static_cast<int>(std::lround(clamped * _progress_bar->maximum())));
    }
    set_ring_shown(true);
    // force_open overrides a manual close only together with auto_open; alone it changes nothing.
    // The request flag in the next test keeps frequent reports from asking for the same sheet
    // twice.
    if (force_open && auto_open) _closed_manually = false;
    if (auto_open && !sheet_open() && !_sheet_open_requested && !_closed_manually) {
        _sheet_open_requested = true;
        open_sheet("Progress overlay open skipped: ");
    }
    repaint();
}

void ProgressOverlay::hide_now(std::int64_t cycle, bool manual) {
    if (cycle != _cycle_id.load()) return;
    // Read before the close below, which resets both. The pending and manual marks are also set
    // ahead of it, because on_dismissed reads them and may run as soon as the sheet closes.
    bool was_open = sheet_open() || _sheet_open_requested;
    _dismiss_pending = was_open;
    _dismiss_manual = manual;
    try {
        if (_page && _bottom_sheet) close_dialog(*_page, _bottom_sheet);
    } catch (const std::exception& e) {
        Logger::debug("Progress overlay hide skipped: " + exception_text(e));
    }
    if (_bottom_sheet) _bottom_sheet->set_open(false);
    _sheet_open_requested = false;
    _closed_manually = manual;
    set_ring_shown(false);
    bool removed = was_open && discard_closed_sheet();
    // With no sheet open there is no dismissal to wait for, so the waiters are released here. A
    // sheet that was open but is still held by the host leaves them waiting for its dismissed
    // signal or their time-out.
    if (removed || !was_open) complete_waiters();
    repaint();
}

void ProgressOverlay::toggle_bottom_sheet() {
    try {
        // A requested sheet counts as open, so a second click closes it rather than requesting it
        // again. Closing by the ring leaves the cycle and the ring as they are, and reports keep
        // updating the hidden sheet.
        if (sheet_open() || _sheet_open_requested) {
            _dismiss_pending = true;
            _dismiss_manual = true;
            if (_page && _bottom_sheet) close_dialog(*_page, _bottom_sheet);
            _closed_manually = true;
            _sheet_open_requested = false;
            discard_closed_sheet();
        } else {
            _sheet_open_requested = true;
            if (!_page || !_bottom_sheet) throw std::runtime_error("the page is gone");
            show_dialog(*_page, _bottom_sheet);
            _closed_manually = false;
        }
    } catch (const std::exception& e) {
        // After a failure the flag falls back to what the sheet really is, so the next click does
        // the right one of the two.
        _sheet_open_requested = sheet_open();
        Logger::debug("Toggle bottom sheet skipped: " + exception_text(e));
    }
    repaint();
}

void ProgressOverlay::on_dismissed() {
    // A dismissal that no code here asked for was the user's, so it counts as manual and later
    // reports do not reopen the sheet. During a pending hide with manual false, the result is
    // false and automatic opening stays possible.
    _closed_manually = _dismiss_manual || !_dismiss_pending;
    _sheet_open_requested = false;
    _dismiss_pending = false;
    complete_waiters();
}

bool ProgressOverlay::discard_closed_sheet() {
    bool removed = false;
    try {
        if (_page && _bottom_sheet) {
            // The overlay host takes a closed entry off its stack at once; one left behind is
            // removed here. Either way the sheet is gone now.
            removed = discard_closed_dialog(*_page, _bottom_sheet) ||
                      !_page->overlays()->contains(_bottom_sheet);
        }
    } catch (const std::exception& e) {
        Logger::debug("Progress overlay cleanup skipped: " + exception_text(e));
        removed = false;
    }
    // Does the dismissal's bookkeeping here rather than relying on the signal. Running it twice
    // for one close releases no waiter twice, since the first run empties the list.
    if (removed) on_dismissed();
    return removed;
}

void ProgressOverlay::complete_waiters() {
    // The list is emptied before any callback runs, so one that registers a new wait cannot
    // disturb this loop. The finished mark tells a waiter's timer, which may still fire, that
    // there is nothing left to do.
    auto waiters = std::exchange(_dismiss_waiters, {});
    for (const auto& waiter : waiters) {
        if (waiter->finished) continue;
        waiter->finished = true;
        auto done = std::move(waiter->done);
        if (!done) continue;
        // A callback the loop does not accept runs right here, so that its caller is not left
        // hanging.
        if (!_loop || !_loop->post(done)) done();
    }
}

void ProgressOverlay::wait_until_hidden(std::chrono::milliseconds timeout,
                                        std::function<void()> done) {
    run_on_ui([timeout, done = std::move(done)](ProgressOverlay& self) mutable {
        self.add_waiter(timeout, std::move(done));
    });
}

void ProgressOverlay::add_waiter(std::chrono::milliseconds timeout, std::function<void()> done) {
    // Nothing is open, requested or closing, so the callback runs at once, inside this call.
    if (!_dismiss_pending && !sheet_open() && !_sheet_open_requested) {
        if (done) done();
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->done = std::move(done);
    _dismiss_waiters.push_back(waiter);
    std::weak_ptr<ProgressOverlay> weak = weak_from_this();
    bool timed = _loop && _loop->post_after(static_cast<int>(timeout.count()), [weak, waiter]() {
        auto self = weak.lock();
        if (!self || waiter->finished) return;
        // One time-out frees every waiting caller.
        self->_dismiss_pending = false;
        self->complete_waiters();
    });
    // Without a timer a dismissal that never arrives would block the waiters for good, so they are
    // released now.
    if (!timed) {
        _dismiss_pending = false;
        complete_waiters();
    }
}

void ProgressHiddenAwaiter::suspend(std::coroutine_handle<> frame) {
    auto loop = _state->loop;
    // Resuming a coroutine twice is undefined behaviour, and both the registered callback and the
    // catch below may call resume; the exchange lets the first through and turns the rest away.
    // The lambda holds copies, so it does not depend on the awaiter, which can be gone once the
    // frame runs on.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto resume = [loop, frame, once]() {
        if (once->exchange(true)) return;
        // Resumed from the loop's own queue, never inside the call that registered it.
        if (!loop || !loop->post([frame]() { frame.resume(); })) frame.resume();
    };
    try {
        _feedback->wait_until_progress_hidden(resume, _timeout);
    } catch (const std::exception& e) {
        Logger::debug("Progress hide wait skipped: " + exception_text(e));
        resume();
    }
}

// A cancel requested during the wait surfaces here, inside the waiting coroutine. Otherwise it
// returns nothing, so the coroutine cannot tell a hidden sheet from a time-out.
void ProgressHiddenAwaiter::await_resume() {
    if (_state && _state->is_cancel_requested()) throw TaskCancelled();
}

}  // namespace zv::ui
