#include "launcher/app_window.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QShowEvent>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/remote_image.h"

namespace zv::ui {

namespace {

// The start of an X11 DestroyNotify event as the xcb platform hands it to native filters
// ("xcb_generic_event_t"); the wire layout is fixed by the X protocol.
struct X11DestroyNotify {
    std::uint8_t response_type;  // 17, with the top bit set for a sent event
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
constexpr std::uint8_t X11_DESTROY_NOTIFY = 17;

}  // namespace

// Sees the display destroy the window (xdotool windowclose, a session tearing it down): Qt
// keeps such a widget "visible" with no window left, so the launcher would never end.
class ShellWindow::GoneWatch final : public QAbstractNativeEventFilter {
public:
    explicit GoneWatch(ShellWindow& window) : _window(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        const auto* event = static_cast<const X11DestroyNotify*>(message);
        if ((event->response_type & 0x7f) != X11_DESTROY_NOTIFY) return false;
        const WId own = _window.internalWinId();
        if (own == 0 || event->window != own) return false;
        Logger::info("The launcher window was destroyed on the display");
        _window.run_on_close();
        return false;
    }

private:
    ShellWindow& _window;
};

ShellWindow::ShellWindow() : _gone_watch(std::make_unique<GoneWatch>(*this)) {
    setObjectName("launcher_window");
    if (auto* qt = QCoreApplication::instance()) qt->installNativeEventFilter(_gone_watch.get());
}

ShellWindow::~ShellWindow() {
    if (auto* qt = QCoreApplication::instance()) qt->removeNativeEventFilter(_gone_watch.get());
}

namespace {

// The image scaled to cover `size`, centred and cut to it.
QImage cover_image(const QImage& image, const QSize& size) {
    if (image.isNull() || size.isEmpty()) return {};
    if (image.size() == size) return image;
    const QImage cover =
        image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QPoint offset((cover.width() - size.width()) / 2, (cover.height() - size.height()) / 2);
    return cover.copy(QRect(offset, size));
}

// The image in the format the window paints fastest, and already covering the window's size,
// so the first paint only draws it.
ShellWindow::Background decode_background(const QString& path, const QSize& size) {
    QImage image(path);
    if (image.isNull()) return {};
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    QImage cover = cover_image(image, size);
    return {std::move(image), std::move(cover)};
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
    _icon_decoding =
        decode_on_worker<std::vector<QImage>>([path] { return decode_icon_frames(path); });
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
        _decoding = decode_on_worker<Background>(
            [path = *image_path, size = size()] { return decode_background(path, size); });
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
    Background decoded = _decoding.valid() ? _decoding.get() : Background{};
    _background = std::move(decoded.image);
    _scaled = std::move(decoded.cover);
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
    if (_scaled.size() != size()) _scaled = cover_image(_background, size());
    QPainter painter(this);
    painter.drawImage(0, 0, _scaled);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    run_on_close();
}

void ShellWindow::run_on_close() {
    if (!_on_close) return;
    try {
        _on_close();
    } catch (...) {
        Logger::debug("Window close handler failed: " + exception_text(std::current_exception()));
    }
}

}  // namespace zv::ui
