/*
 * Gives widget tests one shared QApplication, ways to turn its event loop by hand and ways to feed
 * it mouse and wheel input. Nothing here starts a lasting loop, so queued calls, timers and paints
 * advance only while one of the pumping functions runs. Input events are delivered synchronously:
 * the handlers have run when the function returns, but anything they posted still needs a pump.
 */
#include "tests/launcher/ui/qt_env.h"

#include <fstream>
#include <memory>
#include <thread>

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "launcher/ui/theme/qt_theme.h"

namespace zv::testing {

namespace {

// One QApplication for the whole test program, with the program's look installed.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static and not locals of this call.
        static int argc = 1;
        static char name[] = "test_launcher_ui";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        ui::install_toolkit_theme(*app, *ui::current_theme());
    }
    QApplication* app = nullptr;
};

// Registered during static initialisation, before any test runs. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment());

}  // namespace

// Returns once nothing is pending, or after about 20 ms. It does not wait for timers or animations
// that are not yet due; use pump_until for those.
void pump_events() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }

void settle_events() {
    // A resize posts a layout request whose handling may resize and post again: a few rounds.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The condition is checked before the first turn, so one that already holds returns true without
// handling events. It is checked again after each turn, ahead of the time limit, so a result from
// the last turn still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Yields the processor so that worker threads can get on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// The threads of this process named as the loop's blocking workers.
int blocking_workers() {
    int count = 0;
    // With an error code, a directory that can't be opened yields an empty listing and a count of
    // 0 instead of an exception.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; the read then fails and the thread
        // is not counted.
        if (std::getline(comm, name) && name == "run_blocking") ++count;
    }
    return count;
}

}  // namespace

bool pump_until_workers_answered(std::chrono::milliseconds bound) {
    // One deadline covers both waits: if the workers take 300 ms of 1000, the queued call has
    // about 700 left.
    const auto end = std::chrono::steady_clock::now() + bound;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
    };
    // A worker posts its answer before its thread ends; a call queued after that runs after the
    // answer, as the loop takes queued calls in order.
    if (!pump_until([] { return blocking_workers() == 0; }, left())) return false;
    // Shared with the queued call, which may run after this function has timed out and returned; a
    // local would be gone by then.
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp, [reached] { *reached = true; }, Qt::QueuedConnection);
    return pump_until([&] { return *reached; }, left());
}

// `at` is in the widget's own coordinates, and the events go to that widget even if a child covers
// the point.
void click(QWidget* widget, const QPoint& at) {
    QPointF local(at);
    QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void wheel(QWidget* widget, int steps) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    // Qt counts wheel turns in eighths of a degree, 120 to a usual notch, so 2 steps give 240 and
    // a negative count turns the other way.
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, 120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Only a spontaneous wheel travels up to the parents, as QTest's own mouse events do.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

namespace {

// `childAt` gives null where no child lies, and then the window itself takes the event.
QWidget* under(QWidget* window, const QPoint& at) {
    QWidget* target = window->childAt(at);
    return target ? target : window;
}

}  // namespace

QWidget* wheel_at(QWidget* window, const QPoint& at, int steps) {
    QWidget* target = under(window, at);
    // Moves the point into the target's coordinates: for a target at (50, 50) in the window, (60,
    // 70) becomes (10, 20).
    const QPointF local(target->mapFrom(window, at));
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    // This is the widget the event was aimed at; a parent may be the one that handled it.
    return target;
}

QWidget* click_at(QWidget* window, const QPoint& at) {
    QWidget* target = under(window, at);
    const QPointF local(target->mapFrom(window, at));
    const QPointF global = target->mapToGlobal(local);
    // Spontaneous, as the window system's: the press gives focus by the control's policy.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QApplication::instance()->notify(target, &press);
    // Goes to the widget that took the press, without looking again at what lies under the point,
    // as a held mouse button would.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&release);
    QApplication::instance()->notify(target, &release);
    return target;
}

QWidget* move_at(QWidget* window, const QPoint& at) {
    QWidget* target = under(window, at);
    const QPointF local(target->mapFrom(window, at));
    // No button is down, so Qt delivers the move only to a widget with mouse tracking on.
    QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&move);
    QApplication::instance()->notify(target, &move);
    return target;
}

std::filesystem::path screenshot_dir() {
    auto dir = std::filesystem::path(ZV_TEST_BINARY_DIR) / "screenshots";
    // Does nothing if the directory exists and throws if it can't be made.
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace zv::testing
