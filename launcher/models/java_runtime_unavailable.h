#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zv {

// No Java runtime could be had for a game version that needs one (none on offer for this
// system, or its install failed). The player is told which game version; the message keeps the
// launcher's own words for the log.
class JavaRuntimeUnavailable : public Error {
public:
    explicit JavaRuntimeUnavailable(std::string minecraft_version)
        : Error("Unable to install required Java runtime for Minecraft " + minecraft_version),
          _minecraft_version(std::move(minecraft_version)) {}

    const std::string& minecraft_version() const noexcept { return _minecraft_version; }

private:
    std::string _minecraft_version;
};

}  // namespace zv
