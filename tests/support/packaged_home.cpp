#include "tests/support/packaged_home.h"

#include "launcher/platform/logger.h"

namespace zv::testing {

PackagedHome::PackagedHome(OsKind os) : home(os) {
    Logger::setup();  // before the build counts as packaged, so the console stays ours
    home.set_packaged(true);
}

}  // namespace zv::testing
