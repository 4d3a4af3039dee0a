#pragma once

#include <chrono>
#include <memory>

#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv::gamelib {

// What every networked call of the library is given by its caller. One session may serve
// several threads at once: the library keeps no state of its own between calls.
struct GameSession {
    std::shared_ptr<const net::HttpClient> client;  // shared, thread-safe
    net::Endpoints endpoints;
    // Parallel connections for game files.
    std::size_t connections = 16;
    // A version install also installs the Java runtime its version file names.
    bool install_java_runtime = true;
    // How long a start waits for the Java runtime index where it already knows an answer of its
    // own to fall back on (a runtime noted as not offered): a network that never answers delays
    // it no longer than this.
    std::chrono::milliseconds runtime_index_short_bound{5000};
};

// A session over the caller's client (the program's one, AppContext::http).
GameSession make_game_session(const net::Endpoints& endpoints,
                              std::shared_ptr<const net::HttpClient> client);
// For callers without a client of their own (tests, tools): one made by net::make_client.
GameSession make_game_session(const net::Endpoints& endpoints);

}  // namespace zv::gamelib
