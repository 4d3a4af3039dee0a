#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

class QWidget;
class QPoint;

namespace zv::testing {

// Processes Qt events until `done` holds or a generous bound passes (a hang guard, not a
// timing check); answers `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(10));
void pump_events();
// A left-button press and release at the point.
void click(QWidget* widget, const QPoint& at);
// Folder under the build tree where review screenshots go.
std::filesystem::path screenshot_dir();

}  // namespace zv::testing
