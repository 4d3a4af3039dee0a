#pragma once

#include <QPixmap>
#include <QRectF>

#include "launcher/ui/layout/options.h"

class QPainter;

namespace zv::ui {

// Draws the picture into the target box the way `fit` says (clipped to the box).
void draw_fitted_pixmap(QPainter& painter, const QPixmap& pixmap, const QRectF& target,
                        ImageFit fit, double opacity = 1.0);

}  // namespace zv::ui
