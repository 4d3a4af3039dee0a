#include "tests/support/packaged_home.h"

#include <optional>

#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"

namespace zv::testing {

namespace {

void clear_path_overrides() {
    PathOverrides::set_app_state_dir(std::nullopt);
    PathOverrides::set_minecraft_dir(std::nullopt);
}

}  // namespace

PackagedHome::PackagedHome(OsKind os) : home(os) {
    Logger::setup();  // before the build counts as packaged, so the console stays ours
    home.set_packaged(true);
    clear_path_overrides();
}

PackagedHome::~PackagedHome() { clear_path_overrides(); }

}  // namespace zv::testing
