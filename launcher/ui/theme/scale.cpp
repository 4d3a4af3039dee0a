/*
 * Computes scaled pixel sizes, with a floor of one.
 */
#include "launcher/ui/theme/scale.h"

#include <cmath>

namespace zv::ui {

int UiScale::px(double value) const {
    double scaled = value * ui_scale;
    double floor = std::floor(scaled);
    double fraction = scaled - floor;
    double rounded = floor;
    if (fraction > 0.5) {
        rounded = floor + 1.0;
    } else if (fraction == 0.5) {
        // A half goes to the even side: 10 × 1.25 = 12.5 gives 12, 14 × 1.25 = 17.5 gives 18.
        rounded = std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
    }
    int result = static_cast<int>(rounded);
    return result < 1 ? 1 : result;
}

}  // namespace zv::ui
