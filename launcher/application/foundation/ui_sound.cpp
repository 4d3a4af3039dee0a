/*
 * Gives sound feedback for clicks. play_click checks the setting, drops clicks that follow too
 * closely, looks up the asset of the selected sound and hands its path to the player, either
 * directly or on a detached thread. What the player throws is caught and logged at debug level on
 * both ways, so failed playback does not disturb the click's handler. Player and clock can be
 * supplied; empty ones are replaced by the packaged-sound player and the steady clock.
 */
#include "launcher/application/foundation/ui_sound.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/background.h"
#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/config.h"

#ifdef _WIN32
#include <mmsystem.h>
#include <windows.h>
#endif

namespace zv {

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A null config or a null value gives the fallback. Other values that are not strings come back as
// their JSON text, so a boolean true reads "true", not "yes".
std::string setting_text(const Config* config, std::string_view key, std::string_view fallback) {
    if (!config) return std::string(fallback);
    auto value = config->get(std::string(key), std::string(fallback));
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::string(fallback);
    return value.dump();
}

}  // namespace

UiSoundService::UiSoundService(std::shared_ptr<Config> config, Player player, bool use_thread,
                               Clock clock)
    : _config(std::move(config)),
      _player(player ? std::move(player) : Player(play_packaged_sound)),
      _use_thread(use_thread),
      _clock(clock ? std::move(clock) : Clock(steady_seconds)) {}

const std::vector<ClickSoundChoice>& UiSoundService::SOUND_CHOICES() {
    // The keys are the settings' list of click sounds, in its order.
    static_assert(std::size(settings::CLICK_SOUNDS) == 3);
    // Built once and never freed, so references to the list stay valid until the process ends.
    static const auto* choices = new std::vector<ClickSoundChoice>{
        {std::string(settings::CLICK_SOUNDS[0]), "click_sound_typewriter",
         "assets/sounds/typewriter-soft-click.wav"},
        {std::string(settings::CLICK_SOUNDS[1]), "click_sound_gate_latch",
         "assets/sounds/gate-latch-click.wav"},
        {std::string(settings::CLICK_SOUNDS[2]), "click_sound_plastic_bubble",
         "assets/sounds/plastic-bubble-click.wav"},
    };
    return *choices;
}

std::vector<ClickSoundChoice> UiSoundService::click_sound_choices() { return SOUND_CHOICES(); }

std::string UiSoundService::selected_sound_key(const Config* config) {
    if (!config) return std::string(DEFAULT_SOUND_KEY);
    return settings::ui_click_sound(*config);
}

// A key that is not in the list gives nothing, and play_click then refuses the click.
std::optional<std::string> UiSoundService::sound_asset_path(std::string_view key) {
    for (const auto& choice : SOUND_CHOICES()) {
        if (choice.key == key) return choice.asset_path;
    }
    return std::nullopt;
}

bool UiSoundService::is_enabled() const {
    // Without a config the fallback "yes" applies and clicks sound; a text other than exactly
    // "yes" turns them off.
    return setting_text(_config.get(), CONFIG_KEY, "yes") == "yes";
}

bool UiSoundService::play_click() {
    if (!is_enabled()) return false;
    double now = _clock();
    {
        // Check and update share one lock, so two threads cannot both pass for the same interval.
        // The lock ends before playback, so a slow player holds up no other click.
        std::lock_guard lock(_mutex);
        // After a click accepted at 10.00, one at 10.03 is refused and one at 10.05 passes.
        // Refused clicks do not move _last_click, so steady fast clicking still sounds at
        // intervals.
        if (now - _last_click < MIN_INTERVAL_SEC) return false;
        _last_click = now;
    }
    auto asset = sound_asset_path(selected_sound_key(_config.get()));
    if (!asset) return false;
    if (_use_thread) {
        // The thread owns copies of what it uses; the service may be replaced by a restart.
        run_detached("ui-sound", [player = _player, path = *asset]() {
            try {
                player(path);
            } catch (...) {
                Logger::debug("UI click sound failed: " + exception_text(std::current_exception()));
            }
        });
    } else {
        play(*asset);
    }
    // Also true when the player failed, since its errors end in the log.
    return true;
}

void UiSoundService::play(const std::string& asset_path) const {
    try {
        _player(asset_path);
    } catch (...) {
        Logger::debug("UI click sound failed: " + exception_text(std::current_exception()));
    }
}

void play_packaged_sound(const std::string& asset_path) {
#ifdef _WIN32
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(asset_path)) parts.push_back(part.string());
    auto resolved = ResourceService::get_resource_path(parts);
    // A missing resource, a path that is no regular file or another file type ends in silence, not
    // in an error.
    if (!resolved) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*resolved, ec)) return;
    std::string extension = resolved->extension().string();
    // Lower-cased so that ".WAV" is accepted too.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".wav") return;
    ::PlaySoundW(resolved->wstring().c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
#else
    (void)asset_path;
#endif
}

}  // namespace zv
