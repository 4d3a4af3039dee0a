/*
 * Plain value types that describe text, insets and buttons without naming a Qt type. The theme
 * code fills them and the Qt layer converts the text styles to fonts and style-sheet rules.
 * Comparison is memberwise, so two styles are equal only when each field is.
 */
#pragma once

#include <optional>
#include <string>

#include "launcher/ui/theme/color.h"

namespace zv::ui {

// Field order matters: the toolkit theme fills this by position as size, colour, weight, family.
struct TextStyle {
    int size = 13;
    Color color;
    std::optional<int> weight;  // absent: the toolkit's default weight
    std::optional<std::string> font_family;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// By position: left, top, right, bottom, so Insets{12, 0, 12, 0} pads the sides only.
struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static constexpr Insets all(int v) { return Insets{v, v, v, v}; }
    static constexpr Insets symmetric(int horizontal, int vertical) {
        return Insets{horizontal, vertical, horizontal, vertical};
    }
    friend bool operator==(const Insets&, const Insets&) = default;
};

// The look of a text button in its states.
struct ButtonStyle {
    Color background;
    Color hover_background;
    Color disabled_background;
    Color text_color;
    Color icon_color;
    Color border_color;
    int border_width = 1;
    int radius = 10;
    Insets padding;
    TextStyle text;
    int icon_size = 18;
    bool dense = true;  // compact visual density

    friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

struct IconButtonStyle {
    Color background;
    Color hover_background;
    Color icon_color;
    int radius = 10;
    int icon_size = 18;
    Insets padding;
    bool dense = true;

    friend bool operator==(const IconButtonStyle&, const IconButtonStyle&) = default;
};

}  // namespace zv::ui
