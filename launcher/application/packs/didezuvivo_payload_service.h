#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace zv {

class Version;

// Pack data that cannot become a build: no pack, no client map, no game version or loader id.
class DidezUvivoPayloadError : public InvalidArgument {
public:
    using InvalidArgument::InvalidArgument;
};

// Turns a maker pack's client data (the "client" map of a pack entry) into a build's fields:
// in full at the first install, only the forced fields at each synchronization. Stateless;
// callable from any thread.
class DidezUvivoPayloadService {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int DEFAULT_SERVER_PORT = 25565;
    // Where client data, or a pack entry, names its force-update manifest, in the order read.
    static constexpr std::array<std::string_view, 5> MANIFEST_ADDRESS_KEYS = {
        "force_update_endpoint", "forceUpdateEndpoint", "force_update_url", "forceUpdateUrl",
        "force-update_endpoint"};

    // The pack's client map; raises DidezUvivoPayloadError when the pack or its map is missing.
    static Json get_client_data(const Json& payload, std::string_view version_key);
    // Fills a new build from the client data; answers the loader id (lower-cased) to install.
    std::string apply_install_payload(Version& version, std::string_view version_key,
                                      const Json& client_data) const;
    // Whether the build's game version, loader version or mod loader differ from the data.
    bool loader_changed(const Version& version, const Json& client_data) const;
    // The first install (apply_api_defaults) applies every default; a synchronization only the
    // fields the pack forces.
    void merge_sync_payload(Version& version, const Json& client_data,
                            bool apply_api_defaults) const;
    // Sets or removes the build's "jvmArguments" from the data; leaves it alone when the data
    // holds no usable candidate.
    static void apply_jvm_arguments(Version& version, const Json& client_data);

    // The rules behind them, shared with the managed-file planner and the screens.

    // A boolean is itself, a number is true when not 0, a text when it is "1", "y", "on", "yes"
    // or "true" (trimmed, any case); any other value when present and not empty.
    static bool truthy(const Json& value);
    // Whether the build stays in step with the service ("force_update", else a manifest address).
    static bool sync_switch(const Json& client_data);
    // The canonical names ("server_port", "image", ...) that "force_update_profile_fields" forces.
    static std::set<std::string> forced_fields(const Json& client_data);
    // "discrete" → "dgpu", "integrated" → "igpu", other texts lower-cased; blank: nothing.
    static std::optional<std::string> gpu_mode(const Json& value);
    // A whole number in 1..65535, else `fallback`.
    static int server_port(const Json& value, int fallback = DEFAULT_SERVER_PORT);
    // The loader family a build runs ("fabric", "forge", "minecraft", ...), or nothing.
    static std::optional<std::string> loader_key(const Version& version);
    // The JVM arguments the data decides on, refused ones left out; nothing when it decides none.
    static std::optional<std::vector<std::string>> jvm_arguments(const Json& client_data);
    // The pack's game version ("minecraft_version", else "version"), trimmed; blank: nothing.
    static std::optional<std::string> game_version(const Json& client_data);
    // The pack's loader id ("loader_id", else "loader"), trimmed and lower-cased; blank: nothing.
    static std::optional<std::string> loader_id(const Json& client_data);
};

}  // namespace zv
