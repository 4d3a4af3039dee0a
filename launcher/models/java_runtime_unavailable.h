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
    // `java`: the Java the version asks for ("Java 21"), empty when it names no major version.
    explicit JavaRuntimeUnavailable(std::string minecraft_version, std::string java = {})
        : Error("Unable to install required Java runtime for Minecraft " + minecraft_version),
          _minecraft_version(std::move(minecraft_version)),
          _java(std::move(java)) {}

    const std::string& minecraft_version() const noexcept { return _minecraft_version; }
    const std::string& java() const noexcept { return _java; }

private:
    std::string _minecraft_version;
    std::string _java;
};

}  // namespace zv
