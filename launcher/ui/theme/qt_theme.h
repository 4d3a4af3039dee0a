#pragma once

#include <QColor>
#include <QFont>

#include "launcher/ui/theme/ui_theme.h"

class QApplication;

namespace zv::ui {

QColor to_qcolor(const Color& color);
// A font of the style's size (pixels), weight and family.
QFont to_qfont(const TextStyle& style);
// Style-sheet "color"/"font" rules for the style.
std::string text_style_css(const TextStyle& style);

// Installs the theme as the application's look: Fusion style, a dark palette, the default
// font and the application style sheet for the toolkit widgets the kit does not style itself
// (tooltips, menus, scroll bars, the popups of dropdowns), and the focus marks of keyboard
// navigation.
void install_toolkit_theme(QApplication& app, const UiTheme& theme);

}  // namespace zv::ui
