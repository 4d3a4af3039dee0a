#pragma once

#include <filesystem>
#include <string_view>

class QObject;

namespace zv::ui {

// For the tests that drive the real program on a display, as a user does, with the system's
// pointer and keyboard: when ZARUVAVIVEDIZ_WIDGET_MAP names a file, the window writes into it,
// several times a second, where each named control it shows sits on the screen. Nothing is
// written without that variable.
inline constexpr std::string_view WIDGET_MAP_ENV = "ZARUVAVIVEDIZ_WIDGET_MAP";

// Starts the writer, owned by `owner`, when the variable is set.
void start_widget_map_if_asked(QObject* owner);

// One write of the map into `path`: a line per shown, named control, its named ancestors first,
// as "path\tx\ty\twidth\theight\tenabled\taction\ttext"; the rectangle is its visible part in
// screen pixels, and a progress bar's text is its value.
void write_widget_map(const std::filesystem::path& path);

}  // namespace zv::ui
