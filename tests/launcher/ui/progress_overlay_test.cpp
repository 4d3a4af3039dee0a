/*
 * Drives a progress sheet and its header ring through whole cycles and checks what a user would
 * see at each step. The fixture sets up a window, a page and a header that lends the ring a slot,
 * and counts the sheet's open and close signals. Calls made on the test's own thread are checked
 * straight after they return, while calls from a worker thread take effect only once the loop
 * turns. Fades, time-outs and resumed coroutines are awaited by pumping the loop until a condition
 * holds, so a test depends on the outcome and not on exact timing.
 */
#include "launcher/ui/feedback/progress_overlay.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QAbstractAnimation>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QWidget>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

using zv::testing::pump_events;
using zv::testing::pump_until;

struct ProgressOverlayTest : ::testing::Test {
    ProgressOverlayTest() {
        window.resize(1000, 640);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, to_qcolor(current_theme()->bg_primary()));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        page = new Page(&window);
        app.attach_page(page);
        overlay = std::make_shared<ProgressOverlay>(app);
        header = new QWidget(&window);
        header->setGeometry(900, 0, 100, 46);
        slot = overlay->open_button_slot(header);
        window.show();
        // Counts changes, not calls: a test can tell a sheet that opened once from one that
        // flickered open and shut between two checks.
        QObject::connect(overlay->bottom_sheet(), &Overlay::open_changed,
                         [this](bool open) { (open ? opens : closes) += 1; });
    }
    int bar_value() const { return overlay->progress_bar()->value(); }
    int bar_maximum() const { return overlay->progress_bar()->maximum(); }
    std::string status() const { return overlay->status_label()->text().toStdString(); }
    // Runs `fn` on a thread of its own and waits for it, without letting the loop turn.
    static void from_worker(const std::function<void()>& fn) {
        // Joining blocks the UI thread, so whatever `fn` queues for the loop is still waiting when
        // this returns, and the caller decides when it runs. `fn` must not wait for the UI thread,
        // or both would hang.
        std::thread worker(fn);
        worker.join();
    }

    // Declared first and so destroyed last: the overlay and the context go before it. The header
    // is its child and is deleted with it, which is why a raw pointer to it is enough.
    QWidget window;
    Page* page = nullptr;
    UiAppContext app;
    std::shared_ptr<ProgressOverlay> overlay;
    QWidget* header = nullptr;
    QWidget* slot = nullptr;
    int opens = 0;
    int closes = 0;
};

TEST_F(ProgressOverlayTest, AWorkersOperationOpensAndHidesTheSheetOnce) {
    auto feedback = std::make_shared<FeedbackService>();
    feedback->attach(overlay, nullptr);
    // Atomic because one thread writes and the other polls: the worker sets `done`, and the loop
    // sets `opened` for the worker to see.
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    QObject::connect(overlay->bottom_sheet(), &Overlay::open_changed, [&](bool open) {
        if (open) opened = true;
    });
    std::thread worker([&] {
        auto operation = feedback->begin_operation("Installing Fabric", "install");
        // The sheet opens on the loop while the worker goes on; wait for it, as a user would see
        // it open before the download ends.
        for (int spin = 0; !opened && spin < 10000; ++spin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a hang guard only
        }
        // Progress runs 2, 4 and so on up to 100 of 100. Fifty renders on a sheet that is already
        // open must not raise the open count above one.
        for (int i = 1; i <= 50; ++i) {
            operation.update("Downloading " + std::to_string(i), i * 2, 100);
        }
        operation.finish("Installed", false);
        done = true;
    });
    // The loop has to turn before the join: the worker is waiting for the sheet to open, and that
    // happens on this thread.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    // `done` says only that the worker has issued its last call. The hiding still has to reach the
    // loop, so it is awaited on its own.
    ASSERT_TRUE(pump_until([&] { return !overlay->ring_visible() && !overlay->sheet_open(); }));
    // One more turn lets a leftover render run now, so that a sheet opened again would show in the
    // counts below.
    pump_events();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(feedback->is_busy());
    EXPECT_TRUE(page->overlays()->stack().empty());
}

