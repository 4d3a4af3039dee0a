/*
 * Scales a pixmap to a target box by the chosen fit, centres it there and clips what sticks out.
 * The painter's state is saved and restored around the drawing.
 */
#include "launcher/ui/core/painting.h"

#include <algorithm>

#include <QPainter>

namespace zv::ui {

void draw_fitted_pixmap(QPainter& painter, const QPixmap& pixmap, const QRectF& target,
                        ImageFit fit, double opacity) {
    if (pixmap.isNull() || target.isEmpty()) return;
    // Logical size: 200x100 pixels at a device pixel ratio of 2 count as 100x50, so sharp pictures
    // are not laid out twice as large.
    const QSizeF source = pixmap.deviceIndependentSize();
    QSizeF size = source;
    switch (fit) {
        case ImageFit::fill:
            size = target.size();
            break;
        // For a 200x100 source and a 100x100 target, contain gives 100x50 and cover keeps 200x100.
        case ImageFit::contain:
            size = source.scaled(target.size(), Qt::KeepAspectRatio);
            break;
        case ImageFit::cover:
            size = source.scaled(target.size(), Qt::KeepAspectRatioByExpanding);
            break;
        case ImageFit::fit_width:
            size = QSizeF(target.width(), source.height() * target.width() / source.width());
            break;
        case ImageFit::fit_height:
            size = QSizeF(source.width() * target.height() / source.height(), target.height());
            break;
        case ImageFit::scale_down:
            if (source.width() > target.width() || source.height() > target.height()) {
                size = source.scaled(target.size(), Qt::KeepAspectRatio);
            }
            break;
        case ImageFit::none:
            break;
    }
    QRectF box(QPointF(0, 0), size);
    // Overflow is cropped evenly: 200 wide over a 100 wide target sticks out by 50 on each side.
    box.moveCenter(target.center());
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's real pixels, unlike the sizes above.
    painter.drawPixmap(box, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
    painter.restore();
}

}  // namespace zv::ui
