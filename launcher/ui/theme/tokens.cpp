/*
 * Produces the token record for one scale factor: it starts from the base values in the header,
 * stores the given scale and palette, and replaces each pixel size by its scaled value.
 */
#include "launcher/ui/theme/tokens.h"

namespace zv::ui {

UiTokens UiTokens::build(const UiScale& scale, const UiPalette& palette) {
    UiTokens t;  // the defaults are the base values
    t.scale = scale;
    t.palette = palette;
    // The pointers lead into the local record, so one loop can overwrite the fields in place. A
    // new pixel token has to be listed here, and once only: an unlisted one keeps its base value,
    // one listed twice is scaled twice. At factor 1.5, radius_sm goes from 10 to 15 and
    // text_size_sm from 13 to 20 (19.5, a half, goes to the even side). Font weights, counts,
    // alphas, durations and the snackbar elevation stay as declared.
    for (int* token : {&t.control_height,
                       &t.button_height,
                       &t.search_height,
                       &t.tab_height,
                       &t.shell_action_height,
                       &t.shell_avatar_size,
                       &t.header_height,
                       &t.footer_height,
                       &t.sidebar_width,
                       &t.icon_size,
                       &t.icon_size_sm,
                       &t.icon_size_lg,
                       &t.modal_width,
                       &t.modal_width_md,
                       &t.modal_height,
                       &t.progress_bar_width,
                       &t.progress_ring_size,
                       &t.progress_button_size,
                       &t.version_image_size_compact,
                       &t.home_card_size,
                       &t.home_spacing,
                       &t.home_run_spacing,
                       &t.stroke_width_sm,
                       &t.radius_sm,
                       &t.radius_md,
                       &t.radius_lg,
                       &t.spacing_xs,
                       &t.spacing_sm,
                       &t.spacing_md,
                       &t.spacing_lg,
                       &t.padding_xs,
                       &t.padding_sm,
                       &t.padding_md,
                       &t.padding_lg,
                       &t.padding_xl,
                       &t.padding_2xl,
                       &t.section_padding,
                       &t.shell_padding,
                       &t.card_padding,
                       &t.badge_padding_h,
                       &t.badge_padding_v,
                       &t.text_size_small,
                       &t.text_size_xs,
                       &t.text_size_sm,
                       &t.text_size_md,
                       &t.text_size_lg,
                       &t.text_size_xl,
                       &t.text_size_2xl}) {
        *token = scale.px(*token);
    }
    return t;
}

}  // namespace zv::ui