TEST_F(ProgressOverlayTest, ARenderIssuedBeforeHideChangesNothing) {
    // All three calls are made before the loop turns, so the hide has already been issued when the
    // first of them could be handled. This render asks for the sheet to be forced open, the
    // strongest request there is, and must still lose.
    from_worker([&] {
        overlay->start_cycle();
        overlay->show("Late", 10, 100, true, true);
        overlay->hide(false);
    });
    pump_events();
    EXPECT_FALSE(overlay->sheet_open());
    EXPECT_FALSE(overlay->ring_visible());
    EXPECT_EQ(status(), "");
    EXPECT_EQ(opens, 0);

    // A cycle start overtaken by a later hide does nothing either.
    from_worker([&] {
        overlay->start_cycle();
        overlay->hide(false);
    });
    pump_events();
    EXPECT_FALSE(overlay->ring_visible());
}

TEST_F(ProgressOverlayTest, TheBarIsProgressOverTheTotalClampedToItsRange) {
    struct Case {
        double progress, total;
        double expected;
    };
    // The values fit a total that counts as at least one: 50 of 0 becomes 50/1 and is clamped to
    // 1.0, while 0.5 of 0.5 becomes 0.5/1 and stays at 0.5, not full. 150 of 100 and -5 of 100 are
    // clamped to the two ends.
    const Case cases[] = {
        {50, 0, 1.0}, {150, 100, 1.0}, {-5, 100, 0.0}, {40, 100, 0.4}, {0.5, 0.5, 0.5},
    };
    overlay->start_cycle();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + "/" + std::to_string(c.total));
        // Puts the bar at a quarter, which no case expects, so a render that left the bar
        // untouched would fail.
        overlay->show("Working", 25, 100, false, true);  // a value in range first
        overlay->show("Working", c.progress, c.total, false, true);
        // Scaled by the bar's own maximum and then truncated, so the check holds whatever
        // resolution the bar uses, as long as the bar truncates too.
        EXPECT_EQ(bar_value(), static_cast<int>(c.expected * bar_maximum()));
    }
    EXPECT_EQ(status(), "Working");
    EXPECT_TRUE(overlay->sheet_open());
}

TEST_F(ProgressOverlayTest, TheRingClosesTheSheetUntilARenderForcesItOpen) {
    overlay->start_cycle();
    // The fourth argument forces the sheet open even after the user has closed it; the fifth
    // allows a render to open it at all. The steps below take the two apart.
    overlay->show("Installing", 10, 100, true, true);
    ASSERT_TRUE(overlay->sheet_open());
    EXPECT_TRUE(overlay->ring_visible());
    EXPECT_TRUE(overlay->open_button()->isVisible()) << "the header shows the borrowed ring";

    overlay->toggle_bottom_sheet();
    EXPECT_FALSE(overlay->sheet_open());
    EXPECT_TRUE(overlay->closed_manually());
    EXPECT_TRUE(overlay->ring_visible()) << "the operation goes on";

    // Not forced, so the user's close stands although opening is allowed.
    overlay->show("Installing", 20, 100, false, true);
    EXPECT_FALSE(overlay->sheet_open()) << "closed by the user in this cycle";
    overlay->show("Revealed", 30, 100, true, false);
    EXPECT_FALSE(overlay->sheet_open()) << "auto_open false never opens it";
    overlay->show("Revealed", 30, 100, true, true);
    EXPECT_TRUE(overlay->sheet_open());

    // The first toggle closes the sheet and the second opens it, both within the same cycle.
    overlay->toggle_bottom_sheet();
    overlay->toggle_bottom_sheet();
    EXPECT_TRUE(overlay->sheet_open()) << "the ring opens it again";
    // Closes the sheet by hand once more, so that the next cycle starts with a user's close to
    // forget. Its render is not forced, so it opens only if that close was dropped.
    overlay->toggle_bottom_sheet();
    overlay->hide(false);
    overlay->start_cycle();
    overlay->show("Next", 0, 100, false, true);
    EXPECT_TRUE(overlay->sheet_open()) << "a new cycle forgets the user's close";
}

