/*
 * Lists the release versions and installs a build of the plain game. run_install first makes the
 * game version and its Java runtime complete through the base class, and only then takes the
 * build's folder, fills in the version's fields and saves them. That order matters: a failure in
 * either of the first two steps throws while the version's fields are still as they were.
 */
#include "launcher/core/loaders/minecraft_loader.h"

#include "base/error.h"
#include "base/text.h"
#include "gamelib/version_list.h"
#include "launcher/domain/version.h"
#include "launcher/models/java_runtime_unavailable.h"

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
    // The version folder may stand while its Java runtime does not (an install cut short in
    // the runtime, a folder deleted): the runtime is completed here, or the install fails.
    auto java = _complete_version_java_runtime(game_version, op);
    // A runtime record without a Java path is a failure, unless the result marks the runtime as
    // not offered; that case goes on to the build.
    if (java.runtime && !java.java && !java.not_offered) {
        // The name stays empty when the major version is zero or less, so the error then carries
        // just the game version.
        const std::string needed = java.runtime->java_major_version > 0
                                       ? gamelib::runtime_display_name(*java.runtime)
                                       : std::string();
        if (!java.error) throw JavaRuntimeUnavailable(game_version, needed);
        try {
            std::rethrow_exception(java.error);
        } catch (...) {
            // Nesting keeps the original cause reachable beneath the error that names the game
            // version and the Java it needs.
            std::throw_with_nested(JavaRuntimeUnavailable(game_version, needed));
        }
    }
    const BuildFolder folder = _hold_build_folder(
        *version, install_dir() / _validated_version_id(version->version_id()), op);
    version->set_path(folder.path.string());
    version->set_loader(game_version);
    version->set_client(get_name());
    _save_into_build_folder(*version, folder);
    if (request.callback) request.callback();
}

}  // namespace zv
