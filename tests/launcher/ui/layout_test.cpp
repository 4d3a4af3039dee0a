/*
 * Tests the launcher's layout builders (rows, columns, grids, containers, pages) by making real Qt
 * widgets and reading back their geometry, options and visibility. Arithmetic cases ask a layout
 * for its numbers without showing it; cases about replaced controls and about room for wrapped
 * text show the widgets, pump the event loop so that Qt has laid them out, and then measure. Two
 * wrapped-text cases end in the layout check from layout_check.h, one of them with a bad screen to
 * prove that the check can fail.
 */
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/layout/flow_layouts.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/patterns/search_hit_card.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/support/headless_app.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

// The fixed height makes row heights predictable whatever the font, so expected rectangles can be
// written as plain numbers. The label has no parent yet: the caller must hand it to a container or
// delete it.
QLabel* box(int height = 20) {
    auto* label = new QLabel("x");
    label->setFixedHeight(height);
    return label;
}

// Spans fill runs of 12 columns. From md on, a and b share one run as 6 + 6, so c starts the next
// at y = 30 + 16 = 46, under the taller of the two. Below md each takes its own run, which puts c
// at 30 + 16 + 20 + 16 = 82.
TEST(LayoutTest, ResponsiveRowPlacesSpansByTheRowWidth) {
    QWidget* a = box(30);
    QWidget* b = box(20);
    QWidget* c = box(20);
    set_col(a, ColSpan{12, {}, 6, {}, {}, {}});  // full below md, half from md
    set_col(b, ColSpan{12, {}, 6, {}, {}, {}});
    set_col(c, ColSpan{{}, {}, {}, 4, {}, {}});  // only lg given: full width below it
    auto* row = ResponsiveRow({a, b, c});
    ResponsiveLayout* layout = row->responsive();
    EXPECT_EQ(layout->columns(), 12);
    EXPECT_EQ(layout->spacing_h(), 16);
    EXPECT_EQ(layout->run_spacing(), 16);

    // At 800 the unit is 816 / 12 = 68, so a span of 6 is 408 - 16 = 392 wide and its neighbour
    // starts at 408. At 1000 the unit is 84.67, and a span of 4 comes to 322.67, expected as 323.
    struct Case {
        int width;
        QRect a, b, c;
    };
    // unit = (width + 16) / 12; a span of s is unit*s - 16 wide.
    const Case cases[] = {
        {500, QRect(0, 0, 500, 30), QRect(0, 46, 500, 20), QRect(0, 82, 500, 20)},
        {800, QRect(0, 0, 392, 30), QRect(408, 0, 392, 20), QRect(0, 46, 800, 20)},
        {1000, QRect(0, 0, 492, 30), QRect(508, 0, 492, 20), QRect(0, 46, 323, 20)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.width);
        row->resize(tc.width, layout->heightForWidth(tc.width));
        // Qt holds back the resize events of a hidden widget, and this row is not shown, so the
        // layout is given its rectangle directly.
        layout->setGeometry(QRect(0, 0, tc.width, layout->heightForWidth(tc.width)));
        EXPECT_EQ(a->geometry(), tc.a);
        EXPECT_EQ(b->geometry(), tc.b);
        EXPECT_EQ(c->geometry(), tc.c);
    }
    delete row;
}

TEST(LayoutTest, GridViewDefaultsAndMaxExtent) {
    auto* grid = GridView();
    GridLayout* layout = grid->grid();
    EXPECT_EQ(layout->runs_count(), 10);
    EXPECT_DOUBLE_EQ(layout->child_aspect_ratio(), 0.9);
    EXPECT_EQ(layout->spacing_h(), 8);
    EXPECT_EQ(layout->run_spacing(), 8);
    EXPECT_EQ(layout->padding(), Insets::all(8));
    delete grid;

    auto* zero = GridView({}, {.spacing = 0});
    EXPECT_EQ(zero->grid()->spacing_h(), 0) << "a given 0 is kept";
    delete zero;

    // Tiles at most 150 wide: 16 + 150*n + 16*(n-1) over 800 - 16 usable → 5 columns.
    auto* extent =
        GridView({box(), box(), box(), box(), box(), box()}, {.max_extent = 150,
                                                              .child_aspect_ratio = 1.0,
                                                              .spacing = 16,
                                                              .run_spacing = 16,
                                                              .padding = Insets::all(8)});
    GridLayout* g = extent->grid();
    // Four columns over 784 usable pixels would give tiles of (784 - 48) / 4 = 184, above the
    // limit of 150, so a fifth is added and the tiles shrink to 144. A width of 100 leaves 84,
    // which one column covers.
    EXPECT_EQ(g->columns_for(800), 5);
    EXPECT_EQ(g->columns_for(100), 1);
    // 6 tiles in 5 columns: two rows of (784 - 64) / 5 = 144.
    EXPECT_EQ(g->heightForWidth(800), 8 + 144 + 16 + 144 + 8);
    EXPECT_EQ(extent->controls().size(), 6u);
    delete extent;
}

