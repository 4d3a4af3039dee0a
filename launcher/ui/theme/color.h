#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::ui {

// A colour with an opacity: the theme's form of a colour value. No Qt here, so the theme's
// headers stay cheap to include.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    double alpha = 1.0;  // 0 to 1

    // "#RRGGBB" (or "#AARRGGBB"); raises InvalidArgument for anything else.
    static Color parse(std::string_view hex);
    static constexpr Color transparent() { return Color{0, 0, 0, 0.0}; }

    bool is_transparent() const noexcept { return alpha <= 0.0; }
    // "#RRGGBB", the opacity left out.
    std::string hex() const;
    // "rgba(r, g, b, a)" for style sheets.
    std::string css() const;
    // Opacity as 0..255, rounded.
    int alpha_byte() const noexcept;

    friend bool operator==(const Color&, const Color&) = default;
};

// The colour at opacity `alpha`; an opacity the colour already carries is multiplied.
Color overlay(double alpha, const Color& color);
Color overlay(double alpha, std::string_view hex);
// The colour `t` (0 to 1) of the way from `from` to `to`.
Color mix(const Color& from, const Color& to, double t);

}  // namespace zv::ui
