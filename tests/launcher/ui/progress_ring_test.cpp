#include <gtest/gtest.h>
#include <QStackedWidget>
#include <QWidget>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/progress_overlay.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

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
    ASSERT_TRUE(zv::testing::pump_until([&] { return !overlay->ring_visible(); }));
    EXPECT_FALSE(ring->spinning());
}

}  // namespace
}  // namespace zv::ui
