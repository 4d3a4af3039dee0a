/*
 * Tests a scrolling view that builds its item widgets on demand, as a fixed-extent list, a list of
 * measured rows and a grid. The view asks a builder for a widget by index, makes what is on screen
 * at once and the cache extent in later loop turns, and drops rows that scroll far away unless
 * they hold the focus. The tests size and show the view, change its offset, count or data, and
 * wait for settled() or pump events where the work is put off.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/log_capture.h"

namespace zv::ui {
namespace {

// Rows that say which item they show, and a count of the builder's calls.
struct Rows {
    std::vector<std::string> items;
    std::vector<int> calls;

    explicit Rows(int n) {
        for (int i = 0; i < n; ++i) items.push_back("item " + std::to_string(i));
    }
    // The returned function holds this object's address, so Rows must not move and must outlive
    // the view. In the tests it is declared before the view and so destroyed after it.
    ItemBuilder builder(std::function<int(int)> height = {}) {
        return [this, height](int index) -> QWidget* {
            // Noted before items.at(), which throws on an index past the end, so a wrong request
            // is recorded even when no widget comes of it.
            calls.push_back(index);
            auto* label = new QLabel(QString::fromStdString(items.at(index)));
            if (height) label->setFixedHeight(height(index));
            return label;
        };
    }
};

QString text_of(LazyScrollView* view, int index) {
    auto* label = qobject_cast<QLabel*>(view->item_widget(index));
    return label ? label->text() : QString();
}

// The rows that are on screen now: every one of them must be built.
std::vector<int> on_screen(LazyScrollView* view) {
    std::vector<int> out;
    // item_rect() is in content coordinates, so the viewport's rectangle is moved down by the
    // scroll offset. At offset 0 in a view 600 high with rows 112 apart, rows 0 to 5 count: row 5
    // starts at 560, row 6 at 672.
    const QRect shown(0, view->scroll_offset(), view->viewport()->width(),
                      view->viewport()->height());
    for (int i = 0; i < view->item_count(); ++i) {
        if (view->item_rect(i).intersects(shown)) out.push_back(i);
    }
    return out;
}

// A widget dropped with deleteLater() lives until its DeferredDelete event is delivered, and
// ordinary event processing outside a running loop leaves such events waiting. Sending that type
// explicitly frees the widgets at a known point.
void deliver_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void press(QWidget* widget, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
}

struct Shape {
    const char* name;
    std::function<LazyScrollView*(Rows&)> make;
};

// Covers three ways of finding an item's place: from a fixed extent, from heights known once a row
// is built, and from a grid's columns. In the second, heights repeat as 30, 55, 80, 105.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"fixed extent list",
         [](Rows& rows) {
             return LazyListView({.item_builder = rows.builder(),
                                  .item_count = 1000,
                                  .item_extent = 104,
                                  .cache_extent = 700,
                                  .spacing = 8,
                                  .padding = Insets{}});
         }},
        {"rows of their own heights",
         [](Rows& rows) {
             return LazyListView(
                 {.item_builder = rows.builder([](int i) { return 30 + i % 4 * 25; }),
                  .item_count = 1000,
                  .cache_extent = 700,
                  .spacing = 8,
                  .padding = Insets{}});
         }},
        {"grid",
         [](Rows& rows) {
             return LazyGridView({.item_builder = rows.builder(),
                                  .item_count = 1000,
                                  .max_extent = 180,
                                  .child_aspect_ratio = 1.0});
         }},
    };
    return all;
}

TEST(LazyViewTest, BuildsOnlyNearTheViewportAndReachesTheEnd) {
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Rows rows(1000);
        std::unique_ptr<LazyScrollView> view(shape.make(rows));
        EXPECT_TRUE(view->built_indices().empty());  // nothing before it is shown
        view->resize(900, 600);
        view->show();
        // What is on screen is built at once, the cache extent in later loop turns.
        for (int i : on_screen(view.get())) EXPECT_NE(view->item_widget(i), nullptr) << i;
        ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));

        // The band is the viewport plus the cache extent below it: a few dozen, not 1000.
        auto built = view->built_indices();
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built.front(), 0);
        // For the fixed list the band is about 600 + 700 = 1300 pixels, which rows 112 apart fill
        // with 12. The limit leaves room for the grid's several tiles in a row.
        EXPECT_LT(rows.calls.size(), 100u);
        for (int i : on_screen(view.get())) EXPECT_NE(view->item_widget(i), nullptr) << i;
        for (int i : built) {
            EXPECT_LT(view->item_rect(i).top(), view->viewport()->height() + view->cache_extent());
        }
        QPointer<QWidget> first = view->item_widget(0);
        // Widget geometry is relative to the viewport, so it equals the content rectangle here
        // because the offset is still 0.
        EXPECT_EQ(first->geometry(), view->item_rect(0));

        view->scroll_to_index(999);
        ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));
        ASSERT_NE(view->item_widget(999), nullptr);
        EXPECT_EQ(text_of(view.get(), 999), "item 999");
        EXPECT_EQ(view->scroll_offset(), view->max_scroll_offset());
        // The last item ends at the viewport's bottom, less the view's bottom inset.
        const int inset =
            view->viewport()->height() - 1 - view->item_widget(999)->geometry().bottom();
        EXPECT_GE(inset, 0);
        EXPECT_LE(inset, 8);
        for (int i : on_screen(view.get())) EXPECT_NE(view->item_widget(i), nullptr) << i;
        EXPECT_EQ(view->item_widget(0), nullptr);
        deliver_deletes();
        EXPECT_TRUE(first.isNull());  // dropped rows are freed
        // The count runs on from the first part, so this limit also shows that the jump did not
        // build the rows it passed over.
        EXPECT_LT(rows.calls.size(), 200u);

        // Home and End from the keyboard.
        press(view.get(), Qt::Key_Home);
        // No events are pumped between a key and its checks, so the rows at the new offset must be
        // built while the key is handled.
        EXPECT_EQ(view->scroll_offset(), 0);
        EXPECT_EQ(text_of(view.get(), 0), "item 0");
        press(view.get(), Qt::Key_End);
        EXPECT_EQ(text_of(view.get(), 999), "item 999");
    }
}

// Nothing is pumped after the calls: scroll_to_index() must have built and placed the item when it
// returns. The default puts it at the top edge and end at the bottom edge, while visible moves as
// little as needed, so item 100, which lies above, lands at the top.
TEST(LazyViewTest, ScrollToIndexPlacesTheItemAsAsked) {
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Rows rows(1000);
        std::unique_ptr<LazyScrollView> view(shape.make(rows));
        view->resize(900, 600);
        view->show();
        const int height = view->viewport()->height();
        view->scroll_to_index(500);
        ASSERT_NE(view->item_widget(500), nullptr);
        EXPECT_EQ(view->item_widget(500)->geometry().top(), 0);
        view->scroll_to_index(700, ScrollHint::end);
        ASSERT_NE(view->item_widget(700), nullptr);
        EXPECT_EQ(view->item_widget(700)->geometry().bottom(), height - 1);
        // Already whole on screen: no move.
        const int offset = view->scroll_offset();
        view->scroll_to_index(700, ScrollHint::visible);
        EXPECT_EQ(view->scroll_offset(), offset);
        view->scroll_to_index(100, ScrollHint::visible);
        EXPECT_EQ(view->item_widget(100)->geometry().top(), 0);
    }
}

TEST(LazyViewTest, ARowThatGrowsMovesTheRowsBelowIt) {
    Rows rows(100);
    std::unique_ptr<LazyListViewWidget> view(
        LazyListView({.item_builder = rows.builder([](int) { return 30; }),
                      .item_count = 100,
                      .spacing = 4,
                      .padding = Insets{}}));
    view->resize(300, 400);
    view->show();
    zv::testing::pump_events();
    const int max_before = view->max_scroll_offset();
    view->item_widget(2)->setFixedHeight(130);
    // Rows stand 30 + 4 = 34 apart, so row 3 starts at 102 and, with row 2 grown by 100, at 202.
    // Qt passes on a changed size through a posted layout request, so the move has to be waited
    // for.
    ASSERT_TRUE(zv::testing::pump_until([&] { return view->item_widget(3)->y() == 3 * 34 + 100; }));
    EXPECT_EQ(view->item_widget(2)->height(), 130);
    EXPECT_GE(view->max_scroll_offset(), max_before + 100);  // unbuilt rows are estimated
}

TEST(LazyViewTest, TheGridPlacesTilesAsTheEagerGrid) {
    Rows lazy_rows(40);
    auto* lazy = LazyGridView({.item_builder = lazy_rows.builder(),
                               .item_count = 40,
                               .max_extent = 180,
                               .child_aspect_ratio = 1.2,
                               .spacing = 12,
                               .run_spacing = 10});
    Controls cells;
    for (int i = 0; i < 40; ++i) cells.push_back(new QLabel("x"));
    auto* eager = GridView(
        cells, {.max_extent = 180, .child_aspect_ratio = 1.2, .spacing = 12, .run_spacing = 10});
    for (QWidget* view : {static_cast<QWidget*>(lazy), static_cast<QWidget*>(eager)}) {
        view->resize(900, 600);
        view->show();
    }
    zv::testing::pump_events();
    // Tile sizes follow from the viewport's width, so a scroll bar that takes room in one view
    // alone would make the comparison below meaningless.
    ASSERT_EQ(lazy->viewport()->width(), eager->viewport()->width());
    // Four columns would need tiles of up to (900 - 36) / 4 = 216, over the limit of 180; five
    // bring them down to 170 at most, less what insets and a scroll bar take.
    EXPECT_EQ(lazy->metrics().columns, 5);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(lazy->item_widget(i), nullptr);
        EXPECT_EQ(lazy->item_widget(i)->geometry(), cells[static_cast<std::size_t>(i)]->geometry());
    }
    EXPECT_EQ(lazy->max_scroll_offset(), eager->verticalScrollBar()->maximum());
    delete lazy;
    delete eager;
}

TEST(LazyViewTest, CountChangesAndRebuildsShowTheNewItems) {
    Rows rows(1000);
    std::unique_ptr<LazyListViewWidget> view(
        LazyListView({.item_builder = rows.builder(), .item_count = 1000, .item_extent = 40}));
    view->resize(400, 300);
    view->show();
    view->scroll_to_index(999);

    // Fewer items than fill the view: back at the top, nothing past the end is asked for.
    rows.items.resize(5);
    rows.calls.clear();
    view->set_item_count(5);
    EXPECT_EQ(view->scroll_offset(), 0);
    EXPECT_EQ(view->max_scroll_offset(), 0);
    EXPECT_EQ(view->built_indices(), (std::vector<int>{0, 1, 2, 3, 4}));
    for (int i : rows.calls) EXPECT_LT(i, 5);

    // One removed from the middle: its followers move up.
    rows.items.erase(rows.items.begin() + 2);
    // Index 2 exists before and after, yet has to be built again: the items are now 0, 1, 3 and 4,
    // so it must show item 3 and not keep its old widget.
    view->set_item_count(4);
    EXPECT_EQ(text_of(view.get(), 2), "item 3");
    EXPECT_EQ(view->item_widget(4), nullptr);

    rows.items[1] = "renamed";
    view->rebuild_item(1);
    EXPECT_EQ(text_of(view.get(), 1), "renamed");
    rows.items[0] = "all new";
    view->rebuild();
    EXPECT_EQ(text_of(view.get(), 0), "all new");
    view->set_item_count(0);
    EXPECT_TRUE(view->built_indices().empty());
}

// The click removes the row whose button is still emitting clicked(), so the view has to put the
// deletion off until the signal has returned; deleting at once would leave Qt working on a dead
// button.
TEST(LazyViewTest, ARowMayRemoveItselfFromItsOwnClick) {
    std::vector<std::string> items = {"a", "b", "c"};
    LazyListViewWidget* view = nullptr;
    auto builder = [&](int index) -> QWidget* {
        auto* button = new QPushButton(QString::fromStdString(items.at(index)));
        QObject::connect(button, &QPushButton::clicked, [&items, &view, index] {
            items.erase(items.begin() + index);
            view->set_item_count(static_cast<int>(items.size()));
        });
        return button;
    };
    std::unique_ptr<LazyListViewWidget> owner(
        LazyListView({.item_builder = builder, .item_count = 3, .item_extent = 30}));
    view = owner.get();
    view->resize(300, 200);
    view->show();
    auto* b = qobject_cast<QPushButton*>(view->item_widget(1));
    ASSERT_NE(b, nullptr);
    zv::testing::click(b, b->rect().center());
    zv::testing::pump_events();
    deliver_deletes();
    EXPECT_EQ(view->item_count(), 2);
    EXPECT_EQ(qobject_cast<QPushButton*>(view->item_widget(1))->text(), "c");
}

TEST(LazyViewTest, ABuilderThatThrowsLeavesAnEmptyRowAndALogLine) {
    zv::testing::LogCapture log;
    auto builder = [](int index) -> QWidget* {
        if (index == 3) throw std::runtime_error("broken item");
        // An int is not a std::exception, so a handler for that type alone would let this one
        // through.
        if (index == 40) throw 7;
        return new QLabel(QString::number(index));
    };
    std::unique_ptr<LazyListViewWidget> view(
        LazyListView({.item_builder = builder, .item_count = 100, .item_extent = 20}));
    view->resize(300, 200);
    view->show();
    zv::testing::pump_events();
    // A failed row still gets a widget, so it keeps its place in the list; the cast below shows
    // that this widget is not a label from the builder.
    ASSERT_NE(view->item_widget(3), nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(view->item_widget(3)), nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(view->item_widget(4))->text(), "4");
    EXPECT_NE(log.text().find("List item 3 not built: "), std::string::npos);
    EXPECT_NE(log.text().find("broken item"), std::string::npos);
    // Scrolled by the user through the event loop: still nothing escapes.
    view->verticalScrollBar()->setValue(800);
    press(view.get(), Qt::Key_End);
    zv::testing::pump_events();
    EXPECT_NE(view->item_widget(99), nullptr);
}

TEST(LazyViewTest, TheFocusedRowStaysAndTabbingScrollsItIntoView) {
    auto builder = [](int index) -> QWidget* {
        auto* row = new QWidget();
        auto* box = new QVBoxLayout(row);
        auto* field = new QLineEdit(QString::number(index));
        field->setObjectName("field");
        box->addWidget(field);
        return row;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = LazyListView({.item_builder = builder,
                               .item_count = 200,
                               .item_extent = 50,
                               .cache_extent = 100,
                               .padding = Insets{}});
    layout->addWidget(view);
    window.resize(300, 220);
    window.show();
    // Qt gives the keyboard focus within the active window, so without this the setFocus() calls
    // below might not take effect.
    QApplication::setActiveWindow(&window);
    zv::testing::pump_events();

    QWidget* first = view->item_widget(0)->findChild<QLineEdit*>("field");
    first->setFocus();
    zv::testing::pump_events();
    view->scroll_to_index(150);
    ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));
    // Comparing with the old pointer shows that the row was kept and not built anew, which would
    // have lost the focus and whatever was typed.
    EXPECT_EQ(view->item_widget(0)->findChild<QLineEdit*>("field"), first);  // kept while focused

    // Focus moving into a row below the edge brings that row into view.
    const int last_shown = on_screen(view).back();
    QWidget* below = view->item_widget(last_shown + 1);
    ASSERT_NE(below, nullptr);
    below->findChild<QLineEdit*>("field")->setFocus();
    zv::testing::pump_events();
    EXPECT_EQ(view->item_widget(last_shown + 1)->geometry().bottom(),
              view->viewport()->height() - 1);

    // The data replaced under the focus: the view keeps it, so the keyboard still works.
    view->set_item_count(10);
    EXPECT_TRUE(view->hasFocus());
}

// Tab and Shift+Tab go through a list's rows in their order, from the control before the list
// to the one after it, whether the rows were built with the window, made again (all or one) or
// built on the way (a widget put into a window joins the end of its Tab chain).
TEST(LazyViewTest, TabGoesThroughTheRowsInTheirOrderBetweenTheControlsAroundTheList) {
    auto builder = [](int index) -> QWidget* {
        auto* row = new QWidget();
        row->setObjectName("row" + QString::number(index));
        auto* box = new QHBoxLayout(row);
        for (const char* name : {"a", "b"}) {
            auto* button = new QPushButton(name);
            button->setObjectName(name);
            box->addWidget(button);
        }
        return row;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit();
    before->setObjectName("before");
    layout->addWidget(before);
    // A cache extent of 0 leaves just the rows on screen built, so most of the 40 are missing from
    // the Tab chain until scrolling makes them.
    auto* view = LazyListView({.item_builder = builder,
                               .item_count = 40,
                               .item_extent = 40,
                               .cache_extent = 0,
                               .padding = Insets{}});
    layout->addWidget(view);
    auto* after = new QPushButton("after");
    after->setObjectName("after");
    layout->addWidget(after);
    window.resize(300, 260);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));

    // Turns a place name into a widget: for row12.b, mid(3) drops the word row and leaves 12, then
    // b is looked up inside that row. It gives null when the row is not built, so the view must be
    // scrolled there first.
    auto control = [&](const QString& place) -> QWidget* {
        if (place == "before") return before;
        if (place == "after") return after;
        const auto parts = place.split('.');
        QWidget* row = view->item_widget(parts[0].mid(3).toInt());
        return row ? row->findChild<QWidget*>(parts[1]) : nullptr;
    };
    // The reverse of control(). The two outer controls are answered by name alone, because their
    // parent is the window, which has no name to put in front.
    auto place_of = [&](const QWidget* w) -> std::string {
        if (!w) return "nothing";
        if (w == before || w == after) return w->objectName().toStdString();
        if (!w->parentWidget()) return w->objectName().toStdString();
        return (w->parentWidget()->objectName() + "." + w->objectName()).toStdString();
    };
    // At the end of the list, its last row is built and "row39" is that row.
    struct Case {
        const char* from;
        bool forward;
        const char* to;
        bool at_end;
    };
    const Case cases[] = {
        {"before", true, "row0.a", false},  {"row0.a", true, "row0.b", false},
        {"row0.b", true, "row1.a", false},  {"row1.a", false, "row0.b", false},
        {"row0.a", false, "before", false}, {"row38.b", true, "row39.a", true},
        {"row39.b", true, "after", true},   {"after", false, "row39.b", true},
    };
    // The cases scroll between the two ends, so the rows of one end are built on the way.
    enum class Rows { as_built, all_made_again, first_made_again };
    // Rows is the enum above here, which hides the struct of that name inside this test. Each pass
    // starts at offset 0 and settles, so that row 0 exists when it is made again.
    for (Rows rows : {Rows::as_built, Rows::all_made_again, Rows::first_made_again}) {
        SCOPED_TRACE(static_cast<int>(rows));
        view->set_scroll_offset(0);
        ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));
        if (rows == Rows::all_made_again) view->rebuild();
        if (rows == Rows::first_made_again) view->rebuild_item(0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.from + std::string(c.forward ? " Tab" : " Shift+Tab"));
            view->set_scroll_offset(c.at_end ? view->max_scroll_offset() : 0);
            ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));
            // Dropped rows are destroyed before the key is sent; while they wait for deletion they
            // could still stand in the window's Tab chain.
            deliver_deletes();
            QWidget* from = control(c.from);
            ASSERT_NE(from, nullptr);
            from->setFocus(Qt::OtherFocusReason);
            zv::testing::pump_events();
            // As the window system sends them: Shift+Tab comes as Backtab.
            QKeyEvent key(QEvent::KeyPress, c.forward ? Qt::Key_Tab : Qt::Key_Backtab,
                          c.forward ? Qt::NoModifier : Qt::ShiftModifier);
            QApplication::sendEvent(from, &key);
            zv::testing::pump_events();
            EXPECT_EQ(place_of(QApplication::focusWidget()), c.to);
        }
    }

    // A row's last control disabled under the focus keeps its place; the next row made again
    // meanwhile goes after that place, so Tab from it still reaches that row.
    view->set_scroll_offset(0);
    ASSERT_TRUE(zv::testing::pump_until([&] { return view->settled(); }));
    QWidget* held = control("row0.b");
    held->setFocus(Qt::OtherFocusReason);
    held->setEnabled(false);
    // Qt does not leave the focus on a disabled widget, so this call comes right after the
    // disabling. The focus widget is then the kept place and not the button, which is why the Tab
    // below is sent to focusWidget().
    keep_focus_place(held);
    ASSERT_TRUE(is_kept_place(QApplication::focusWidget()));
    view->rebuild_item(1);
    zv::testing::pump_events();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    EXPECT_EQ(place_of(QApplication::focusWidget()), "row1.a");
}

}  // namespace
}  // namespace zv::ui
