#pragma once

class QWidget;

namespace zv::ui {

// A control that a wheel can change (a dropdown, a slider, a number box) takes the wheel only
// once the player gave it focus, by a click on it or by the keyboard, and only while their
// gestures stay on it: a wheel step over anything else, a click elsewhere or the pointer leaving
// it hands the wheel back to the page under it, which scrolls. The pointer resting on a control
// while the player scrolls past it changes nothing. One control holds the wheel at a time. GUI
// thread only.
void take_wheel_only_when_focused(QWidget* control);

}  // namespace zv::ui
