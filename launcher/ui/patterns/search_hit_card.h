#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "launcher/models/translator.h"

class QWidget;

namespace zv {
class AppContext;
}

namespace zv::ui {

// How one kind of result card draws a Modrinth search hit.
struct SearchHitLook {
    // Stands in for the hit's picture when it has none or it cannot be shown.
    std::string_view placeholder_icon;
    // Code points of the description shown before "...".
    std::size_t description_limit = 150;
};

// The card of one Modrinth search hit, as the content manager's results and the modpack
// browser show it: the hit's picture (a web address only; anything else shows the
// placeholder and is never opened), its title, the "by … • … downloads" line and the cut
// description, with the caller's actions on the right, in the content pages' card frame.
// Absent members read "unknown" (title, author), 0 (downloads) or nothing; the words are the
// application's. GUI thread only.
QWidget* search_hit_card(const AppContext& app, const nlohmann::json& hit,
                         const SearchHitLook& look, QWidget* actions);

// A member of a hit as text: strings as they are, other values in JSON, `fallback` for an
// absent or null one.
std::string hit_text(const nlohmann::json& hit, const char* key, const std::string& fallback = {});

// The first `limit` code points, with "..." only when something was cut.
std::string shortened_text(const std::string& text, std::size_t limit);
// 1234567 → "1,234,567", grouped as the language groups digits.
std::string grouped_digits(long long value, const Translate& trans = {});

}  // namespace zv::ui
