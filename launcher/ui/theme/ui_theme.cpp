/*
 * Builds themes, computes the styles that depend on a variant, tone or state, and keeps the
 * current theme for the process. A theme is filled in one pass and then handed out as const; the
 * style functions only read its tokens and palette and return new values. The current theme sits
 * in one slot behind a mutex, which covers swapping the pointer and the first build, while reading
 * a theme needs no lock.
 */
#include "launcher/ui/theme/ui_theme.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "launcher/ui/theme/font_config.h"

namespace zv::ui {

std::shared_ptr<const UiTheme> UiTheme::build(double ui_scale,
                                              std::optional<std::string_view> font_family) {
    // The constructor is private, so make_shared cannot reach it. The pointer is non-const only
    // until the fields are filled.
    std::shared_ptr<UiTheme> theme(new UiTheme());
    theme->_scale = UiScale{ui_scale};
    theme->_palette = UiPalette{};
    // The order matters: the tokens need the scale and palette, and the toolkit theme needs the
    // tokens, palette and font family.
    theme->_tokens = UiTokens::build(theme->_scale, theme->_palette);
    // A family the caller gives (even a blank one) replaces the build-time configuration.
    theme->_font_family = font_family ? clean_font_family(*font_family) : configured_font_family();
    theme->_toolkit_theme = std::make_shared<const ToolkitTheme>(
        build_toolkit_theme(theme->_tokens, theme->_palette, theme->_font_family));
    return theme;
}

int UiTheme::radius(bool lg, bool md) const {
    // lg wins when both flags are set.
    if (lg) return _tokens.radius_lg;
    if (md) return _tokens.radius_md;
    return _tokens.radius_sm;
}

TextStyle UiTheme::text_style(std::optional<int> size, std::optional<Color> color,
                              std::optional<int> weight) const {
    TextStyle style;
    style.size = size && *size != 0 ? *size : _tokens.text_size_sm;
    style.color = color ? *color : text_color();
    style.weight = weight;
    style.font_family = _font_family;
    return style;
}

TextStyle UiTheme::text_style(std::optional<int> size, std::string_view color_hex,
                              std::optional<int> weight) const {
    // An empty string becomes an absent colour, which the other overload replaces with the
    // palette's text colour.
    return text_style(size, color_hex.empty() ? std::optional<Color>() : Color::parse(color_hex),
                      weight);
}

Insets UiTheme::field_shell_padding() const {
    return Insets{_tokens.padding_md, 0, _tokens.padding_md, 0};
}

// Works in layers: the tone sets four base colours, the variant replaces some of them, and the
// text colour is adjusted last. An unknown tone acts as "primary", an unknown variant as "filled",
// and a size other than "sm" as "md".
ButtonStyle UiTheme::button_style(std::string_view variant, std::string_view tone,
                                  std::string_view size) const {
    const double hover = _tokens.alpha_hover;
    Color background, hover_background, text, border;
    if (tone == "neutral") {
        background = bg_shell();
        hover_background = overlay(hover * 2, primary());
        text = text_color();
        border = border_color();
    } else {
        background = primary();
        hover_background = c(_palette.primary_dark);
        text = bg_primary();
        border = border_light_color();
    }
    if (variant == "outline") {
        background = overlay(0.04, bg_shell());
        hover_background = overlay(hover, primary());
    } else if (variant == "ghost") {
        background = Color::transparent();
        hover_background = overlay(hover * 2, primary());
        border = Color::transparent();
    }
    // Without the filled background, bg_app text on the shell would be unreadable (1.04:1).
    if (tone != "neutral" && (variant == "outline" || variant == "ghost")) text = primary();
    ButtonStyle style;
    style.background = background;
    style.hover_background = hover_background;
    // A ghost button has no background to tint, so its disabled look is drawn from the accent.
    style.disabled_background =
        background.is_transparent() ? overlay(0.2, primary()) : overlay(0.2, background);
    style.text_color = text;
    style.icon_color = text;
    style.border_color = border;
    style.border_width = 1;
    style.radius = _tokens.radius_sm;
    // The size changes only this side padding, 8 or 12 at factor 1.0; the height comes from
    // button_height_for_size.
    int horizontal = size == "sm" ? _tokens.padding_sm : _tokens.padding_md;
    style.padding = Insets{horizontal, 0, horizontal, 0};
    style.text = text_style(_tokens.text_size_sm, text, _tokens.font_weight_semibold);
    style.icon_size = _tokens.icon_size;
    style.dense = true;
    return style;
}

IconButtonStyle UiTheme::icon_button_style(bool active) const {
    IconButtonStyle style;
    style.background = active ? overlay(0.1, primary()) : Color::transparent();
    style.hover_background = overlay(_tokens.alpha_hover * 2, primary());
    style.radius = _tokens.radius_sm;
    style.icon_color = active ? primary() : text_color();
    style.icon_size = _tokens.icon_size;
    style.padding = Insets::all(_tokens.padding_xs);
    style.dense = true;
    return style;
}

double UiTheme::switch_scale() const {
    // Rounded to two decimals: 38 / 44 = 0.8636 gives 0.86. At factor 1.5 the height is 57, the
    // ratio 1.3, and the cap returns 1.0.
    double scale = std::round(static_cast<double>(_tokens.control_height) / 44.0 * 100.0) / 100.0;
    return std::min(scale, 1.0);
}

int UiTheme::button_height_for_size(std::string_view size) const {
    return size == "sm" ? _tokens.shell_action_height : _tokens.button_height;
}

namespace {

std::mutex& theme_mutex() {
    static auto* mutex = new std::mutex();  // never destroyed: read until the process ends
    return *mutex;
}

// Touch the slot only while holding theme_mutex(). It is null until a theme is stored.
ThemePtr& theme_slot() {
    static auto* slot = new ThemePtr();
    return *slot;
}

}  // namespace

ThemePtr set_current_theme(ThemePtr theme) {
    std::lock_guard lock(theme_mutex());
    // Storing null makes the next current_theme() build a default. Holders of the earlier theme
    // keep it alive through their own pointers.
    theme_slot() = theme;
    return theme;
}

ThemePtr current_theme() {
    std::lock_guard lock(theme_mutex());
    // Building under the lock gives concurrent first callers the same theme. build() must not call
    // current_theme() or set_current_theme(), since the mutex is not recursive.
    if (!theme_slot()) theme_slot() = UiTheme::build();
    return theme_slot();
}

}  // namespace zv::ui
