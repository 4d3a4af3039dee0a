/*
 * Gives screens one read-only object to take colours, sizes and widget styles from, and a
 * process-wide slot for the current one. build() fixes the scale, palette, tokens, font family and
 * toolkit theme, and the accessors then read those fields. Sizes come back already scaled, while
 * colours are parsed from the palette's text on each call. Several accessors are aliases that name
 * one token or palette entry after its use, so editing such an entry changes all of its aliases.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/ui/theme/color.h"
#include "launcher/ui/theme/palette.h"
#include "launcher/ui/theme/scale.h"
#include "launcher/ui/theme/styles.h"
#include "launcher/ui/theme/tokens.h"
#include "launcher/ui/theme/toolkit_theme.h"

namespace zv::ui {

// What every screen reads: the palette, the tokens and the style functions. Built once per
// start or restart and never changed afterwards, so any thread may read it.
class UiTheme {
public:
    // Without arguments this gives factor 1.0 and the build-time font family. A family passed in
    // rules out the build-time one even when blank, and a blank one leaves the theme without a
    // family.
    static std::shared_ptr<const UiTheme> build(
        double ui_scale = 1.0, std::optional<std::string_view> font_family = std::nullopt);

    // These five return references into the theme, so keep the ThemePtr for as long as a reference
    // is in use.
    const UiScale& scale() const { return _scale; }
    const UiPalette& palette() const { return _palette; }
    const UiTokens& tokens() const { return _tokens; }
    const std::optional<std::string>& font_family() const { return _font_family; }
    // build() sets the pointer before it hands the theme out, so it is not null here.
    const ToolkitTheme& toolkit_theme() const { return *_toolkit_theme; }

    // The ui:: prefix is needed: a plain overlay would find this member again and recurse without
    // end.
    static Color overlay(double alpha, const Color& color) { return ui::overlay(alpha, color); }
    // At factor 1.0: 20 with lg, 14 with md, 10 with neither.
    int radius(bool lg = false, bool md = false) const;
    // Absent or zero size: text_size_sm; absent or empty colour: the palette's text.
    TextStyle text_style(std::optional<int> size = std::nullopt,
                         std::optional<Color> color = std::nullopt,
                         std::optional<int> weight = std::nullopt) const;
    // color_hex has no default, so a call that names no colour goes to the overload above.
    TextStyle text_style(std::optional<int> size, std::string_view color_hex,
                         std::optional<int> weight = std::nullopt) const;
    // padding_md on the sides and nothing above or below: 12, 0, 12, 0 at factor 1.0.
    Insets field_shell_padding() const;
    // variant "filled" | "outline" | "ghost"; tone "primary" | "neutral"; size "md" | "sm".
    ButtonStyle button_style(std::string_view variant = "filled", std::string_view tone = "primary",
                             std::string_view size = "md") const;
    // Active means an accent icon on a faint accent tint, inactive a text-coloured icon on no
    // background. The hover tint is the same for both.
    IconButtonStyle icon_button_style(bool active = false) const;
    // Derived from control_height against 44 and capped at 1.0, so a switch may be shrunk but is
    // not enlarged.
    double switch_scale() const;
    // "sm" gives shell_action_height (26 at factor 1.0); other values give button_height (30).
    int button_height_for_size(std::string_view size = "md") const;

    // sizes
    int control_height() const { return _tokens.control_height; }
    // Reads the control_height token, so inputs and other controls keep one height.
    int input_height() const { return _tokens.control_height; }
    int button_height() const { return _tokens.button_height; }
    int search_input_height() const { return _tokens.search_height; }
    int tab_height() const { return _tokens.tab_height; }
    int shell_action_height() const { return _tokens.shell_action_height; }
    int shell_avatar_size() const { return _tokens.shell_avatar_size; }
    int header_height() const { return _tokens.header_height; }
    int footer_height() const { return _tokens.footer_height; }
    int sidebar_width() const { return _tokens.sidebar_width; }
    int icon_size() const { return _tokens.icon_size; }
    int icon_size_sm() const { return _tokens.icon_size_sm; }
    int icon_size_lg() const { return _tokens.icon_size_lg; }
    int modal_width() const { return _tokens.modal_width; }
    int modal_width_md() const { return _tokens.modal_width_md; }
    int modal_height() const { return _tokens.modal_height; }
    int progress_bar_width() const { return _tokens.progress_bar_width; }
    int progress_ring_size() const { return _tokens.progress_ring_size; }
    int progress_button_size() const { return _tokens.progress_button_size; }
    int version_image_size_compact() const { return _tokens.version_image_size_compact; }
    int home_card_size() const { return _tokens.home_card_size; }
    int home_spacing() const { return _tokens.home_spacing; }
    int home_run_spacing() const { return _tokens.home_run_spacing; }
    int stroke_width_sm() const { return _tokens.stroke_width_sm; }

    // radii
    int radius_sm() const { return _tokens.radius_sm; }
    // An alias of radius_sm: badges have no radius token of their own.
    int badge_radius() const { return _tokens.radius_sm; }
    int radius_md() const { return _tokens.radius_md; }

    // gaps and insets
    int spacing_xs() const { return _tokens.spacing_xs; }
    int spacing_sm() const { return _tokens.spacing_sm; }
    int spacing_md() const { return _tokens.spacing_md; }
    int spacing_lg() const { return _tokens.spacing_lg; }
    int padding_xs() const { return _tokens.padding_xs; }
    int padding_sm() const { return _tokens.padding_sm; }
    int padding_md() const { return _tokens.padding_md; }
    int padding_lg() const { return _tokens.padding_lg; }
    int padding_xl() const { return _tokens.padding_xl; }
    int padding_2xl() const { return _tokens.padding_2xl; }
    int section_padding() const { return _tokens.section_padding; }
    int shell_padding() const { return _tokens.shell_padding; }
    int card_padding() const { return _tokens.card_padding; }
    int badge_padding_h() const { return _tokens.badge_padding_h; }
    int badge_padding_v() const { return _tokens.badge_padding_v; }
    // The sides follow shell_padding, so content lines up with the shell; 16, 0, 16, 0 at factor
    // 1.0.
    Insets profile_content_padding() const {
        return Insets{shell_padding(), 0, shell_padding(), 0};
    }
    // Equal to profile_content_padding but written separately, so one can change without the
    // other.
    Insets version_content_padding() const {
        return Insets{shell_padding(), 0, shell_padding(), 0};
    }

    // text
    int text_size_small() const { return _tokens.text_size_small; }
    int text_size_xs() const { return _tokens.text_size_xs; }
    int text_size_sm() const { return _tokens.text_size_sm; }
    // Reads the md token; the name differs from the token's.
    int text_size_medium() const { return _tokens.text_size_md; }
    int text_size_lg() const { return _tokens.text_size_lg; }
    // The same token as text_size_lg, not a larger step.
    int text_size_large() const { return _tokens.text_size_lg; }
    int text_size_xl() const { return _tokens.text_size_xl; }
    int text_size_2xl() const { return _tokens.text_size_2xl; }
    int font_weight_medium() const { return _tokens.font_weight_medium; }
    int font_weight_semibold() const { return _tokens.font_weight_semibold; }
    int font_weight_bold() const { return _tokens.font_weight_bold; }

    // unscaled
    int modpacks_per_page() const { return _tokens.modpacks_per_page; }
    int jvm_args_min_lines() const { return _tokens.jvm_args_min_lines; }
    int jvm_args_max_lines() const { return _tokens.jvm_args_max_lines; }
    int snackbar_duration() const { return _tokens.snackbar_duration; }
    int snackbar_elevation() const { return _tokens.snackbar_elevation; }
    double alpha_input() const { return _tokens.alpha_input; }
    double alpha_hover() const { return _tokens.alpha_hover; }
    // The token is called alpha_shell; this names it after the bars it is meant for.
    double alpha_header_footer() const { return _tokens.alpha_shell; }
    double alpha_modal_bg() const { return _tokens.alpha_modal_bg; }
    double alpha_progress_bg() const { return _tokens.alpha_progress_bg; }
    double alpha_progress_ring_bg() const { return _tokens.alpha_progress_ring_bg; }
    int animation_duration_fast() const { return _tokens.animation_duration_fast; }
    int animation_duration_normal() const { return _tokens.animation_duration_normal; }
    // Views a string literal, so the result outlives the theme.
    std::string_view animation_curve_default() const { return _tokens.animation_curve_default; }

    // colours
    Color primary() const { return c(_palette.primary); }
    // Like the other colour accessors, this parses the palette text on each call and returns a
    // value, so code that needs a colour many times can keep the result.
    Color primary_light() const { return c(_palette.primary_light); }
    Color success() const { return c(_palette.success); }
    Color error() const { return c(_palette.error); }
    Color info() const { return c(_palette.info); }
    Color bg_shell() const { return c(_palette.bg_shell); }
    Color bg_card() const { return c(_palette.bg_card); }
    Color text_secondary() const { return c(_palette.text_secondary); }
    Color text_tertiary() const { return c(_palette.text_tertiary); }
    Color text_disabled() const { return c(_palette.text_disabled); }
    // The app background, not the accent that primary() returns. button_style uses it as the text
    // colour on a filled accent button.
    Color bg_primary() const { return c(_palette.bg_app); }
    // Header, footer and tooltip share the shell's entry, so they cannot be recoloured apart
    // without a palette entry of their own.
    Color bg_header_footer() const { return c(_palette.bg_shell); }
    Color bg_tooltip() const { return c(_palette.bg_shell); }
    // Lists use the panel entry, bg_panel.
    Color bg_list() const { return c(_palette.bg_panel); }
    Color text_color() const { return c(_palette.text); }
    Color border_color() const { return c(_palette.border); }
    Color border_light_color() const { return c(_palette.border_light); }
    Color color_white() const { return c(_palette.white); }
    // Red and green are the error and success entries, so changing a state colour changes these as
    // well.
    Color color_red() const { return c(_palette.error); }
    Color color_green() const { return c(_palette.success); }

private:
    // Private, because a default-constructed theme has no toolkit theme yet and toolkit_theme()
    // would dereference null; build() fills it first.
    UiTheme() = default;
    static Color c(std::string_view hex) { return Color::parse(hex); }

    UiScale _scale;
    UiPalette _palette;
    // Already multiplied by _scale; passing a token through px() again would apply the factor
    // twice.
    UiTokens _tokens;
    // Holds a cleaned family; when nothing is left after trimming it is absent, not an empty
    // string.
    std::optional<std::string> _font_family;
    // Constant once built, so copies of a theme can share it.
    std::shared_ptr<const ToolkitTheme> _toolkit_theme;
};

using ThemePtr = std::shared_ptr<const UiTheme>;

// The process-wide current theme. set_current_theme stores and returns the theme;
// current_theme builds and stores a default one when nothing is stored yet. Thread-safe.
ThemePtr set_current_theme(ThemePtr theme);
// Returned by value, so a caller's theme stays alive when another one is set, but the caller has
// to ask again to see the new one.
ThemePtr current_theme();

}  // namespace zv::ui
