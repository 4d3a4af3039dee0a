#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/platform/launcher_paths.h"

namespace zv {
class AppContext;
class Auth;
class AutoUpdater;
class Config;
class FeedbackService;
class InstanceOperationCoordinator;
class Profiles;
class SharedResourceCoordinator;
class UiSoundService;
class UtilService;
class VersionContentService;
class Versions;
}  // namespace zv

namespace zv::ui {

class UiTheme;

// The service container, in the order it is built. The Modrinth catalogue and mods services
// need the HTTP client, so the application makes them beside the loader registry. Services
// that do not exist yet in this program (build options, world backups, the updater) have no
// field: the application reads them as absent.
// A store whose file could not be used when the start read it, and where its original is kept.
struct UnreadableStore {
    std::string list;  // "versions", "profiles" or "config"
    std::filesystem::path kept;
    // The operating-system error that kept the file from being read; then no copy was made
    // and `kept` is the file itself. 0 for a file read but damaged.
    int os_error = 0;
};

struct AppState {
    UtilService* util = nullptr;
    LauncherPaths paths;
    std::shared_ptr<Config> config;
    std::shared_ptr<const UiTheme> theme;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    std::shared_ptr<SharedResourceCoordinator> shared_resources;
    std::shared_ptr<UiSoundService> ui_sound;
    std::shared_ptr<VersionContentService> content;
    std::shared_ptr<Auth> auth;
    std::shared_ptr<Profiles> profiles;
    std::shared_ptr<Versions> versions;
    std::shared_ptr<AutoUpdater> updater;
    std::vector<UnreadableStore> unreadable_stores;
};

class StateStore {
public:
    // Initialises the facade (applying the saved game directory, dropping a refused one) and
    // builds every service. `app` is read for its translate function and its sign-in host.
    static AppState build(AppContext& app);
};

// The settings and profile stores keep their whole file in memory, so the process keeps one of
// each per file: a worker still holding the store of an earlier container writes through the
// same copy instead of saving a stale one over newer changes. Asking again reloads the file.
// Thread-safe.
std::shared_ptr<Config> shared_config(const std::filesystem::path& storage_dir);
std::shared_ptr<Profiles> shared_profiles(AppContext& app,
                                          const std::filesystem::path& storage_dir);

}  // namespace zv::ui
