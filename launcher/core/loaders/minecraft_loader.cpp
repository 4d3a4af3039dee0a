#include "launcher/core/loaders/minecraft_loader.h"

#include "base/error.h"
#include "base/text.h"
#include "gamelib/version_list.h"
#include "launcher/domain/version.h"

namespace zv {

std::vector<std::string> MinecraftLoader::versions() {
    std::vector<std::string> ids;
    for (const auto& entry : gamelib::get_version_list(session())) {
        if (entry.type == "release") ids.push_back(entry.id);
    }
    return ids;
}

void MinecraftLoader::run_install(const std::shared_ptr<Version>& version,
                                  const InstallRequest& request, const InstallOperation& op) {
    std::string game_version = trim_blanks(version->version().value_or(""));
    if (game_version.empty()) throw InvalidArgument("Minecraft version is missing");
    _install_minecraft_if_needed(game_version, false, op);
    version->set_path(get_game_path(version->version_id()).string());
    version->set_loader(game_version);
    version->set_client(get_name());
    version->save();
    if (request.callback) request.callback();
}

}  // namespace zv
