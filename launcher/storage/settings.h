#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "launcher/models/translator.h"
#include "launcher/settings_keys.h"

namespace zv {

class Config;

namespace settings {
// A switch setting: "yes" (any case, trimmed) is on, any other stored value is off, and an
// absent key gives `default_on`.
bool switch_on(const Config& config, std::string_view key, bool default_on);
// The release check at start-up: "check_updates", when present, decides instead of "auto_update".
bool release_check_enabled(const Config& config);
// Backups kept per world: not a whole number gives 3, below 1 gives 1.
int world_backups_keep_count(const Config& config);
// The chosen click sound; an unrecognised value counts as the default.
std::string ui_click_sound(const Config& config);
// Words in the language these settings choose ("lang", read on every call); safe on any thread
// and for as long as the caller keeps it, as it holds the settings it reads. No settings, no
// function (the callers then keep their built-in words).
Translate translate_with(std::shared_ptr<Config> config);
}  // namespace settings

}  // namespace zv