TEST_F(ProgressOverlayTest, TheRingFadesInOverTheNormalDurationAndThenDrawsPlain) {
    overlay->start_cycle();
    // Both flags are false, so the ring is tested with the sheet left shut.
    overlay->show("Installing", 10, 100, false, false);
    QWidget* ring = overlay->open_button();
    ASSERT_TRUE(ring->isVisible());
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(ring->graphicsEffect());
    ASSERT_NE(fade, nullptr) << "the ring comes in fading";
    // Read before the loop turns, while the fade has barely begun.
    EXPECT_LT(fade->opacity(), 1.0);
    // The effect is removed at the end of the fade and not just left at full opacity.
    ASSERT_TRUE(zv::testing::pump_until([&] { return ring->graphicsEffect() == nullptr; }));
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return ring->findChildren<QAbstractAnimation*>().isEmpty();
    })) << "nothing ticks on";

    overlay->show("Installing", 20, 100, false, false);
    EXPECT_EQ(ring->graphicsEffect(), nullptr) << "a ring already shown does not fade again";
    overlay->hide(false);
    EXPECT_TRUE(pump_until([&] { return !ring->isVisible(); }));
}

TEST_F(ProgressOverlayTest, TheRingFadesOutBeforeItGoesAndANewCycleTurnsTheFadeBack) {
    QWidget* ring = overlay->open_button();
    // A missing effect alone would also fit a hidden ring, so visibility is asked for too.
    const auto faded_in = [&] {
        return pump_until([&] { return ring->isVisible() && ring->graphicsEffect() == nullptr; });
    };
    const auto fade = [&] { return qobject_cast<QGraphicsOpacityEffect*>(ring->graphicsEffect()); };
    // Accepts animation objects that still exist but have stopped; only a running one counts.
    const auto still = [&] {
        for (auto* animation : ring->findChildren<QAbstractAnimation*>())
            if (animation->state() == QAbstractAnimation::Running) return false;
        return true;
    };
    overlay->start_cycle();
    ASSERT_TRUE(faded_in());

    overlay->hide(false);
    // `ring_visible` follows the cycle and `isVisible` the widget, so the two differ for as long
    // as the fade-out lasts.
    EXPECT_FALSE(overlay->ring_visible()) << "the cycle has ended";
    EXPECT_TRUE(ring->isVisible()) << "the ring is still on screen while it fades";
    ASSERT_NE(fade(), nullptr) << "the ring goes fading";
    // The fade may end between two polls, so an effect already gone passes as well.
    ASSERT_TRUE(pump_until([&] { return !fade() || fade()->opacity() < 0.9; }));
    ASSERT_TRUE(pump_until([&] { return !ring->isVisible(); }));
    EXPECT_EQ(ring->graphicsEffect(), nullptr);
    EXPECT_FALSE(slot->isVisible()) << "the header's place for it goes too";
    EXPECT_TRUE(pump_until(still)) << "nothing ticks on";

    // A cycle that begins while the ring fades out brings it back from where it stood.
    overlay->start_cycle();
    ASSERT_TRUE(faded_in());
    overlay->hide(false);
    // Here the effect must still exist, since its opacity is read next. Stopping just below 0.9
    // leaves most of the fade-out still to be turned back.
    ASSERT_TRUE(pump_until([&] { return fade() && fade()->opacity() < 0.9; }));
    const double stood = fade()->opacity();
    overlay->start_cycle();
    ASSERT_NE(fade(), nullptr);
    // A fade started afresh would begin near 0 and fail against a value such as 0.85; the tiny
    // margin only absorbs rounding.
    EXPECT_GE(fade()->opacity(), stood - 1e-9) << "no jump back to nothing";
    ASSERT_TRUE(faded_in());
    // Waits until nothing runs before looking at visibility, so a fade-out that was still alive
    // would have had its chance to hide the ring.
    EXPECT_TRUE(pump_until(still));
    EXPECT_TRUE(ring->isVisible()) << "the turned-back fade-out never hides it";
    EXPECT_TRUE(slot->isVisible());
    EXPECT_TRUE(overlay->ring_visible());
}

TEST_F(ProgressOverlayTest, ADismissalByTheUserCountsAsTheirClose) {
    overlay->start_cycle();
    overlay->show("Installing", 10, 100, true, true);
    ASSERT_TRUE(overlay->sheet_open());
    // Escape dismisses the top sheet as a click on its scrim does.
    auto* escape = window.findChild<QShortcut*>();
    ASSERT_NE(escape, nullptr);
    // Emits the shortcut's signal directly, so the test needs neither keyboard focus nor an active
    // window.
    emit escape->activated();
    EXPECT_FALSE(overlay->sheet_open());
    EXPECT_TRUE(overlay->closed_manually());
    overlay->show("Installing", 20, 100, false, true);
    EXPECT_FALSE(overlay->sheet_open());
}

