/*
 * Puts one object in front of the path service, the system service and the source of the
 * profile-token keys, mostly by forwarding calls. Layout changes go through the path service under
 * _change_mutex, and readers take the result from the publication without that lock. _mutex is
 * separate and guards only the two service pointers, so a slow layout change does not hold up
 * calls to the system service. The key calls need set_security first, while the system service
 * exists from construction on.
 */
#include "launcher/core/util/util.h"

#include <fmt/format.h>

#include "base/error.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/resource_service.h"
#include "launcher/product.h"

namespace zv {

// _publication is taken from _path_service, which must therefore stay declared before it in the
// class: members are initialised in the order of declaration.
UtilService::UtilService(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http)
    : _publication(_path_service.publication()) {
    // The function captures the publication pointer and not `this`, and asks for the current
    // layout at each call. A changed directory thus reaches the system service without being
    // passed on.
    _system = std::make_shared<SystemService>(
        [publication = _publication] { return publication->current()->paths; },
        std::move(endpoints), std::move(http));
}

std::shared_ptr<const UtilSnapshot> UtilService::snapshot() const {
    // Each call may return a newer layout. Code that needs several paths to agree should keep one
    // snapshot, since app_dir() followed by games_path() reads two.
    return _publication->current();
}

std::string UtilService::launcher_version() const { return std::string(LAUNCHER_VERSION); }
std::string UtilService::launcher_name() const { return std::string(APP_NAME); }

// The lock is held for the whole sequence, so no override can slip in between detecting the layout
// and creating its directories. Only a failure of init_directories is caught; an exception from
// refresh or migration reaches the caller.
void UtilService::init(bool create_minecraft_dirs) {
    std::lock_guard change(_change_mutex);
    // Cleared first, so that an error from an earlier run does not outlive one that succeeds or
    // that skips the directories.
    _path_service.set_minecraft_dir_error(std::nullopt);
    _path_service.refresh();
    _path_service.migrate_legacy_app_state();
    if (!create_minecraft_dirs) return;
    // An unusable game directory, such as one on a missing drive, must not stop the start: its
    // text is logged and kept for minecraft_dir_error().
    try {
        _path_service.init_directories();
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Configured Minecraft directory '{}' is unavailable: {}",
                                    _path_service.paths().minecraft_dir.string(), e.what()));
        _path_service.set_minecraft_dir_error(e.what());
    }
}

bool UtilService::set_minecraft_dir_override(const std::optional<std::string>& value) {
    // std::mutex is not recursive, so nothing that runs under init or another override may call
    // this.
    std::lock_guard change(_change_mutex);
    return _path_service.set_minecraft_dir_override(value);
}

bool UtilService::set_minecraft_dir_override(const GameDirectory& accepted, bool is_default) {
    std::lock_guard change(_change_mutex);
    return _path_service.set_minecraft_dir_override(accepted, is_default);
}

bool UtilService::set_app_state_dir_override(const std::optional<std::string>& value,
                                             bool persist) {
    std::lock_guard change(_change_mutex);
    return _path_service.set_app_state_dir_override(value, persist);
}

std::optional<std::filesystem::path> UtilService::get_resource_path(
    const std::vector<std::string>& parts) const {
    return ResourceService::get_resource_path(parts);
}

std::optional<std::filesystem::path> UtilService::get_background_path() const {
    return ResourceService::get_background_path();
}

std::string UtilService::normalize_string(std::string_view text) const {
    return zv::normalize_string(text);
}

std::string UtilService::get_user_secret() const {
    std::shared_ptr<UserSecretSource> security;
    {
        std::lock_guard lock(_mutex);
        // The pointer is copied and the lock released before the call. Key work then blocks no
        // other user of _mutex, and the copy keeps the source alive if set_security replaces it
        // meanwhile.
        security = _security;
    }
    if (!security) throw NotFoundError("Profile security service is not attached");
    // The folder is read at call time, so the key follows an override of the app state directory.
    return security->get_user_secret(snapshot()->paths.app_state_dir);
}

std::string UtilService::get_legacy_user_secret() const {
    std::shared_ptr<UserSecretSource> security;
    {
        std::lock_guard lock(_mutex);
        security = _security;
    }
    if (!security) throw NotFoundError("Profile security service is not attached");
    return security->get_legacy_user_secret();
}

std::shared_ptr<SystemService> UtilService::system() const {
    std::lock_guard lock(_mutex);
    // Returns a copy, so the forwarding methods below run without _mutex. A microphone request may
    // wait for its whole timeout, and holding the lock would stall the others.
    return _system;
}

std::optional<std::string> UtilService::open_mc_dir(const std::vector<std::string>& paths) {
    return system()->open_mc_dir(paths);
}
std::optional<std::string> UtilService::open_launcher_file(const std::string& path) {
    return system()->open_launcher_file(path);
}
bool UtilService::is_macos() const { return system()->is_macos(); }
bool UtilService::open_macos_microphone_settings() {
    return system()->open_macos_microphone_settings();
}
std::string UtilService::request_macos_microphone_access(std::chrono::duration<double> timeout) {
    return system()->request_macos_microphone_access(timeout);
}
bool UtilService::reset_macos_microphone_access() {
    return system()->reset_macos_microphone_access();
}
std::string UtilService::get_skin_url(const std::string& name) {
    return system()->get_skin_url(name);
}
std::optional<std::string> UtilService::get_cached_skin_url(const std::string& name,
                                                            bool allow_stale) {
    return system()->get_cached_skin_url(name, allow_stale);
}
bool UtilService::prefetch_skin(const std::string& name,
                                std::function<void(const std::string&)> on_ready) {
    return system()->prefetch_skin(name, std::move(on_ready));
}
std::vector<JavaEntry> UtilService::get_all_java() { return system()->get_all_java(); }
bool UtilService::check_connection(std::chrono::duration<double> timeout) {
    return system()->check_connection(timeout);
}

void UtilService::set_security(std::shared_ptr<UserSecretSource> security) {
    std::lock_guard lock(_mutex);
    _security = std::move(security);
}

void UtilService::set_java_runtime_lister(std::shared_ptr<JavaRuntimeLister> lister) {
    std::lock_guard lock(_mutex);
    // Changes the existing service instead of replacing it, so holders of a pointer from system()
    // see the new lister too.
    _system->set_java_runtime_lister(std::move(lister));
}

void UtilService::set_network(net::Endpoints endpoints,
                              std::shared_ptr<const net::HttpClient> http) {
    std::lock_guard lock(_mutex);
    _system->set_network(std::move(endpoints), std::move(http));
}

void UtilService::set_translate(Translate trans) {
    std::lock_guard lock(_mutex);
    _system->set_translate(std::move(trans));
}

UtilService& util() {
    // The language runs this initialisation once even when threads race to the first call. The
    // static is a bare pointer, so no destructor runs for the object at exit.
    static UtilService* instance = new UtilService();
    return *instance;
}

}  // namespace zv
