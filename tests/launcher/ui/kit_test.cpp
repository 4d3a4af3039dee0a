/*
 * Checks the control factories and the icon and sound code behind them: default sizes and values,
 * which changes reach a handler, how icon names become glyphs, and what a click plays. Each
 * factory takes an options struct and hands back a raw pointer, so a test deletes the controls it
 * leaves without a parent, while those given to a window go with that window. The later tests
 * share state across steps: a worker thread prepares the fonts while an icon is drawn, and one
 * list records sounds and handler calls so that their order can be compared.
 */
#include <thread>

#include <gtest/gtest.h>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include "launcher/application/foundation/ui_sound.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

// An explicit height wins over the named size: "sm" alone gives 26, but "sm" with a height of 38
// gives 38.
TEST(KitTest, ButtonAndFieldHeightsFollowTheirSize) {
    struct Case {
        const char* size;
        std::optional<int> height;
        int expected;
    };
    for (const auto& tc : {Case{"sm", {}, 26}, Case{"md", {}, 30}, Case{"sm", 38, 38}}) {
        QPushButton* button = Button({.text = "x", .size = tc.size, .height = tc.height});
        EXPECT_EQ(button->height(), tc.expected) << tc.size;
        delete button;
    }
    TextFieldWidget* small = TextField({.size = "sm"});
    EXPECT_EQ(small->field_height(), 34);
    EXPECT_EQ(small->line_edit()->height(), 34);
    EXPECT_EQ(small->value(), "") << "an absent value shows an empty field";
    delete small;
    TextFieldWidget* md = TextField({.value = "Steve", .label = "Name"});
    EXPECT_EQ(md->value(), "Steve");
    // The same inset that calc_input_padding(38, 13) gives in the next test.
    EXPECT_NEAR(md->input_padding().top, 10.55, 1e-9);
    EXPECT_DOUBLE_EQ(md->input_padding().left, 12.0);
    delete md;
    TextFieldWidget* multi = TextField({.multiline = true, .min_lines = 3});
    EXPECT_TRUE(multi->multiline());
    EXPECT_DOUBLE_EQ(multi->input_padding().top, 0.0) << "no computed inset";
    delete multi;
    // Option "b" carries no label, so the combo shows its value as the text.
    DropdownWidget* dropdown =
        Dropdown({.value = "b", .options = {{"a", "Alpha"}, {"b", {}}}, .size = "sm"});
    EXPECT_EQ(dropdown->field_height(), 34);
    EXPECT_EQ(dropdown->value(), "b");
    EXPECT_EQ(dropdown->combo()->currentText(), "b");
    delete dropdown;
}

// The line height is 1.3 times the font size, and the rest of the field height is halved: (38 - 13
// * 1.3) / 2 = 10.55. The result is held at zero when the line is taller than the field.
TEST(KitTest, CalcInputPadding) {
    InputPadding normal = calc_input_padding(38, 13);
    EXPECT_NEAR(normal.top, 10.55, 1e-9);
    EXPECT_NEAR(normal.bottom, 10.55, 1e-9);
    EXPECT_DOUBLE_EQ(normal.left, 12);
    InputPadding tight = calc_input_padding(20, 20);
    EXPECT_DOUBLE_EQ(tight.top, 0.0) << "the line height 26 exceeds 20";
}

TEST(KitTest, UserOnlyHandlersAndDefaults) {
    std::vector<std::string> edits;
    TextFieldWidget* field =
        TextField({.on_change = [&](const std::string& v) { edits.push_back(v); }});
    field->set_value("programmatic");
    EXPECT_TRUE(edits.empty());
    delete field;

    std::vector<bool> toggles;
    SwitchWidget* toggle = Switch({.on_change = [&](bool v) { toggles.push_back(v); }});
    EXPECT_FALSE(toggle->isChecked()) << "a switch without value is off";
    EXPECT_DOUBLE_EQ(toggle->scale(), 0.86);
    // Setting the value from code stays silent; the click then flips true to false, so the
    // handler's only record is false.
    toggle->set_value(true);
    EXPECT_TRUE(toggles.empty());
    toggle->click();
    EXPECT_EQ(toggles, std::vector<bool>{false});
    delete toggle;

    QLabel* text = Text("<b>not bold</b>");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    delete text;

    // "*" and "!" are outside the base64 alphabet; the widget must still be built and keep its
    // source as given.
    ImageWidget* fallback = Image({.mode = ImageMode::outside_data, .src_base64 = "not*base64!"});
    EXPECT_EQ(fallback->source(), "not*base64!");
    EXPECT_EQ(fallback->fit(), ImageFit::contain);
    delete fallback;
    // A 1x1 PNG, with a stray character that is skipped.
    ImageWidget* decoded =
        Image({.mode = ImageMode::outside_data,
               .src_base64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                             "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"});
    EXPECT_FALSE(decoded->pixmap().isNull());
    delete decoded;

    ProgressRingWidget* ring = ProgressRing();
    EXPECT_EQ(ring->width(), 24);
    EXPECT_EQ(ring->stroke_width(), 4);
    delete ring;

    IconWidget* icon = Icon(icons::HOME_OUTLINED, {.size = 0});
    EXPECT_EQ(icon->icon_size(), 18) << "a zero size falls back to icon_size";
    delete icon;
}