TEST_F(ProgressOverlayTest, WaitersAreFreedByTheHidingOrByOneTimeOut) {
    using std::chrono::milliseconds;
    int immediate = 0;
    // The callback runs inside the call itself: the count is checked without turning the loop.
    overlay->wait_until_hidden(milliseconds(60000), [&] { ++immediate; });
    EXPECT_EQ(immediate, 1) << "nothing open: at once";

    overlay->start_cycle();
    overlay->show("Installing", 10, 100, true, true);
    int freed = 0;
    // With a minute to go, it is the hide that frees this waiter and not its own time-out.
    overlay->wait_until_hidden(milliseconds(60000), [&] { ++freed; });
    overlay->hide(false);
    ASSERT_TRUE(pump_until([&] { return freed == 1; }));

    overlay->start_cycle();
    overlay->show("Installing", 10, 100, true, true);
    int first = 0, second = 0;
    // The second waiter has a minute left, so its release within the same wait can come only from
    // the first one's expiry.
    overlay->wait_until_hidden(milliseconds(1), [&] { ++first; });
    overlay->wait_until_hidden(milliseconds(60000), [&] { ++second; });
    ASSERT_TRUE(pump_until([&] { return first == 1 && second == 1; }))
        << "the first time-out frees both";
    EXPECT_TRUE(overlay->sheet_open()) << "a time-out does not close the sheet";
    // A further turn would show a callback that ran twice; the sum must stay at one call each.
    pump_events();
    EXPECT_EQ(first + second, 2);
}

TEST_F(ProgressOverlayTest, WindowCodeAwaitsTheSheetThroughTheFeedbackService) {
    auto feedback = std::make_shared<FeedbackService>();
    feedback->attach(overlay, nullptr);
    auto operation = feedback->begin_operation("Copying", "copy");
    ASSERT_TRUE(overlay->sheet_open());
    bool resumed = false;
    run_task(*page, [&]() -> Task<> {
        co_await wait_until_progress_hidden(feedback, std::chrono::milliseconds(60000));
        resumed = true;
    });
    // Gives the coroutine a chance to resume too early; with the sheet open it has to stay
    // suspended.
    pump_events();
    EXPECT_FALSE(resumed);
    operation.finish("Copied", false);
    ASSERT_TRUE(pump_until([&] { return resumed; }));
    EXPECT_FALSE(overlay->sheet_open());
}

TEST_F(ProgressOverlayTest, TheHeaderOnlyBorrowsTheRing) {
    QWidget* ring = overlay->open_button();
    ASSERT_EQ(ring->parentWidget(), slot);
    // Qt deletes a widget's children with it, so the ring survives only if it has left the slot
    // before the slot is destroyed.
    delete header;  // a shell rebuild drops the header
    ASSERT_EQ(overlay->open_button(), ring) << "the ring outlived the header";
    overlay->start_cycle();
    // The cycle runs even with no header to show the ring in, so the state is true while the
    // widget stays hidden.
    EXPECT_TRUE(overlay->ring_visible());
    EXPECT_FALSE(ring->isVisible()) << "a parked ring is not drawn in the window's corner";
    auto* next = new QWidget(&window);
    QWidget* again = overlay->open_button_slot(next);
    // A child added to a window already on screen stays hidden until shown, and the ring with it.
    next->show();
    pump_events();
    EXPECT_EQ(ring->parentWidget(), again);
    EXPECT_TRUE(ring->isVisible());
}

TEST_F(ProgressOverlayTest, SheetAtHalfScreenshot) {
    overlay->start_cycle();
    // 812 is exactly half of 1624, so the label agrees with a bar at 50 of 100.
    overlay->show("Downloading libraries (812 of 1624)", 50, 100, true, true);
    EXPECT_TRUE(zv::testing::checked_screenshot(window, "progress_sheet_50.png"));
}

}  // namespace
}  // namespace zv::ui
