#pragma once

class QWidget;

namespace zv::ui {

// A control that a wheel can change (a dropdown, a slider, a number box) takes the wheel only
// once the player gave it focus, by a click on it or by the keyboard; until then the wheel goes
// on to the page under it, which scrolls. The pointer resting on a control while the player
// scrolls past it changes nothing. GUI thread only.
void take_wheel_only_when_focused(QWidget* control);

}  // namespace zv::ui
