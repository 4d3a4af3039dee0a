#pragma once

#include <functional>
#include <optional>

#include <QPixmap>
#include <QWidget>

namespace zv::ui {

// The launcher's top-level window: the background image scaled to cover it (the scaled copy is
// kept until the size changes) and the close hook of the application object.
class ShellWindow : public QWidget {
public:
    ShellWindow();

    // An image that cannot be read leaves the plain page colour.
    void set_background(const std::optional<QString>& image_path, const QColor& page_colour);
    bool has_background() const { return !_background.isNull(); }
    void set_on_close(std::function<void()> on_close) { _on_close = std::move(on_close); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap _background;
    QPixmap _scaled;  // _background covering the size it was made for
    std::function<void()> _on_close;
};

}  // namespace zv::ui
