/*
 * Queues calls onto the GUI thread from other threads and tracks background work so that shutdown
 * can wait for it. Posts go through a context object and are refused once it is destroyed.
 * work_started() and work_finished() must be paired, since their count decides when the loop is
 * idle. when_work_done() waits while the loop keeps turning, whereas finish_work() blocks its
 * caller; both also let running durable writes end.
 */
#include "launcher/ui/core/qt_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "base/durable_write.h"
#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

std::shared_ptr<QtLoop> QtLoop::create(QObject* context) {
    std::shared_ptr<QtLoop> loop(new QtLoop(context));
    std::weak_ptr<QtLoop> weak = loop;
    // Runs on the GUI thread as the context goes; later posts are refused.
    QObject::connect(context, &QObject::destroyed, [weak]() {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->_mutex);
            self->_context = nullptr;
        }
    });
    return loop;
}

// The constructing thread is taken as the loop's thread, so create() has to be called on the GUI
// thread.
QtLoop::QtLoop(QObject* context) : _context(context), _loop_thread(std::this_thread::get_id()) {}

QtLoop::~QtLoop() = default;

// Exceptions stop here and are logged, because they must not unwind into Qt's event dispatch.
void QtLoop::run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        Logger::error("UI loop call failed: " + exception_text(std::current_exception()));
    }
}

bool QtLoop::post(std::function<void()> fn) {
    // The lock is held until the call is queued. The destroyed handler takes the same lock, so the
    // context cannot finish going away between the check and the use.
    std::lock_guard lock(_mutex);
    if (!_context || !QCoreApplication::instance()) return false;
    QMetaObject::invokeMethod(
        _context, [fn = std::move(fn)]() { run_guarded(fn); }, Qt::QueuedConnection);
    // True means queued, not run: Qt drops the call if the context is destroyed first.
    return true;
}

bool QtLoop::post_after(int ms, std::function<void()> fn) {
    std::weak_ptr<QtLoop> weak = weak_from_this();
    // The timer is made on the loop's own thread, with the context as its receiver.
    return post([weak, ms, fn = std::move(fn)]() {
        auto self = weak.lock();
        if (!self) return;
        QObject* context = nullptr;
        {
            std::lock_guard lock(self->_mutex);
            context = self->_context;
        }
        if (!context) return;
        QTimer::singleShot(ms, context, [fn]() { run_guarded(fn); });
    });
}

bool QtLoop::in_loop() const { return std::this_thread::get_id() == _loop_thread; }

void QtLoop::work_started() {
    std::lock_guard lock(_work_mutex);
    ++_work_out;
}

// Loop only, past its creation.
struct QtLoop::IdleWaiter {
    std::function<void(bool)> then;
    // Both the last work_finished() and the time limit can fire one waiter; this lets only the
    // first to get through call `then`.
    bool fired = false;
    bool writes_waited = false;
};

void QtLoop::work_finished() {
    std::vector<std::shared_ptr<IdleWaiter>> waiters;
    {
        std::lock_guard lock(_work_mutex);
        // Only the call that brings the count to zero wakes the waiters: with two jobs out, the
        // first to finish returns here.
        if (--_work_out != 0) return;
        _work_idle.notify_all();
        // Swapped out under the lock and posted after it, so posting never happens with the work
        // mutex held.
        waiters.swap(_idle_waiters);
    }
    // Posted after the worker posted its own answer, so the waiter runs after that answer.
    std::weak_ptr<QtLoop> weak = weak_from_this();
    for (auto& waiter : waiters) {
        post([weak, waiter] {
            if (auto self = weak.lock()) self->fire(waiter);
        });
    }
}

bool QtLoop::work_out() const {
    std::lock_guard lock(_work_mutex);
    return _work_out > 0;
}

void QtLoop::tell_waiting() {
    if (work_out()) Logger::info("Waiting for background work to finish");
}

void QtLoop::tell_waiting_for_writes() { Logger::info("Waiting for a file write to finish"); }

void QtLoop::fire(const std::shared_ptr<IdleWaiter>& waiter) {
    if (waiter->fired) return;
    bool idle = false;
    {
        std::lock_guard lock(_work_mutex);
        std::erase(_idle_waiters, waiter);
        // Read afresh on each attempt: false when the limit passed with work still out, or when
        // new work began after the waiter was posted.
        idle = _work_out == 0;
    }
    // A write that has begun lands first, however long it takes; the loop turns meanwhile.
    if (durable_writes_running()) {
        if (!waiter->writes_waited) {
            waiter->writes_waited = true;
            tell_waiting_for_writes();
        }
        std::weak_ptr<QtLoop> weak = weak_from_this();
        // The waiter stays unfired and comes back through post(), so `then` runs on the loop, and
        // the write check is made again.
        when_durable_writes_done([weak, waiter] {
            if (auto self = weak.lock()) {
                self->post([weak, waiter] {
                    if (auto loop = weak.lock()) loop->fire(waiter);
                });
            }
        });
        return;
    }
    // Set before the call, so an attempt made from inside `then` returns at once.
    waiter->fired = true;
    if (waiter->then) waiter->then(idle);
}

void QtLoop::when_work_done(std::chrono::milliseconds limit, std::function<void(bool idle)> then) {
    auto waiter = std::make_shared<IdleWaiter>(IdleWaiter{std::move(then)});
    std::weak_ptr<QtLoop> weak = weak_from_this();
    auto fire_later = [weak, waiter] {
        if (auto self = weak.lock()) self->fire(waiter);
    };
    bool idle = false;
    {
        std::lock_guard lock(_work_mutex);
        idle = _work_out == 0;
        // Counted and listed under one lock; otherwise the last job could finish in between and
        // leave the waiter to the time limit.
        if (!idle) _idle_waiters.push_back(waiter);
    }
    if (idle) {
        // Posted even when already idle, so `then` never runs inside this call.
        post(fire_later);
        return;
    }
    tell_waiting();
    post_after(static_cast<int>(limit.count()), fire_later);
}

void QtLoop::mark_ending() {
    std::lock_guard lock(_work_mutex);
    // Only the first mark counts; later calls do not push the deadline back.
    if (!_ending) _ending = std::chrono::steady_clock::now();
}

bool QtLoop::finish_work(std::chrono::milliseconds limit) {
    tell_waiting();
    bool idle = false;
    {
        std::unique_lock lock(_work_mutex);
        if (!_ending) _ending = std::chrono::steady_clock::now();
        // The limit runs from the first mark, not from this call: with a limit of 5 s and a mark
        // made 2 s ago, at most 3 s remain. The predicate is tested first, so no work out means no
        // wait.
        idle = _work_idle.wait_until(lock, *_ending + limit, [this] { return _work_out == 0; });
    }
    if (!idle) Logger::warning("Ending while background work still runs");
    // Reads, searches and sign-ins are left at the bound; a write that has begun is not.
    if (durable_writes_running()) {
        tell_waiting_for_writes();
        finish_durable_writes();
    }
    return idle;
}

}  // namespace zv::ui
