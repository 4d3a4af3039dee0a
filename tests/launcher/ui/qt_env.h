#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

class QWidget;
class QPoint;

namespace zv::testing {

// How long a test waits for a condition before it gives up: a hang guard, not a timing check,
// and generous, as a loaded machine may take seconds for what takes milliseconds alone.
inline constexpr std::chrono::milliseconds PATIENCE = std::chrono::seconds(30);

// Processes Qt events until `done` holds or the bound passes; answers `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = PATIENCE);
// Processes Qt events until `find` answers something that is not null (a control, a row), or
// the bound passes; answers what it last found.
template <class Find>
auto pump_for(Find find, std::chrono::milliseconds bound = PATIENCE) -> decltype(find()) {
    decltype(find()) found{};
    pump_until([&] { return static_cast<bool>(found = find()); }, bound);
    return found;
}
// Processes Qt events until no run_blocking worker is out and the loop has handled every
// answer they sent back; false when the bound passed first.
bool pump_until_workers_answered(std::chrono::milliseconds bound = PATIENCE);
void pump_events();
// Dispatches every posted event, those posted while dispatching included, with no time bound:
// layout requests travel that way, and a time-bounded pump on a busy machine can leave a
// window half laid out.
void settle_events();
// A left-button press and release at the point.
void click(QWidget* widget, const QPoint& at);
// Mouse wheel steps over the middle of the widget (negative: down the page), delivered as the
// window system delivers them, so that what the widget ignores goes on to its parents.
void wheel(QWidget* widget, int steps);
// The same over a point of the window (in its coordinates), given to the control the pointer
// is over there, as the window system does; answers that control.
QWidget* wheel_at(QWidget* window, const QPoint& at, int steps);
// A left-button press and release over a point of the window, on the control under it.
QWidget* click_at(QWidget* window, const QPoint& at);
// The pointer moved to a point of the window, no button held: the control under it hears it.
QWidget* move_at(QWidget* window, const QPoint& at);
// Folder under the build tree where review screenshots go.
std::filesystem::path screenshot_dir();

}  // namespace zv::testing
