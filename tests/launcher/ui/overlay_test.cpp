/*
 * Exercises the layer of dialogs, sheets and snackbars that a page keeps above its content. A test
 * wraps a plain widget in an Overlay, hands it to show_dialog, and reads the outcome from is_open,
 * from the host's stack() and from Qt's own visibility. Dialogs and bottom sheets share one
 * ordered list whose last entry is the top, while snackbars sit in a layer of their own. Closing
 * is driven from code, by a click beside the dialog, by the Escape shortcut or by a snackbar's
 * timeout.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

// The window is declared before the page because the page's initializer takes its address. Both
// exist by the time the constructor body runs.
struct OverlayTest : ::testing::Test {
    OverlayTest() {
        // A 300 by 120 dialog centred in 800 by 600 starts near (250, 240), so the corner point
        // (5, 5) that the scrim test clicks stays outside it.
        window.resize(800, 600);
        // Qt reports a child as visible when its ancestors are shown too, so without this the
        // isVisible checks could not succeed.
        window.show();
    }
    // Returns a dialog that is not shown yet. The tests pass it to show_dialog and do not delete
    // it themselves.
    Overlay* dialog(const char* text) {
        auto* overlay = new Overlay(OverlayKind::dialog, new QLabel(text));
        overlay->setMinimumSize(300, 120);
        return overlay;
    }
    QWidget window;
    Page* page = new Page(&window);
};

TEST_F(OverlayTest, ClosingADialogBelowTheTopClosesThatDialogOnly) {
    Overlay* below = dialog("below");
    Overlay* top = dialog("top");
    show_dialog(*page, below);
    show_dialog(*page, top);
    // The list runs from bottom to top: the dialog shown last stands last.
    ASSERT_EQ(page->overlays()->stack(), (std::vector<Overlay*>{below, top}));

    close_dialog(*page, below);
    EXPECT_FALSE(below->is_open());
    EXPECT_TRUE(top->is_open());
    EXPECT_EQ(page->overlays()->stack(), std::vector<Overlay*>{top});
    // The open flag and the widget's visibility are separate states, so both are checked for both
    // dialogs.
    EXPECT_TRUE(top->isVisible());
    EXPECT_FALSE(below->isVisible());

    close_dialog(*page);  // pops the top
    EXPECT_FALSE(top->is_open());
    EXPECT_TRUE(page->overlays()->stack().empty());
    // An empty host has to hide itself, since a visible widget lying over the page would receive
    // the clicks meant for it.
    EXPECT_FALSE(page->overlays()->isVisible());
    close_dialog(*page);  // nothing left: nothing happens
}

// Closing an overlay through set_open leaves its entry on the list. The test follows such an entry
// through both ways of getting rid of it: showing the overlay again and discarding it.
TEST_F(OverlayTest, AClosedCopyOnTheStackIsReplacedAndCanBeDiscarded) {
    Overlay* first = dialog("first");
    Overlay* sheet = new Overlay(OverlayKind::bottom_sheet, new QLabel("sheet"));
    show_dialog(*page, first);
    show_dialog(*page, sheet);
    sheet->set_open(false);  // the sheet closes itself and stays behind on the list
    EXPECT_EQ(page->overlays()->stack().size(), 2u);
    EXPECT_FALSE(discard_closed_dialog(*page, first)) << "an open dialog is not discarded";

    // If the closed entry were not replaced, the list would now read first, sheet, sheet.
    show_dialog(*page, sheet);
    EXPECT_EQ(page->overlays()->stack(), (std::vector<Overlay*>{first, sheet}));
    sheet->set_open(false);
    // The result tells whether an entry was removed: true for the closed sheet, then false once it
    // has left the list.
    EXPECT_TRUE(discard_closed_dialog(*page, sheet));
    EXPECT_FALSE(discard_closed_dialog(*page, sheet)) << "not on the list any more";
    EXPECT_EQ(page->overlays()->stack(), std::vector<Overlay*>{first});
}

TEST_F(OverlayTest, ScrimClicksDismissOnlyNonModalTopDialogs) {
    Overlay* modal = dialog("modal");
    modal->set_modal(true);
    Overlay* plain = dialog("plain");
    int dismissed = 0;
    QObject::connect(plain, &Overlay::dismissed, [&]() { ++dismissed; });
    show_dialog(*page, modal);
    show_dialog(*page, plain);
    // childAt goes by current geometry, so pending layout work runs first.
    zv::testing::pump_events();

    QWidget* hit = window.childAt(5, 5);
    ASSERT_NE(hit, nullptr);
    zv::testing::click(hit, QPoint(1, 1));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(plain->is_open());
    EXPECT_TRUE(modal->is_open());

    // Looked up again, because closing the first dialog may change which widget lies under the
    // point.
    hit = window.childAt(5, 5);
    ASSERT_NE(hit, nullptr);
    zv::testing::click(hit, QPoint(1, 1));
    EXPECT_TRUE(modal->is_open()) << "a modal dialog ignores its scrim";
}

TEST_F(OverlayTest, EscapeDismissesTheTopNonModalDialog) {
    Overlay* plain = dialog("plain");
    show_dialog(*page, plain);
    // This takes the first QShortcut found below the window. Another one added to that tree could
    // be picked in its place.
    auto* shortcut = window.findChild<QShortcut*>();
    ASSERT_NE(shortcut, nullptr);
    // Emitting the signal by hand spares the test a real key press, which would need the window to
    // be active.
    emit shortcut->activated();
    EXPECT_FALSE(plain->is_open());
}

TEST_F(OverlayTest, EscapePressesTheTopDialogsCloseOrCancelEvenWhenModal) {
    auto shortcut = [this] { return window.findChild<QShortcut*>(); };
    ASSERT_NE(shortcut(), nullptr);
    for (const char* name : {"close", "cancel"}) {
        auto* body = new QWidget();
        auto* layout = new QVBoxLayout(body);
        layout->addWidget(new QLabel("A warning with one way out"));
        auto* button = new QPushButton(name);
        button->setObjectName(name);
        layout->addWidget(button);
        auto* modal = new Overlay(OverlayKind::dialog, body);
        modal->set_modal(true);
        int pressed = 0;
        QObject::connect(button, &QPushButton::clicked, [&pressed, modal, this] {
            ++pressed;
            // The button's handler does the closing. One press together with a closed dialog
            // therefore shows that Escape went through the button.
            close_dialog(*page, modal);
        });
        show_dialog(*page, modal);
        emit shortcut()->activated();
        EXPECT_EQ(pressed, 1) << name;
        EXPECT_FALSE(modal->is_open()) << name;
    }
    // The counterpart: this modal dialog holds a label and no button, so Escape finds nothing to
    // press and leaves it open.
    Overlay* question = dialog("a modal question without Close");
    question->set_modal(true);
    show_dialog(*page, question);
    emit shortcut()->activated();
    EXPECT_TRUE(question->is_open()) << "Escape only presses a Close or Cancel";
}

TEST_F(OverlayTest, DialogsOfFixedWidthAreCentredWhateverTheirContentAsks) {
    // A short text asks for less than the dialog's fixed width, a long one for more.
    for (const char* text : {"Short",
                             "A much longer line of text than the dialog is wide, "
                             "so that its content asks for more than it gets"}) {
        auto* overlay = new Overlay(OverlayKind::dialog, new QLabel(text));
        overlay->setFixedWidth(420);
        show_dialog(*page, overlay);
        zv::testing::pump_events();
        const QRect shown = overlay->geometry();
        EXPECT_EQ(shown.width(), 420) << text;
        // QRect::center() works in whole pixels, hence the tolerance of 1. In a host 800 wide, a
        // dialog of 420 spans 190 to 609 and both centres come out as 399.
        EXPECT_NEAR(shown.center().x(), page->overlays()->rect().center().x(), 1) << text;
        EXPECT_NEAR(shown.center().y(), page->overlays()->rect().center().y(), 1) << text;
        close_dialog(*page, overlay);
    }
}

TEST_F(OverlayTest, SnackbarsLiveInTheirOwnLayerAndAreNotPopped) {
    Overlay* snackbar = new Overlay(OverlayKind::snackbar, new QLabel("saved"));
    Overlay* top = dialog("dialog");
    show_dialog(*page, top);
    show_dialog(*page, snackbar);
    EXPECT_EQ(snackbar->parentWidget(), page->overlays()->snackbar_layer());
    // The snackbar was shown last, so on a shared list this call would have closed it instead of
    // the dialog.
    close_dialog(*page);
    EXPECT_FALSE(top->is_open()) << "pop closes the dialog, not the later snackbar";
    EXPECT_TRUE(snackbar->is_open());
    // With 1 ms in place of the default duration, the snackbar closes by itself within the wait
    // below.
    snackbar->set_duration_ms(1);
    show_dialog(*page, snackbar);
    ASSERT_TRUE(zv::testing::pump_until([&]() { return !snackbar->is_open(); }));
}

TEST_F(OverlayTest, ANewSnackbarTakesThePlaceOfTheShownOneWhichDoesNotComeBack) {
    Overlay* older = new Overlay(OverlayKind::snackbar, new QLabel("refused"));
    Overlay* newer = new Overlay(OverlayKind::snackbar, new QLabel("reinstalled"));
    show_dialog(*page, older);
    show_dialog(*page, newer);
    EXPECT_FALSE(older->is_open());
    EXPECT_TRUE(newer->isVisible());
    newer->set_duration_ms(1);
    show_dialog(*page, newer);
    ASSERT_TRUE(zv::testing::pump_until([&]() { return !newer->is_open(); }));
    // One more round of events gives a queued return of the older notice the chance to happen
    // before its absence is checked.
    zv::testing::pump_events();
    EXPECT_FALSE(older->isVisible()) << "the notice it replaced stays gone";
    EXPECT_FALSE(page->overlays()->snackbar_layer()->isVisible());
}

TEST_F(OverlayTest, ServicesAreAttachedOnce) {
    // This object dies at the end of the test body, before the fixture's page, so it must be
    // unregistered by then. Registering it twice adds one entry, and a single unregister empties
    // the list.
    QObject picker;
    register_service(*page, &picker);
    register_service(*page, &picker);
    EXPECT_EQ(page->services().size(), 1u);
    unregister_service(*page, &picker);
    EXPECT_TRUE(page->services().empty());
}

}  // namespace
}  // namespace zv::ui
