#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class QWidget;

namespace zv::testing {

// One fault of a shown screen, named by the widget's object-name path.
struct LayoutFault {
    std::string widget;
    std::string problem;
};

// Every fault among the visible widgets under `top` (a shown top-level widget):
// - a label, button, field or dropdown whose text does not fit its width (a widget that
//   elides on purpose sets the dynamic property "elided" to true), or a word-wrapped label
//   whose lines need more height than it has at its width or more room across (measured as
//   it breaks lines: inside long words when its property "breaks_words" is true);
// - a child that leaves its parent's rectangle (the contents of scroll-area viewports may),
//   and a scroll area without a sideways scroll bar whose content is wider than it;
// - visible widgets of one layout that overlap (stacked layouts and shared grid cells may);
// - a text equal to a key of the English translation table: a key shown raw (a label that
//   shows a word of the program's own data, such as an operation's kind, sets the dynamic
//   property "data_text" to true);
// - a screen that speaks two languages: texts of the English table among texts of the
//   Ukrainian one (or the other way round), the less used language's texts being the faults.
std::vector<LayoutFault> layout_faults(const QWidget& top);

// For assertions: EXPECT_TRUE(zv::testing::layout_is_sound(window)).
::testing::AssertionResult layout_is_sound(const QWidget& top);

// Pumps events, saves the picture under screenshot_dir() for review, then checks the layout:
// EXPECT_TRUE(zv::testing::checked_screenshot(window, "name.png")) fails on either.
::testing::AssertionResult checked_screenshot(QWidget& top, const std::string& file_name);
// The same for the launcher's window at its present size; the pictures at 1600×1000 and at
// the window's minimum are saved beside it for review ("name_1600x1000.png",
// "name_min.png"), and the layout is checked at the minimum too. The window gets its size
// back afterwards.
::testing::AssertionResult checked_window_screenshots(QWidget& window,
                                                      const std::string& file_name);

// For reviewing the screens in another language: ZV_SCREENSHOT_LANG ("uk_UA") names it, the
// screenshots' names carry it, and the screen fixtures write it into the settings before the
// application starts. Empty (the default) leaves everything as it is.
std::string screenshot_language();
void preset_screenshot_language(const std::filesystem::path& config_file);

}  // namespace zv::testing
