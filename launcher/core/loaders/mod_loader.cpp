/*
 * Adapts a mod-loader family of the game library to the launcher's install strategy, and registers
 * the four families under their ids. The constructor looks the family up once, and the id, name
 * and version list are then answered from it. run_install lets the base class install the game and
 * the loader, then writes the resulting ids and Java path into the version and saves it in its
 * build folder.
 */
#include "launcher/core/loaders/mod_loader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"

namespace zv {

ModLoader::ModLoader(const std::string& loader_name, std::shared_ptr<const LoaderServices> app,
                     std::optional<GameDirectory> minecraft_dir,
                     std::optional<std::filesystem::path> games_dir)
    : BaseLoader(std::move(app), std::move(minecraft_dir), std::move(games_dir)),
      _loader(_get_mod_loader_instance(loader_name)) {}

std::string ModLoader::get_id() const { return _loader->get_id(); }

std::string ModLoader::get_name() const { return _loader->get_name(); }

std::vector<std::string> ModLoader::versions() {
    return _loader->get_minecraft_versions(true, session());
}

void ModLoader::run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                            const InstallOperation& op) {
    std::string loader_name = get_id();
    std::string game_version = trim_blanks(version->version().value_or(""));
    if (game_version.empty()) throw InvalidArgument("Minecraft version is missing");
    Logger::info(fmt::format("Installing {} for Minecraft {}", get_name(), game_version));
    // The returned loader version is the one really used: when the request names none, it is the
    // latest that the family reports for this game version.
    auto [installed, loader_version] = _install_mod_loader(
        game_version, loader_name, request.loader_version, request.java_path, false, op);
    const BuildFolder folder = _hold_build_folder(
        *version, install_dir() / _validated_version_id(version->version_id()), op);
    version->set_path(folder.path.string());
    // This field takes the id of the installed loader version, not the family's id; the loader's
    // own version number goes into the next field.
    version->set_loader(installed);
    version->set_loader_version(loader_version);
    version->set_client(get_name());
    // Looked up again by game version because the install returns ids and no path. A Java path in
    // the request does not end up here.
    version->set_option("executablePath",
                        _get_required_loader_java_path(game_version, op).string());
    _save_into_build_folder(*version, folder);
    if (request.callback) request.callback();
}

void register_mod_loaders(Launcher& launcher) {
    // Each factory makes a new strategy on the services it is given, with the default game and
    // build directories.
    launcher.register_loader("fabric", [](std::shared_ptr<const LoaderServices> app) {
        return std::make_shared<FabricLoader>(std::move(app));
    });
    launcher.register_loader("forge", [](std::shared_ptr<const LoaderServices> app) {
        return std::make_shared<ForgeLoader>(std::move(app));
    });
    launcher.register_loader("neoforge", [](std::shared_ptr<const LoaderServices> app) {
        return std::make_shared<NeoForgeLoader>(std::move(app));
    });
    launcher.register_loader("quilt", [](std::shared_ptr<const LoaderServices> app) {
        return std::make_shared<QuiltLoader>(std::move(app));
    });
}

}  // namespace zv