TEST(LayoutTest, ColumnAndRowCopyTheirControlsAndUseToolkitGaps) {
    auto* empty = Column();
    EXPECT_TRUE(empty->controls().empty());
    delete empty;
    QWidget* first = box();
    auto* row = Row({first}, {.spacing = 4, .key = "actions"});
    EXPECT_EQ(row->objectName(), "actions");
    EXPECT_EQ(row->box()->spacing(), 4);
    EXPECT_EQ(row->controls(), Controls{first});
    auto* column = Column({box()});
    EXPECT_EQ(column->box()->spacing(), 10);
    delete row;
    delete column;
}

TEST(LayoutTest, ContainerBackgroundImageAndClickHandler) {
    auto* plain = Container(box());
    EXPECT_FALSE(plain->background_image());
    EXPECT_FALSE(plain->has_click_handler());
    delete plain;

    auto* given = Container(nullptr, {.image_src = "/x/bg.png", .image_opacity = 0.5});
    ASSERT_TRUE(given->background_image());
    EXPECT_EQ(given->background_image()->src, "/x/bg.png");
    EXPECT_EQ(given->background_image()->opacity, 0.5);
    delete given;

    // The option and the decoration disagree on the fit here: the separate image_fit wins with
    // cover, while path and opacity are still taken from the decoration.
    DecorationImage decoration{"/x/own.png", ImageFit::contain, 0.3};
    auto* own = Container(nullptr, {.image_fit = ImageFit::cover, .image = decoration});
    ASSERT_TRUE(own->background_image());
    EXPECT_EQ(own->background_image()->src, "/x/own.png");
    EXPECT_EQ(own->background_image()->fit, ImageFit::cover);
    EXPECT_EQ(own->background_image()->opacity, 0.3);
    delete own;

    int clicks = 0;
    auto* clickable = Container(box(), {.on_click = [&]() { ++clicks; }});
    // The container is in no layout, so it is sized by hand to make sure that the point (5, 5)
    // lies inside it.
    clickable->resize(100, 40);
    zv::testing::click(clickable, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    delete clickable;
}

// A replaced control leaves the screen with the call that replaces it, not a loop turn later
// when it is deleted: until then it would still be painted where the new one now sits.
TEST(LayoutTest, ReplacedControlsLeaveTheScreenAtOnce) {
    // Each case pairs a maker with a replacer for the same widget class. The static_casts in
    // replace are unchecked, so a maker changed to return another class needs its replacer changed
    // with it.
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget* first)> make;
        std::function<void(QWidget* holder, QWidget* next)> replace;
    };
    const Case cases[] = {
        {"row", [](QWidget* first) { return Row({first}); },
         [](QWidget* holder, QWidget* next) {
             static_cast<BoxWidget*>(holder)->set_controls({next});
         }},
        {"column", [](QWidget* first) { return Column({first}); },
         [](QWidget* holder, QWidget* next) {
             static_cast<BoxWidget*>(holder)->set_controls({next});
         }},
        {"list", [](QWidget* first) { return ListView({first}); },
         [](QWidget* holder, QWidget* next) {
             static_cast<ListViewWidget*>(holder)->set_controls({next});
         }},
        {"container", [](QWidget* first) { return Container(first); },
         [](QWidget* holder, QWidget* next) {
             static_cast<ContainerWidget*>(holder)->set_content(next);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* first = box();
        QWidget* holder = c.make(first);
        holder->resize(200, 100);
        holder->show();
        zv::testing::pump_events();
        ASSERT_TRUE(first->isVisible());

        // QPointer turns null when its widget is destroyed, which lets the test tell the stages
        // apart: alive but hidden and detached right after the call, then gone once the deferred
        // delete is delivered.
        QPointer<QWidget> old = first;
        QWidget* next = box();
        c.replace(holder, next);
        ASSERT_FALSE(old.isNull()) << "deleted only a loop turn later";
        EXPECT_FALSE(old->isVisible());
        EXPECT_FALSE(holder->isAncestorOf(old));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull());
        zv::testing::pump_events();
        EXPECT_TRUE(next->isVisible());
        delete holder;
    }
}

TEST(LayoutTest, AWrappedTextBesideAPictureTakesTheRowsRoomAndTheHeightItNeeds) {
    const std::string words =
        "A long description of a mod that tells what it adds to the game, which blocks and "
        "items come with it, how it works with other mods and where to report a fault.";
    struct Case {
        const char* name;
        std::optional<int> max_lines;
    };
    for (const Case& c : {Case{"whole", std::nullopt}, Case{"two lines", 2}}) {
        SCOPED_TRACE(c.name);
        QWidget window;
        QLabel* text = Text(words, {.max_lines = c.max_lines});
        // As the result cards hold it: a column beside a picture in a row, in a column.
        BoxWidget* texts = Column({Text("Title", {.ellipsis = true}), text}, {.expand = true});
        BoxWidget* row = Row({box(48), texts}, {.spacing = 12, .expand = true});
        BoxWidget* page = Column({row}, {.horizontal_alignment = CrossAxisAlignment::stretch});
        // The window has no layout, so the page is sized by hand to match it. Parenting the page
        // also hands it to the stack window, which destroys it at the end of each pass.
        page->setParent(&window);
        window.resize(420, 300);
        page->resize(420, 300);
        window.show();
        zv::testing::pump_events();
        // The bound is 420 - 48 - 12 - 2 = 358 pixels. A wrapping label that settles for a narrow
        // guess at its width would fall short of it.
        EXPECT_GE(text->width(), 420 - 48 - 12 - 2) << "the label gets the room of its row";
        const int lines = text->height() / text->fontMetrics().lineSpacing();
        if (c.max_lines) {
            EXPECT_EQ(lines, *c.max_lines);
        } else {
            EXPECT_GE(lines, 3) << "every line of the text is shown";
        }
        EXPECT_TRUE(zv::testing::layout_is_sound(window));
    }
}

