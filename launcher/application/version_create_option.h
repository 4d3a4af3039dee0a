#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zv {

// One choice of the version creation page: a game version with a loader, and the builds of
// that loader on offer.
struct VersionCreateOption {
    std::string id;
    std::string loader_id;  // "minecraft", "didezuvivo", "fabric", "forge", ...
    std::optional<std::string> loader_version;
    std::vector<std::string> loader_versions;
};

}  // namespace zv
