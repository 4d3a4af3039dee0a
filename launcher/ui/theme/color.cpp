/*
 * Turns hex text into colours with an opacity, writes them back as text, and derives new colours
 * by scaling the opacity or blending two colours. Parsing goes through two digit helpers that
 * signal bad input with -1, which the parser alone turns into an exception.
 */
#include "launcher/ui/theme/color.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.h"

namespace zv::ui {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two characters, so at + 1 must lie inside the text; parse ensures this by checking the
// length first.
int hex_byte(std::string_view text, std::size_t at) {
    int hi = hex_digit(text[at]);
    int lo = hex_digit(text[at + 1]);
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
}

}  // namespace

Color Color::parse(std::string_view hex) {
    if (hex.size() == 7 || hex.size() == 9) {
        if (hex[0] == '#') {
            std::size_t at = 1;
            double alpha = 1.0;
            bool ok = true;
            if (hex.size() == 9) {
                int a = hex_byte(hex, 1);
                // For "#80FF0000" the pair 80 gives 128 / 255, about 0.502, and red is then read
                // from index 3.
                ok = a >= 0;
                alpha = a / 255.0;
                at = 3;
            }
            int r = hex_byte(hex, at), g = hex_byte(hex, at + 2), b = hex_byte(hex, at + 4);
            if (ok && r >= 0 && g >= 0 && b >= 0) {
                return Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                             static_cast<std::uint8_t>(b), alpha};
            }
        }
    }
    throw InvalidArgument(fmt::format("Not a colour: '{}'", hex));
}

std::string Color::hex() const { return fmt::format("#{:02X}{:02X}{:02X}", r, g, b); }

std::string Color::css() const {
    return fmt::format("rgba({}, {}, {}, {})", r, g, b, alpha_byte());
}

int Color::alpha_byte() const noexcept {
    // Clamped first because alpha is a plain field that can hold values outside 0 to 1; 0.5
    // becomes 127.5 and rounds to 128.
    double a = alpha < 0.0 ? 0.0 : (alpha > 1.0 ? 1.0 : alpha);
    return static_cast<int>(std::lround(a * 255.0));
}

Color overlay(double alpha, const Color& color) {
    Color out = color;
    out.alpha = color.alpha * alpha;
    return out;
}

Color overlay(double alpha, std::string_view hex) { return overlay(alpha, Color::parse(hex)); }

Color mix(const Color& from, const Color& to, double t) {
    if (t <= 0.0) return from;
    if (t >= 1.0) return to;
    // A fully transparent end takes the other end's hue, so a fade does not pass through black.
    const Color& a = from.is_transparent() ? to : from;
    const Color& b = to.is_transparent() ? from : to;
    auto channel = [t](std::uint8_t x, std::uint8_t y) {
        // The bytes promote to int, so a falling channel works: 200 to 100 at 0.25 gives 175.
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return Color{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b),
                 from.alpha + (to.alpha - from.alpha) * t};
}

}  // namespace zv::ui
