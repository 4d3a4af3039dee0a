#include "gamelib/errors.h"

namespace zv::gamelib {

VersionNotFound::VersionNotFound(const std::string& version_id)
    : GamelibError("Version not found: " + version_id), _version_id(version_id) {}

}  // namespace zv::gamelib
