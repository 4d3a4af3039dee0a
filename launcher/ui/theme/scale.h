#pragma once

namespace zv::ui {

// The pixel scale rule. The program always builds it with the factor 1.0.
struct UiScale {
    double ui_scale = 1.0;

    // value × ui_scale, rounded to the nearest whole number (halves to the even neighbour),
    // never less than 1.
    int px(double value) const;
};

}  // namespace zv::ui
