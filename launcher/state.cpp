/*
 * Builds the launcher's services in dependency order and hands out one in-memory settings store
 * and one profile store per folder. The build initialises the facade twice, because the saved game
 * directory lies in a settings file whose folder is known only after the first pass. The services
 * then take their paths from the second pass, the unusable store files are collected for the
 * player, and refused settings saves are tied to the feedback service. The shared stores come from
 * registries that watch them without keeping them alive.
 */
#include "launcher/state.h"

#include <map>
#include <mutex>
#include <string>

#include "base/path_util.h"
#include "launcher/app_context.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/application/foundation/ui_sound.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/updater/auto_updater.h"
#include "launcher/core/util/util.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/settings.h"
#include "launcher/storage/unreadable_store.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

// Weak pointers let a store die with its last user. Its entry stays in the map, expired, and the
// next request for the same folder fills it again.
template <class Store>
struct StoreRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Store>> stores;  // guarded by mutex
};

// Two spellings of one folder must give one key, or two stores would write the same file:
// "data/./x" and "data/x" both end as the same text. The folder need not exist yet. When it cannot
// be resolved, the path is only tidied as text, so a relative one stays relative.
std::string store_key(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(dir, ec);
    return (ec ? dir : absolute).lexically_normal().string();
}

// A settings save the disk refused is told in the window, not only in the log: the change is
// then kept only until the launcher closes.
void tell_refused_settings_saves(const std::shared_ptr<Config>& config,
                                 const std::shared_ptr<FeedbackService>& feedback) {
    // The listener is stored inside the config, so a shared pointer to the config here would be a
    // cycle that keeps it alive for good.
    std::weak_ptr<Config> weak_config = config;
    std::weak_ptr<FeedbackService> weak_feedback = feedback;
    config->on_refused_save([weak_config, weak_feedback](const fs::path& file,
                                                         const std::exception& error) {
        auto settings = weak_config.lock();
        auto shown = weak_feedback.lock();
        if (!settings || !shown) return;
        const Translate trans = settings::translate_with(settings);
        const std::string why = refused_settings_save_reason(*settings, trans, error);
        shown->warning(trans("settings_save_refused", {{"path", file.string()}, {"error", why}}));
    });
}

}  // namespace

std::shared_ptr<Config> shared_config(const fs::path& storage_dir) {
    static StoreRegistry<Config> registry;
    // Held through lookup, reload and construction, so two threads asking at once cannot each make
    // a store. If the constructor raises, the slot stays empty and the next call tries again.
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.stores[store_key(storage_dir)];
    if (auto existing = slot.lock()) {
        existing->reload();
        return existing;
    }
    auto fresh = std::make_shared<Config>(nullptr, std::nullopt, storage_dir);
    slot = fresh;
    return fresh;
}

std::shared_ptr<Profiles> shared_profiles(AppContext&, const fs::path& storage_dir) {
    static StoreRegistry<Profiles> registry;
    // Held while shared_config takes its own registry's mutex. That order is the only one in use,
    // since shared_config never asks for profiles; keep it so, or the two could deadlock.
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.stores[store_key(storage_dir)];
    if (auto existing = slot.lock()) {
        existing->reload();
        return existing;
    }
    // The store may outlive this container, so its words come from the settings of its own
    // folder, not from the application.
    auto config = shared_config(storage_dir);
    auto fresh = std::make_shared<Profiles>(settings::translate_with(config), storage_dir);
    slot = fresh;
    return fresh;
}

AppState StateStore::build(AppContext& app) {
    AppState state;
    UtilService& facade = util();
    facade.init(false);
    state.util = &facade;
    app.paths = facade.publication();

    {
        auto settings = shared_config(facade.paths().app_state_dir);
        auto saved = settings->get(std::string(settings::MINECRAFT_GAME_DIR));
        if (saved.is_string() && !saved.get<std::string>().empty()) {
            if (!facade.set_minecraft_dir_override(saved.get<std::string>())) {
                // Removing also saves, so the next start does not try the refused directory again.
                settings->remove(std::string(settings::MINECRAFT_GAME_DIR));
            }
        }
    }

    // The paths are copied only after this second pass, so they reflect the saved game directory
    // when it was accepted.
    facade.init(true);
    state.paths = facade.paths();
    state.config = shared_config(state.paths.app_state_dir);
    state.instance_operations = std::make_shared<InstanceOperationCoordinator>();
    state.shared_resources = std::make_shared<SharedResourceCoordinator>();

    state.theme = set_current_theme(UiTheme::build());
    state.feedback = std::make_shared<FeedbackService>();
    state.ui_sound = std::make_shared<UiSoundService>(state.config, UiSoundService::Player{}, true);
    state.content = std::make_shared<VersionContentService>(state.paths.game_directory, app.log);
    state.auth = std::make_shared<Auth>(make_auth_host(app));
    state.profiles = shared_profiles(app, state.paths.app_state_dir);
    state.versions =
        std::make_shared<Versions>(state.paths.app_state_dir, state.paths.game_directory,
                                   settings::translate_with(state.config));
    // The player is told where each unusable file went before a first change replaces it.
    if (auto kept = state.versions->keep_unusable_file())
        state.unreadable_stores.push_back({"versions", *kept});
    if (auto kept = state.profiles->keep_unusable_file())
        state.unreadable_stores.push_back({"profiles", *kept});
    // Asked before keep_unusable_file, which would also answer a path for such a file but not the
    // error code. The config still counts the file as pending, so its first save has to keep a
    // copy before replacing it.
    if (auto code = state.config->unreadable_error()) {
        state.unreadable_stores.push_back({"config", state.config->path(), *code});
    } else if (auto kept = state.config->keep_unusable_file()) {
        state.unreadable_stores.push_back({"config", *kept});
    }
    // The store may be one an earlier container used. It holds a single listener, so this one
    // replaces the old and warnings reach the current feedback service.
    tell_refused_settings_saves(state.config, state.feedback);
    AutoUpdaterOptions updater;
    updater.endpoints = app.endpoints;
    updater.http = app.http;
    updater.config = state.config;
    // Holds the application by reference, so `app` must outlive every use of this callback.
    updater.stop = [&app] { app.stop(); };
    state.updater = std::make_shared<AutoUpdater>(std::move(updater));
    return state;
}

}  // namespace zv::ui
