/*
 * Adapts the game-launch library and the security service to the interfaces that the facade asks
 * for. bind_util_services creates both adapters and hands them over, and it has to run before the
 * facade is asked for a key.
 */
#include "launcher/core/util/util_bindings.h"

#include "base/error.h"
#include "gamelib/java_runtime.h"

namespace zv {

std::vector<std::string> GamelibJavaRuntimeLister::installed_runtimes(
    const std::filesystem::path& minecraft_dir) {
    return gamelib::get_installed_runtimes(minecraft_dir);
}

std::optional<std::filesystem::path> GamelibJavaRuntimeLister::runtime_executable(
    const std::string& runtime, const std::filesystem::path& minecraft_dir) {
    return gamelib::get_executable_path(runtime, minecraft_dir);
}

std::optional<std::string> GamelibJavaRuntimeLister::runtime_display_name(
    const std::string& runtime, const std::filesystem::path& minecraft_dir) {
    auto info = gamelib::get_installed_runtime_information(runtime, minecraft_dir);
    // A runtime without information and one with an empty name give the same answer, so no empty
    // label gets through.
    if (!info || info->name.empty()) return std::nullopt;
    return info->name;
}

std::string SecurityServiceSecrets::get_user_secret(
    const std::optional<std::filesystem::path>& storage_dir) {
    // The key always belongs to a launcher-data directory; there is no folder-less key.
    if (!storage_dir || storage_dir->empty()) {
        throw InvalidArgument("The profile-token key needs its storage folder");
    }
    return _security->get_user_secret(*storage_dir);
}

std::string SecurityServiceSecrets::get_legacy_user_secret() {
    return _security->get_legacy_user_secret();
}

// Calling this again replaces both adapters; a key request already running keeps the source it
// started with.
void bind_util_services(UtilService& util) {
    util.set_java_runtime_lister(std::make_shared<GamelibJavaRuntimeLister>());
    util.set_security(
        std::make_shared<SecurityServiceSecrets>(std::make_shared<const SecurityService>()));
}

}  // namespace zv
