#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/callbacks.h"
#include "gamelib/transfer.h"

namespace zv::gamelib {

struct GameSession;

// What an asset index asks for, every path checked before anything is fetched: one job per
// object (by hash) and the virtual or "map_to_resources" copies to make of them.
struct AssetPlan {
    std::vector<FileJob> objects;
    std::vector<std::pair<std::filesystem::path, FileJob>> copies;  // destination, its object
};

// The plan of the asset index `index_text` (named `index_id`) for the game directory `dir`,
// objects fetched below `resources_url`. FormatError for an index of the wrong shape,
// UnsafePathError for a hash or name that would leave its folder.
AssetPlan plan_assets(const std::string& index_text, const std::string& index_id,
                      const std::filesystem::path& dir, const std::string& resources_url);

// Installs the asset index a (merged) version names and every object it lists into
// <dir>/assets/objects/<2 hex>/<hash>, with the virtual copy (assets/virtual/<index>) and the
// "map_to_resources" copy (<dir>/resources) that old versions read. A version without an
// asset index installs nothing.
void install_assets(const nlohmann::json& version, const std::filesystem::path& dir,
                    const CallbackSet& callbacks, const GameSession& session);

}  // namespace zv::gamelib
