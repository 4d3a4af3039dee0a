#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::ui {

// Build-time font choice: a family name (empty: the toolkit's default font) and the packaged
// font files by family. Both are empty in this program.
inline constexpr std::string_view APP_FONT_FAMILY = "";
extern const std::map<std::string, std::string> APP_FONT_ASSETS;

// APP_FONT_FAMILY without surrounding blanks; absent when that leaves nothing.
std::optional<std::string> configured_font_family();
// The family → file map the page loads, blanks trimmed, backslashes turned into slashes;
// entries whose name or path is then empty are skipped.
std::map<std::string, std::string> configured_page_fonts();

// The same rules, for a given configuration (the functions above apply them to the built-in one).
std::optional<std::string> clean_font_family(std::string_view family);
std::map<std::string, std::string> clean_page_fonts(
    const std::map<std::string, std::string>& fonts);

}  // namespace zv::ui
