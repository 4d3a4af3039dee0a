/*
 * Assembles the service that manages installed components from the application's paths, versions,
 * loaders and shared resources, so a screen obtains it with one call. Each call creates a new
 * service and a new Java runtime service.
 */
#include "launcher/ui/patterns/installed_components.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "launcher/app_context.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/core/util/util.h"
#include "launcher/storage/versions.h"

namespace zv::ui {

std::shared_ptr<InstalledComponentsService> make_installed_components(AppContext& app) {
    std::filesystem::path games_dir = app.paths->games_dir;
    // The application's own games folder wins and the utility's path fills in only when that is
    // empty. If both are empty, the service receives nullopt.
    if (games_dir.empty() && !util().games_path().empty()) games_dir = util().games_path();
    // Copied out so that the lambdas below do not refer to app. A null versions answers an empty
    // list and a null launcher a null loader.
    auto versions = app.versions;
    auto launcher = app.launcher;
    auto services = app.loader_services();
    auto runtime =
        std::make_shared<JavaRuntimeService>(app.paths->game_directory, services->session);
    return std::make_shared<InstalledComponentsService>(
        app.paths->game_directory,
        games_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(games_dir),
        [versions] { return versions ? versions->all() : std::vector<std::shared_ptr<Version>>{}; },
        [launcher](const std::string& id) -> std::shared_ptr<BaseLoader> {
            return launcher ? launcher->get_loader(id) : nullptr;
        },
        app.shared_resources, runtime);
}

}  // namespace zv::ui
