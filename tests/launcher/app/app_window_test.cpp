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

// The image covers the window: scaled to fill it, centred, the overflow cut. It is scaled aside
// for the size the window had when it was set, and again when the window has another size by
// the time it paints.
TEST(ShellWindow, TheBackgroundCoversTheWindowAtTheSizeItPaintsAt) {
    zv::testing::TempHome home;
    const QString image = QString::fromStdString((home.root() / "halves.png").string());
    // Left half red, right half blue, with a green band in the middle fifth.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) picture.setPixelColor(x, y, QColor(255, 0, 0));
        for (int x = 80; x < 120; ++x) picture.setPixelColor(x, y, QColor(0, 255, 0));
    }
    ASSERT_TRUE(picture.save(image));
    struct Case {
        QSize when_set;
        QSize when_shown;
    };
    // 128x80 takes the image at 0.8 (160x80) and cuts 16 from each side; 100x100 takes it at
    // 1.0 and cuts 50: its left edge is red, its centre green, its right edge blue.
    for (const Case& c :
         {Case{{128, 80}, {128, 80}}, Case{{128, 80}, {100, 100}}, Case{{40, 300}, {128, 80}}}) {
        SCOPED_TRACE(c.when_shown.width());
        ShellWindow window;
        window.resize(c.when_set);
        window.set_background(image, QColor(10, 20, 30));
        window.resize(c.when_shown);
        window.show();
        const QImage shot = window.grab().toImage();
        const int w = c.when_shown.width(), h = c.when_shown.height();
        EXPECT_EQ(shot.pixelColor(1, h / 2), QColor(255, 0, 0));
        EXPECT_EQ(shot.pixelColor(w / 2, h / 2), QColor(0, 255, 0));
        EXPECT_EQ(shot.pixelColor(w - 2, h / 2), QColor(0, 0, 255));
        if (c.when_shown == QSize(128, 80)) {
            // Window column x shows image column (x + 16) / 0.8: the band spans 48 to 80.
            for (const auto& [x, colour] : std::vector<std::pair<int, QColor>>{
                     {46, QColor(255, 0, 0)}, {50, QColor(0, 255, 0)}, {84, QColor(0, 0, 255)}}) {
                EXPECT_EQ(shot.pixelColor(x, 2), colour) << x;
            }
        }
    }
}

}  // namespace
}  // namespace zv::ui
