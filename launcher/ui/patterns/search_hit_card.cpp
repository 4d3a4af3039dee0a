/*
 * Turns one JSON search hit into a framed card: picture on the left, title, byline and description
 * in the middle, the caller's actions on the right. The hit's fields are read through hit_text and
 * hit_count, which replace absent or unusable values, so the card builder needs no checks of its
 * own beyond skipping an empty description.
 */
#include "launcher/ui/patterns/search_hit_card.h"

#include <cmath>

#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "launcher/app_context.h"
#include "launcher/models/byte_size.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using nlohmann::json;

// Reads a JSON number as a whole count: 12.7 gives 12, while an absent member or the string "1200"
// gives 0. The range is tested before the cast because converting a double that does not fit into
// an integer is undefined; the bound lies a little under 2^63, about 9.22e18.
long long hit_count(const json& hit, const char* key) {
    auto it = hit.find(key);
    if (it == hit.end() || !it->is_number()) return 0;
    const double value = it->get<double>();
    // A count past what a long long holds (or not a number) reads as none.
    return std::isfinite(value) && std::fabs(value) < 9.0e18 ? static_cast<long long>(value) : 0;
}

QWidget* hit_picture(const json& hit, const SearchHitLook& look) {
    auto theme = current_theme();
    const std::string icon_url = hit_text(hit, "icon_url");
    if (icon_url.empty()) {
        return Icon(look.placeholder_icon,
                    {.color = theme->text_secondary(), .size = 48, .key = "card_icon"});
    }
    // The address comes from the service: fetched off the loop when it is a web address,
    // never read as a file of this computer.
    return Image({.mode = ImageMode::outside_data,
                  .src = icon_url,
                  .fit = ImageFit::cover,
                  .border_radius = 8,
                  .fallback_icon = std::string(look.placeholder_icon),
                  .fallback_color = theme->text_secondary(),
                  .fallback_while_loading = true,
                  .key = "card_icon",
                  .width = 48,
                  .height = 48});
}

}  // namespace

// Strings are taken without the quotes that dump() would add, and a number such as 5 becomes "5".
// An empty string is a value of its own and does not trigger the fallback.
std::string hit_text(const json& hit, const char* key, const std::string& fallback) {
    auto it = hit.find(key);
    if (it == hit.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string shortened_text(const std::string& text, std::size_t limit) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    const auto points = static_cast<std::size_t>(unicode.countChar32());
    if (points <= limit) return text;
    // Translates the limit from code points into an index of UTF-16 units, so a character stored
    // as a surrogate pair is not split. With a limit of 3, "abcde" becomes "abc...": the dots come
    // on top of the limit.
    const std::int32_t end = unicode.moveIndex32(0, static_cast<std::int32_t>(limit));
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out + "...";
}

std::string grouped_digits(long long value, const Translate& trans) {
    return grouped_number(value, trans);
}

QWidget* search_hit_card(const AppContext& app, const json& hit, const SearchHitLook& look,
                         QWidget* actions) {
    auto theme = current_theme();
    const std::string unknown = app.trans("unknown");
    Controls middle{
        Text(hit_text(hit, "title", unknown), {.size = theme->text_size_medium(),
                                               .color = theme->text_color(),
                                               .weight = theme->font_weight_semibold(),
                                               .ellipsis = true,
                                               .key = "card_title"}),
        Text(app.trans(
                 "search_hit_byline",
                 {{"author", hit_text(hit, "author", unknown)},
                  {"downloads", grouped_digits(hit_count(hit, "downloads"), app.translate())}}),
             {.size = theme->text_size_xs(),
              .color = theme->text_secondary(),
              .ellipsis = true,
              .key = "card_author"})};
    const std::string description = hit_text(hit, "description");
    // Without a description no control is added, so the column does not keep an empty line with
    // its spacing.
    if (!description.empty()) {
        middle.push_back(Text(shortened_text(description, look.description_limit),
                              {.size = theme->text_size_xs(),
                               .color = theme->text_tertiary(),
                               .max_lines = 2,
                               .key = "card_description"}));
    }
    // The texts and the left part both expand, taking the width that the picture and the actions
    // leave, which keeps the actions at the right edge.
    BoxWidget* texts = Column(middle, {.spacing = 4, .expand = true});
    BoxWidget* left = Row({hit_picture(hit, look), texts}, {.spacing = 12, .expand = true});
    BoxWidget* row =
        Row({left, actions}, {.spacing = 12, .alignment = MainAxisAlignment::space_between});
    return Container(row, {.bgcolor = theme->bg_list(),
                           .padding = Insets::all(theme->padding_md()),
                           .border_radius = theme->radius_sm(),
                           .border_color = theme->border_color(),
                           .border_width = 1});
}

}  // namespace zv::ui
