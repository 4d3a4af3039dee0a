/*
 * Cleans font settings before use: names and paths are trimmed of blanks, and entries left without
 * either are dropped. The configured functions run the APP_FONT constants through the same
 * cleaning.
 */
#include "launcher/ui/theme/font_config.h"
#include "base/text.h"

#include <algorithm>

namespace zv::ui {

const std::map<std::string, std::string> APP_FONT_ASSETS = {};

std::optional<std::string> clean_font_family(std::string_view family) {
    std::string name = trim_blanks(family);
    if (name.empty()) return std::nullopt;
    return name;
}

std::map<std::string, std::string> clean_page_fonts(
    const std::map<std::string, std::string>& fonts) {
    std::map<std::string, std::string> out;
    for (const auto& [family, file] : fonts) {
        std::string name = trim_blanks(family);
        std::string path = trim_blanks(file);
        std::replace(path.begin(), path.end(), '\\', '/');
        if (name.empty() || path.empty()) continue;
        // Keys that differ only in outer blanks meet here, and the later in the input's sorted
        // order wins: "A" replaces " A".
        out[name] = path;
    }
    return out;
}

std::optional<std::string> configured_font_family() { return clean_font_family(APP_FONT_FAMILY); }

std::map<std::string, std::string> configured_page_fonts() {
    return clean_page_fonts(APP_FONT_ASSETS);
}

}  // namespace zv::ui
