/*
 * Declares one value that gathers the looks of the toolkit's widgets, grouped by widget, and the
 * function that fills it. UiTheme::build makes it once and keeps it as a shared constant, from
 * which install_toolkit_theme styles the application. The default sizes match what the builder
 * yields at factor 1.0; at another factor the token-based ones differ.
 */
#pragma once

#include <optional>
#include <string>

#include "launcher/ui/theme/color.h"
#include "launcher/ui/theme/palette.h"
#include "launcher/ui/theme/styles.h"
#include "launcher/ui/theme/tokens.h"

namespace zv::ui {

// The toolkit's own theme in a toolkit-neutral form: what the Qt palette, the application's
// style sheet and the default font are made from (install_toolkit_theme).
struct ToolkitTheme {
    bool use_material3 = true;
    // The builder also copies this into each text style, so a style can be used without looking
    // here.
    std::optional<std::string> font_family;

    struct Scheme {
        Color primary, on_primary, secondary, on_secondary, error, on_error;
        Color surface, on_surface, on_surface_variant, outline, outline_variant, shadow;
        Color surface_container, surface_container_high, surface_container_low;
    } scheme;

    // The builder gives highlight and hover the same tint. disabled becomes the text colour of the
    // Qt palette's disabled group.
    Color scaffold_background, canvas, card, divider, highlight, hover, focus, disabled;

    struct Texts {
        TextStyle body_small, body_medium, body_large, title_medium, title_large;
    } text;

    ButtonStyle button;
    IconButtonStyle icon_button;

    struct Fab {
        Color background, foreground, hover;
        int elevation = 6, focus_elevation = 8;
        // The builder leaves this flag and the dense flags at their defaults.
        bool circular = true;
        int min_size = 30;
        TextStyle label;
    } fab;

    struct Checkbox {
        Color fill, selected_fill, check, hover_overlay, border;
        int border_width = 1, radius = 10;
        bool dense = true;
    } checkbox;

    // The member ends in an underscore because switch is a keyword.
    struct Switch {
        Color thumb, selected_thumb, track, selected_track, hover_overlay, track_outline;
        int track_outline_width = 1, padding = 0;
    } switch_;

    struct Dropdown {
        TextStyle text;
        Color menu_background, shadow, side;
        int elevation = 8, padding = 8, side_width = 1, radius = 10;
        bool dense = true;
    } dropdown;

    struct Dialog {
        Color background, barrier;
        int elevation = 10, radius = 14, actions_padding = 16, inset = 20;
        TextStyle title, content;
    } dialog;

    struct Snackbar {
        Color background;
        int elevation = 8, radius = 10;
        bool floating = true;
        TextStyle content;
    } snackbar;

    struct Tooltip {
        TextStyle text;
        Insets padding;
        Color background, border;
        // wait_ms is the delay before a tip appears, show_ms the time it stays.
        int border_width = 1, radius = 10, wait_ms = 300, show_ms = 2500;
    } tooltip;

    struct Progress {
        Color color, circular_track, linear_track;
        int linear_min_height = 6, radius = 10, stroke_width = 4;
    } progress;
};

// Colours are read from the palette argument, not from tokens.palette, so callers should pass the
// same palette in both, as UiTheme::build does.
ToolkitTheme build_toolkit_theme(const UiTokens& tokens, const UiPalette& palette,
                                 const std::optional<std::string>& font_family);

}  // namespace zv::ui
