#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/callbacks.h"

namespace zv::gamelib {

struct GameSession;

// Installs the asset index a (merged) version names and every object it lists into
// <dir>/assets/objects/<2 hex>/<hash>, with the virtual copy (assets/virtual/<index>) and the
// "map_to_resources" copy (<dir>/resources) that old versions read. A version without an
// asset index installs nothing.
void install_assets(const nlohmann::json& version, const std::filesystem::path& dir,
                    const CallbackSet& callbacks, const GameSession& session);

}  // namespace zv::gamelib