// The ligature drops a style ending such as _ROUNDED, yet CHECK_CIRCLE_OUTLINE keeps its ending
// because that is part of the glyph's name.
TEST(KitTest, MaterialIconsResolveInTheDebianFont) {
    EXPECT_EQ(icon_ligature(icons::PLAY_ARROW_ROUNDED), "play_arrow");
    EXPECT_EQ(icon_ligature(icons::CHECK_CIRCLE_OUTLINE), "check_circle_outline");
    for (auto name : {icons::HOME, icons::ARROW_BACK, icons::SETTINGS_OUTLINED,
                      icons::ROCKET_LAUNCH, icons::INVENTORY_2, icons::DELETE_OUTLINE, icons::COPY,
                      icons::WB_SUNNY_OUTLINED, icons::SUPERVISED_USER_CIRCLE}) {
        EXPECT_TRUE(icon_exists(name)) << name;
    }
    EXPECT_FALSE(icon_exists("NO_SUCH_ICON_NAME"));
}

// The window's start prepares the fonts on a worker while the loop builds the first page, whose
// icons must draw from the font that worker registers.
TEST(KitTest, IconsDrawWhileTheFontsArePreparedOnAWorker) {
    std::thread worker(prepare_fonts);
    // Counts the pixels that are not fully transparent, so a blank square gives 0.
    auto inked = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
        }
        return count;
    };
    // Drawn before the join on purpose, so that drawing and font preparation can overlap. Ink is
    // compared only after the join, against a second drawing made with the fonts ready.
    const QPixmap home = icon_pixmap(icons::HOME, 24, Qt::white);
    worker.join();
    // A house: a name the font does not draw as one glyph leaves the square blank.
    EXPECT_GT(inked(home), 60);
    // Half of the 576 pixels is 288; a filled box in place of the house would exceed it.
    EXPECT_LT(inked(home), 24 * 24 / 2);
    EXPECT_EQ(inked(icon_pixmap(icons::HOME, 24, Qt::white)), inked(home));
    EXPECT_EQ(inked(icon_pixmap("NO_SUCH_ICON_NAME", 24, Qt::white)), 0);
}

TEST(KitTest, ClickableControlsPlayTheClickSoundBeforeTheHandler) {
    zv::testing::TempHome home;
    auto config = std::make_shared<Config>(nullptr, home.root() / "config.json");
    std::vector<std::string> events;
    // The service reads this variable as its clock, so time moves only where the test adds to it.
    double now = 100.0;
    auto sound = std::make_shared<UiSoundService>(
        config, [&](const std::string& path) { events.push_back("sound " + path); }, false,
        [&]() { return now; });

    QWidget window;
    // The page is a sibling of the button under the window, not its ancestor, and the click must
    // still find the page's sound.
    Page* page = new Page(&window);
    page->set_ui_sound(sound);
    QPushButton* button = Button({.text = "Go", .on_click = [&]() { events.push_back("click"); }});
    button->setParent(&window);
    button->click();
    button->click();  // at the same moment: silent, the handler still runs
    EXPECT_EQ(events, (std::vector<std::string>{"sound assets/sounds/gate-latch-click.wav", "click",
                                                "click"}));

    events.clear();
    QPushButton* orphan = Button({.text = "Go", .on_click = [&]() { events.push_back("click"); }});
    // Moves past the moment in which a repeated click is silent, so the missing sound can only
    // come from the missing page.
    now += 1;
    orphan->click();
    EXPECT_EQ(events, std::vector<std::string>{"click"}) << "no page: no sound, no error";
    delete orphan;

    events.clear();
    QToolButton* icon =
        IconButton({.icon = std::string(icons::ADD), .variant = "solid", .on_click = [&]() {
                        throw std::runtime_error("handler");
                    }});
    icon->setParent(&window);
    now += 1;
    icon->click();  // the handler's error is logged, not unwound through Qt
    // The one event is the sound, which was played before the handler threw.
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace zv::ui
