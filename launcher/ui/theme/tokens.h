/*
 * Holds the numbers behind the look, from pixel sizes and radii to alphas and timings. The
 * initialisers double as base values, because build() starts from a default record and scales
 * that; a default-constructed record is therefore the look at factor 1.0. Code that reads a built
 * record gets finished sizes and must not apply px() again.
 */
#pragma once

#include <string_view>

#include "launcher/ui/theme/palette.h"
#include "launcher/ui/theme/scale.h"

namespace zv::ui {

// The immutable design-token record; scaled tokens hold px() of their base value. Pages read
// the tokens through UiTheme's accessors, never this record.
struct UiTokens {
    // Copies of what build() was given, kept beside the values derived from them.
    UiScale scale;
    UiPalette palette;

    // sizes
    int control_height = 38;
    int button_height = 30;
    int search_height = 38;
    int tab_height = 40;
    // Also the height of "sm" buttons, through UiTheme::button_height_for_size.
    int shell_action_height = 26;
    int shell_avatar_size = 24;
    int header_height = 46;
    int footer_height = 46;
    int sidebar_width = 220;
    int icon_size = 18;
    int icon_size_sm = 16;
    int icon_size_lg = 24;
    int modal_width = 480;
    int modal_width_md = 520;
    int modal_height = 240;
    int progress_bar_width = 500;
    int progress_ring_size = 24;
    int progress_button_size = 40;
    int version_image_size_compact = 48;
    int home_card_size = 150;
    int home_spacing = 16;
    int home_run_spacing = 16;
    int stroke_width_sm = 2;

    // corner radii
    int radius_sm = 10;
    int radius_md = 14;
    int radius_lg = 20;

    // gaps between children
    int spacing_xs = 4;
    int spacing_sm = 8;
    int spacing_md = 12;
    int spacing_lg = 16;

    // inner margins
    int padding_xs = 4;
    int padding_sm = 8;
    int padding_md = 12;
    int padding_lg = 16;
    int padding_xl = 20;
    int padding_2xl = 24;
    int section_padding = 20;
    int shell_padding = 16;
    int card_padding = 12;
    int badge_padding_h = 8;
    int badge_padding_v = 4;

    // text sizes
    int text_size_small = 10;
    int text_size_xs = 12;
    // The size UiTheme::text_style falls back to, and that of the application's default font.
    int text_size_sm = 13;
    int text_size_md = 14;
    int text_size_lg = 16;
    int text_size_xl = 18;
    int text_size_2xl = 20;

    // font weights (not scaled)
    int font_weight_medium = 500;
    int font_weight_semibold = 600;
    int font_weight_bold = 700;

    // unscaled
    int modpacks_per_page = 16;
    int jvm_args_min_lines = 12;
    int jvm_args_max_lines = 24;
    int snackbar_duration = 4000;
    int snackbar_elevation = 8;
    double alpha_input = 0.95;
    // Also used in multiples: 0.12 × 2 = 0.24 for a hovered icon button, 0.12 × 1.2 = 0.144 for
    // focus.
    double alpha_hover = 0.12;
    double alpha_shell = 0.3;
    double alpha_modal_bg = 0.95;
    double alpha_progress_bg = 0.3;
    double alpha_progress_ring_bg = 0.8;
    int animation_duration_fast = 150;
    int animation_duration_normal = 300;
    // Views a string literal, so copies of the record stay valid for the whole run.
    std::string_view animation_curve_default = "easeOut";

    // Every scaled token is scale.px(base).
    static UiTokens build(const UiScale& scale, const UiPalette& palette);
};

}  // namespace zv::ui
