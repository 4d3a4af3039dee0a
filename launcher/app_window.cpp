#include "launcher/app_window.h"

#include <QCloseEvent>
#include <QPainter>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

ShellWindow::ShellWindow() { setObjectName("launcher_window"); }

void ShellWindow::set_background(const std::optional<QString>& image_path,
                                 const QColor& page_colour) {
    _background = image_path ? QPixmap(*image_path) : QPixmap();
    _scaled = QPixmap();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, _background.isNull() ? page_colour : Qt::transparent);
    setPalette(colours);
    setAutoFillBackground(_background.isNull());
    update();
}

void ShellWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (_background.isNull()) return;
    if (_scaled.isNull() || _scaled.size() != size()) {
        QPixmap cover =
            _background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QPoint offset((cover.width() - width()) / 2, (cover.height() - height()) / 2);
        _scaled = cover.copy(QRect(offset, size()));
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, _scaled);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!_on_close) return;
    try {
        _on_close();
    } catch (...) {
        Logger::debug("Window close handler failed: " + exception_text(std::current_exception()));
    }
}

}  // namespace zv::ui
