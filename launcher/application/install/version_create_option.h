#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// One choice of the version creation page: a game version, alone or with a mod loader and the
// builds of that loader on offer, or a maker pack. Built once and then only read. The fields
// after the first four carry initialisers, so short brace initialisation stays warning-free.
struct VersionCreateOption {
    // The game version id; "{loader id}:{game version}:{default build}" for a loader choice;
    // the pack id for a maker pack.
    std::string id;
    std::string loader_id;  // "minecraft", "didezuvivo", "fabric", "forge", ...
    // The preselected (default) loader build.
    std::optional<std::string> loader_version;
    // The loader builds offered, default first.
    std::vector<std::string> loader_versions;
    // "Minecraft {version}" or "{loader name} {game version}".
    std::string name{};
    std::string minecraft_version{};
    std::string loader_name{};  // "Minecraft" or the loader's display name
    std::string description{};  // set by the screen for maker packs
    std::optional<std::string> image{};
    // The game version is a snapshot in the version manifest.
    bool snapshot = false;
    // The default build is not among the loader's stable builds.
    bool unstable_loader = false;
    // The maker pack record, for maker pack choices.
    std::shared_ptr<const nlohmann::json> pack{};
};

}  // namespace zv
