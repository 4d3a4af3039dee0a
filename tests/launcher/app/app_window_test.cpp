#include "launcher/app_window.h"

#include <gtest/gtest.h>
#include <QImage>

#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

// The background is decoded while the window is built and must be on screen at the first
// paint; an image that cannot be read leaves the page colour.
TEST(ShellWindow, TheBackgroundDecodedAsideIsDrawnAtTheFirstPaint) {
    zv::testing::TempHome home;
    const QString image = QString::fromStdString((home.root() / "bg.png").string());
    QImage picture(64, 40, QImage::Format_Indexed8);
    picture.setColor(0, qRgb(200, 30, 40));
    picture.fill(0);
    ASSERT_TRUE(picture.save(image));
    const QColor page(10, 20, 30);
    const std::vector<std::pair<std::optional<QString>, QColor>> cases{
        {image, QColor(200, 30, 40)},
        {QString::fromStdString((home.root() / "missing.png").string()), page},
        {std::nullopt, page},
    };
    for (const auto& [path, seen] : cases) {
        SCOPED_TRACE(path.value_or("(none)").toStdString());
        ShellWindow window;
        window.resize(128, 80);
        window.set_background(path, page);
        window.show();
        const QImage shot = window.grab().toImage();
        EXPECT_EQ(shot.pixelColor(5, 5), seen);
        EXPECT_EQ(shot.pixelColor(120, 75), seen);
        EXPECT_EQ(window.has_background(), seen != page);

        // Changed while shown: the new choice is taken up at once.
        window.set_background(std::nullopt, page);
        EXPECT_EQ(window.grab().toImage().pixelColor(5, 5), page);
    }
}

}  // namespace
}  // namespace zv::ui
