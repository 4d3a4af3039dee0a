/*
 * Compares the theme's sizes, colours and fonts with literal values and then checks that they
 * reach real widgets. The table tests build a fresh UiTheme, so they do not depend on the current
 * one. The readability tests first lay translucent colours over their background and only then
 * compute a contrast ratio, because the luminance formula ignores opacity. The current theme is
 * shared by the whole process, so the test that replaces it restores the previous one. The last
 * test reads pixels from a grabbed button.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/theme/font_config.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

Color hex(const char* text) { return Color::parse(text); }

// Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. The lower bound of 1 keeps tiny
// sizes, and even 0, from vanishing.
TEST(ThemeTest, PxRoundsHalvesToEvenAndNeverBelowOne) {
    UiScale one{1.0};
    struct Case {
        double value;
        int px;
    };
    // 10.49 and 10.51 sit on either side of the tie and must round to different numbers.
    for (const auto& tc : {Case{0.2, 1}, Case{2.5, 2}, Case{3.5, 4}, Case{38, 38}, Case{0, 1},
                           Case{10.49, 10}, Case{10.51, 11}}) {
        EXPECT_EQ(one.px(tc.value), tc.px) << tc.value;
    }
    EXPECT_EQ((UiScale{1.25}.px(10)), 12) << "12.5 goes to the even 12";
    // 10 times 1.5 is exactly 15, so no rounding is involved.
    EXPECT_EQ((UiScale{1.5}.px(10)), 15);
}

// Pins the tokens at the default scale. Changing a token on purpose means changing its row here
// too.
TEST(ThemeTest, TokensAndAccessorsAtTheFixedScale) {
    auto theme = UiTheme::build();
    struct Case {
        const char* name;
        double actual;
        double expected;
    };
    // Whole numbers are cast to double so that they share one table with the fractional alphas and
    // scales.
    const Case cases[] = {
        {"control_height", double(theme->control_height()), 38},
        {"input_height", double(theme->input_height()), 38},
        {"button_height", double(theme->button_height()), 30},
        {"search_input_height", double(theme->search_input_height()), 38},
        {"tab_height", double(theme->tab_height()), 40},
        {"shell_action_height", double(theme->shell_action_height()), 26},
        {"header_height", double(theme->header_height()), 46},
        {"footer_height", double(theme->footer_height()), 46},
        {"sidebar_width", double(theme->sidebar_width()), 220},
        {"icon_size", double(theme->icon_size()), 18},
        {"modal_width", double(theme->modal_width()), 480},
        {"modal_width_md", double(theme->modal_width_md()), 520},
        {"progress_ring_size", double(theme->progress_ring_size()), 24},
        {"home_card_size", double(theme->home_card_size()), 150},
        {"radius_sm", double(theme->radius_sm()), 10},
        {"badge_radius", double(theme->badge_radius()), 10},
        {"radius_md", double(theme->radius_md()), 14},
        {"spacing_lg", double(theme->spacing_lg()), 16},
        {"padding_2xl", double(theme->padding_2xl()), 24},
        {"section_padding", double(theme->section_padding()), 20},
        {"text_size_small", double(theme->text_size_small()), 10},
        {"text_size_sm", double(theme->text_size_sm()), 13},
        {"text_size_medium", double(theme->text_size_medium()), 14},
        {"text_size_large", double(theme->text_size_large()), 16},
        {"text_size_2xl", double(theme->text_size_2xl()), 20},
        {"font_weight_semibold", double(theme->font_weight_semibold()), 600},
        {"snackbar_duration", double(theme->snackbar_duration()), 4000},
        {"alpha_header_footer", theme->alpha_header_footer(), 0.3},
        {"alpha_progress_ring_bg", theme->alpha_progress_ring_bg(), 0.8},
        {"modpacks_per_page", double(theme->modpacks_per_page()), 16},
        {"switch_scale", theme->switch_scale(), 0.86},
    };
    for (const auto& tc : cases) EXPECT_DOUBLE_EQ(tc.actual, tc.expected) << tc.name;
    // The first flag outranks the second: both set give 20, the second alone gives 14, and neither
    // gives 10.
    EXPECT_EQ(theme->radius(true, true), 20);
    EXPECT_EQ(theme->radius(false, true), 14);
    EXPECT_EQ(theme->radius(), 10);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(theme->profile_content_padding(), (Insets{16, 0, 16, 0}));
    EXPECT_EQ(theme->field_shell_padding(), (Insets{12, 0, 12, 0}));
    EXPECT_EQ(theme->bg_primary(), hex("#0B1412"));
    EXPECT_EQ(theme->bg_list(), hex("#11211D"));
    EXPECT_EQ(theme->color_red(), hex("#F44336"));
    EXPECT_EQ(theme->border_light_color(), hex("#243530"));
    // Doubling 0.86 would give 1.72; at a UI scale of 2 the switch scale has to stay at or below
    // 1.
    EXPECT_LE((UiTheme::build(2.0)->switch_scale()), 1.0);
}

TEST(ThemeTest, TextStyleDefaults) {
    auto theme = UiTheme::build();
    // A size of 0 counts as not given and falls back to 13.
    EXPECT_EQ(theme->text_style(0).size, 13);
    EXPECT_EQ(theme->text_style(std::nullopt, std::string_view("")).color, hex("#E6F6F2"));
    EXPECT_EQ(theme->text_style(18, hex("#FFFFFF"), 700).weight, 700);
    // The weight stays unset unless the caller asks for one.
    EXPECT_FALSE(theme->text_style().weight);
}

// Walks through the six combinations of variant and tone, then checks the small size, the icon
// buttons and the toolkit's own disabled colour.
TEST(ThemeTest, ButtonStyleTable) {
    auto theme = UiTheme::build();
    const Color primary = hex("#17C3A2");
    struct Case {
        const char* variant;
        const char* tone;
        Color background, hover, text, border, disabled;
    };
    // A disabled background multiplies the normal opacity by 0.2, so an outline button at 0.04
    // drops to 0.008. Ghost buttons have no fill to fade and take the primary colour at 0.2
    // instead.
    const Case cases[] = {
        {"filled", "primary", primary, hex("#0F8D77"), hex("#0B1412"), hex("#243530"),
         overlay(0.2, primary)},
        {"filled", "neutral", hex("#0E1917"), overlay(0.24, primary), hex("#E6F6F2"),
         hex("#1C2825"), overlay(0.2, hex("#0E1917"))},
        {"outline", "primary", overlay(0.04, hex("#0E1917")), overlay(0.12, primary), primary,
         hex("#243530"), overlay(0.2 * 0.04, hex("#0E1917"))},
        {"outline", "neutral", overlay(0.04, hex("#0E1917")), overlay(0.12, primary),
         hex("#E6F6F2"), hex("#1C2825"), overlay(0.2 * 0.04, hex("#0E1917"))},
        {"ghost", "primary", Color::transparent(), overlay(0.24, primary), primary,
         Color::transparent(), overlay(0.2, primary)},
        {"ghost", "neutral", Color::transparent(), overlay(0.24, primary), hex("#E6F6F2"),
         Color::transparent(), overlay(0.2, primary)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.variant) + "/" + tc.tone);
        ButtonStyle s = theme->button_style(tc.variant, tc.tone);
        // Colour and opacity are compared apart: opacities such as 0.2 times 0.04 are
        // floating-point products and need a small tolerance, which an exact comparison would not
        // give.
        EXPECT_EQ(s.background.hex(), tc.background.hex());
        EXPECT_NEAR(s.background.alpha, tc.background.alpha, 1e-9);
        EXPECT_EQ(s.hover_background.hex(), tc.hover.hex());
        EXPECT_NEAR(s.hover_background.alpha, tc.hover.alpha, 1e-9);
        EXPECT_EQ(s.text_color, tc.text);
        EXPECT_EQ(s.icon_color, tc.text);
        EXPECT_NEAR(s.border_color.alpha, tc.border.alpha, 1e-9);
        // With a fully transparent border the colour beneath does not matter, so ghost rows
        // compare only its opacity.
        if (!tc.border.is_transparent()) {
            EXPECT_EQ(s.border_color, tc.border);
        }
        EXPECT_EQ(s.disabled_background.hex(), tc.disabled.hex());
        EXPECT_NEAR(s.disabled_background.alpha, tc.disabled.alpha, 1e-9);
        EXPECT_EQ(s.radius, 10);
        EXPECT_EQ(s.border_width, 1);
        EXPECT_EQ(s.text.size, 13);
        EXPECT_EQ(s.text.weight, 600);
        EXPECT_EQ(s.icon_size, 18);
        EXPECT_EQ(s.padding, (Insets{12, 0, 12, 0}));
    }
    // The small size narrows the side padding from 12 to 8 and lowers the height from 30 to 26.
    EXPECT_EQ(theme->button_style("filled", "primary", "sm").padding, (Insets{8, 0, 8, 0}));
    EXPECT_EQ(theme->button_height_for_size("sm"), 26);
    EXPECT_EQ(theme->button_height_for_size(), 30);

    IconButtonStyle active = theme->icon_button_style(true);
    EXPECT_EQ(active.background, overlay(0.1, primary));
    EXPECT_EQ(active.icon_color, primary);
    IconButtonStyle idle = theme->icon_button_style();
    EXPECT_TRUE(idle.background.is_transparent());
    EXPECT_EQ(idle.icon_color, hex("#E6F6F2"));
    EXPECT_EQ(idle.padding, Insets::all(4));
    // The toolkit theme uses its own opacity of 0.35 for disabled buttons, not the 0.2 of the
    // table above.
    EXPECT_EQ(theme->toolkit_theme().button.disabled_background, overlay(0.35, primary));
}

// WCAG relative luminance and contrast ratio.
double luminance(const Color& c) {
    // Turns an 8-bit sRGB channel into linear light. Dark values take the straight part of the
    // curve: 10 / 255 is about 0.0392 and is divided by 12.92, while 11 / 255, about 0.0431,
    // already takes the power branch.
    auto channel = [](std::uint8_t v) {
        double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0. Opacity is not considered, so
    // translucent colours have to go through composite first.
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}
// The lighter colour goes on top whichever order the arguments come in, so the result is at least
// 1. Black on white gives 1.05 / 0.05, which is 21.
double contrast(const Color& a, const Color& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// `top` with its opacity laid over the opaque `base`.
Color composite(const Color& top, const Color& base) {
    // Blends one channel and rounds to the nearest step: 200 at opacity 0.25 over 100 gives 50 +
    // 75 = 125. With opacity between 0 and 1 the result stays within 0 to 255, so the cast does
    // not wrap.
    auto mix = [&](std::uint8_t t, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(t * top.alpha + b * (1.0 - top.alpha)));
    };
    return Color{mix(top.r, base.r), mix(top.g, base.g), mix(top.b, base.b), 1.0};
}

TEST(ThemeTest, EveryButtonLabelIsReadableOverTheShell) {
    auto theme = UiTheme::build();
    const Color shell = theme->bg_shell();
    for (const char* variant : {"filled", "outline", "ghost"}) {
        for (const char* tone : {"primary", "neutral"}) {
            SCOPED_TRACE(std::string(variant) + "/" + tone);
            ButtonStyle s = theme->button_style(variant, tone);
            // A ghost button's transparent fill leaves the shell colour itself as the background
            // to measure against.
            Color background = composite(s.background, shell);
            // 4.5 is the WCAG AA minimum for text of normal size. The icon is held to the same
            // bound.
            EXPECT_GE(contrast(s.text_color, background), 4.5);
            EXPECT_GE(contrast(s.icon_color, background), 4.5);
            EXPECT_EQ(s.text.color, s.text_color);
        }
    }
}

TEST(ThemeTest, SelectedTextInFieldsIsAsReadableAsPlainText) {
    auto theme = current_theme();
    // Keeps the opacity, since a selection colour may be translucent and is laid over the field
    // below.
    auto from_q = [](const QColor& c) {
        return Color{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                     static_cast<std::uint8_t>(c.blue()), c.alphaF()};
    };
    // What the eye sees behind the text is built in two steps: the input's translucent fill over
    // the primary background here, then the selection colour over that result.
    const Color field =
        composite(overlay(theme->alpha_input(), theme->bg_list()), theme->bg_primary());
    for (bool multiline : {false, true}) {
        SCOPED_TRACE(multiline ? "multi-line" : "one line");
        QWidget window;
        auto* box = TextField({.value = "selected", .multiline = multiline});
        box->setParent(&window);
        window.show();
        // TextField returns a box that contains the actual editor, of a different class for each
        // mode. The cast gives both branches a common type, and a missing editor comes out as null
        // for the check below.
        QWidget* editor = multiline ? static_cast<QWidget*>(box->findChild<QPlainTextEdit*>())
                                    : box->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        // Qt applies styles to a widget when it is polished, so a palette read before that might
        // still hold the defaults.
        editor->ensurePolished();
        const QPalette palette = editor->palette();
        const Color selected = composite(from_q(palette.color(QPalette::Highlight)), field);
        EXPECT_GE(contrast(from_q(palette.color(QPalette::HighlightedText)), selected), 4.5);
    }
}

TEST(ThemeTest, FontConfigurationAndCurrentTheme) {
    // A family name of nothing but spaces counts as none, and spaces around a real name are
    // trimmed.
    EXPECT_FALSE(UiTheme::build(1.0, "   ")->font_family());
    EXPECT_EQ(UiTheme::build(1.0, " DejaVu Sans ")->font_family(), "DejaVu Sans");
    // Holds only while no font is configured for the process running the tests.
    EXPECT_FALSE(configured_font_family());
    EXPECT_TRUE(configured_page_fonts().empty());
    // The first entry loses its outer spaces and gets a forward slash in its path. The other two
    // are dropped, one for a blank name and one for a blank path.
    auto cleaned =
        clean_page_fonts({{" Inter ", " fonts\\Inter.ttf "}, {"  ", "x.ttf"}, {"Y", " "}});
    EXPECT_EQ(cleaned, (std::map<std::string, std::string>{{"Inter", "fonts/Inter.ttf"}}));
    // Repeated calls hand out the same theme object, not a new one each time.
    EXPECT_EQ(current_theme(), current_theme());
    auto fresh = UiTheme::build();
    // Saved before the swap and put back at the end, as later tests in this process draw with the
    // current theme.
    auto previous = current_theme();
    EXPECT_EQ(set_current_theme(fresh), fresh);
    EXPECT_EQ(current_theme(), fresh);
    set_current_theme(previous);
}

TEST(ThemeTest, GrabbedFilledPrimaryButtonShowsTheAccent) {
    // The button gets no parent, so the test has to delete it itself.
    QPushButton* button = Button({.text = "Play", .width = 120});
    button->resize(120, button->height());
    // The sample points below assume this height: y = 15 is the middle, y = 3 lies above the label
    // and y = 0 is the border.
    ASSERT_EQ(button->height(), 30);
    QImage image = button->grab().toImage();
    const QColor primary(0x17, 0xC3, 0xA2);
    const QColor border(0x24, 0x35, 0x30);
    // Inside the fill, clear of the label and the rounded corners.
    for (QPoint at : {QPoint(6, 15), QPoint(113, 15), QPoint(60, 3)}) {
        // name() gives only red, green and blue, so opacity plays no part in the comparison.
        EXPECT_EQ(image.pixelColor(at).name(), primary.name()) << at.x() << "," << at.y();
    }
    EXPECT_EQ(image.pixelColor(60, 0).name(), border.name()) << "the 1-pixel border";
    delete button;

    QPushButton* disabled =
        Button({.text = "Off", .bgcolor = hex("#FF0000"), .disabled = true, .width = 120});
    QImage off = disabled->grab().toImage();
    QColor sample = off.pixelColor(6, 15);
    // The blend depends on what lies behind the button, so only the order of the channels is
    // checked, not an exact colour.
    EXPECT_GT(sample.red(), sample.green()) << "the caller's colour at 0.25 over the window";
    delete disabled;
}

}  // namespace
}  // namespace zv::ui
