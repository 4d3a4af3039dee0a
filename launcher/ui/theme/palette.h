#pragma once

#include <string_view>

namespace zv::ui {

// The one fixed palette: a dark look with a teal accent. Each entry is "#RRGGBB".
struct UiPalette {
    std::string_view primary = "#17C3A2";
    std::string_view primary_dark = "#0F8D77";
    std::string_view primary_light = "#7BE3D2";
    std::string_view success = "#4CAF50";
    std::string_view error = "#F44336";
    std::string_view info = "#1FB5D7";
    std::string_view bg_app = "#0B1412";
    std::string_view bg_shell = "#0E1917";
    std::string_view bg_page = "#0E1B18";
    std::string_view bg_card = "#101B19";
    std::string_view bg_panel = "#11211D";
    std::string_view text = "#E6F6F2";
    std::string_view text_secondary = "#BED7D2";
    std::string_view text_tertiary = "#8DA7A2";
    std::string_view text_disabled = "#59706C";
    std::string_view border = "#1C2825";
    std::string_view border_light = "#243530";
    std::string_view white = "#FFFFFF";
};

}  // namespace zv::ui
