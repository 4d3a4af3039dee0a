/*
 * Gathers what the updater needs to know about the running installation into one UpdateHost value,
 * and settles platform spellings and the assets folder. UpdateHost::detect reads the current
 * platform object and combines its answers with updater_assets_dir and the cache directory, so
 * later code can work from the value alone.
 */
#include "launcher/core/updater/update_host.h"

#include <unistd.h>

#include <system_error>

#include "base/platform.h"
#include "base/text.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/resource_service.h"
#include "launcher/product.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

std::string platform_name(OsKind os) {
    switch (os) {
        case OsKind::windows:
            return "windows";
        case OsKind::linux:
            return "linux";
        case OsKind::macos:
            return "macos";
        case OsKind::other:
            break;
    }
    return "unknown";
}

}  // namespace

std::string normalize_update_platform(std::string_view platform) {
    std::string name = ascii_lower(trim_blanks(platform));
    // Text that matches no alias is passed on, not rejected.
    if (name == "darwin" || name == "macosx" || name == "osx") return "macos";
    return name;
}

fs::path updater_assets_dir() {
    auto platform = current_platform();
    if (!platform->packaged()) {
        if (auto dir = platform->env_nonempty(ASSETS_DIR_ENV)) return fs::path(*dir);
    }
    return ResourceService::package_assets_dir();
}

UpdateHost UpdateHost::detect() {
    auto platform = current_platform();
    UpdateHost host;
    host.platform = platform_name(platform->os());
    if (auto image = platform->env_nonempty("APPIMAGE")) {
        // With an error code a path that cannot be resolved does not throw; it is kept as given.
        std::error_code ec;
        fs::path resolved = fs::canonical(*image, ec);
        host.appimage = ec ? fs::path(*image) : resolved;
    }
    host.executable = platform->executable_path();
    host.packaged = platform->packaged();
    host.assets_dir = updater_assets_dir();
    // Same text as PENDING_UPDATE_STAGING_DIR; the two must stay equal.
    host.staging_dir = PathPolicy::default_cache_dir() / "pending-update";
    host.home = platform->home();
    host.pid = static_cast<long>(::getpid());
    return host;
}

}  // namespace zv
