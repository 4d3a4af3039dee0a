#include "launcher/ui/core/overlay.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

Overlay::Overlay(OverlayKind kind, QWidget* content, QWidget* parent)
    : QFrame(parent), _kind(kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_kind == OverlayKind::snackbar) _duration_ms = current_theme()->snackbar_duration();
    setAttribute(Qt::WA_StyledBackground, false);
    hide();
    if (content) set_content(content);
}

void Overlay::set_open(bool open) {
    if (_open == open) return;
    _open = open;
    emit open_changed(open);
}

void Overlay::set_content(QWidget* content) { replace_content(layout(), _content, content); }

void Overlay::paintEvent(QPaintEvent*) {
    auto theme = current_theme();
    const auto& toolkit = theme->toolkit_theme();
    QColor background;
    int radius = 0;
    switch (_kind) {
        case OverlayKind::dialog:
        case OverlayKind::bottom_sheet:
            background = to_qcolor(toolkit.dialog.background);
            radius = toolkit.dialog.radius;
            break;
        case OverlayKind::snackbar:
            background = to_qcolor(toolkit.snackbar.background);
            radius = toolkit.snackbar.radius;
            break;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    QRectF area = rect();
    if (_kind == OverlayKind::bottom_sheet) area.adjust(0, 0, 0, radius);  // square bottom
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, background);
    painter.setPen(QPen(to_qcolor(theme->border_light_color()), 1));
    painter.drawPath(path);
}

}  // namespace zv::ui
