/*
 * Builds small windows from the launcher's control factories, shows them and saves a picture of
 * each through checked_screenshot, whose result becomes the test's expectation. The factories
 * return widgets that are gathered in Controls lists, arranged by Row, Column or GridView, and
 * finally given to a window on the stack. Qt deletes a widget's children with it, so the tests
 * free none of these controls themselves. Content is resized by hand to the window's size before
 * the picture is taken. The focus test goes further and compares pixels of two grabs, so it pumps
 * events after each focus change and before each grab.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QWidget>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

// Qt fills the widget with its palette's Window colour before painting when auto-fill is on.
// Children without a palette of their own inherit this one, so gaps between controls show the
// theme's background too.
void paint_window(QWidget& window) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, to_qcolor(current_theme()->bg_primary()));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

::testing::AssertionResult save(QWidget& widget, const char* name) {
    return zv::testing::checked_screenshot(widget, name);
}

// One picture of the kit's controls in their different states. Each block below adds one entry to
// `rows`, and the column stacks them in the order they were added.
TEST(ScreenshotTest, KitGallery) {
    auto theme = current_theme();
    QWidget window;
    paint_window(window);
    Controls rows;
    // Each size gives one row of seven buttons: three variants times two tones make six, and a
    // disabled button in the default variant and tone follows.
    for (const char* size : {"md", "sm"}) {
        Controls buttons;
        for (const char* variant : {"filled", "outline", "ghost"}) {
            for (const char* tone : {"primary", "neutral"}) {
                // The first piece must be a std::string, as two plain character pointers cannot be
                // added.
                buttons.push_back(Button({.text = std::string(variant) + " " + tone,
                                          .icon = std::string(icons::PLAY_ARROW_ROUNDED),
                                          .variant = variant,
                                          .tone = tone,
                                          .size = size}));
            }
        }
        buttons.push_back(Button({.text = "disabled", .size = size, .disabled = true}));
        rows.push_back(Row(buttons, {.spacing = theme->spacing_sm()}));
    }
    // The search field has no label while its neighbours do, so the row lines the fields up on
    // their bottom edges.
    rows.push_back(Row(
        {TextField({.label = "Build name", .hint_text = "My build", .width = 240}),
         TextField({.value = "2048",
                    .label = "Memory (MB)",
                    .size = "sm",
                    .digits_only = true,
                    .width = 160}),
         TextField(
             {.hint_text = "Search mods", .prefix_icon = std::string(icons::SEARCH), .width = 220}),
         Dropdown({.value = "fabric",
                   .options = {{"fabric", "Fabric"}, {"forge", "Forge"}},
                   .label = "Loader",
                   .width = 180})},
        {.spacing = theme->spacing_md(), .vertical_alignment = CrossAxisAlignment::end}));
    // The value has two lines and min_lines asks for three, so the picture shows a box with more
    // room than its text needs.
    rows.push_back(TextField({.value = "-XX:+UseG1GC\n-Dfile.encoding=UTF-8",
                              .label = "JVM arguments",
                              .multiline = true,
                              .min_lines = 3,
                              .width = 400}));
    rows.push_back(
        Row({Switch({.value = true, .label = "Click sounds"}), Switch({.label = "Auto update"}),
             Checkbox({.value = true, .label = "Keep launcher open"}),
             Checkbox({.label = "Snapshots"})},
            {.spacing = theme->spacing_lg()}));
    // The second ring gets no value, in contrast to the first at 0.65. The tags in the text sample
    // must show up literally; a Qt label left to detect the format itself would treat them as
    // markup and show a bold word.
    rows.push_back(Row(
        {ProgressRing({.value = 0.65}), ProgressRing(), ProgressBar({.value = 0.4, .width = 220}),
         IconButton({.icon = std::string(icons::SETTINGS)}),
         IconButton({.icon = std::string(icons::HOME), .selected = true}),
         IconButton({.icon = std::string(icons::DELETE_OUTLINE), .variant = "solid"}),
         FloatingActionButton({.icon = std::string(icons::ADD)}),
         Icon(icons::ROCKET_LAUNCH, {.color = theme->primary(), .size = 32}),
         Text("Plain <b>text</b> stays plain", {.color = theme->text_secondary()})},
        {.spacing = theme->spacing_md()}));
    auto* column =
        Column(rows, {.spacing = theme->spacing_lg(), .padding = Insets::all(theme->padding_xl())});
    // The window owns the column from here on. No layout ties the two together, so both get the
    // same size by hand, and the parent is set before show() because a child added to a visible
    // window stays hidden until shown itself.
    column->setParent(&window);
    window.resize(1100, 420);
    column->resize(1100, 420);
    window.show();
    EXPECT_TRUE(save(window, "kit_gallery.png"));
}

// The focus mark on flat and filled buttons, as Tab leaves it: the ring follows each button's
// own rounded shape and the label keeps its colours, on the accent and on red alike.
TEST(ScreenshotTest, TheFocusMarkOnFlatAndFilledButtons) {
    auto theme = current_theme();
    QWidget window;
    paint_window(window);
    struct Case {
        const char* name;
        ButtonOptions options;
    };
    // The third case leaves variant and tone to the defaults, and the last overrides the text,
    // icon and background colours at the small size. The name serves as button key, trace label
    // and part of the picture's file name.
    const std::vector<Case> cases = {
        {"cancel", {.text = "Cancel", .variant = "outline", .tone = "neutral"}},
        {"close", {.text = "Close", .variant = "ghost", .tone = "neutral"}},
        {"done", {.text = "Done"}},
        {"delete",
         {.text = "Delete build",
          .icon = std::string(icons::DELETE_OUTLINE),
          .size = "sm",
          .color = theme->color_white(),
          .icon_color = theme->color_white(),
          .bgcolor = theme->error()}},
    };
    Controls buttons;
    for (const auto& c : cases) {
        // The cases are const, so the key goes into a copy.
        ButtonOptions options = c.options;
        options.key = c.name;
        buttons.push_back(Button(options));
    }
    auto* row = Row(buttons, {.spacing = theme->spacing_lg(), .padding = Insets::all(12)});
    row->setParent(&window);
    window.resize(520, 70);
    row->resize(520, 70);
    window.show();
    // Qt gives keyboard focus only to widgets in the active window, so without this the setFocus
    // calls below would not take effect.
    QApplication::setActiveWindow(&window);
    zv::testing::pump_events();

    // The keyboard leads from the first Tab on.
    buttons.front()->setFocus(Qt::OtherFocusReason);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(buttons.front(), &tab);
    zv::testing::pump_events();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        QWidget* button = buttons[i];
        // Takes focus off the button, where the Tab key or the previous round may have left it, so
        // that the first grab shows it unmarked.
        window.setFocus(Qt::OtherFocusReason);
        window.clearFocus();
        zv::testing::pump_events();
        // The button's rectangle in window coordinates. Both grabs use this same area of the
        // window, so pixel (x, y) means the same spot in each, and the corners show the window
        // behind the rounded button.
        const QRect area(button->mapTo(&window, QPoint(0, 0)), button->size());
        const QImage plain = window.grab(area).toImage();
        // The reason tells the button that focus came from the keyboard; the reasons used above do
        // not say so.
        button->setFocus(Qt::TabFocusReason);
        zv::testing::pump_events();
        // Found by object name. The assertion ends the test when the mark is missing or hidden, as
        // the comparisons below would mean nothing then.
        auto* mark = button->findChild<QWidget*>("focus_mark");
        ASSERT_TRUE(mark && mark->isVisible()) << "the mark shows";
        const QImage marked = window.grab(area).toImage();
        EXPECT_TRUE(save(window, (std::string("focus_mark_") + cases[i].name + ".png").c_str()));
        // Four times as large, for a look at the ring's pixels.
        marked.scaled(marked.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(QString::fromStdString((zv::testing::screenshot_dir() /
                                          (std::string("focus_mark_") + cases[i].name + "_x4.png"))
                                             .string()));
        // The loops below take their bounds from `plain` and read `marked` at the same
        // coordinates, so a difference in size has to stop the test first.
        ASSERT_EQ(plain.size(), marked.size());
        // The label's middle band keeps every pixel: no tint lies over it.
        const int w = plain.width();
        const int h = plain.height();
        int changed = 0;
        // Covers the middle third in height and the middle half in width: a 100 by 30 area is
        // compared over columns 25 to 74 and rows 10 to 19. Each comparison yields 0 or 1, so the
        // sum counts differing pixels.
        for (int y = h / 3; y < 2 * h / 3; ++y) {
            for (int x = w / 4; x < 3 * w / 4; ++x)
                changed += plain.pixel(x, y) != marked.pixel(x, y);
        }
        EXPECT_EQ(changed, 0) << "pixels of the label changed";
        // The corners outside the rounded ring stay the window's.
        EXPECT_EQ(marked.pixel(0, 0), plain.pixel(0, 0));
        // The opposite corner, so that a mark shifted or sized wrongly on either axis is noticed
        // as well.
        EXPECT_EQ(marked.pixel(w - 1, h - 1), plain.pixel(w - 1, h - 1));
        // And the ring is there, on the button's edge.
        int ring = 0;
        // Reads the second pixel row over the middle half of the width. With a width of 100 that
        // is 50 pixels, of which more than 25 must differ, so a few stray pixels do not pass for a
        // ring.
        for (int x = w / 4; x < 3 * w / 4; ++x) ring += plain.pixel(x, 1) != marked.pixel(x, 1);
        EXPECT_GT(ring, w / 4) << "a ring along the top edge";
    }
}

// Shows a page full of cards and opens two dialogs on it, one after the other, to picture how they
// stack.
TEST(ScreenshotTest, TwoStackedModalsOverAGrid) {
    auto theme = current_theme();
    QWidget window;
    paint_window(window);
    window.resize(900, 600);
    Page* page = new Page(&window);
    Controls cards;
    // Twelve cards are enough to wrap over several grid rows, as each cell is at most 180 wide in
    // a window of 900.
    for (int i = 0; i < 12; ++i) {
        cards.push_back(Container(
            Column({Icon(icons::GRASS, {.color = theme->primary_light(), .size = 32}),
                    Text("Build " + std::to_string(i + 1), {.weight = 600}),
                    Text("Fabric 1.21.1",
                         {.size = theme->text_size_xs(), .color = theme->text_secondary()})},
                   {.spacing = theme->spacing_xs(),
                    .horizontal_alignment = CrossAxisAlignment::center}),
            {.bgcolor = theme->bg_card(),
             .padding = Insets::all(theme->card_padding()),
             .border_radius = theme->radius_md(),
             .border_color = theme->border_color()}));
    }
    auto* grid = GridView(cards, {.max_extent = 180,
                                  .child_aspect_ratio = 1.0,
                                  .spacing = theme->home_spacing(),
                                  .run_spacing = theme->home_run_spacing(),
                                  .padding = Insets::all(theme->shell_padding())});
    // Parent and size are set by hand before the window shows, as no layout of the window does it.
    auto* root = PageContainer({grid});
    root->setParent(&window);
    root->resize(900, 600);
    window.show();

    // Builds one dialog, with title and body above a row of buttons aligned to the end, and leaves
    // it to the caller to show it. Text sizes, colours and padding come from the toolkit theme's
    // dialog entry instead of literals.
    auto make_dialog = [&](const std::string& title, const std::string& body, int width) {
        const auto& d = theme->toolkit_theme().dialog;
        auto* content =
            Column({Text(title, {.size = d.title.size, .weight = d.title.weight}),
                    Text(body, {.color = d.content.color}),
                    Row({Button({.text = "Cancel", .variant = "ghost", .tone = "neutral"}),
                         Button({.text = "Confirm"})},
                        {.spacing = theme->spacing_sm(),
                         .alignment = MainAxisAlignment::end,
                         .expand = true})},
                   {.spacing = theme->spacing_md(),
                    .horizontal_alignment = CrossAxisAlignment::stretch,
                    .padding = Insets::all(d.actions_padding)});
        auto* overlay = new Overlay(OverlayKind::dialog, content);
        // The width is fixed by the caller, so a long body text cannot widen the dialog.
        overlay->setFixedWidth(width);
        return overlay;
    };
    show_dialog(*page,
                make_dialog("Delete build?", "The build 'Build 3' and its game folder go away.",
                            theme->modal_width_md()));
    show_dialog(*page, make_dialog("Confirmation", "Really delete it?", 360));
    // The second dialog must join the first on the stack, not replace it. The check does not abort
    // the test, so the picture is saved even when the count is wrong.
    EXPECT_EQ(page->overlays()->stack().size(), 2u);
    EXPECT_TRUE(save(window, "stacked_modals.png"));
}

}  // namespace
}  // namespace zv::ui
