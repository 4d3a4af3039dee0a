/*
 * Derives the toolkit theme from the tokens, the palette and the optional font family. Palette
 * strings are parsed to colours, and tints for states such as hover come from overlay() with an
 * alpha. Sizes taken from the tokens are already scaled and are copied as they are, while the
 * numbers written out here stay the same at any scale factor.
 */
#include "launcher/ui/theme/toolkit_theme.h"

namespace zv::ui {

namespace {

// Fills TextStyle by position, so this order has to follow its field order. Callers pass {} where
// no weight is wanted.
TextStyle style(int size, const Color& color, std::optional<int> weight,
                const std::optional<std::string>& family) {
    return TextStyle{size, color, weight, family};
}

}  // namespace

ToolkitTheme build_toolkit_theme(const UiTokens& tokens, const UiPalette& palette,
                                 const std::optional<std::string>& font_family) {
    auto c = [](std::string_view hex) { return Color::parse(hex); };
    // Colours needed in several places are parsed once here; the others are parsed where they are
    // used.
    const Color primary = c(palette.primary), bg_app = c(palette.bg_app), text = c(palette.text);
    const Color black{0, 0, 0, 1.0};
    // The hover and focus tints below are multiples of this one token, so changing it moves them
    // together.
    const double hover = tokens.alpha_hover;

    ToolkitTheme t;
    t.use_material3 = true;
    t.font_family = font_family;

    t.scheme.primary = primary;
    // The app background serves as the content colour on accent surfaces: dark #0B1412 on teal
    // #17C3A2.
    t.scheme.on_primary = bg_app;
    t.scheme.secondary = c(palette.primary_light);
    t.scheme.on_secondary = bg_app;
    t.scheme.error = c(palette.error);
    t.scheme.on_error = c(palette.white);
    t.scheme.surface = c(palette.bg_card);
    t.scheme.on_surface = text;
    t.scheme.on_surface_variant = c(palette.text_secondary);
    t.scheme.outline = c(palette.border);
    t.scheme.outline_variant = c(palette.border_light);
    t.scheme.shadow = overlay(0.4, black);
    t.scheme.surface_container = c(palette.bg_panel);
    // The same palette entry as surface, so the two cannot be told apart by colour.
    t.scheme.surface_container_high = c(palette.bg_card);
    t.scheme.surface_container_low = c(palette.bg_page);

    t.scaffold_background = bg_app;
    t.canvas = c(palette.bg_page);
    t.card = c(palette.bg_card);
    t.divider = c(palette.border);
    t.highlight = overlay(hover, primary);
    t.hover = overlay(hover, primary);
    // With the token at 0.12 this is 0.144, a little stronger than hover.
    t.focus = overlay(hover * 1.2, primary);
    t.disabled = c(palette.text_disabled);

    t.text.body_small = style(tokens.text_size_xs, c(palette.text_secondary), {}, font_family);
    // install_toolkit_theme makes the application's default font from this style.
    t.text.body_medium = style(tokens.text_size_sm, text, {}, font_family);
    t.text.body_large = style(tokens.text_size_md, text, {}, font_family);
    t.text.title_medium =
        style(tokens.text_size_lg, text, tokens.font_weight_semibold, font_family);
    t.text.title_large = style(tokens.text_size_xl, text, tokens.font_weight_bold, font_family);

    // The "filled" "primary" "md" text button, with a stronger disabled background.
    ButtonStyle& b = t.button;
    b.background = primary;
    b.hover_background = c(palette.primary_dark);
    // 0.35 here, against the 0.2 UiTheme::button_style uses for its disabled background.
    b.disabled_background = overlay(0.35, primary);
    b.text_color = bg_app;
    b.icon_color = bg_app;
    b.border_color = c(palette.border_light);
    b.border_width = 1;
    b.radius = tokens.radius_sm;
    b.padding = Insets{tokens.padding_md, 0, tokens.padding_md, 0};
    b.text = style(tokens.text_size_sm, bg_app, tokens.font_weight_semibold, font_family);
    b.icon_size = tokens.icon_size;

    IconButtonStyle& ib = t.icon_button;
    ib.background = Color::transparent();
    // The button has no fill at rest, so this tint of 0.12 × 2 = 0.24 is its whole background
    // while hovered.
    ib.hover_background = overlay(hover * 2, primary);
    ib.icon_color = text;
    ib.radius = tokens.radius_sm;
    ib.icon_size = tokens.icon_size;
    ib.padding = Insets::all(tokens.padding_xs);

    t.fab.background = bg_app;
    t.fab.foreground = text;
    t.fab.hover = overlay(hover * 2, primary);
    t.fab.elevation = 6;
    t.fab.focus_elevation = 8;
    // Tied to the button height, so it scales; the two elevations above do not.
    t.fab.min_size = tokens.button_height;
    t.fab.label = style(tokens.text_size_sm, text, tokens.font_weight_semibold, font_family);

    t.checkbox.fill = overlay(0.3, primary);
    t.checkbox.selected_fill = primary;
    t.checkbox.check = bg_app;
    t.checkbox.hover_overlay = overlay(hover, primary);
    t.checkbox.border = overlay(0.6, c(palette.text_tertiary));
    t.checkbox.border_width = 1;
    t.checkbox.radius = tokens.radius_sm;

    // The thumb goes from the light text colour to the dark app background when selected, as the
    // track beneath it then takes the accent.
    t.switch_.thumb = text;
    t.switch_.selected_thumb = bg_app;
    t.switch_.track = overlay(0.25, c(palette.text_tertiary));
    t.switch_.selected_track = overlay(0.5, primary);
    t.switch_.hover_overlay = overlay(hover, primary);
    t.switch_.track_outline = overlay(0.45, c(palette.border_light));
    t.switch_.track_outline_width = 1;
    t.switch_.padding = 0;

    t.dropdown.text = style(tokens.text_size_sm, text, {}, font_family);
    t.dropdown.menu_background = c(palette.bg_card);
    t.dropdown.shadow = overlay(0.45, black);
    t.dropdown.elevation = 8;
    t.dropdown.padding = tokens.padding_sm;
    t.dropdown.side = c(palette.border_light);
    t.dropdown.side_width = 1;
    t.dropdown.radius = tokens.radius_sm;

    t.dialog.background = overlay(tokens.alpha_modal_bg, c(palette.bg_card));
    t.dialog.barrier = overlay(0.65, black);
    t.dialog.elevation = 10;
    t.dialog.radius = tokens.radius_md;
    t.dialog.actions_padding = tokens.padding_lg;
    t.dialog.inset = tokens.padding_xl;
    t.dialog.title = style(tokens.text_size_xl, text, tokens.font_weight_bold, font_family);
    t.dialog.content = style(tokens.text_size_sm, c(palette.text_secondary), {}, font_family);

    t.snackbar.background = overlay(tokens.alpha_modal_bg, c(palette.bg_card));
    // The one elevation read from the tokens; those of the fab, the dropdown and the dialog are
    // fixed here.
    t.snackbar.elevation = tokens.snackbar_elevation;
    t.snackbar.radius = tokens.radius_sm;
    t.snackbar.floating = true;
    t.snackbar.content = style(tokens.text_size_sm, text, tokens.font_weight_medium, font_family);

    t.tooltip.text = style(tokens.text_size_small, text, {}, font_family);
    // 8 on the sides and 4 above and below at factor 1.0. The style sheet reads only top and left
    // and applies them to both sides, which holds as long as the insets are symmetric.
    t.tooltip.padding = Insets::symmetric(tokens.padding_sm, tokens.padding_xs);
    t.tooltip.background = c(palette.bg_shell);
    t.tooltip.border = overlay(0.45, c(palette.border_light));
    t.tooltip.border_width = 1;
    t.tooltip.radius = tokens.radius_sm;
    // Both times are in milliseconds: the wait feeds the proxy style's hint, the show time the
    // tooltip filter.
    t.tooltip.wait_ms = 300;
    t.tooltip.show_ms = 2500;

    t.progress.color = primary;
    t.progress.circular_track = overlay(0.2, primary);
    t.progress.linear_track = overlay(0.2, primary);
    // The minimum height and the stroke width ignore the scale factor; the radius follows it.
    t.progress.linear_min_height = 6;
    t.progress.radius = tokens.radius_sm;
    t.progress.stroke_width = 4;
    return t;
}

}  // namespace zv::ui
