#include "launcher/ui/theme/font_config.h"

#include <algorithm>

namespace zv::ui {

const std::map<std::string, std::string> APP_FONT_ASSETS = {};

namespace {

std::string trimmed(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::optional<std::string> clean_font_family(std::string_view family) {
    std::string name = trimmed(family);
    if (name.empty()) return std::nullopt;
    return name;
}

std::map<std::string, std::string> clean_page_fonts(
    const std::map<std::string, std::string>& fonts) {
    std::map<std::string, std::string> out;
    for (const auto& [family, file] : fonts) {
        std::string name = trimmed(family);
        std::string path = trimmed(file);
        std::replace(path.begin(), path.end(), '\\', '/');
        if (name.empty() || path.empty()) continue;
        out[name] = path;
    }
    return out;
}

std::optional<std::string> configured_font_family() { return clean_font_family(APP_FONT_FAMILY); }

std::map<std::string, std::string> configured_page_fonts() {
    return clean_page_fonts(APP_FONT_ASSETS);
}

}  // namespace zv::ui
