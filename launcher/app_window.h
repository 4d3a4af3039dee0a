#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QWidget>

namespace zv::ui {

// The launcher's top-level window: the background image scaled to cover it (the scaled copy is
// kept until the size changes) and the close hook of the application object, which also runs
// when another program destroys the window on the display (no close event comes then).
class ShellWindow : public QWidget {
public:
    ShellWindow();
    ~ShellWindow() override;

    // An image that cannot be read leaves the plain page colour. The image is decoded and
    // scaled to the window's present size on a worker while the rest of the window is built,
    // and taken up before the window is first shown or painted.
    void set_background(const std::optional<QString>& image_path, const QColor& page_colour);
    bool has_background();
    // The window icon from a file, every size it holds: decoded on a worker as the background
    // is, and set before the window is first shown.
    void set_icon_file(const QString& path);
    void set_on_close(std::function<void()> on_close) { _on_close = std::move(on_close); }

    // A decoded image and its copy covering the window's size when the decode began.
    struct Background {
        QImage image;
        QImage cover;
    };

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class GoneWatch;
    void run_on_close();

    // Waits for a decode still running and applies its image (or the page colour).
    void take_up_background();
    void take_up_icon();

    std::future<Background> _decoding;
    std::future<std::vector<QImage>> _icon_decoding;
    bool _settled = true;
    QColor _page_colour;
    QImage _background;
    QImage _scaled;  // _background covering the size it was made for
    std::function<void()> _on_close;
    std::unique_ptr<GoneWatch> _gone_watch;
};

}  // namespace zv::ui