// A height or width hint left over from the previous text or font would fail here. Going to the
// long text and back must give the first numbers again, which shows that nothing of the long text
// stays behind.
TEST(LayoutTest, AWrappedTextMeasuresItsTextAndFontAgainAfterEitherChanges) {
    const QString words =
        "A long description of a mod that tells what it adds to the game, which blocks and "
        "items come with it, how it works with other mods and where to report a fault.";
    struct Case {
        const char* name;
        std::optional<int> max_lines;
    };
    for (const Case& c : {Case{"whole", std::nullopt}, Case{"three lines", 3}}) {
        SCOPED_TRACE(c.name);
        QLabel* text = Text("Short", {.max_lines = c.max_lines});
        // Polishing applies the style sheet's font; measuring earlier could use another font and
        // give a baseline that later values cannot be compared with.
        text->ensurePolished();
        const int one_line = text->heightForWidth(200);
        const int short_width = text->sizeHint().width();
        text->setText(words);
        const int lines = text->heightForWidth(200) / text->fontMetrics().lineSpacing();
        EXPECT_GE(lines, 3) << "the new text is measured, not the old one";
        if (c.max_lines) {
            EXPECT_EQ(lines, *c.max_lines);
        }
        EXPECT_GT(text->sizeHint().width(), short_width);
        text->setText("Short");
        EXPECT_EQ(text->heightForWidth(200), one_line);
        EXPECT_EQ(text->sizeHint().width(), short_width);
        // Its font comes from its style sheet, as a theme change sets it.
        text->setStyleSheet(QString("font-size: %1px;").arg(3 * text->fontMetrics().height()));
        text->ensurePolished();
        EXPECT_GT(text->heightForWidth(200), one_line) << "the new font is measured";
        EXPECT_GT(text->sizeHint().width(), short_width);
        delete text;
    }
}

// Runs the check on one screen that must fail and one that must pass, so a check that accepts or
// rejects everything is caught.
TEST(LayoutTest, TheLayoutCheckFindsAWrappedLabelCutByItsHeightAndPassesTheCard) {
    const std::string words =
        "Adds new biomes, blocks and creatures to every dimension, with their own music, "
        "weather and loot, and works beside the popular performance mods.";
    zv::testing::HeadlessApp context;
    for (bool old_form : {true, false}) {
        SCOPED_TRACE(old_form ? "a word-wrapped label held to two lines" : "the result card");
        QWidget window;
        QWidget* card = nullptr;
        if (old_form) {
            // How result cards cut their description before: a wrapping label that wraps at a
            // narrow guess and is held to the height of two lines.
            auto* text = new QLabel(QString::fromStdString(words));
            text->setWordWrap(true);
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2);
            card = Row({box(48), Column({Text("Worded Mod", {.ellipsis = true}), text},
                                        {.spacing = 4, .expand = true})},
                       {.spacing = 12, .expand = true});
        } else {
            card = search_hit_card(context,
                                   nlohmann::json{{"title", "Worded Mod"}, {"description", words}},
                                   {.placeholder_icon = icons::EXTENSION},
                                   Text("actions", {.no_wrap = true}));
        }
        auto* page = Column({card}, {.horizontal_alignment = CrossAxisAlignment::stretch});
        page->setParent(&window);
        window.resize(700, 200);
        page->resize(700, 200);
        window.show();
        zv::testing::pump_events();
        // The cast to bool turns the verdict into a plain value, so the fault expected from the
        // old form counts as success instead of failing the test.
        EXPECT_EQ(static_cast<bool>(zv::testing::layout_is_sound(window)), !old_form);
    }
}

// An empty page still has a layout, with no items in it. The content widget is looked up by its
// object name, so renaming page_content breaks the second half of this test.
TEST(LayoutTest, PageContainerExpandsUnlessTold) {
    auto* empty = PageContainer();
    EXPECT_TRUE(is_expanding(empty));
    EXPECT_EQ(empty->layout()->count(), 0);
    delete empty;

    auto* fixed = PageContainer({box()}, {.expand = false});
    EXPECT_FALSE(is_expanding(fixed));
    auto* content = fixed->findChild<QWidget*>("page_content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->layout()->spacing(), 0);
    EXPECT_EQ(content->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    delete fixed;
}

}  // namespace
}  // namespace zv::ui
