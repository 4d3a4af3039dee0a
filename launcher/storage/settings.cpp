/*
 * Turns raw stored settings into typed answers with a fallback for absent or odd values. The
 * readers keep no state and take a Config that they only read. The translator factory differs: its
 * function shares ownership of the settings and looks the language up again on each call.
 */
#include "launcher/storage/settings.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "launcher/storage/config.h"

namespace zv::settings {

namespace {

std::string normalized(std::string_view text) { return ascii_lower(trim_blanks(text)); }

}  // namespace

bool switch_on(const Config& config, std::string_view key, bool default_on) {
    auto value = config.get(std::string(key));
    // A stored null is not an absent key: it passes this test and counts as off below, even where
    // the default is on.
    if (value.is_null() && !config.contains(std::string(key))) return default_on;
    if (!value.is_string()) return false;
    return normalized(value.get<std::string>()) == "yes";
}

bool release_check_enabled(const Config& config) {
    if (config.contains(std::string(CHECK_UPDATES))) return switch_on(config, CHECK_UPDATES, true);
    return switch_on(config, AUTO_UPDATE, true);
}

int world_backups_keep_count(const Config& config) {
    auto value = config.get(std::string(WORLD_BACKUPS_KEEP_COUNT));
    long long count = DEFAULT_WORLD_BACKUPS_KEEP_COUNT;
    if (value.is_number_integer()) {
        count = value.get<long long>();
    } else if (value.is_number_float()) {
        // A fractional count loses its fraction (2.5 keeps 2); the clamp below bounds it.
        double d = value.get<double>();
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined; infinity and NaN keep the default.
        if (std::isfinite(d)) count = static_cast<long long>(std::clamp(std::trunc(d), 0.0, 1e7));
    } else if (value.is_string()) {
        std::string text = normalized(value.get<std::string>());
        // One leading minus is accepted, so "-5" parses and ends as 1, while "+5" or "2.5" keeps
        // 3. A lone "-" leaves nothing to test and would pass, hence the extra check.
        bool digits =
            !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
        if (digits && text != "-") {
            try {
                count = std::stoll(text);
            } catch (...) {
                // Digits too long for a long long give the default, not the upper bound.
                count = DEFAULT_WORLD_BACKUPS_KEEP_COUNT;
            }
        }
    }
    if (count < 1) count = 1;
    if (count > 1000000) count = 1000000;
    return static_cast<int>(count);
}

std::string ui_click_sound(const Config& config) {
    std::string value =
        config.get_string(std::string(UI_CLICK_SOUND), std::string(DEFAULT_CLICK_SOUND));
    for (auto sound : CLICK_SOUNDS) {
        if (value == sound) return value;
    }
    return std::string(DEFAULT_CLICK_SOUND);
}

Translate translate_with(std::shared_ptr<Config> config) {
    if (!config) return {};
    return [config = std::move(config)](std::string_view key, const Placeholders& values) {
        std::string lang = config->get_string(std::string(LANG), std::string(DEFAULT_LANG));
        return Translator::instance(lang)->get(key, values);
    };
}

}  // namespace zv::settings
