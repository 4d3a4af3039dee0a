#include <gtest/gtest.h>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QStackedWidget>
#include <QWidget>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/progress_overlay.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

// Counts the paint events of the widget it watches.
struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

void fill(QWidget* widget, QColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A 40 px ring inside `holder`, shown with its window once the loop has turned.
ProgressRingWidget* shown_ring(QWidget& window, QWidget* holder) {
    auto* ring = ProgressRing({.width = 40, .height = 40});
    ring->setParent(holder);
    ring->move(30, 30);
    window.show();
    zv::testing::pump_events();
    return ring;
}

// A hidden ring must not wake the UI loop sixty times a second.
TEST(ProgressRingTest, TheSpinTimerRunsOnlyWhileTheRingIsShown) {
    QWidget window;
    auto* stack = new QStackedWidget(&window);
    auto* ring = ProgressRing();
    auto* other = new QWidget();
    stack->addWidget(other);
    stack->addWidget(ring);
    EXPECT_FALSE(ring->spinning());  // made, never shown

    window.show();
    EXPECT_FALSE(ring->spinning());  // on the stack's hidden page
    stack->setCurrentWidget(ring);
    EXPECT_TRUE(ring->spinning());
    ring->set_value(0.5);
    EXPECT_FALSE(ring->spinning());  // a ring with a value does not spin
    ring->set_value(std::nullopt);
    EXPECT_TRUE(ring->spinning());
    window.hide();  // an ancestor hides
    EXPECT_FALSE(ring->spinning());
    window.show();
    EXPECT_TRUE(ring->spinning());
    stack->setCurrentWidget(other);
    EXPECT_FALSE(ring->spinning());
    stack->setCurrentWidget(ring);
    ring->hide();
    EXPECT_FALSE(ring->spinning());
    ring->set_value(std::nullopt);
    EXPECT_FALSE(ring->spinning());  // still hidden
}

TEST(ProgressRingTest, TheProgressOverlaysRingSpinsOnlyDuringACycle) {
    QWidget window;
    window.resize(800, 600);
    auto* page = new Page(&window);
    UiAppContext app;
    app.attach_page(page);
    auto overlay = std::make_shared<ProgressOverlay>(app);
    auto* header = new QWidget(&window);
    header->setGeometry(700, 0, 100, 46);
    overlay->open_button_slot(header);
    window.show();
    zv::testing::pump_events();
    auto* ring = overlay->open_button()->findChild<ProgressRingWidget*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->spinning());

    overlay->start_cycle();
    ASSERT_TRUE(zv::testing::pump_until([&] { return overlay->ring_visible(); }));
    EXPECT_TRUE(ring->spinning());
    overlay->hide(false);
    // The ring fades out before it goes.
    ASSERT_TRUE(zv::testing::pump_until(
        [&] { return !overlay->ring_visible() && !overlay->open_button()->isVisible(); }));
    EXPECT_FALSE(ring->spinning());
}

// Spin frames repaint the ring alone over a copy of what lies behind it: the widgets beneath
// are not painted again sixty times a second, and the corners still show their colour.
TEST(ProgressRingTest, ASpinningRingRepaintsOnlyItselfOverWhatLiesBehindIt) {
    QWidget window;
    window.resize(200, 200);
    fill(&window, QColor(200, 40, 40));
    auto* holder = new QWidget(&window);
    holder->setGeometry(50, 50, 100, 100);
    fill(holder, QColor(30, 160, 60));
    auto* ring = shown_ring(window, holder);
    ASSERT_TRUE(ring->spinning());
    // A few frames for the first copy of the backdrop.
    {
        PaintCount first_frames;
        ring->installEventFilter(&first_frames);
        zv::testing::pump_until([&] { return first_frames.paints >= 3; });
        ring->removeEventFilter(&first_frames);
    }

    PaintCount window_paints, holder_paints, ring_paints;
    window.installEventFilter(&window_paints);
    holder->installEventFilter(&holder_paints);
    ring->installEventFilter(&ring_paints);
    // Half a second of frames, or as long as a busy machine takes for ten of them.
    const auto counting = std::chrono::steady_clock::now();
    zv::testing::pump_until([&] {
        return ring_paints.paints >= 10 &&
               std::chrono::steady_clock::now() - counting >= std::chrono::milliseconds(500);
    });
    EXPECT_GE(ring_paints.paints, 10) << "the ring turns";
    EXPECT_LE(holder_paints.paints, ring_paints.paints / ProgressRingWidget::BACKDROP_FRAMES + 2);
    EXPECT_LE(window_paints.paints, ring_paints.paints / ProgressRingWidget::BACKDROP_FRAMES + 2);

    const QImage frame = ring->grab().toImage();
    EXPECT_EQ(QColor(frame.pixel(1, 1)), QColor(30, 160, 60)) << "the corner shows the holder";
}

// The header's ring fades in through an opacity effect: until the effect has gone, the ring
// takes no copy of what lies behind it, so a ring not yet drawn leaves no hole in the header.
TEST(ProgressRingTest, AFadingRingShowsWhatLiesBehindIt) {
    QWidget window;
    window.resize(200, 200);
    fill(&window, QColor(30, 160, 60));
    auto* holder = new QWidget(&window);
    holder->setGeometry(50, 50, 100, 100);
    auto* effect = new QGraphicsOpacityEffect(holder);
    effect->setOpacity(0.0);
    holder->setGraphicsEffect(effect);
    auto* ring = shown_ring(window, holder);
    ASSERT_TRUE(ring->spinning());
    PaintCount frames;
    window.installEventFilter(&frames);
    // Spin frames come while the ring is invisible: a ring that took a copy counts as opaque,
    // one that did not lets each frame paint the window beneath it.
    zv::testing::pump_until(
        [&] { return ring->testAttribute(Qt::WA_OpaquePaintEvent) || frames.paints >= 3; });
    window.removeEventFilter(&frames);
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(30, 160, 60)) << "the window shows through";
}

}  // namespace
}  // namespace zv::ui
