#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/mod_loader.h"

namespace zv::gamelib {

// The family objects; one of each is kept by get_mod_loader.
std::shared_ptr<const ModLoader> make_fabric_loader();
std::shared_ptr<const ModLoader> make_quilt_loader();
std::shared_ptr<const ModLoader> make_forge_loader();
std::shared_ptr<const ModLoader> make_neoforge_loader();

// A service's base address with no trailing "/", so that paths can be appended.
std::string service_url(std::string base);

// A 2xx JSON reply of a loader service; answers nothing for 404 when `missing_ok`. Raises
// net::NetworkError, or FormatError when the body is not JSON.
nlohmann::json fetch_loader_json(const std::string& url, const GameSession& session,
                                 bool missing_ok = false);

}  // namespace zv::gamelib
