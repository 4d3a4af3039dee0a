#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace zv::ui {

// Calls `step` with values running from `from` to `to` over `duration` on the ease-out curve
// of the design, on the GUI thread. A tween of the same owner and name that still runs is
// replaced, so a quick change back starts from where the motion stands. The tween ends with
// its last value and its owner; nothing ticks once it has ended. GUI thread only.
void tween(QObject* owner, const char* name, double from, double to,
           std::chrono::milliseconds duration, std::function<void(double)> step);

// The value a running tween of that owner and name stands at, or `fallback` when none runs.
double tween_value(const QObject* owner, const char* name, double fallback);

}  // namespace zv::ui
