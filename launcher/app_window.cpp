#include "launcher/app_window.h"

#include <algorithm>
#include <system_error>

#include <QCloseEvent>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QShowEvent>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/remote_image.h"

namespace zv::ui {

ShellWindow::ShellWindow() { setObjectName("launcher_window"); }

namespace {

// The image in the format the window's pixmaps use, so taking it up on the UI loop is a move.
QImage decode_background(const QString& path) {
    QImage image(path);
    if (image.isNull()) return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// Every picture of an icon file, as QIcon takes them from the file itself.
std::vector<QImage> decode_icon_frames(const QString& path) {
    std::vector<QImage> frames;
    QImageReader reader(path);
    QImage frame;
    while (reader.read(&frame)) {
        const bool known = std::any_of(frames.begin(), frames.end(),
                                       [&](const QImage& f) { return f.size() == frame.size(); });
        if (!known) frames.push_back(frame);
        if (!reader.jumpToNextImage()) break;
    }
    return frames;
}

}  // namespace

void ShellWindow::set_icon_file(const QString& path) {
    if (_icon_decoding.valid()) _icon_decoding.wait();
    _icon_decoding = decode_on_worker<std::vector<QImage>>([path] { return decode_icon_frames(path); });
    if (isVisible()) take_up_icon();
}

void ShellWindow::take_up_icon() {
    if (!_icon_decoding.valid()) return;
    const std::vector<QImage> frames = _icon_decoding.get();
    if (frames.empty()) return;
    QIcon icon;
    for (const QImage& frame : frames) icon.addPixmap(QPixmap::fromImage(frame));
    setWindowIcon(icon);
}

void ShellWindow::set_background(const std::optional<QString>& image_path,
                                 const QColor& page_colour) {
    if (_decoding.valid()) _decoding.wait();
    _decoding = {};
    _page_colour = page_colour;
    if (image_path) {
        _decoding = decode_on_worker<QImage>([path = *image_path] { return decode_background(path); });
    }
    _settled = false;
    if (!image_path || isVisible()) take_up_background();
}

bool ShellWindow::has_background() {
    take_up_background();
    return !_background.isNull();
}

void ShellWindow::take_up_background() {
    if (_settled) return;
    _settled = true;
    _background = _decoding.valid() ? QPixmap::fromImage(_decoding.get()) : QPixmap();
    _scaled = QPixmap();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, _background.isNull() ? _page_colour : Qt::transparent);
    setPalette(colours);
    setAutoFillBackground(_background.isNull());
    update();
}

void ShellWindow::showEvent(QShowEvent* event) {
    take_up_background();
    take_up_icon();
    QWidget::showEvent(event);
}

void ShellWindow::paintEvent(QPaintEvent* event) {
    take_up_background();
    QWidget::paintEvent(event);
    if (_background.isNull()) return;
    if (_scaled.isNull() || _scaled.size() != size()) {
        QPixmap cover =
            _background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QPoint offset((cover.width() - width()) / 2, (cover.height() - height()) / 2);
        // An image of the window's own size is drawn as it is.
        _scaled = cover.size() == size() ? cover : cover.copy(QRect(offset, size()));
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
