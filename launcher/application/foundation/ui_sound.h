#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/storage/settings.h"

namespace zv {

class Config;

struct ClickSoundChoice {
    std::string key;
    std::string label;                      // translation key of the name shown in the settings
    std::optional<std::string> asset_path;  // relative to the packaged resources
};

// Decides whether a click sounds and which sound, and plays it. Called on the UI loop; the
// mutex makes the 0.04 s rule hold for clicks from several threads.
class UiSoundService {
public:
    static constexpr std::string_view CONFIG_KEY = settings::UI_CLICK_SOUND_ENABLED;
    static constexpr std::string_view SOUND_CONFIG_KEY = settings::UI_CLICK_SOUND;
    static constexpr std::string_view DEFAULT_SOUND_KEY = settings::DEFAULT_CLICK_SOUND;
    static constexpr double MIN_INTERVAL_SEC = 0.04;

    using Player = std::function<void(const std::string& asset_path)>;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    explicit UiSoundService(std::shared_ptr<Config> config, Player player = {},
                            bool use_thread = false, Clock clock = {});

    static const std::vector<ClickSoundChoice>& SOUND_CHOICES();
    static std::vector<ClickSoundChoice> click_sound_choices();
    static std::string selected_sound_key(const Config* config);
    static std::optional<std::string> sound_asset_path(std::string_view key);

    bool is_enabled() const;
    // True when the click was accepted and handed to the player.
    bool play_click();

private:
    void play(const std::string& asset_path) const;

    std::shared_ptr<Config> _config;
    Player _player;
    bool _use_thread;
    Clock _clock;
    std::mutex _mutex;
    double _last_click = 0.0;
};

// The default player: plays a packaged WAV file through the Windows sound API, asynchronously
// and without a fallback sound; does nothing on other systems.
void play_packaged_sound(const std::string& asset_path);

}  // namespace zv
